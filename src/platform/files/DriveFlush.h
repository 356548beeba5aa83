// Flushes of a whole drive shared by every file written to it. Each flush of one file (fdatasync)
// commits the file system's journal and makes the device empty its write cache: a round trip that
// stalls every other read and write of the drive meanwhile, and costs far more than writing a photo.
// One flush of the whole file system (syncfs) does the same for every file and name at once, so a
// copy that marks the moment its writes (or renames) ended and then asks to be covered waits for the
// first such flush that began after its mark, and starts one only when none has: copies that end
// close together share one.
//
// Only where that flush is known to reach the device and to report what failed: ext4, XFS and
// Btrfs. Elsewhere (FAT and exFAT, FUSE, network, tmpfs) the caller flushes its own file or folder.
#pragma once

#include <QString>

#include <QtGlobal>

namespace DriveFlush {

// The moment a caller's writes or renames on one drive ended.
struct Mark {
    quint64 device = 0;
    quint64 flushesBegun = 0; // on that drive, when the mark was taken
};

// Whether the file system holding the open file or folder `descriptor` is flushed whole by
// syncfs, with the device's write cache emptied and failures reported.
bool coversWhole(int descriptor);
// The same for the file system holding `path`; false when it cannot be opened.
bool coversWhole(const QString& path);

// Marks now on the drive of `descriptor` (or of `path`).
Mark mark(int descriptor);
Mark mark(const QString& path);

// Returns once a flush of the whole drive that began after `mark` has ended: what was written and
// renamed there before the mark is on the device. Starts one through `descriptor` (any file or folder
// open on that drive) when none did. Throws FileSystemError (errno, `path`) when that flush failed.
void covering(int descriptor, const Mark& mark, const QString& path);
// The same through the folder `path`, opened for it.
void covering(const QString& path, const Mark& mark);
// Whether covering() would return (or throw) at once: a flush that began after `mark` has ended.
bool covered(const Mark& mark);

// How many flushes of whole drives this process has made (for benchmarks and tests).
qint64 flushesMade();

} // namespace DriveFlush
