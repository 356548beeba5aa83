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
