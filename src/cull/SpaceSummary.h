// The space summary: how much each category of redundant or unwanted items would free.
#pragma once

#include "media/MediaItem.h"

#include <QHash>

#include <vector>

// One row of the summary. A value: it is computed on each request and never kept.
struct SpaceCategory {
    QString id; // a fixed key: "dups", "resized", "burst", … "bigvid"
    QString title;
    QString detail;
    QString symbol;
    std::vector<QUuid> ids; // the items the row would reject, in the cull's item order
    qint64 bytes = 0;       // their files plus companions
    bool defaultOn = false;
    bool canShrink = false;

    friend bool operator==(const SpaceCategory&, const SpaceCategory&) = default;
};

namespace SpaceSummary {

// The eleven rows in their fixed order, without the empty ones. Picks are never in a row; members
// of a same-picture set (by the sets' member lists) are only in "backed" and "bigvid"; the best of
// a group is never in the group rows nor in "blurry" and "eyes". Group rows go by each item's own
// group (`groupID`). Rows overlap, so their bytes must not be added up. Pure; any thread.
std::vector<SpaceCategory> report(const std::vector<MediaItem>& items, const std::vector<MediaGroup>& groups);
// The same over groups keyed by their identity, as a cull holds them.
std::vector<SpaceCategory> report(const std::vector<MediaItem>& items,
                                  const QHash<QUuid, MediaGroup>& groups);

} // namespace SpaceSummary
