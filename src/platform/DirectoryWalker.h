// A depth-first walk below a folder straight over the kernel's directory listings, for scans of
// cards and drives with hundreds of thousands of files.
#pragma once

#include "platform/FileStatus.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Linux has no hidden flag and no packages: an entry whose name starts with "." is hidden, and
// every other folder is entered. Symbolic links below the root are listed as links and never
// followed, so a link cannot lead the walk out of the tree or round in a circle; the root itself
// is followed. A folder that cannot be opened or read (permissions, a name the kernel refuses, too
// many open files) is passed over silently and the walk goes on.
class DirectoryWalker {
public:
    enum class Kind { regular, directory, symlink, other };
    enum class Next { proceed, skipDescendants, stop };

    // One listed entry. Valid only during the visit call that receives it.
    class Entry {
    public:
        QByteArrayView name() const { return name_; }
        // The path of the folder holding the entry, as bytes of the file system.
        const QByteArray& folder() const { return folder_; }
        QByteArray path() const;
        // From the listing's type field; asks the file system only where the listing does not say.
        Kind kind() const { return kind_; }
        // A fresh statx() of the entry itself (links not followed), relative to its open folder.
        std::optional<FileStatus> status() const {
            return FileStatus::readAt(folderFd_, name_.data(), FollowLinks::No);
        }

    private:
        friend class DirectoryWalker;
        Entry(int folderFd, const QByteArray& folder, const char* name, Kind kind)
            : folderFd_(folderFd), folder_(folder), name_(name), kind_(kind) {}
        int folderFd_;
        const QByteArray& folder_;
        QByteArrayView name_;
        Kind kind_;
    };

    // Calls `visit` for every entry below `root` in listing order, a folder's contents right after
    // the folder itself unless the visit answers skipDescendants; stop ends the walk at once.
    // Runs on the calling thread; returns false only when the root itself cannot be opened.
    static bool walk(const QString& root, const std::function<Next(const Entry&)>& visit);
};
