/*
 * Reads and sets a file's times with one system call each, keeping seconds and nanoseconds apart
 * so that no precision is lost between read() and applyTo().
 */
#include "platform/files/FileTimes.h"

#include "core/Errors.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

FileTimes FileTimes::read(const QString& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_ATIME | STATX_MTIME, &status) != 0)
        throw FileSystemError(errno, path);
    return {status.stx_atime.tv_sec, status.stx_atime.tv_nsec, status.stx_mtime.tv_sec,
            status.stx_mtime.tv_nsec};
}

void FileTimes::applyTo(const QString& path) const {
    // utimensat expects the access time first and the modification time second; swapped, the call
    // would still succeed.
    const struct timespec times[2] = {
        {static_cast<time_t>(accessSeconds), static_cast<long>(accessNanoseconds)},
        {static_cast<time_t>(modifiedSeconds), static_cast<long>(modifiedNanoseconds)}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw FileSystemError(errno, path);
}
