#include "platform/files/FileStamp.h"

#include "core/Errors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The version of `path`, or the errno of the status read that failed.
std::optional<FileVersion> readVersion(const QString& path, int& error) {
    error = ENOENT;
    if (path.isEmpty()) return std::nullopt;
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO, &info) != 0) {
        error = errno ? errno : EIO;
        return std::nullopt;
    }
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
    // Encoded as FileStatus encodes it, so that a version and a status of one file compare equal.
    version.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    version.inode = static_cast<quint64>(info.stx_ino);
    return version;
}

} // namespace

std::optional<FileStamp> FileStamp::read(const QString& path) {
    // One status read serves both: the stamp is the version's size and modification time.
    const std::optional<FileVersion> version = FileVersion::read(path);
    if (!version) return std::nullopt;
    return version->stamp;
}

std::optional<FileVersion> FileVersion::read(const QString& path) {
    int error = 0;
    return readVersion(path, error);
}

FileVersion FileVersion::require(const QString& path) {
    int error = 0;
    std::optional<FileVersion> version = readVersion(path, error);
    if (!version) throw FileSystemError(error, path);
    return *version;
}
