#include "platform/files/FileLock.h"

#include "core/Errors.h"

#include <QFile>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openForLock(const QString& path, FileLock::Create create) {
    const QByteArray name = QFile::encodeName(path);
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    if (create == FileLock::Create::Yes) flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(name.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw FileSystemError(errno, path);
    return fd;
}

// Whether the lock was taken; false when another holder has it. Throws for any other failure.
bool lockWithoutWaiting(int fd, const QString& path) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno == EINTR) continue;
        throw FileSystemError(errno, path);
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

std::optional<FileLock> FileLock::tryLock(const QString& path, Create create) {
    FileLock lock(openForLock(path, create));
    if (!lockWithoutWaiting(lock.fd_, path)) return std::nullopt;
    return lock;
}

std::shared_ptr<const FileLock> FileLock::holdForProcess(const QString& path) {
    FileLock opened(openForLock(path, Create::Yes));
    struct stat status {};
    if (::fstat(opened.fd_, &status) != 0) throw FileSystemError(errno, path);
    const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};

    Held& registry = held();
    const std::lock_guard guard(registry.mutex);
    if (const auto found = registry.locks.find(identity); found != registry.locks.end()) {
        if (std::shared_ptr<const FileLock> shared = found->second.lock()) return shared;
        registry.locks.erase(found);
    }
    if (!lockWithoutWaiting(opened.fd_, path)) return nullptr;
    auto shared = std::make_shared<const FileLock>(std::move(opened));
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
