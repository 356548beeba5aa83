#include "platform/files/DriveFlush.h"

#include "core/Errors.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The flushes of one drive: one at a time, numbered in the order they began.
struct Drive {
    std::mutex lock;
    std::condition_variable ended;
    quint64 begun = 0;             // guarded by lock
    quint64 done = 0;              // guarded by lock: every flush up to this number has ended
    bool running = false;          // guarded by lock
    std::map<quint64, int> failed; // guarded by lock: the errno of each flush that failed
};

Drive& driveOf(quint64 device) {
    static std::mutex lock;
    static std::map<quint64, std::unique_ptr<Drive>> drives;
    std::lock_guard guard(lock);
    std::unique_ptr<Drive>& drive = drives[device];
    if (!drive) drive = std::make_unique<Drive>();
    return *drive;
}

std::atomic<qint64> made{0};

quint64 deviceOf(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<quint64>(status.st_dev) : 0;
}

// A folder or file opened only to reach its drive, closed when it goes.
struct Opened {
    explicit Opened(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    const int fd;
};

} // namespace

namespace DriveFlush {

bool coversWhole(int descriptor) {
    struct statfs system {};
    if (::fstatfs(descriptor, &system) != 0) return false;
    // These commit their journal (or log, or transaction) and empty the device's write cache in
    // syncfs, and report a failed write-back there. FAT and exFAT write their blocks back without
    // emptying the cache, and FUSE may not pass the call on at all: their files flush one by one.
    switch (static_cast<unsigned long>(system.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool coversWhole(const QString& path) {
    const Opened opened(path);
    return opened.fd >= 0 && coversWhole(opened.fd);
}

Mark mark(int descriptor) {
    const quint64 device = deviceOf(descriptor);
    Drive& drive = driveOf(device);
    std::lock_guard guard(drive.lock);
    return {device, drive.begun};
}

Mark mark(const QString& path) {
    const Opened opened(path);
    if (opened.fd < 0) throw FileSystemError(errno, path);
    return mark(opened.fd);
}

void covering(int descriptor, const Mark& mark, const QString& path) {
    Drive& drive = driveOf(mark.device);
    std::unique_lock guard(drive.lock);
    // The first flush that began after the mark is number mark.flushesBegun + 1; flushes run one at
    // a time, so once `done` reaches it, it has ended.
    const quint64 wanted = mark.flushesBegun + 1;
    for (;;) {
        if (drive.done >= wanted) {
            if (const auto failure = drive.failed.find(wanted); failure != drive.failed.end())
                throw FileSystemError(failure->second, path);
            return;
        }
        if (drive.running) {
            drive.ended.wait(guard);
            continue;
        }
        drive.running = true;
        const quint64 number = ++drive.begun;
        guard.unlock();
        const int error = ::syncfs(descriptor) == 0 ? 0 : errno;
        made.fetch_add(1, std::memory_order_relaxed);
        guard.lock();
        drive.running = false;
        drive.done = number;
        if (error != 0) drive.failed[number] = error;
        drive.ended.notify_all();
    }
}

void covering(const QString& path, const Mark& mark) {
    const Opened opened(path);
    if (opened.fd < 0) throw FileSystemError(errno, path);
    if (deviceOf(opened.fd) != mark.device) throw FileSystemError(ENODEV, path);
    covering(opened.fd, mark, path);
}

bool covered(const Mark& mark) {
    Drive& drive = driveOf(mark.device);
    std::lock_guard guard(drive.lock);
    return drive.done > mark.flushesBegun;
}

qint64 flushesMade() {
    return made.load(std::memory_order_relaxed);
}

} // namespace DriveFlush
