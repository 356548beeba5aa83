/*
 * Keeps the library screen's state and turns changes to it into signals and searches. New search
 * words wait on a timer, while a change to another filter goes straight to search(); query() then
 * gathers the filters into one value. The setters for the lists, job states and reports signal
 * only on a real change, so views can call or bind to them without needless redraws. The item
 * functions resolve a catalog record to a file on a mounted drive through fileURL(), and reveal()
 * and open() build on that lookup. The state has no lock, so it must stay on the main thread.
 */
#include "models/LibraryModel.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/VolumeMonitor.h"
#include "platform/desktop/Workspace.h"
#include "platform/files/RecoveryPath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(libraryLog, "brindlow.library")

} // namespace

LibraryModel::LibraryModel(QObject* parent) : QObject(parent), searchTimer_(new QTimer(this)) {
    // Without single shot the timer would search again every 180 ms after the first timeout.
    searchTimer_->setSingleShot(true);
    searchTimer_->setTimerType(Qt::PreciseTimer); // a coarse timer may add 5 % to the pause
    searchTimer_->setInterval(searchDelayMs);
    connect(searchTimer_, &QTimer::timeout, this, &LibraryModel::search);
    // The shared catalog is a function-local static that goes after main() returns; the jobs on the
    // model's pools must end first, and the program waits for them only once they are stopped.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LibraryModel::stopWork);
}

// The delegated constructor sets up the timer and the quit hook first. Nothing there calls
// catalog(), so the shared catalog is not opened before catalog_ is set.
LibraryModel::LibraryModel(Catalog& catalog, QObject* parent) : LibraryModel(parent) {
    catalog_ = &catalog;
}

// searchTimer_ needs no delete: it is a child of the model, and QObject frees it.
LibraryModel::~LibraryModel() = default;

// Only requests the stop and returns without waiting. The timer is stopped too, because a delayed
// search firing later would start new catalog work.
void LibraryModel::stopWork() {
    searchTimer_->stop();
    indexToken_.cancel();
    checkToken_.cancel();
    // Empty when no transfer has set its archiver.
    if (transferArchiver_) transferArchiver_->cancel();
}

Catalog& LibraryModel::catalog() const {
    // Chosen on each call rather than stored, which keeps Catalog::shared() unopened until
    // something first needs it.
    return catalog_ ? *catalog_ : Catalog::shared();
}

// ---- filters: every assignment searches, an equal value included ----

void LibraryModel::setText(const QString& text) {
    text_ = text;
    emit textChanged();
    // With keys at 0, 100 and 200 ms, the 180 ms interval runs out once, at about 380 ms, and
    // searches for the whole text.
    searchTimer_->start(); // restarting drops the pending search: one search per pause in typing
}

// The query takes text_ as it stands, so words still waiting for the timer already count in this
// search. The same holds for the other filters below.
void LibraryModel::setKind(const std::optional<MediaKind>& kind) {
    kind_ = kind;
    emit kindChanged();
    search();
}

void LibraryModel::setVolumeUUID(const std::optional<QString>& volumeUUID) {
    volumeUUID_ = volumeUUID;
    emit volumeUUIDChanged();
    search();
}

void LibraryModel::setYear(const std::optional<int>& year) {
    year_ = year;
    emit yearChanged();
    search();
}

void LibraryModel::setPerson(const std::optional<qint64>& person) {
    person_ = person;
    emit personChanged();
    search();
}

void LibraryModel::setCopies(CatalogQuery::Copies copies) {
    copies_ = copies;
    emit copiesChanged();
    search();
}

// Returns a copy of the filters, so a search on another thread is not affected by later
// assignments. An unset filter is passed on as an empty optional.
CatalogQuery LibraryModel::query() const {
    CatalogQuery query;
    query.text = text_;
    query.kind = kind_;
    query.volumeUUID = volumeUUID_;
    query.year = year_;
    query.personCluster = person_;
    query.copies = copies_;
    query.limit = resultLimit;
    return query;
}

// ---- published state: a signal for each real change, except results, which always signal ----

void LibraryModel::setResults(std::vector<CatalogAsset> results) {
    // Leaves selection_ alone; until the caller clears it, selected() returns none for an id that
    // is no longer listed.
    results_ = std::move(results);
    emit resultsChanged();
}

void LibraryModel::setVolumes(std::vector<CatalogVolume> volumes) {
    // The comparison has to come before the move, which leaves the argument's content unspecified.
    if (volumes == volumes_) return;
    volumes_ = std::move(volumes);
    emit volumesChanged();
}

void LibraryModel::setPeople(std::vector<CatalogPerson> people) {
    if (people == people_) return;
    people_ = std::move(people);
    emit peopleChanged();
}

void LibraryModel::setYears(std::vector<int> years) {
    if (years == years_) return;
    years_ = std::move(years);
    emit yearsChanged();
}

void LibraryModel::setTotal(qint64 total) {
    if (total == total_) return;
    total_ = total;
    emit totalChanged();
}

void LibraryModel::setDriveLabels(DriveLabels labels) {
    if (labels == driveLabels_) return;
    driveLabels_ = std::move(labels);
    emit driveLabelsChanged();
}

// Accepts an id that is not among the results; selected() does that check.
void LibraryModel::setSelection(const std::optional<qint64>& selection) {
    if (selection == selection_) return;
    selection_ = selection;
    emit selectionChanged();
}

void LibraryModel::setIndexing(const std::optional<IndexingProgress>& indexing) {
    if (indexing == indexing_) return;
    indexing_ = indexing;
    emit indexingChanged();
}

void LibraryModel::setChecking(const std::optional<CheckingProgress>& checking) {
    if (checking == checking_) return;
    checking_ = checking;
    emit checkingChanged();
}

void LibraryModel::setMessage(const std::optional<QString>& message) {
    if (message == message_) return;
    message_ = message;
    emit messageChanged();
}

void LibraryModel::setNotice(const std::optional<QString>& notice) {
    if (notice == notice_) return;
    notice_ = notice;
    emit noticeChanged();
}

void LibraryModel::setJob(const std::optional<QString>& job) {
    if (job == job_) return;
    job_ = job;
    emit jobChanged();
}

void LibraryModel::setTransferArchiver(std::shared_ptr<Archiver> archiver) {
    // Compares the pointers, not the archivers behind them, so a new archiver signals even if it
    // is set up like the old one.
    if (archiver == transferArchiver_) return;
    transferArchiver_ = std::move(archiver);
    emit transferArchiverChanged();
}

void LibraryModel::setRepairOffer(const std::optional<RepairOffer>& offer) {
    // Paths are compared in order: the same files listed in another order count as a new offer.
    if (offer == repairOffer_) return;
    repairOffer_ = offer;
    emit repairOfferChanged();
}

// ---- derived values ----

std::optional<CatalogAsset> LibraryModel::selected() const {
    if (!selection_) return std::nullopt;
    // A linear scan, bounded by resultLimit. The row is returned as a copy, so it stays valid when
    // results_ is replaced.
    const auto found = std::find_if(results_.begin(), results_.end(),
                                    [&](const CatalogAsset& asset) { return asset.id == *selection_; });
    if (found == results_.end()) return std::nullopt;
    return *found;
}

std::vector<CatalogVolume> LibraryModel::overdueDrives() const {
    return overdueDrives(QDateTime::currentDateTimeUtc());
}

// All drives are judged against the same instant, so one call cannot mix two times.
std::vector<CatalogVolume> LibraryModel::overdueDrives(const QDateTime& now) const {
    std::vector<CatalogVolume> overdue;
    std::copy_if(volumes_.begin(), volumes_.end(), std::back_inserter(overdue),
                 [&](const CatalogVolume& volume) { return volume.needsHealthCheck(now); });
    return overdue;
}

// ---- items' files ----

std::optional<QUrl> LibraryModel::fileURL(const CatalogAsset& asset, const VolumeMonitor& volumes) const {
    // The lookup comes first because the mount point it yields is the base the recorded path is
    // joined to.
    const std::optional<VolumeInfo> volume = volumes.mounted(asset.volumeUUID);
    if (!volume) return std::nullopt;
    QUrl file;
    try {
        // The recorded path is catalog text that a rebuild may have taken from any drive: joined
        // unchecked, "../.." or an absolute path would show or launch a file outside this drive.
        file = Recovery::path(asset.relPath, volume->url);
    } catch (const RecoveryError& refused) {
        // A refused path ends like a missing file for the caller; only the log tells them apart.
        // Exceptions other than RecoveryError pass through.
        qCWarning(libraryLog) << "No file for" << asset.relPath << "on" << volume->name << ":"
                              << refused.message();
        return std::nullopt;
    }
    // The catalog can still list a file that has since been deleted. A symbolic link whose target
    // is gone also counts as missing. The answer holds only for this moment.
    if (!QFileInfo::exists(Url::path(file))) return std::nullopt;
    return file;
}

// Can be true while fileURL() returns none, for example when the file was deleted or its path
// refused.
bool LibraryModel::isOnline(const CatalogAsset& asset, const VolumeMonitor& volumes) const {
    return volumes.mounted(asset.volumeUUID).has_value();
}

void LibraryModel::reveal(const CatalogAsset& asset, const VolumeMonitor& volumes) {
    const std::optional<QUrl> file = fileURL(asset, volumes);
    if (!file) {
        // Both values go into one arg() call, which replaces them in a single pass. With chained
        // calls, a file named "a%2.jpg" would have the drive's name inserted into its own.
        setMessage(QStringLiteral("“%1” is on the drive “%2”. Plug that drive in to open it.")
                       .arg(asset.fileName, asset.volumeName));
        return;
    }
    Workspace::reveal(Url::path(*file));
}

void LibraryModel::open(const CatalogAsset& asset, const VolumeMonitor& volumes) {
    const std::optional<QUrl> file = fileURL(asset, volumes);
    // reveal() looks the file up again: it sets the message if there is still none, and shows the
    // file if it has appeared meanwhile.
    if (!file) return reveal(asset, volumes);
    // A failed launch is only logged; `message` stays as it was.
    if (!Workspace::open(*file)) qCWarning(libraryLog) << "Nothing could open" << Url::path(*file);
}

void LibraryModel::name(const CatalogPerson& person, const QString& name) {
    // The catalog trims, removes a blank name and merges clusters given the same name, and logs a
    // failure; either way the lists are read again.
    catalog().namePerson(person.cluster, name);
    // Must follow namePerson(), which runs synchronously, so that the lists are read with the new
    // name in place.
    refresh();
}
