// Puts damaged or missing files of one archive drive right from verified copies on other drives.
#pragma once

#include "catalog/Catalog.h"

#include <QString>
#include <QUrl>

#include <map>
#include <vector>

namespace Recovery {

// Repairs the drive-relative `paths` (as the catalog records them) on the drive `volumeUUID`.
// `mounts` maps each mounted drive's identity to its mount point (see VolumeInfo::mounted()).
//
// A path whose file already hashes (past the page cache) to the checksum its stored copy must
// have is left alone. Otherwise the files of other mounted drives recorded with that same stored
// checksum, as main files or companions under any path, are tried in the catalog's listing order:
// each is copied with a verified copy to ".repair-<UUID>" beside the damaged file (its folder
// created when missing) and, only when that copy read back with the expected checksum, renamed
// over the damaged file in one step, or onto its free name when it is missing. So whatever
// happens, even a process killed mid-repair, the file is either as it was or wholly replaced.
// Copies on the drive being repaired are never sources.
//
// Returns one message per path not repaired, in input order: "No recorded checksum for <path>."
// when the catalog holds no stored checksum for it on that drive (or it would leave the drive),
// "No verified repair for <path>. Connect another archive drive and retry." when no source gave a
// verified copy; or only "Reconnect the drive to repair it." when the drive is not mounted. Never
// throws and cannot be cancelled; writes nothing to the catalog. Blocks the calling thread on the
// catalog's queue and on the drives: run it on a background task.
std::vector<QString> repair(const std::vector<QString>& paths, const QString& volumeUUID,
                            const std::map<QString, QUrl>& mounts, Catalog& catalog);

} // namespace Recovery
