#include "platform/files/FileStamp.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

std::optional<FileStamp> FileStamp::read(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_SIZE | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // A file system that keeps no modification time leaves the bit clear; zero is then all we know.
    if (!(info.stx_mask & STATX_MTIME)) return FileStamp{static_cast<qint64>(info.stx_size), 0, 0};
    return FileStamp{static_cast<qint64>(info.stx_size), static_cast<qint64>(info.stx_mtime.tv_sec),
                     static_cast<qint64>(info.stx_mtime.tv_nsec)};
}
