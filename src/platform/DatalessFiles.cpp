/*
 * Recognises files that have a size but occupy no blocks, and reads files to make their content
 * arrive. startFetching() reads a whole file on a thread of its own, while touchFirstByte() blocks
 * its caller until one byte is read or the read ends. Neither reports a failure.
 */
#include "platform/DatalessFiles.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace DatalessFiles {

bool isDataless(const FileStatus& status) {
    return status.isRegular() && status.size > 0 && status.allocatedBlocks == 0;
}

bool isDataless(const QString& path) {
    const auto status = FileStatus::read(path, FollowLinks::No);
    return status && isDataless(*status);
}

void startFetching(const QString& path) {
    // The thread is detached and outlives this call, so it owns its copy of the encoded path.
    std::thread([encoded = QFile::encodeName(path)] {
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        ::close(fd);
    }).detach();
}

void touchFirstByte(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

} // namespace DatalessFiles
