/*
 * Mirrors the session's visible ids as list rows and turns session signals into the smallest
 * repaint that suffices. It keeps copies of the last known ids, looks, selection and marks; each
 * signal compares the session with its copy, updates the copy and reports the rows that differ.
 * Only a different id list resets the rows. Items themselves are not stored but looked up in the
 * session, so ids_, rows_ and looks_ must be refilled together to stay in step.
 */
#include "ui/cull/CullGridModel.h"

#include "cull/VisibleList.h"

#include <algorithm>

CullGridModel::CullGridModel(CullSession& session, QObject* parent)
    : QAbstractListModel(parent), session_(session) {
    connect(&session_, &CullSession::visibleChanged, this, &CullGridModel::visibleChanged);
    connect(&session_, &CullSession::itemsChanged, this, &CullGridModel::itemsChanged);
    // A regroup can move an item's position within its group without touching the item.
    connect(&session_, &CullSession::groupsChanged, this, [this] {
        // An empty list has no last row, and index(-1) would be invalid, so nothing is sent.
        if (!ids_.empty()) emit dataChanged(index(0), index(int(ids_.size()) - 1));
    });
    connect(&session_, &CullSession::selectionChanged, this, &CullGridModel::selectionChanged);
    connect(&session_, &CullSession::markedChanged, this, &CullGridModel::markedChanged);
    // The starting selection and marks are recorded so that the first change can also repaint the
    // rows that lose them.
    selection_ = session_.selection();
    marked_ = session_.marked();
    resetRows();
}

int CullGridModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows exist only under the invalid root index.
    return parent.isValid() ? 0 : int(ids_.size());
}

QVariant CullGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(ids_.size())) return {};
    if (role == IdRole) return QVariant::fromValue(ids_[size_t(index.row())]);
    if (role == Qt::DisplayRole) {
        const MediaItem* found = item(index.row());
        return found ? QVariant(found->fileName()) : QVariant();
    }
    return {};
}

QUuid CullGridModel::id(int row) const {
    return row >= 0 && row < int(ids_.size()) ? ids_[size_t(row)] : QUuid();
}

std::optional<int> CullGridModel::row(const QUuid& id) const {
    const auto found = rows_.constFind(id);
    if (found == rows_.cend()) return std::nullopt;
    return *found;
}

const MediaItem* CullGridModel::item(int row) const {
    if (row < 0 || row >= int(ids_.size())) return nullptr;
    return item(ids_[size_t(row)]);
}

const MediaItem* CullGridModel::item(const QUuid& id) const {
    // Looked up by id on each call, so the model holds no item pointer that a session change could
    // leave dangling.
    return itemAt(session_.items(), session_.index(), id);
}

CullGridModel::Look CullGridModel::lookOf(const QUuid& id) const {
    const MediaItem* found = item(id);
    // An id without an item gets the default look with present false, so the row repaints when the
    // item appears or goes away.
    if (!found) return {};
    Look look;
    look.present = true;
    look.flag = found->flag;
    look.rating = found->rating;
    look.issues = found->issues.rawValue;
    look.best = found->isBestInGroup;
    look.live = found->isLivePhoto();
    look.kind = found->kind;
    look.group = found->groupID;
    look.duration = found->duration;
    if (!found->archivedOn.empty())
        look.drives = qHashRange(found->archivedOn.begin(), found->archivedOn.end()) | 1;
    if (found->junkKind && found->issues.contains(MediaIssues::junk)) look.junk = qHash(*found->junkKind) | 1;
    return look;
}

void CullGridModel::resetRows() {
    beginResetModel();
    ids_ = session_.visible();
    rows_.clear();
    rows_.reserve(qsizetype(ids_.size()));
    looks_.clear();
    looks_.reserve(ids_.size());
    for (size_t row = 0; row < ids_.size(); ++row) {
        rows_.insert(ids_[row], int(row));
        looks_.push_back(lookOf(ids_[row]));
    }
    ++resets_;
    endResetModel();
    // Sent after the reset has ended, so receivers already see the new rows.
    emit rowsReplaced();
}

void CullGridModel::visibleChanged() {
    // Order counts in this comparison, so the same ids in another order still reset the rows. An
    // equal list can hide changed items, hence the look check.
    if (session_.visible() == ids_) return itemsChanged();
    resetRows();
}

void CullGridModel::itemsChanged() {
    std::vector<int> changed;
    for (size_t row = 0; row < ids_.size(); ++row) {
        Look now = lookOf(ids_[row]);
        if (now == looks_[row]) continue;
        looks_[row] = std::move(now);
        changed.push_back(int(row));
    }
    repaint(changed);
}

void CullGridModel::selectionChanged() {
    std::vector<int> rows;
    // Covers the row losing the selection and the row gaining it. Ids that are not visible have no
    // row and are skipped; if both are the same row, repaint() merges them.
    for (const std::optional<QUuid>& id : {selection_, session_.selection()})
        if (id)
            if (auto r = row(*id)) rows.push_back(*r);
    selection_ = session_.selection();
    repaint(rows);
}

void CullGridModel::markedChanged() {
    const QSet<QUuid> now = session_.marked();
    std::vector<int> rows;
    // Only marks that differ are repainted: going from A and B to B and C touches A here and C in
    // the next loop, while B stays as it is.
    for (const QUuid& id : marked_)
        if (!now.contains(id))
            if (auto r = row(id)) rows.push_back(*r);
    for (const QUuid& id : now)
        if (!marked_.contains(id))
            if (auto r = row(id)) rows.push_back(*r);
    marked_ = now;
    repaint(rows);
}

void CullGridModel::repaint(const std::vector<int>& rows) {
    // Sorting and removing duplicates is what makes neighbours detectable: rows 7, 3, 4, 3 become
    // 3, 4, 7 and go out as the ranges 3 to 4 and 7 to 7.
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Neighbouring rows go out as one range.
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        emit dataChanged(index(sorted[i]), index(sorted[j]));
        i = j + 1;
    }
}
