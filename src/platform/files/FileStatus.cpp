#include "platform/files/FileStatus.h"

#include "core/Errors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QDateTime fromTimestamp(const struct statx_timestamp& t) {
    return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

FileStatus::Type typeOf(mode_t mode) {
    if (S_ISREG(mode)) return FileStatus::Type::regular;
    if (S_ISDIR(mode)) return FileStatus::Type::directory;
    if (S_ISLNK(mode)) return FileStatus::Type::symlink;
    return FileStatus::Type::other;
}

} // namespace

std::optional<FileStatus> FileStatus::readAt(int folderFd, const char* name, FollowLinks follow) {
    struct statx info {};
    const int flags = (follow == FollowLinks::Yes ? 0 : AT_SYMLINK_NOFOLLOW) | AT_STATX_SYNC_AS_STAT |
                      (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME | STATX_INO;
    if (::statx(folderFd, name, flags, mask, &info) != 0) return std::nullopt;

    FileStatus status;
    status.type = typeOf(info.stx_mode);
    status.size = static_cast<qint64>(info.stx_size);
    status.allocatedBlocks = static_cast<qint64>(info.stx_blocks);
    if (info.stx_mask & STATX_MTIME) status.modified = fromTimestamp(info.stx_mtime);
    // Many file systems (older ext4 inodes, FAT through FUSE, network mounts) keep no birth time.
    if (info.stx_mask & STATX_BTIME) status.created = fromTimestamp(info.stx_btime);
    // Other desktop systems move a file's creation date back when its modification date is set
    // earlier; Linux keeps the birth time. A file whose date was set back (a screenshot given the
    // time its name states, a copy that kept its date) would otherwise look created after its last
    // change, and be dated the day it was written.
    if (status.created && status.modified && *status.modified < *status.created)
        status.created = status.modified;
    status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.inode = info.stx_ino;
    return status;
}

std::optional<FileStatus> FileStatus::read(const QString& path, FollowLinks follow) {
    if (path.isEmpty()) return std::nullopt;
    return readAt(AT_FDCWD, QFile::encodeName(path).constData(), follow);
}

FileStatus FileStatus::require(const QString& path, FollowLinks follow) {
    if (path.isEmpty()) throw FileSystemError(ENOENT, path);
    errno = 0;
    std::optional<FileStatus> status = readAt(AT_FDCWD, QFile::encodeName(path).constData(), follow);
    if (!status) throw FileSystemError(errno ? errno : EIO, path);
    return *status;
}
