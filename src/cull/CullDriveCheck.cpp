// The cull's look-up of the drives already holding its items.
#include "cull/CullSession.h"

#include "catalog/Catalog.h"
#include "cull/CullPools.h"
#include "cull/DriveHoldings.h"

#include <QtConcurrent>

void CullSession::checkDrives(const CancelToken& token) {
    // The catalog may be opened here for the first time; that too happens off the main thread.
    QtConcurrent::run(&CullPools::utility(), [items = items_, token] {
        return DriveHoldings::look(items, token, Catalog::shared());
    }).then(this, [this, token](std::optional<std::vector<DriveHoldings::Answer>> answers) {
        if (token.isCancelled() || !answers) return;
        bool changed = false;
        for (const DriveHoldings::Answer& answer : *answers) {
            const auto found = index_.constFind(answer.id);
            if (found == index_.cend()) continue; // no longer in the cull
            MediaItem& item = items_[static_cast<size_t>(*found)];
            changed = changed || item.archivedOn != answer.drives || (!item.contentHash && answer.sha256);
            DriveHoldings::apply(item, answer);
        }
        if (changed) emit itemsChanged();
        rebuildVisible();
    });
}
