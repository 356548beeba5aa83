// A file's size and content modification time to the nanosecond: the change test of a card file,
// where a millisecond date would let two different versions look alike.
#pragma once

#include <QString>

#include <optional>

struct FileStamp {
    qint64 size = 0;
    qint64 seconds = 0;     // whole seconds since 1970 (negative before it)
    qint64 nanoseconds = 0; // 0 to 999,999,999 past `seconds`

    friend bool operator==(const FileStamp&, const FileStamp&) = default;

    // The stamp of `path` with symbolic links followed; nothing when its status cannot be read
    // (missing, no permission, an empty path). One statx; any thread; never throws.
    static std::optional<FileStamp> read(const QString& path);
};

// A file's stamp with what tells one file at a name from another: its device and inode (a file
// replaced by a rename) and its status change time (bytes rewritten in place with the modification
// time set back, as `cp -p` and `rsync -t` leave them). The test for an original before it goes:
// equal versions mean the very bytes that were read, short of a writer that sets the clock back.
struct FileVersion {
    FileStamp stamp;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;

    // As FileStamp::read, links followed; nothing when the status cannot be read. The device and
    // inode are the numbers FileStatus gives for the same file.
    static std::optional<FileVersion> read(const QString& path);
    // The same for callers to whom a missing status is a failure: throws FileSystemError with the
    // system's errno and `path`.
    static FileVersion require(const QString& path);
};
