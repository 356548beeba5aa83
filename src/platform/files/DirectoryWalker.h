// A depth-first walk below a folder straight over the kernel's directory listings, for scans of
// cards and drives with hundreds of thousands of files.
#pragma once

#include "platform/files/FileStatus.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Linux has no hidden flag and no packages: an entry whose name starts with "." is hidden, and
// every other folder is entered. Symbolic links below the root are listed as links and never
// followed, so a link cannot lead the walk out of the tree or round in a circle; the root itself
// is followed. A folder that cannot be opened or read (permissions, a name the kernel refuses, too
// many open files) is passed over silently and the walk goes on.
class DirectoryWalker {
public:
    enum class Kind { regular, directory, symlink, other };
    enum class Next { proceed, skipDescendants, stop };

    // An open folder of the walk. `fd` stays open until leave() returns; keepOpen() keeps it longer.
    struct Folder {
        int fd;
        const QByteArray& path; // bytes of the file system, without a trailing "/" (except the root "/")
    };

    // One listed entry. Valid only during the visit call that receives it.
    class Entry {
    public:
        QByteArrayView name() const { return name_; }
        const Folder& folder() const { return folder_; }
        // From the listing's type field; asks the file system only where the listing does not say.
        Kind kind() const { return kind_; }
        // A fresh statx() of the entry itself (links not followed), relative to its open folder.
        std::optional<FileStatus> status() const {
            return FileStatus::readAt(folder_.fd, name_.data(), FollowLinks::No);
        }

    private:
        friend class DirectoryWalker;
        Entry(const Folder& folder, const char* name, Kind kind)
            : folder_(folder), name_(name), kind_(kind) {}
        const Folder& folder_;
        QByteArrayView name_;
        Kind kind_;
    };

    class Visitor {
    public:
        virtual ~Visitor() = default;
        // Each folder that could be opened, the root included, before its first entry.
        virtual void enter(const Folder&) {}
        virtual Next visit(const Entry& entry) = 0;
        // After a folder's last entry (and its subfolders), while its fd is still open; also when
        // the walk stops early, innermost folder first.
        virtual void leave(const Folder&) {}
    };

    // Walks everything below `root` in listing order, a folder's contents right after the folder
    // itself unless the visit answers skipDescendants; stop ends the walk at once.
    // Runs on the calling thread; returns false only when the root itself cannot be opened.
    static bool walk(const QString& root, Visitor& visitor);

    // A descriptor of its own for the open folder `fd`, closed when the last copy of the pointer
    // goes, so work on the folder's entries can go on after leave() and on other threads. Null when
    // the process has no descriptor left (many small folders can outrun that work); the caller then
    // does the work at once on the folder's own descriptor. Never throws; any thread.
    static std::shared_ptr<const int> keepOpen(int fd);
};
