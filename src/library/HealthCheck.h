// Re-reads every file the catalog records on one drive and proves it still holds what was archived.
#pragma once

#include "catalog/Catalog.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// Stateless: each run works on its own result, so checks of different drives may run at once.
namespace HealthCheck {

struct Result {
    qint64 checked = 0;           // files present with a recorded checksum: read and hashed
    qint64 ok = 0;                // of those, files whose digest equals the recorded one
    std::vector<QString> changed; // hashed and different, or unreadable to the end
    std::vector<QString> missing; // absent from the drive, or recorded under a path that would leave it
    qint64 noChecksum = 0;        // present, but the catalog holds no checksum: not read
    // The root is not the drive: by the mount table it lies on another file system than the one
    // known as the drive's identity (the drive was unmounted, leaving its mount point folder, or
    // another one is mounted there), or it left the device it was on when the check began. The
    // counts cover only the files examined until then (none when the root was never the drive),
    // and the check was not recorded, since every later file would have read as missing.
    bool driveGone = false;

    // Changed and missing files together: what the catalog records as the drive's bad count.
    qint64 bad() const { return qint64(changed.size() + missing.size()); }
};

// Checks every item the catalog records on drive `volumeUUID`, newest capture first, each with its
// main file and then its companions, looked for under `volumeRoot` (the drive's mount point, or a
// folder standing for it). A file present with a recorded checksum is read completely past the page
// cache and its SHA-256 compared with the checksum its stored copy must have. Paths in the lists are
// the catalog's, unchanged, in the order examined. A recorded path that would lead outside the root
// (a ".." piece, a link leaving it) counts as missing and nothing outside is opened; a file that
// cannot be read to the end counts as changed (the reason goes to the log).
//
// A drive is known by its file system's identity (a UUID, or "path:" + its mount point): its root
// must lie on that file system, by the mount table, or the check examines nothing and reports
// `driveGone`. Any other identity names a folder standing for a drive, taken as given.
//
// `progress(done, total)` (optional) counts items, not files: it is called before items 0, 5,
// 10, … and once with (total, total) at the end, also when stopped. `isCancelled` (optional) is
// asked before every item, every file and every read chunk; once it answers true the check stops
// (the file being read counts as changed). Only a check that ran to the end, and whose root is
// still on its starting device, stores its time and bad count in the catalog (a failure to store
// it is logged); a stopped check, or one whose drive went away, leaves the catalog alone.
//
// Never throws for a file or the catalog; runs on the caller's thread, and calls `progress` and
// `isCancelled` there, so a caller on a background task makes them safe to call from it.
Result run(const QString& volumeUUID, const QUrl& volumeRoot, Catalog& catalog,
           const std::function<void(qint64 done, qint64 total)>& progress = {},
           const std::function<bool()>& isCancelled = {});

} // namespace HealthCheck
