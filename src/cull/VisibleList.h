// What the cull grid shows: the per-filter counts, the byte totals and the filtered display order.
#pragma once

#include "cull/CullFilter.h"
#include "media/MediaItem.h"

#include <QHash>
#include <QUuid>

#include <map>
#include <vector>

// Position of each item in the session's item list.
using CullIndex = QHash<QUuid, qsizetype>;
// Items each filter admits; a filter that admits none has no entry.
using CullCounts = std::map<CullFilter, qint64>;

// The item `id` names through `index`, or nullptr when `index` has no entry for it. A position
// outside `items` means the session's own bookkeeping broke, which must never pass unseen: it stops
// the program (qFatal) rather than read past the list.
const MediaItem* itemAt(const std::vector<MediaItem>& items, const CullIndex& index, const QUuid& id);

// Built whole from the session's state on every rebuild; nothing is carried over between builds.
struct VisibleList {
    CullCounts counts;
    qint64 rejectBytes = 0; // fileSize + companionSize of the rejects
    qint64 keeperBytes = 0; // the same for every other item
    std::vector<QUuid> visible;

    // One pass over `items` counts every filter and sums the bytes; then `ordered` is walked through
    // `index`, ids without an entry skipped, keeping what `filter` admits. Under largeVideos the kept
    // ids are sorted by the main file's size, largest first, equal sizes keeping display order.
    // Pure and synchronous; the session calls it on the main thread.
    static VisibleList build(const std::vector<MediaItem>& items, const CullGroups& groups,
                             const CullIndex& index, const std::vector<QUuid>& ordered, CullFilter filter);
};
