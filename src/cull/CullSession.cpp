#include "cull/CullSession.h"

#include "core/Url.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <tuple>

namespace {

constexpr int recentLimit = 8;

// Milliseconds since the epoch; a date that is not valid sorts before every valid one.
qint64 instant(const QDateTime& date) {
    return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// A folder URL's own name, also when the URL ends in a slash.
QString lastPathComponent(const QUrl& url) {
    const QString name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    return name.isEmpty() ? url.path() : name;
}

} // namespace

CullSession::CullSession(QObject* parent)
    : QObject(parent), settings_(CullSettings::load()), recentSessions_(SessionStore::recent(recentLimit)) {}

CullSession::~CullSession() = default;

bool CullSession::isBusy(Phase phase) {
    return phase != Phase::idle && phase != Phase::ready;
}

template <typename T> bool CullSession::assign(T& field, T value, void (CullSession::*changed)()) {
    if (field == value) return false;
    field = std::move(value);
    emit(this->*changed)();
    return true;
}

qint64 CullSession::count(CullFilter filter) const {
    const auto found = counts_.find(filter);
    return found == counts_.end() ? 0 : found->second;
}

// ---- setters ----

void CullSession::setPhase(Phase phase) {
    assign(phase_, phase, &CullSession::phaseChanged);
}

void CullSession::setProgressDone(qint64 done) {
    assign(progressDone_, done, &CullSession::progressDoneChanged);
}

void CullSession::setProgressTotal(qint64 total) {
    assign(progressTotal_, total, &CullSession::progressTotalChanged);
}

void CullSession::setStatusText(const QString& text) {
    assign(statusText_, text, &CullSession::statusTextChanged);
}

void CullSession::setFilter(CullFilter filter) {
    assign(filter_, filter, &CullSession::filterChanged);
    rebuildVisible();
}

void CullSession::setSelection(const std::optional<QUuid>& selection) {
    assign(selection_, selection, &CullSession::selectionChanged);
}

void CullSession::setMarked(const QSet<QUuid>& marked) {
    assign(marked_, marked, &CullSession::markedChanged);
}

void CullSession::setCompareIDs(const std::vector<QUuid>& ids) {
    assign(compareIDs_, ids, &CullSession::compareIDsChanged);
}

void CullSession::setRoots(const std::vector<QUrl>& roots) {
    const QString before = title();
    assign(roots_, roots, &CullSession::rootsChanged);
    if (title() != before) emit titleChanged();
}

void CullSession::setPhotosScope(const std::optional<PhotosSource::Scope>& scope) {
    const QString before = title();
    assign(photosScope_, scope, &CullSession::photosScopeChanged);
    if (title() != before) emit titleChanged();
}

void CullSession::setThumbSize(double size) {
    assign(thumbSize_, size, &CullSession::thumbSizeChanged);
}

void CullSession::setLastMessage(const std::optional<QString>& message) {
    assign(lastMessage_, message, &CullSession::lastMessageChanged);
}

void CullSession::setShowSpaceSummary(bool show) {
    assign(showSpaceSummary_, show, &CullSession::showSpaceSummaryChanged);
}

void CullSession::setShrinkProgress(const std::optional<ShrinkProgress>& progress) {
    assign(shrinkProgress_, progress, &CullSession::shrinkProgressChanged);
}

void CullSession::refreshRecentSessions() {
    assign(recentSessions_, SessionStore::recent(recentLimit), &CullSession::recentSessionsChanged);
}

// ---- derived values and lookups ----

std::vector<MediaItem> CullSession::itemsFlagged(bool (*keep)(CullFlag)) const {
    std::vector<MediaItem> result;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(result),
                 [keep](const MediaItem& item) { return keep(item.flag); });
    return result;
}

std::vector<MediaItem> CullSession::keepers() const {
    return itemsFlagged([](CullFlag flag) { return flag != CullFlag::reject; });
}

std::vector<MediaItem> CullSession::picks() const {
    return itemsFlagged([](CullFlag flag) { return flag == CullFlag::pick; });
}

std::vector<MediaItem> CullSession::rejects() const {
    return itemsFlagged([](CullFlag flag) { return flag == CullFlag::reject; });
}

QString CullSession::title() const {
    if (photosScope_) return photosScope_->title();
    if (roots_.size() == 1) return lastPathComponent(roots_.front());
    return QString::number(roots_.size()) + QStringLiteral(" folders");
}

std::optional<MediaItem> CullSession::item(const std::optional<QUuid>& id) const {
    if (!id) return std::nullopt;
    const MediaItem* found = itemAt(items_, index_, *id);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<MediaGroup> CullSession::group(const MediaItem& item) const {
    if (!item.groupID) return std::nullopt;
    const auto found = groups_.constFind(*item.groupID);
    if (found == groups_.cend()) return std::nullopt;
    return *found;
}

std::vector<MediaItem> CullSession::members(const MediaGroup& group) const {
    std::vector<MediaItem> result;
    for (const QUuid& id : group.memberIDs)
        if (const MediaItem* found = itemAt(items_, index_, id)) result.push_back(*found);
    return result;
}

// ---- install and rebuild ----

void CullSession::install(std::vector<MediaItem> incoming, const std::vector<MediaGroup>& groups,
                          bool keepFlags) {
    if (keepFlags) {
        for (MediaItem& item : incoming) {
            // Applying rejects shortens `items` before it installs the rest, so an entry may point
            // past the end; such an entry lends nothing.
            const auto held = index_.constFind(item.id);
            if (held == index_.cend() || *held < 0 || *held >= qsizetype(items_.size())) continue;
            const MediaItem& current = items_[size_t(*held)];
            item.flag = current.flag;
            item.rating = current.rating;
            item.archivedOn = current.archivedOn;
        }
    }

    std::vector<MediaItem> unique;
    unique.reserve(incoming.size());
    CullIndex index;
    index.reserve(qsizetype(incoming.size()));
    for (MediaItem& item : incoming) {
        if (index.contains(item.id)) continue;
        index.insert(item.id, qsizetype(unique.size()));
        unique.push_back(std::move(item));
    }
    items_ = std::move(unique);
    index_ = std::move(index);

    groups_.clear();
    for (const MediaGroup& group : groups)
        if (!groups_.contains(group.id)) groups_.insert(group.id, group);
    rememberGroupOrder(groups);

    // A group's date is its earliest member's, so it stands where that member would stand.
    QHash<QUuid, qint64> groupDates;
    for (const MediaGroup& group : std::as_const(groups_)) {
        std::optional<qint64> earliest;
        for (const QUuid& member : group.memberIDs) {
            const auto position = index_.constFind(member);
            if (position == index_.cend()) continue;
            const qint64 date = instant(items_[size_t(*position)].effectiveDate());
            if (!earliest || date < *earliest) earliest = date;
        }
        if (earliest) groupDates.insert(group.id, *earliest);
    }

    // Sort key, group text (empty outside a group; upper-case hex compares like the 36-character
    // form, which QUuid's own ordering does not, as it looks at the variant first), own date, URL
    // text: a group's items stay together between other groups and loose items, and the stable
    // sort keeps install order for whatever still ties.
    struct Key {
        qint64 sortKey;
        QString group;
        qint64 own;
        QString url;
    };
    std::vector<Key> keys;
    keys.reserve(items_.size());
    for (const MediaItem& item : items_) {
        const qint64 own = instant(item.effectiveDate());
        Key key{own, QString(), own, Url::string(item.url)};
        if (item.groupID && groups_.contains(*item.groupID)) {
            key.group = item.groupID->toString(QUuid::WithoutBraces).toUpper();
            key.sortKey = groupDates.value(*item.groupID, own);
        }
        keys.push_back(std::move(key));
    }
    std::vector<size_t> order(items_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        return std::tie(x.sortKey, x.group, x.own, x.url) < std::tie(y.sortKey, y.group, y.own, y.url);
    });
    ordered_.clear();
    ordered_.reserve(order.size());
    for (size_t position : order)
        ordered_.push_back(items_[position].id);

    emit itemsChanged();
    emit groupsChanged();
    rebuildVisible();
}

void CullSession::rebuildVisible() {
    VisibleList built = VisibleList::build(items_, groups_, index_, ordered_, filter_);
    assign(counts_, std::move(built.counts), &CullSession::countsChanged);
    assign(rejectBytes_, built.rejectBytes, &CullSession::rejectBytesChanged);
    assign(keeperBytes_, built.keeperBytes, &CullSession::keeperBytesChanged);
    assign(visible_, std::move(built.visible), &CullSession::visibleChanged);
}
