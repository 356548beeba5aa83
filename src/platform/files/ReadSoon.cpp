#include "platform/files/ReadSoon.h"

#include "platform/files/WorkerPool.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void ReadSoon::start(const QString& path, qint64 bytes) {
    // On a reading thread: starting the reads may itself wait for the device's queue, and the
    // caller is the one thread that keeps the drives writing.
    (void)WorkerPool::reads().submit([path, bytes] {
        // Never blocks on a named pipe; anything but a regular file is left alone.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
            ::posix_fadvise(fd, 0, bytes, POSIX_FADV_WILLNEED);
        ::close(fd);
    });
}
