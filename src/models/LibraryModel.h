// The observable state behind the library screen: search and filters, the catalog's lists, the
// drive jobs with their progress and outcomes, and the pending offer to repair a drive.
#pragma once

#include "archive/Archiver.h"
#include "catalog/CatalogRecords.h"
#include "core/CancelToken.h"
#include "media/MediaItem.h"
#include "media/VolumeInfo.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class Catalog;
class QPrinter;
class QTextDocument;
class QTimer;
class VolumeMonitor;

// Progress of the running index job: items done and items in the phase ("Scanning", "Reading
// dates", "Indexing").
struct IndexingProgress {
    qint64 done = 0;
    qint64 total = 0;
    QString phase;
    friend bool operator==(const IndexingProgress&, const IndexingProgress&) = default;
};

// Progress of the running drive check: the drive's name, items done and items on the drive.
struct CheckingProgress {
    QString drive;
    qint64 done = 0;
    qint64 total = 0;
    friend bool operator==(const CheckingProgress&, const CheckingProgress&) = default;
};

// What a check found wrong on one drive: its identity and the drive-relative paths of the changed
// files, then of the missing ones.
struct RepairOffer {
    QString volume;
    std::vector<QString> paths;
    friend bool operator==(const RepairOffer&, const RepairOffer&) = default;
};

// Drive identity to the user's label of that drive.
using DriveLabels = std::map<QString, QString>;

// One long-lived model on the main thread, made when the application starts. Every property is read
// and written there; background work (searches, list reads, drive jobs) runs on the models' own
// pools with copies of what it needs and hands its result back to a main-thread step, which
// publishes it only when no newer work of the same kind has started meanwhile. Progress relays
// hold the model weakly; the cancel tokens are the only state shared with other threads.
//
// Four reporting channels: `message` (an error for the alert), `notice` (a job's outcome for the
// banner), `job` (the running exclusive job: rebuild, repair or transfer) and the progress records
// `indexing` and `checking`.
//
// Nothing is persisted. Destroying the model drops pending results without cancelling the work.
// When the application is about to quit, stopWork() stops what can be stopped, so the program can
// wait for the model's pools before the shared catalog goes.
class LibraryModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(std::optional<MediaKind> kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(std::optional<QString> volumeUUID READ volumeUUID WRITE setVolumeUUID NOTIFY volumeUUIDChanged)
    Q_PROPERTY(std::optional<int> year READ year WRITE setYear NOTIFY yearChanged)
    Q_PROPERTY(std::optional<qint64> person READ person WRITE setPerson NOTIFY personChanged)
    Q_PROPERTY(CatalogQuery::Copies copies READ copies WRITE setCopies NOTIFY copiesChanged)
    Q_PROPERTY(std::vector<CatalogAsset> results READ results NOTIFY resultsChanged)
    Q_PROPERTY(std::vector<CatalogVolume> volumes READ volumes NOTIFY volumesChanged)
    Q_PROPERTY(std::vector<CatalogPerson> people READ people NOTIFY peopleChanged)
    Q_PROPERTY(std::vector<int> years READ years NOTIFY yearsChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(std::optional<qint64> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(std::optional<IndexingProgress> indexing READ indexing NOTIFY indexingChanged)
    Q_PROPERTY(std::optional<CheckingProgress> checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(std::optional<QString> message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(std::optional<QString> notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(std::optional<QString> job READ job NOTIFY jobChanged)
    Q_PROPERTY(
        std::shared_ptr<Archiver> transferArchiver READ transferArchiver NOTIFY transferArchiverChanged)
    Q_PROPERTY(std::optional<RepairOffer> repairOffer READ repairOffer WRITE setRepairOffer NOTIFY
                   repairOfferChanged)
    Q_PROPERTY(DriveLabels driveLabels READ driveLabels NOTIFY driveLabelsChanged)

public:
    // The delay between the last change of `text` and its search.
    static constexpr int searchDelayMs = 180;
    // The most results one search publishes.
    static constexpr int resultLimit = 3000;

    // Works on the application's catalog, Catalog::shared(), which is opened only when first
    // needed (normally the first refresh()), never here. Stops its work (stopWork()) when the
    // application is about to quit.
    explicit LibraryModel(QObject* parent = nullptr);
    // Works on `catalog`, which must outlive the model and every job it started.
    explicit LibraryModel(Catalog& catalog, QObject* parent = nullptr);
    ~LibraryModel() override;

    // The catalog every search, list and job of this model uses (a transfer takes it once).
    Catalog& catalog() const;

    // ---- search words and filters ----
    // Every assignment of `text`, an equal one included, restarts the delayed search; every
    // assignment of the five filters, an equal one included, searches at once.
    const QString& text() const { return text_; }
    void setText(const QString& text);
    const std::optional<MediaKind>& kind() const { return kind_; }
    void setKind(const std::optional<MediaKind>& kind);
    const std::optional<QString>& volumeUUID() const { return volumeUUID_; }
    void setVolumeUUID(const std::optional<QString>& volumeUUID);
    const std::optional<int>& year() const { return year_; }
    void setYear(const std::optional<int>& year);
    const std::optional<qint64>& person() const { return person_; }
    void setPerson(const std::optional<qint64>& person);
    CatalogQuery::Copies copies() const { return copies_; }
    void setCopies(CatalogQuery::Copies copies);
    // The query the filters make now.
    CatalogQuery query() const;

    // ---- results and the catalog's lists ----
    // The latest search's rows, newest capture first, at most resultLimit.
    const std::vector<CatalogAsset>& results() const { return results_; }
    // Drives holding at least one item, by name.
    const std::vector<CatalogVolume>& volumes() const { return volumes_; }
    const std::vector<CatalogPerson>& people() const { return people_; }
    const std::vector<int>& years() const { return years_; }
    qint64 total() const { return total_; }
    const DriveLabels& driveLabels() const { return driveLabels_; }
    // Setting the selection starts nothing.
    const std::optional<qint64>& selection() const { return selection_; }
    void setSelection(const std::optional<qint64>& selection);
    // The result whose id is `selection`; none when there is none or it is not among the results.
    std::optional<CatalogAsset> selected() const;
    // The drives of `volumes` due for a health check at `now` (see CatalogVolume::needsHealthCheck),
    // in the order of `volumes`. Computed on each call.
    std::vector<CatalogVolume> overdueDrives() const;
    std::vector<CatalogVolume> overdueDrives(const QDateTime& now) const;

    // ---- jobs and reports ----
    const std::optional<IndexingProgress>& indexing() const { return indexing_; }
    const std::optional<CheckingProgress>& checking() const { return checking_; }
    // The screen clears `message` when its alert is dismissed and `notice` with the banner's button.
    const std::optional<QString>& message() const { return message_; }
    void setMessage(const std::optional<QString>& message);
    const std::optional<QString>& notice() const { return notice_; }
    void setNotice(const std::optional<QString>& notice);
    // While set, rebuild(), repair() and transfers refuse to start.
    const std::optional<QString>& job() const { return job_; }
    void setJob(const std::optional<QString>& job);
    // The copy engine of the running transfer; cancelling it stops the transfer.
    const std::shared_ptr<Archiver>& transferArchiver() const { return transferArchiver_; }
    void setTransferArchiver(std::shared_ptr<Archiver> archiver);
    // The screen's "Dismiss" sets it to none.
    const std::optional<RepairOffer>& repairOffer() const { return repairOffer_; }
    void setRepairOffer(const std::optional<RepairOffer>& offer);

    // Stops the pending delayed search, the index job, the drive check and the transfer: each ends
    // at its next check of its token (a transfer with the item in work). Repairs, rebuilds, index
    // pages and catalog reads run to their end. Main thread.
    void stopWork();

    // ---- searching and refreshing (LibrarySearch.cpp) ----
    // Runs query() on a pool thread; back on the main thread, when no search was started since,
    // publishes `results` (always, an equal list included) and clears a selection no longer among
    // them. Returns at once.
    void search();
    // Reloads `driveLabels` at once (a short wait on the catalog's queue), then reads the drives,
    // years, total and people on a pool thread; back on the main thread, when no refresh was
    // started since, publishes them (drives holding no item left out), clears a drive or year
    // filter whose value they no longer list, and searches. Returns at once.
    void refresh();

    // ---- items' files ----
    // The item's file on its mounted drive: the drive's mount point joined with the item's
    // recorded path, which must stay inside the drive (a rebuilt catalog may hold any path), and a
    // file must exist there; otherwise none. Reads the file system: a stat and the links on the path.
    std::optional<QUrl> fileURL(const CatalogAsset& asset, const VolumeMonitor& volumes) const;
    // Whether the item's drive is mounted; the file is not looked for.
    bool isOnline(const CatalogAsset& asset, const VolumeMonitor& volumes) const;
    // Shows the file in the file manager, or sets `message` to name the drive to plug in.
    void reveal(const CatalogAsset& asset, const VolumeMonitor& volumes);
    // Opens the file with its default application, or does what reveal() does without one.
    void open(const CatalogAsset& asset, const VolumeMonitor& volumes);
    // Names (or unnames, merges) a face cluster through the catalog, synchronously, then refreshes.
    void name(const CatalogPerson& person, const QString& name);

    // ---- drive jobs (LibraryDriveJobs.cpp); each returns at once ----
    // Adds the media below `folder` to the catalog without copying them, with SHA-256 checksums
    // when `hashFiles`; a job already running is stopped. At the end: `notice` (or `message` when
    // the folder's drive cannot be read), the drive's index page written on a pool thread (a
    // failure is only logged), then refresh().
    void index(const QUrl& folder, bool hashFiles);
    void cancelIndexing();
    // Removes the drive and everything recorded on it from the catalog, synchronously; clears the
    // drive filter when it names that drive; refreshes.
    void forget(const QString& volume);
    // Re-reads the drive's files against their checksums; a check already running is stopped. Sets
    // `message` when the drive is not mounted. At the end: `notice` with the outcome, `repairOffer`
    // set when files were changed or missing (cleared for this drive when it is healthy), and a
    // refresh; a check stopped or whose drive went away reports only that it stopped.
    void checkDrive(const CatalogVolume& drive, VolumeMonitor& monitor);
    void cancelCheck();
    // Replaces the files of `repairOffer` from verified copies on other mounted drives, then checks
    // the drive again when it is mounted. Does nothing without an offer or while `job` is set.
    void repair(VolumeMonitor& volumes);
    // Writes the drive's browsable index page on a pool thread and shows it in the file manager;
    // `message` when the drive is not mounted or the page cannot be written.
    void writeIndexPage(const CatalogVolume& drive, VolumeMonitor& monitor);
    // Replaces the catalog with the backup at `folder` (a drive or its backup folder), then
    // refreshes; `message` with the reason when it fails. Does nothing while `job` is set; the
    // catalog itself refuses (that `message`) while an archive run or another job uses it.
    void rebuild(const QUrl& folder);

    // ---- transfers (LibraryTransfers.cpp) ----
    // Restore every item into this folder.
    struct ToFolder {
        QUrl folder;
    };
    // Copy every item onto `drive` ("Brindlow Second Copies" at its root) and record the copy; an
    // item recorded on `drive` itself goes to `alternate` instead.
    struct SecondCopy {
        VolumeInfo drive;
        std::optional<VolumeInfo> alternate;
    };
    // Restore every item into "Restored to Photos" in the support folder and import it from there
    // into the photo library; the restored files stay.
    struct ToPhotos {};
    using Destination = std::variant<ToFolder, SecondCopy, ToPhotos>;
    // The support folder's "Restored to Photos".
    static QUrl restoredToPhotosFolder();

    // Brings a verified copy of each item (main file and companions, from any mounted drive that
    // holds a complete copy) to `destination` in the given order, a few items in flight at once (the
    // next one read from its drive while the one before is read back); returns at once. Items end
    // in order, each only once its own read-back verified it (and, for second copies, once it is
    // recorded; for the photo library, once imported). Does nothing while `job` is set. While it
    // runs, `job` names the first item not ended yet and `transferArchiver` is its stop switch. A
    // failed item becomes one issue line and the next one goes on; a stop starts no further item,
    // and the items it ends leave no line. At the end each drive that received second copies gets a
    // fresh catalog backup, `notice` counts the outcome, `message` lists the first issues, and the
    // model refreshes. `volumes` is read on the main thread as each run of items with one
    // destination folder starts; when it is gone, no drive counts as mounted. While the catalog is
    // being rebuilt (by any model), `message` says so and nothing starts.
    void transfer(const std::vector<CatalogAsset>& items, const Destination& destination,
                  VolumeMonitor& volumes);

    // ---- printing (LibraryPrinting.cpp) ----
    // Shows the print dialog, window-modal over the active window, for drive labels (`labelsOnly`,
    // `items` unused) or the inventory of `items` by drive, and prints when the user accepts;
    // returns when the dialog has closed. The drives and their labels are read from the catalog
    // now, so a drive archived to since the last refresh is not left out. Main thread.
    void printInventory(const std::vector<CatalogAsset>& items, bool labelsOnly);
    // The same document printed on `printer` with no dialog (its page layout as set).
    void printInventory(const std::vector<CatalogAsset>& items, bool labelsOnly, QPrinter& printer);
    // The page settings every print starts from, kept for the application's life. Main thread.
    static QPrinter& pageSettings();
    // The document's lines: the title, the date and time `now`, an empty line, then one block per
    // drive of `drives` (those holding items, by name), as the printed page shows them.
    static QStringList inventoryLines(const std::vector<CatalogVolume>& drives, const DriveLabels& labels,
                                      const std::vector<CatalogAsset>& items, bool labelsOnly,
                                      const QDateTime& now);
    // The laid-out document for `printer`: the system font at the mode's size, at least 200 points
    // wide, its pages the printer's page shape so that it prints fitted to the page width.
    static std::unique_ptr<QTextDocument> inventoryDocument(const QStringList& lines, bool labelsOnly,
                                                            QPrinter& printer);

signals:
    void textChanged();
    void kindChanged();
    void volumeUUIDChanged();
    void yearChanged();
    void personChanged();
    void copiesChanged();
    void resultsChanged();
    void volumesChanged();
    void peopleChanged();
    void yearsChanged();
    void totalChanged();
    void selectionChanged();
    void indexingChanged();
    void checkingChanged();
    void messageChanged();
    void noticeChanged();
    void jobChanged();
    void transferArchiverChanged();
    void repairOfferChanged();
    void driveLabelsChanged();

private:
    void setResults(std::vector<CatalogAsset> results);
    void setVolumes(std::vector<CatalogVolume> volumes);
    void setPeople(std::vector<CatalogPerson> people);
    void setYears(std::vector<int> years);
    void setTotal(qint64 total);
    void setDriveLabels(DriveLabels labels);
    void setIndexing(const std::optional<IndexingProgress>& indexing);
    void setChecking(const std::optional<CheckingProgress>& checking);
    // Clears the drive and year filters when the lists just published no longer hold their value,
    // without searching.
    void dropUnlistedFilters();

    // The end of an index job and of a check, on the main thread.
    void finishIndexing(quint64 job, const CancelToken& token, const QUrl& folder, const QStringList& errors,
                        int indexed);
    struct CheckEnd;
    void finishCheck(const CheckEnd& end);

    // The running transfer's steps, each on the main thread (LibraryTransfers.cpp).
    struct Transfer;
    void transferNext(const std::shared_ptr<Transfer>& run);
    void transferBatchEnded(const std::shared_ptr<Transfer>& run, const std::optional<QString>& failure);
    // Records the next item's failure and moves past it; starts nothing.
    void transferItemFailed(const std::shared_ptr<Transfer>& run, const QString& reason);
    void transferBackups(const std::shared_ptr<Transfer>& run);
    void transferFinish(const std::shared_ptr<Transfer>& run);

    Catalog* catalog_ = nullptr; // none: Catalog::shared()

    QString text_;
    std::optional<MediaKind> kind_;
    std::optional<QString> volumeUUID_;
    std::optional<int> year_;
    std::optional<qint64> person_;
    CatalogQuery::Copies copies_ = CatalogQuery::Copies::any;
    std::vector<CatalogAsset> results_;
    std::vector<CatalogVolume> volumes_;
    std::vector<CatalogPerson> people_;
    std::vector<int> years_;
    qint64 total_ = 0;
    std::optional<qint64> selection_;
    std::optional<IndexingProgress> indexing_;
    std::optional<CheckingProgress> checking_;
    std::optional<QString> message_;
    std::optional<QString> notice_;
    std::optional<QString> job_;
    std::shared_ptr<Archiver> transferArchiver_;
    std::optional<RepairOffer> repairOffer_;
    DriveLabels driveLabels_;

    // The pending delayed search: restarted by every assignment of `text`.
    QTimer* searchTimer_ = nullptr;
    // Numbers of the latest search, refresh, index job and check started: a result whose number is
    // no longer the latest is stale and is not published.
    quint64 searchGeneration_ = 0;
    quint64 refreshGeneration_ = 0;
    quint64 indexJob_ = 0;
    quint64 checkJob_ = 0;
    CancelToken indexToken_;
    CancelToken checkToken_;
};
