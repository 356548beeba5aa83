// The cull's review operations: flags, ratings, marks, undo and selection moves.
#include "cull/CullSession.h"

#include <algorithm>

namespace {

// The marked identities in display order; marks no longer in the display order come last, in a
// fixed order, so that which record an undo selects never depends on hashing.
std::vector<QUuid> markedInDisplayOrder(const QSet<QUuid>& marked, const std::vector<QUuid>& ordered) {
    std::vector<QUuid> targets;
    targets.reserve(size_t(marked.size()));
    QSet<QUuid> seen;
    for (const QUuid& id : ordered)
        if (marked.contains(id) && !seen.contains(id)) {
            targets.push_back(id);
            seen.insert(id);
        }
    std::vector<QUuid> rest;
    for (const QUuid& id : marked)
        if (!seen.contains(id)) rest.push_back(id);
    std::sort(rest.begin(), rest.end());
    targets.insert(targets.end(), rest.begin(), rest.end());
    return targets;
}

} // namespace

std::optional<qsizetype> CullSession::visiblePosition(const std::optional<QUuid>& id) const {
    if (!id) return std::nullopt;
    const auto found = std::find(visible_.begin(), visible_.end(), *id);
    if (found == visible_.end()) return std::nullopt;
    return qsizetype(found - visible_.begin());
}

void CullSession::advanceAfterChange(std::optional<qsizetype> from) {
    if (visible_.empty()) {
        setSelection(std::nullopt);
        return;
    }
    const qsizetype count = qsizetype(visible_.size());
    if (const auto position = visiblePosition(selection_)) {
        if (settings_.autoAdvance && *position + 1 < count) setSelection(visible_[size_t(*position + 1)]);
        return;
    }
    // The selected item left the view: the one that moved into its place, or the new last one.
    setSelection(visible_[size_t(std::min(count - 1, from.value_or(0)))]);
}

void CullSession::setFlag(CullFlag flag, const std::optional<std::vector<QUuid>>& targets, bool advance) {
    const bool implicit = !targets;
    std::vector<QUuid> chosen;
    if (targets)
        chosen = *targets;
    else if (marked_.size() >= 2 && selection_ && marked_.contains(*selection_))
        chosen = markedInDisplayOrder(marked_, ordered_);
    else if (selection_)
        chosen = {*selection_};
    if (chosen.empty()) return;

    const std::optional<qsizetype> from = visiblePosition(selection_);
    // Flagging the selected pick as pick again (or a reject as reject) clears it.
    const bool toggles = implicit && chosen.size() == 1;
    UndoEntry entry;
    entry.reserve(chosen.size());
    for (const QUuid& id : chosen) {
        const auto position = index_.constFind(id);
        if (position == index_.cend()) continue;
        MediaItem& item = items_[size_t(*position)];
        entry.push_back({id, item.flag, item.rating});
        item.flag = toggles && item.flag == flag ? CullFlag::none : flag;
    }
    const bool wrote = !entry.empty();
    undoStack_.push_back(std::move(entry));
    if (chosen.size() >= 2) setMarked({});
    if (wrote) emit itemsChanged();
    rebuildVisible();
    if (advance) advanceAfterChange(from);
    scheduleSave();
}

void CullSession::setRating(qint64 rating) {
    if (!selection_) return;
    const auto position = index_.constFind(*selection_);
    if (position == index_.cend()) return;
    MediaItem& item = items_[size_t(*position)];
    undoStack_.push_back({{item.id, item.flag, item.rating}});
    item.rating = item.rating == rating ? 0 : rating;
    // The requested rating decides, so asking again for an item's own rating also clears a reject.
    if (rating > 0 && item.flag == CullFlag::reject) item.flag = CullFlag::none;
    emit itemsChanged();
    rebuildVisible();
    scheduleSave();
}

void CullSession::undo() {
    if (undoStack_.empty()) return;
    const UndoEntry entry = std::move(undoStack_.back());
    undoStack_.pop_back();
    for (const UndoRecord& record : entry) {
        const auto position = index_.constFind(record.id);
        if (position == index_.cend()) continue;
        MediaItem& item = items_[size_t(*position)];
        item.flag = record.flag;
        item.rating = record.rating;
    }
    emit itemsChanged();
    rebuildVisible();
    if (!entry.empty()) setSelection(entry.front().id);
    scheduleSave();
}

void CullSession::toggleMark(const QUuid& id) {
    QSet<QUuid> marked = marked_;
    if (!marked.remove(id)) marked.insert(id);
    setMarked(marked);
    setSelection(id);
}

void CullSession::clearAllFlags() {
    UndoEntry entry;
    for (MediaItem& item : items_) {
        if (item.flag == CullFlag::none) continue;
        entry.push_back({item.id, item.flag, item.rating});
        item.flag = CullFlag::none;
    }
    if (!entry.empty()) {
        undoStack_.push_back(std::move(entry));
        emit itemsChanged();
    }
    rebuildVisible();
    scheduleSave();
}

void CullSession::moveSelection(qint64 offset) {
    if (visible_.empty()) return;
    const qint64 last = qint64(visible_.size()) - 1;
    const qint64 start = visiblePosition(selection_).value_or(-1);
    // Clamping the offset first keeps the sum from overflowing.
    const qint64 target = std::clamp(start + std::clamp(offset, -last - 1, last + 1), qint64(0), last);
    setSelection(visible_[size_t(target)]);
}
