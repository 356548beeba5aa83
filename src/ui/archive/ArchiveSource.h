// What sections of the archive screen need to know of the items a start would archive, followed
// from the models so each section stays current without its host's help.
#pragma once

#include "media/MediaItem.h"

#include <QObject>

#include <functional>
#include <optional>

class ArchiveModel;
class CullSession;

namespace ArchiveSource {

// The first item a start would archive (none without items) and how many of them come from the
// photo library. Reads the models only; main thread.
struct Summary {
    std::optional<MediaItem> sample;
    int photosCount = 0;
};
Summary summarize(const ArchiveModel& archive, const CullSession& session);

// Calls `changed` on `receiver` after every change of the models that can change the items a start
// would archive: the source mode, unreviewed items in or out, a folder's items, the cull's items and
// flags. The connections end with `receiver`.
void follow(ArchiveModel& archive, CullSession& session, QObject* receiver,
            const std::function<void()>& changed);

} // namespace ArchiveSource
