#include "platform/files/FileStamp.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

std::optional<FileStamp> FileStamp::read(const QString& path) {
    // One status read serves both: the stamp is the version's size and modification time.
    const std::optional<FileVersion> version = FileVersion::read(path);
    if (!version) return std::nullopt;
    return version->stamp;
}

std::optional<FileVersion> FileVersion::read(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO, &info) != 0)
        return std::nullopt;
    FileVersion version;
    version.stamp.size = static_cast<qint64>(info.stx_size);
    // A file system that keeps no modification time leaves the bit clear; zero is then all we know.
    if (info.stx_mask & STATX_MTIME) {
        version.stamp.seconds = static_cast<qint64>(info.stx_mtime.tv_sec);
        version.stamp.nanoseconds = static_cast<qint64>(info.stx_mtime.tv_nsec);
    }
    if (info.stx_mask & STATX_CTIME) {
        version.changeSeconds = static_cast<qint64>(info.stx_ctime.tv_sec);
        version.changeNanoseconds = static_cast<qint64>(info.stx_ctime.tv_nsec);
    }
    version.device = (static_cast<quint64>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    version.inode = static_cast<quint64>(info.stx_ino);
    return version;
}
