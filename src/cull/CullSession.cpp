#include "cull/CullSession.h"

#include "cull/CullPools.h"

#include <QFutureWatcher>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>

namespace {

constexpr int recentLimit = 8;

// A folder URL's own name, also when the URL ends in a slash.
QString lastPathComponent(const QUrl& url) {
    const QString name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    return name.isEmpty() ? url.path() : name;
}

// Gives `item` the review the installed item of its id holds: its flag, rating and drive answer.
// An index entry may point past the end of the installed items (applying rejects shortens them
// before it installs the rest); such an entry, like a missing one, lends nothing. Answers the item
// lent from, if any.
const MediaItem* carryReview(MediaItem& item, const std::vector<MediaItem>& items, const CullIndex& index) {
    const auto held = index.constFind(item.id);
    if (held == index.cend() || *held < 0 || *held >= qsizetype(items.size())) return nullptr;
    const MediaItem& current = items[size_t(*held)];
    item.flag = current.flag;
    item.rating = current.rating;
    item.archivedOn = current.archivedOn;
    return &current;
}

} // namespace

CullSession::CullSession(QObject* parent) : QObject(parent), settings_(CullSettings::load()) {
    // Listing the saved culls decodes each one's record, large for a large cull: that runs in the
    // background, and the list is announced when it arrives. Whoever asks before then waits for it.
    firstRecent_ = QtConcurrent::run(&CullPools::user(), [] { return SessionStore::recent(recentLimit); });
    auto* watcher = new QFutureWatcher<std::vector<SessionStore::Summary>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (!firstRecent_) return; // taken already, or replaced by a newer read
        std::vector<SessionStore::Summary> read = firstRecent_->result();
        firstRecent_.reset();
        assign(recentSessions_, std::move(read), &CullSession::recentSessionsChanged);
    });
    watcher->setFuture(*firstRecent_);
}

CullSession::~CullSession() = default;

bool CullSession::isBusy(Phase phase) {
    return phase != Phase::idle && phase != Phase::ready;
}

bool CullSession::canApply() const {
    return !isBusy() && (count(CullFilter::rejects) > 0 || count(CullFilter::picks) > 0);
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

const std::vector<SessionStore::Summary>& CullSession::recentSessions() const {
    if (firstRecent_) {
        recentSessions_ = firstRecent_->result();
        firstRecent_.reset();
    }
    return recentSessions_;
}

void CullSession::refreshRecentSessions() {
    // A first read still under way would be older than this one: it is dropped, not waited for.
    firstRecent_.reset();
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
    if (keepFlags)
        for (MediaItem& item : incoming)
            carryReview(item, items_, index_);
    installPlan(InstallPlan::make(std::move(incoming), groups, filter_, InstallPlan::Snapshot::No));
}

void CullSession::installPlan(InstallPlan plan, bool visibleStale) {
    ++installs_;
    if (plan.snapshot) {
        copyBase_ = std::move(plan.snapshot);
        copyBaseInstall_ = installs_;
    }
    items_ = std::move(plan.items);
    index_ = std::move(plan.index);
    groups_ = std::move(plan.groups);
    groupOrder_ = std::move(plan.groupOrder);
    ordered_ = std::move(plan.ordered);
    emit itemsChanged();
    emit groupsChanged();
    // The filter may have changed while the plan was made elsewhere.
    if (plan.filter == filter_ && !visibleStale)
        publishVisible(std::move(plan.visible));
    else
        rebuildVisible();
}

void CullSession::installPrepared(InstallPlan plan, quint64 revision) {
    if (revision == revision_) {
        installPlan(std::move(plan));
        return;
    }
    // A flag, a rating or a drive answer came in while the plan was made. The plan's order does not
    // depend on them, so only those fields are carried over; the visible list and counts do.
    for (MediaItem& item : plan.items)
        if (const MediaItem* current = carryReview(item, items_, index_); current && current->contentHash)
            item.contentHash = current->contentHash;
    // The plan's snapshot stays the base of later copies: they compare exactly these fields, so
    // what was carried over comes along as changes.
    installPlan(std::move(plan), true);
}

void CullSession::rebuildVisible() {
    publishVisible(VisibleList::build(items_, groups_, index_, ordered_, filter_));
}

void CullSession::publishVisible(VisibleList built) {
    ++revision_;
    assign(counts_, std::move(built.counts), &CullSession::countsChanged);
    assign(rejectBytes_, built.rejectBytes, &CullSession::rejectBytesChanged);
    assign(keeperBytes_, built.keeperBytes, &CullSession::keeperBytesChanged);
    assign(visible_, std::move(built.visible), &CullSession::visibleChanged);
}
