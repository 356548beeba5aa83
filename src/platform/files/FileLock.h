// Advisory locks that keep a file or a folder to one holder at a time, across processes and
// between threads of this one: a library held by the one program running on it, a staging folder
// while the copy writing into it is under way.
#pragma once

#include "core/Errors.h"

#include <QString>

#include <memory>
#include <optional>

// An exclusive flock(2) on an open file or folder. The kernel drops it with the holder's last
// descriptor, so a process that is killed leaves no lock behind, only its harmless file. The
// descriptor is closed on exec: a child process never keeps a lock alive past its parent.
//
// A lock file is opened for writing. NFS grants flock() as a whole-file fcntl() lock, and an
// exclusive one of those needs a descriptor open for writing: on one opened read-only it fails
// with EBADF. Only where this process may not write the folder at all is the file opened
// read-only; there no program of this user can change what the lock guards either.
class FileLock {
public:
    enum class Create { No, Yes };

    // Why a lock could not be taken, when no other holder has it.
    enum class Refusal {
        // Nothing is at the path and nothing can be made there: the folder is missing or a path
        // above it is not a folder (with Create::No, also a missing file or folder).
        missing,
        // This process may not write in the folder, and the lock could not be had read-only
        // there (no lock file, or one it may not read or lock).
        readOnlyFolder,
        // What stands at the path is no lock file: a named pipe, a device, a socket, a
        // symbolic link, or a folder where a file was asked for.
        notAFile,
        // The file is there but this process may not open it for writing (another user's file)
        // or cannot open it at all.
        notOpenable,
        // The file is open but its file system refused the lock itself (NFS without its lock
        // service: ENOLCK; a lock it cannot grant: EBADF, EOPNOTSUPP).
        notLockable,
    };

    // A lock that could not be taken: the system's errno and text, the path, and which refusal
    // it was, so that a caller can tell the user what to do about it.
    class Error : public FileSystemError {
    public:
        Error(Refusal refusal, int errorNumber, const QString& path);
        Error(Refusal refusal, int errorNumber, const QString& path, const QString& reason);
        Refusal refusal() const noexcept { return refusal_; }

    private:
        Refusal refusal_;
    };

    // Locks `path`, a regular file or a folder (a folder is locked as a folder), without waiting;
    // none when another holder has it (another process, or another lock of this process on the
    // same file). With Create::Yes a missing file is created (mode 0600). Nothing at the path is
    // waited on: a named pipe, a device or a socket there is refused without blocking, and a
    // symbolic link is never followed. Throws FileLock::Error when the lock cannot be taken for
    // any other reason. Any thread.
    static std::optional<FileLock> tryLock(const QString& path, Create create);

    // One lock per file for the whole process: every holder in this process shares it, so that a
    // second catalog object on the same database is no rival, and it is released with the last of
    // them. Null when another process holds it. The path must be a regular file, created when
    // missing; anything else there, a folder included, is refused. Throws FileLock::Error as
    // tryLock() does.
    static std::shared_ptr<const FileLock> holdForProcess(const QString& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};
