// A file's access and modification times to the nanosecond, read from one file and given to another.
#pragma once

#include <QString>

struct FileTimes {
    qint64 accessSeconds = 0; // since 1970
    qint64 accessNanoseconds = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    // The times of `path`, links followed. Throws FileSystemError (errno, path). Any thread.
    static FileTimes read(const QString& path);
    // Sets both times of `path` (links followed), so a derived copy sorts beside its original. Linux
    // has no settable birth time, so that one stays the file's own. Throws FileSystemError (errno,
    // path); the file is then as it was. Any thread.
    void applyTo(const QString& path) const;
};
