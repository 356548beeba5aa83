/*
 * Sums up the items a start would archive and tells sections when to ask again: a section passes
 * follow() a callback that calls summarize() and redraws.
 */
#include "ui/archive/ArchiveSource.h"

#include "cull/CullSession.h"
#include "models/ArchiveModel.h"

namespace ArchiveSource {

Summary summarize(const ArchiveModel& archive, const CullSession& session) {
    const std::vector<MediaItem> items = archive.sourceItems(session);
    Summary summary;
    // A copy, so the sample outlives the local list.
    if (!items.empty()) summary.sample = items.front();
    for (const MediaItem& item : items)
        if (item.photosID) ++summary.photosCount;
    return summary;
}

void follow(ArchiveModel& archive, CullSession& session, QObject* receiver,
            const std::function<void()>& changed) {
    // One callback serves every signal, so it learns that something changed but not what.
    for (auto signal : {&ArchiveModel::sourceModeChanged, &ArchiveModel::includeUnflaggedChanged,
                        &ArchiveModel::folderItemsChanged})
        QObject::connect(&archive, signal, receiver, changed);
    for (auto signal : {&CullSession::itemsChanged, &CullSession::countsChanged})
        QObject::connect(&session, signal, receiver, changed);
}

} // namespace ArchiveSource
