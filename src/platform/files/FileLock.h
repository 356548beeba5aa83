// Advisory locks that keep a file or a folder to one holder at a time, across processes and
// between threads of this one: a library held by the one program running on it, a staging folder
// while the copy writing into it is under way.
#pragma once

#include <QString>

#include <memory>
#include <optional>

// An exclusive flock(2) on an open file or folder. The kernel drops it with the holder's last
// descriptor, so a process that is killed leaves no lock behind, only its harmless file. The
// descriptor is closed on exec: a child process never keeps a lock alive past its parent.
class FileLock {
public:
    enum class Create { No, Yes };

    // Locks `path` without waiting; none when another holder has it (another process, or another
    // lock of this process on the same file). With Create::Yes a missing file is created (mode
    // 0600). A folder is locked as a folder. A symbolic link at `path` is never followed. Throws
    // FileSystemError when `path` cannot be opened (missing, a link, no permission). Any thread.
    static std::optional<FileLock> tryLock(const QString& path, Create create);

    // One lock per file for the whole process: every holder in this process shares it, so that a
    // second catalog object on the same database is no rival, and it is released with the last of
    // them. Null when another process holds it. Creates the file when missing; throws as tryLock().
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
