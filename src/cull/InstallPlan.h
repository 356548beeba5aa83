// A cull's new items and groups worked out in full before they replace the session's: de-duplicated,
// indexed, in display order, with the visible list for one filter and a copy for the save record
// and the drive look-up.
#pragma once

#include "cull/CullFilter.h"
#include "cull/VisibleList.h"
#include "media/MediaItem.h"

#include <QUuid>

#include <memory>
#include <vector>

// Pure: any thread. Opening a cull makes its plan on a background thread, so all the main thread
// does with 20,000 items is move the containers in.
struct InstallPlan {
    std::vector<MediaItem> items; // de-duplicated by id, first kept, incoming order
    CullIndex index;
    CullGroups groups;             // first of each id
    std::vector<QUuid> groupOrder; // the grouper's order, repeats included, as given
    std::vector<QUuid> ordered;    // every id in display order
    CullFilter filter = CullFilter::all;
    VisibleList visible; // built for `filter`
    // The items as installed, unchanging: what a save record and a drive look-up read, so neither
    // copies the cull on the main thread. Absent unless asked for.
    std::shared_ptr<const std::vector<MediaItem>> snapshot;

    enum class Snapshot { No, Yes };
    // Duplicate ids keep their first item (and first group); `ordered` is by group date (a group's
    // earliest member) or, outside groups, the item's own date, a group's members together by date,
    // then URL text, ties in item order.
    static InstallPlan make(std::vector<MediaItem> items, const std::vector<MediaGroup>& groups,
                            CullFilter filter, Snapshot snapshot);
};
