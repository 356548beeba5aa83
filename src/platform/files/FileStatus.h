// One statx() of a file: its type, size, allocated blocks, dates and identity.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

enum class FollowLinks { No, Yes };

struct FileStatus {
    enum class Type { regular, directory, symlink, other };

    Type type = Type::other;
    qint64 size = 0;
    qint64 allocatedBlocks = 0;        // in 512-byte units, as st_blocks
    std::optional<QDateTime> modified; // content modification, UTC
    std::optional<QDateTime> created;  // birth time where the file system records one, never after `modified`
    quint64 device = 0;
    quint64 inode = 0;

    bool isRegular() const { return type == Type::regular; }
    bool isDirectory() const { return type == Type::directory; }

    // The status of `path`, or nothing when it cannot be read (missing, no permission, a name that
    // is not valid on this system). With FollowLinks::No a symbolic link reports itself.
    static std::optional<FileStatus> read(const QString& path, FollowLinks follow);
    // The same, for callers to whom a missing status is a failure: throws FileSystemError with the
    // system's errno and `path` instead of answering nothing.
    static FileStatus require(const QString& path, FollowLinks follow);
    // The same for `name` inside the open folder `folderFd`: no path lookup from the root, which is
    // what keeps a walk over a large tree cheap. An empty `name` asks about the open file itself.
    static std::optional<FileStatus> readAt(int folderFd, const char* name, FollowLinks follow);
};
