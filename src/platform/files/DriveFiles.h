// Writing files beneath a drive's root without following a link anywhere on the way, so that a
// drive carrying planted links ("Brindlow Index" -> the home folder, a read-me -> a shell profile)
// can never make a write land outside it or through a link.
#pragma once

#include "platform/files/FileOps.h"

#include <QByteArray>
#include <QString>

namespace DriveFiles {

enum class CreateMissing { No, Yes };

// A folder opened beneath a root, held by its descriptor: work done through it stays in that
// folder whatever is renamed or linked above it meanwhile. Closed when the object goes away.
class Folder {
public:
    Folder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int descriptor() const { return fd_; }
    const QString& path() const { return path_; }

private:
    int fd_ = -1;
    QString path_;
};

// Opens the folder `path`, which must be `root` or lie beneath it, walking from `root` one
// component at a time without following a link in any of them (`root` itself is opened as the
// system resolves it: it is the mount point the program chose). With CreateMissing::Yes a missing
// component is made as a folder. A link, a file or ".." on the way, or a `path` outside `root`,
// fails with FileSystemError (ELOOP, ENOTDIR or EXDEV, naming the component's path); nothing is
// created past the failing component. Runs on the caller's thread.
Folder openFolder(const QString& root, const QString& path, CreateMissing create);

// Replaces the whole content of the file `path` beneath `root` (its folders made as openFolder
// makes them): the bytes go to a hidden file in that folder, are flushed (a failed flush fails the
// call) and then renamed over the name, so a link standing at the name is replaced, never written
// through, and a reader sees the old file or the new. The permissions of a regular file that is
// replaced are kept. On failure the hidden file is removed and the old file is as it was. Throws
// FileSystemError (errno, path); runs on the caller's thread.
void replaceFile(const QString& root, const QString& path, const QByteArray& bytes);

// Writes `bytes` as a new file at `path` beneath `root` that replaces nothing (not even a link),
// taking `nextName` of a taken name, and returns the path it took. Flushed before it takes its
// name; on failure nothing new is left. Throws FileSystemError; runs on the caller's thread.
QString writeNewFile(const QString& root, const QString& path, const QByteArray& bytes,
                     const FileOps::NextName& nextName);

} // namespace DriveFiles
