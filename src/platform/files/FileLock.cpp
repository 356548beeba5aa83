#include "platform/files/FileLock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Accept { fileOnly, fileOrFolder };

// An open lock file or folder; `readOnly` when the folder could not be written and it was opened
// for reading only.
struct Opened {
    int fd = -1;
    bool readOnly = false;
};

int openRetrying(const QByteArray& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// What stands at a path that is not a lock file, in words a message can show.
QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("Is a folder, not a regular file");
    if (S_ISLNK(mode)) return QStringLiteral("Is a symbolic link, not a regular file");
    if (S_ISFIFO(mode)) return QStringLiteral("Is a named pipe, not a regular file");
    if (S_ISSOCK(mode)) return QStringLiteral("Is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("Is a device, not a regular file");
    return QStringLiteral("Is not a regular file");
}

bool acceptable(mode_t mode, Accept accept) {
    return S_ISREG(mode) || (S_ISDIR(mode) && accept == Accept::fileOrFolder);
}

// Whether this process, with its effective ids and capabilities, may make files in the folder
// holding `path`. Where it may, a lock file it cannot open for writing is a fault to be mended;
// where it may not, nothing it runs can change that folder anyway.
bool folderTakesWrites(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) == 0;
}

// The refusal of an open that failed with `error`. A socket cannot be opened at all (ENXIO), a
// link is refused by O_NOFOLLOW (ELOOP) and O_CREAT refuses a folder (EISDIR): the entry's own
// status says what stood there.
[[noreturn]] void openFailed(const QString& path, const QByteArray& name, int error) {
    using Refusal = FileLock::Refusal;
    if (error == ENOENT || error == ENOTDIR) throw FileLock::Error(Refusal::missing, error, path);
    struct stat entry {};
    if (::lstat(name.constData(), &entry) == 0 && !S_ISREG(entry.st_mode))
        throw FileLock::Error(Refusal::notAFile, error, path, kindOf(entry.st_mode));
    throw FileLock::Error(Refusal::notOpenable, error, path);
}

// Opens `path` for locking without blocking on what stands there, and checks that it is a file
// (or a folder, when accepted). Throws FileLock::Error.
Opened openForLock(const QString& path, FileLock::Create create, Accept accept) {
    const QByteArray name = QFile::encodeName(path);
    // Opening a named pipe waits for its other end, and a terminal would become this process's
    // own: neither may happen to a path that only had to hold a lock file.
    const int common = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    Opened opened;
    opened.fd = openRetrying(name, O_RDWR | common | (create == FileLock::Create::Yes ? O_CREAT : 0), 0600);
    if (opened.fd < 0) {
        const int error = errno;
        if (error == EISDIR && accept == Accept::fileOrFolder) {
            opened.fd = openRetrying(name, O_RDONLY | O_DIRECTORY | common);
            if (opened.fd < 0) openFailed(path, name, errno);
        } else if ((error == EACCES || error == EPERM || error == EROFS) && !folderTakesWrites(path)) {
            opened.fd = openRetrying(name, O_RDONLY | common);
            if (opened.fd < 0) throw FileLock::Error(FileLock::Refusal::readOnlyFolder, error, path);
            opened.readOnly = true;
        } else {
            openFailed(path, name, error);
        }
    }

    struct stat status {};
    if (::fstat(opened.fd, &status) != 0) {
        const int error = errno;
        ::close(opened.fd);
        throw FileLock::Error(FileLock::Refusal::notOpenable, error, path);
    }
    if (!acceptable(status.st_mode, accept)) {
        ::close(opened.fd);
        throw FileLock::Error(opened.readOnly ? FileLock::Refusal::readOnlyFolder
                                              : FileLock::Refusal::notAFile,
                              EINVAL, path, kindOf(status.st_mode));
    }
    return opened;
}

// Whether the lock was taken; false when another holder has it. Throws FileLock::Error for any
// other failure (the descriptor stays open: its owner closes it).
bool lockWithoutWaiting(const Opened& opened, const QString& path) {
    for (;;) {
        if (::flock(opened.fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno == EINTR) continue;
        throw FileLock::Error(opened.readOnly ? FileLock::Refusal::readOnlyFolder
                                              : FileLock::Refusal::notLockable,
                              errno, path);
    }
}

// The locks this process holds for its whole self, by file identity (device, inode), so that two
// spellings of one path find the same lock.
struct Held {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<const FileLock>> locks;
};

Held& held() {
    static Held instance;
    return instance;
}

} // namespace

FileLock::Error::Error(Refusal refusal, int errorNumber, const QString& path)
    : FileSystemError(errorNumber, path), refusal_(refusal) {}

FileLock::Error::Error(Refusal refusal, int errorNumber, const QString& path, const QString& reason)
    : FileSystemError(errorNumber, path, reason), refusal_(refusal) {}

std::optional<FileLock> FileLock::tryLock(const QString& path, Create create) {
    const Opened opened = openForLock(path, create, Accept::fileOrFolder);
    FileLock lock(opened.fd);
    if (!lockWithoutWaiting(opened, path)) return std::nullopt;
    return lock;
}

std::shared_ptr<const FileLock> FileLock::holdForProcess(const QString& path) {
    const Opened opened = openForLock(path, Create::Yes, Accept::fileOnly);
    FileLock lock(opened.fd);
    struct stat status {};
    if (::fstat(lock.fd_, &status) != 0) throw Error(Refusal::notOpenable, errno, path);
    const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};

    Held& registry = held();
    const std::lock_guard guard(registry.mutex);
    if (const auto found = registry.locks.find(identity); found != registry.locks.end()) {
        if (std::shared_ptr<const FileLock> shared = found->second.lock()) return shared;
        registry.locks.erase(found);
    }
    if (!lockWithoutWaiting(opened, path)) return nullptr;
    auto shared = std::make_shared<const FileLock>(std::move(lock));
    registry.locks[identity] = shared;
    return shared;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the last descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}
