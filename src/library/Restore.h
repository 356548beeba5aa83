// Brings one archived item back from a mounted archive drive into a folder, as verified copies.
#pragma once

#include "library/Recovery.h"

#include "archive/Archiver.h"
#include "catalog/Catalog.h"

#include <QUrl>

#include <exception>
#include <functional>
#include <map>
#include <vector>

namespace Recovery {

// A restored item: its folder and its files, in copy order (main file first). Each file's `path`
// is its name inside `folder`, `stored` the digest of the restored copy, and `original` the digest
// the catalog records for the archived source (the restored copy's when it records none).
struct Restored {
    QUrl folder;
    std::vector<ArchiveFile> files;
};

// Restores `asset` into the folder `destination` (created when missing). The asset's own drive is
// tried first, then every other drive the catalog records with a complete copy whose files carry
// the same stored checksums, newest first; drives not in `mounts` (identity → mount point, see
// VolumeInfo::mounted()) are passed over. From each drive tried, all files go through
// `archiver`'s verified copy into a hidden staging folder ".brindlow-<UUID>" in `destination`,
// under the names of the asset's own copy, and must match the catalog's stored checksums; only
// then is the staging folder moved into place, never over anything, as "<id>-<stem>", or
// "<id>-<stem> (n)" from 2 on when that name is taken by something that is not an intact earlier
// restore of the same item (which is returned instead). An asset recorded without checksums
// takes the media files and sidecars the scanner groups with its main file, checked only by the
// copy's read-back. A failed attempt removes its staging folder and the next drive is tried.
//
// Throws CancellationError when `archiver` is cancelled (asked before each drive); RecoveryError
// with the failure of every drive tried, one per line ("Checksum mismatch for <name>." or the
// system's message), or "Plug in <names joined by " or "> to restore <file name>." when none of
// the drives is mounted. Writes nothing to the catalog. Blocks the calling thread: run it on a
// background task.
Restored restore(const CatalogAsset& asset, const QUrl& destination, const std::map<QString, QUrl>& mounts,
                 Catalog& catalog, Archiver& archiver);

// Removes the hidden staging folders ".brindlow-<UUID>" in `folder` that a killed restore or second
// copy left behind: each is locked while its transfer uses it, so only those no live transfer
// holds go. Links are never followed. A failure is only logged: a leftover costs room, not
// correctness. restore() and restoreEach() call it for their destination first.
void removeLeftoverStaging(const QUrl& folder);

// Hears one item's outcome: its result, or (result null) what restore() would have thrown for it.
using ItemRestored =
    std::function<void(size_t index, const Restored* restored, const std::exception_ptr& failure)>;

// Restores each of `assets` into `destination` as restore() does, while a few items are in
// flight: up to batchWriters of them written into their staging folders at once, and up to
// batchItemsInFlight between their writing and their placing, batchReaders of them read back at
// once, so that the disks always have several requests to serve. Each item is placed, or fails,
// exactly as restore() would place or fail it (of items that do not all fit in the destination,
// which ones fail depends on which was written first). Items are placed on the calling thread in
// list order, and `restored` hears of each, in that order, once it failed or once a flush of the
// destination (shared by the items moved in meanwhile) made its place durable; a failed item's
// staging folder is gone by then. The engine's cancellation stops new items from
// starting and places none after it: the items in flight end as restore() would end them (a
// cancellation or a drive's failure), are reported, and the call returns without a word for the
// items never started. Writes nothing to the catalog; blocks the calling thread.
//
// `starting`, when given, is asked on the calling thread just before each item would start (room
// made for it, the engine not cancelled): what it throws becomes that item's failure, reported in
// its turn, and the item is not started. It lets a caller check a destination item by item.
//
// With `destinationFolder` at `mustExist`, `destination` is never made: an item whose staging
// folder cannot be made in it fails with the system's message. A caller that checks a drive's
// folder in `starting` asks for this, so that a drive detached right after the check leaves its
// mount point (a folder of the disk beneath) with nothing written into it.
using ItemStarting = std::function<void(size_t index)>;
constexpr size_t batchWriters = 3;
constexpr size_t batchItemsInFlight = 8;
constexpr size_t batchReaders = 4;
enum class DestinationFolder { madeWhenMissing, mustExist };
void restoreEach(const std::vector<CatalogAsset>& assets, const QUrl& destination,
                 const std::map<QString, QUrl>& mounts, Catalog& catalog, Archiver& archiver,
                 const ItemRestored& restored, const ItemStarting& starting = {},
                 DestinationFolder destinationFolder = DestinationFolder::madeWhenMissing);

} // namespace Recovery
