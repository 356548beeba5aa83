/*
 * Makes folder paths and answers questions about them by asking the system anew on each call.
 * create() works downwards from the nearest existing folder, while the two lookups climb from the
 * path towards the root until a status can be read. The check for new files creates nothing to
 * find out: it reads the folder's status, then asks for write permission.
 */
#include "platform/files/Folders.h"

#include "core/Errors.h"
#include "platform/files/FileStatus.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Folders {

void create(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (const auto status = FileStatus::read(clean, FollowLinks::Yes); status && status->isDirectory())
        return;
    const QString parent = QFileInfo(clean).path();
    // For /a/b/c with only /a present, the calls recurse up to /a, which returns at once, then
    // make /a/b and /a/b/c on the way back.
    if (parent != clean) create(parent);
    if (::mkdir(QFile::encodeName(clean).constData(), 0777) == 0 || errno == EEXIST) {
        // EEXIST can mean that another process made the folder meanwhile or that a file holds the
        // name; this second look tells them apart.
        const auto status = FileStatus::read(clean, FollowLinks::Yes);
        if (status && status->isDirectory()) return;
        throw FileSystemError(ENOTDIR, clean);
    }
    throw FileSystemError(errno, clean);
}

std::optional<quint64> deviceOfNearest(const QString& path) {
    QString current = QDir::cleanPath(path);
    for (;;) {
        if (const auto status = FileStatus::read(current, FollowLinks::Yes)) return status->device;
        const QString parent = QFileInfo(current).path();
        // The parent of "/" is "/" itself, which ends the climb.
        if (parent == current) return std::nullopt;
        current = parent;
    }
}

std::optional<quint64> mountOfNearest(const QString& path) {
    QString current = QDir::cleanPath(path);
    for (;;) {
        struct statx info {};
        if (::statx(AT_FDCWD, QFile::encodeName(current).constData(), AT_STATX_SYNC_AS_STAT, STATX_MNT_ID,
                    &info) == 0) {
            if (info.stx_mask & STATX_MNT_ID) return info.stx_mnt_id;
            return makedev(info.stx_dev_major, info.stx_dev_minor);
        }
        const QString parent = QFileInfo(current).path();
        if (parent == current) return std::nullopt;
        current = parent;
    }
}

bool takesNewFiles(const QString& folder) {
    return !refusalOfNewFiles(folder);
}

std::optional<FileSystemError> refusalOfNewFiles(const QString& folder) {
    try {
        if (!FileStatus::require(folder, FollowLinks::Yes).isDirectory())
            return FileSystemError(ENOTDIR, folder);
    } catch (const FileSystemError& error) {
        return error;
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) return FileSystemError(errno, folder);
    return std::nullopt;
}

} // namespace Folders
