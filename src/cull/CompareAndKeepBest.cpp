// The cull's group-aware review: the compare set and resolving a group to its best pick.
#include "cull/CullSession.h"

#include <algorithm>

void CullSession::startCompare() {
    std::vector<QUuid> ids;
    const std::optional<MediaItem> selected = item(selection_);
    const std::optional<MediaGroup> selectedGroup = selected ? group(*selected) : std::nullopt;
    if (marked_.size() >= 2) {
        // Every item of the cull in display order, whatever the filter hides.
        for (const QUuid& id : ordered_)
            if (marked_.contains(id) && index_.contains(id)) ids.push_back(id);
    } else if (selectedGroup) {
        ids = selectedGroup->memberIDs;
        if (selectedGroup->bestID) {
            const auto best = std::find(ids.begin(), ids.end(), *selectedGroup->bestID);
            if (best != ids.end()) std::rotate(ids.begin(), best, best + 1);
        }
        // Keep the selection in view when it would fall outside the four panes.
        const auto chosen = std::find(ids.begin(), ids.end(), selected->id);
        if (chosen != ids.end() && chosen - ids.begin() >= 4)
            std::rotate(ids.begin() + 1, chosen, chosen + 1);
    } else if (const auto position = visiblePosition(selection_)) {
        ids.push_back(visible_[size_t(*position)]);
        if (size_t(*position) + 1 < visible_.size()) ids.push_back(visible_[size_t(*position) + 1]);
    }
    if (ids.size() > 4) ids.resize(4);
    setCompareIDs(ids);
}

void CullSession::keepBestRejectRest(const std::optional<QUuid>& groupID) {
    std::optional<QUuid> target = groupID;
    if (!target)
        if (const std::optional<MediaItem> selected = item(selection_)) target = selected->groupID;
    if (!target) return;
    const auto found = groups_.constFind(*target);
    if (found == groups_.cend() || !found->bestID) return;
    const MediaGroup& chosen = *found;
    // A best that is not one of the members found in the cull leaves nothing to keep: flagging the
    // rest would reject the whole group.
    const auto& members = chosen.memberIDs;
    if (!index_.contains(*chosen.bestID) ||
        std::find(members.begin(), members.end(), *chosen.bestID) == members.end())
        return;

    const std::optional<qsizetype> from = visiblePosition(selection_);
    UndoEntry entry;
    entry.reserve(chosen.memberIDs.size());
    for (const QUuid& id : chosen.memberIDs) {
        const auto position = index_.constFind(id);
        if (position == index_.cend()) continue;
        MediaItem& member = items_[size_t(*position)];
        entry.push_back({id, member.flag, member.rating});
        member.flag = id == *chosen.bestID ? CullFlag::pick : CullFlag::reject;
    }
    const QSet<QUuid> memberSet(members.begin(), members.end());
    undoStack_.push_back(std::move(entry));
    emit itemsChanged();
    rebuildVisible();

    // Past the group: the first visible item after its last visible member.
    std::optional<size_t> lastMember;
    for (size_t i = 0; i < visible_.size(); ++i)
        if (memberSet.contains(visible_[i])) lastMember = i;
    if (lastMember && *lastMember + 1 < visible_.size())
        setSelection(visible_[*lastMember + 1]);
    else
        advanceAfterChange(from);
    scheduleSave();
}
