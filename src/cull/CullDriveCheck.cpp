// The cull's look-up of the drives already holding its items.
#include "cull/CullSession.h"
#include "cull/MainThreadHop.h"

#include "catalog/Catalog.h"
#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "cull/DriveHoldings.h"

#include <QtConcurrent>

namespace {

// What the look-up hands back: the answers that change an item of the copy it read, and, when
// there are any, the visible list of that copy with them put in, for `filter`.
struct Checked {
    std::vector<DriveHoldings::Answer> changes;
    CullFilter filter = CullFilter::all;
    std::optional<VisibleList> visible;
    // The copy read with the answers put in, made with `visible`: the cull as it will be.
    std::shared_ptr<const std::vector<MediaItem>> updated;
};

bool changes(const MediaItem& item, const DriveHoldings::Answer& answer) {
    return item.archivedOn != answer.drives || (!item.contentHash && answer.sha256);
}

} // namespace

void CullSession::checkDrives(const CancelToken& token, std::shared_ptr<const std::vector<MediaItem>> items,
                              quint64 revision) {
    // The visible list can be built with the answers only from the state the items were copied
    // from; once the cull has changed since, the main thread rebuilds it.
    const bool asCopied = revision == revision_;
    // The catalog may be opened here for the first time; that too happens off the main thread.
    auto look = QtConcurrent::run(
        &CullPools::utility(),
        [items = std::move(items), token, asCopied, groups = asCopied ? groups_ : CullGroups(),
         index = asCopied ? index_ : CullIndex(), ordered = asCopied ? ordered_ : std::vector<QUuid>(),
         filter = filter_]() -> std::optional<Handed<Checked>> {
            const auto answers = DriveHoldings::look(*items, token, Catalog::shared());
            if (!answers) return std::nullopt;
            Handed<Checked> checked;
            checked.value.filter = filter;
            for (size_t position = 0; position < answers->size(); ++position)
                if (changes((*items)[position], (*answers)[position]))
                    checked.value.changes.push_back((*answers)[position]);
            if (checked.value.changes.empty() || !asCopied) return checked;
            // The list as the main thread would rebuild it, if the cull is still as
            // it was read when the answers arrive.
            std::vector<MediaItem> updated = *items;
            for (const DriveHoldings::Answer& answer : checked.value.changes)
                if (const auto found = index.constFind(answer.id); found != index.cend())
                    DriveHoldings::apply(updated[size_t(*found)], answer);
            checked.value.visible = VisibleList::build(updated, groups, index, ordered, filter);
            checked.value.updated = std::make_shared<const std::vector<MediaItem>>(std::move(updated));
            return checked;
        });
    OwnedFuture::then(this, std::move(look), [this, token, revision](std::optional<Handed<Checked>> checked) {
        if (token.isCancelled() || !checked || checked->value.changes.empty()) return;
        Checked& result = checked->value;
        bool changed = false;
        for (const DriveHoldings::Answer& answer : result.changes) {
            const auto found = index_.constFind(answer.id);
            if (found == index_.cend()) continue; // no longer in the cull
            MediaItem& item = items_[static_cast<size_t>(*found)];
            changed = changed || changes(item, answer);
            DriveHoldings::apply(item, answer);
        }
        if (!changed) return;
        // Unchanged since it was read, the cull now equals the updated copy, which later copies of
        // the items build on.
        if (revision == revision_ && result.updated) {
            copyBase_ = std::move(result.updated);
            copyBaseInstall_ = installs_;
        }
        emit itemsChanged();
        // Nothing changed the cull since it was read: the list built with the answers is the one
        // a rebuild would make now.
        if (revision == revision_ && result.filter == filter_ && result.visible)
            publishVisible(std::move(*result.visible));
        else
            rebuildVisible();
    });
}
