/*
 * Recognises placeholders by size and block count, and wakes them by reading: the whole file on a
 * detached thread, or one byte on the caller's. Neither read reports a result, so progress shows
 * only in a fresh isDataless() check.
 */
#include "platform/files/DatalessFiles.h"

#include "core/Errors.h"
#include "platform/files/RegularFile.h"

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
    // The thread owns its copy of the path, as it may outlive the caller's string.
    std::thread([encoded = QFile::encodeName(path)] {
        int fd = -1;
        try {
            fd = openRegularFile(QFile::decodeName(encoded), FollowLinks::Yes);
        } catch (const FileSystemError&) {
            return; // nothing to fetch: the caller's re-check reports the file as still missing
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // An interrupted read is repeated; 0 (the end) or another error leaves the loop, so
            // the descriptor gets closed.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        ::close(fd);
    }).detach();
}

void touchFirstByte(const QString& path) {
    int fd = -1;
    try {
        fd = openRegularFile(path, FollowLinks::Yes);
    } catch (const FileSystemError&) {
        return; // a path that is gone or no regular file has nothing to download
    }
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

} // namespace DatalessFiles
