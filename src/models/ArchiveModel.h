// The observable state behind the archive screen: the user's archive choices, the prepared items of
// a folder or card source, and the current or last archive run with its next-drive requests.
#pragma once

#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "core/CancelToken.h"
#include "media/CullSettings.h"
#include "media/MediaItem.h"
#include "media/VolumeInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class Archiver;
class CullSession;
class NextDriveBox;
class VolumeMonitor;

// One long-lived model on the main thread, made when the application starts. Every property is
// read and written on the main thread, and each published one has its change signal (fired only
// for a real change). Nothing is persisted: every launch starts from the defaults.
//
// Background work reports back through main-thread steps that test, in the same step, whether the
// result is still wanted: a folder preparation its own cancel token, a run's progress report
// `running`. So a stale result never overwrites newer state.
//
// An archive run blocks its thread (the engine's own parallel work, the wait for a next drive), so
// it gets a thread of its own, never a pool slot. When the application quits, and when the model
// is destroyed, the run is stopped, a pending next-drive request is answered with "no drive" and
// the run's thread is joined, so the engine never outlives the model or the shared catalog.
class ArchiveModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(SourceMode sourceMode READ sourceMode WRITE setSourceMode NOTIFY sourceModeChanged)
    Q_PROPERTY(
        bool includeUnflagged READ includeUnflagged WRITE setIncludeUnflagged NOTIFY includeUnflaggedChanged)
    Q_PROPERTY(std::optional<QUrl> folderSource READ folderSource NOTIFY folderSourceChanged)
    Q_PROPERTY(bool folderIsCard READ folderIsCard NOTIFY folderIsCardChanged)
    Q_PROPERTY(std::vector<MediaItem> folderItems READ folderItems NOTIFY folderItemsChanged)
    Q_PROPERTY(bool preparingFolder READ preparingFolder NOTIFY preparingFolderChanged)
    Q_PROPERTY(std::optional<QString> destinationUUID READ destinationUUID WRITE setDestinationUUID NOTIFY
                   destinationUUIDChanged)
    Q_PROPERTY(std::optional<QUrl> customDestination READ customDestination WRITE setCustomDestination NOTIFY
                   customDestinationChanged)
    Q_PROPERTY(bool mirrorEnabled READ mirrorEnabled WRITE setMirrorEnabled NOTIFY mirrorEnabledChanged)
    Q_PROPERTY(std::optional<QString> mirrorUUID READ mirrorUUID WRITE setMirrorUUID NOTIFY mirrorUUIDChanged)
    Q_PROPERTY(QString subfolder READ subfolder WRITE setSubfolder NOTIFY subfolderChanged)
    Q_PROPERTY(ArchiveLayout layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool skipExisting READ skipExisting WRITE setSkipExisting NOTIFY skipExistingChanged)
    Q_PROPERTY(bool deleteAfterVerify READ deleteAfterVerify WRITE setDeleteAfterVerify NOTIFY
                   deleteAfterVerifyChanged)
    Q_PROPERTY(bool makePreviews READ makePreviews WRITE setMakePreviews NOTIFY makePreviewsChanged)
    Q_PROPERTY(bool readText READ readText WRITE setReadText NOTIFY readTextChanged)
    Q_PROPERTY(bool findFaces READ findFaces WRITE setFindFaces NOTIFY findFacesChanged)
    Q_PROPERTY(
        bool writeDriveIndex READ writeDriveIndex WRITE setWriteDriveIndex NOTIFY writeDriveIndexChanged)
    Q_PROPERTY(bool writeMHL READ writeMHL WRITE setWriteMHL NOTIFY writeMHLChanged)
    Q_PROPERTY(bool allowSpanning READ allowSpanning WRITE setAllowSpanning NOTIFY allowSpanningChanged)
    Q_PROPERTY(bool renameEnabled READ renameEnabled WRITE setRenameEnabled NOTIFY renameEnabledChanged)
    Q_PROPERTY(
        QString renameTemplate READ renameTemplate WRITE setRenameTemplate NOTIFY renameTemplateChanged)
    Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY projectNameChanged)
    Q_PROPERTY(QString copyright READ copyright WRITE setCopyright NOTIFY copyrightChanged)
    Q_PROPERTY(QString keywords READ keywords WRITE setKeywords NOTIFY keywordsChanged)
    Q_PROPERTY(std::optional<ArchiveProgress> progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(
        std::optional<NextDriveRequest> nextDriveRequest READ nextDriveRequest NOTIFY nextDriveRequestChanged)
    Q_PROPERTY(std::optional<QString> ejectMessage READ ejectMessage NOTIFY ejectMessageChanged)

public:
    // Where the items to archive come from: the open cull, or the prepared items of a folder or card.
    enum class SourceMode { session, folder };
    Q_ENUM(SourceMode)
    // In the order the archive screen lists them.
    static constexpr SourceMode sourceModes[] = {SourceMode::session, SourceMode::folder};
    // "session" or "folder": the mode's identity.
    static QString rawValue(SourceMode mode);
    // The mode whose raw value is exactly `text`; nothing for any other text.
    static std::optional<SourceMode> sourceModeFromRawValue(const QString& text);

    // Published while the engine waits for another drive; a new `id` for every request.
    struct NextDriveRequest {
        QUuid id;
        qint64 remainingBytes = 0; // still to archive: the item that did not fit and every later one
        QString fullDrive;         // the name of the drive that is full

        friend bool operator==(const NextDriveRequest&, const NextDriveRequest&) = default;
    };

    // Called on the main thread with a run's final record.
    using OnFinish = std::function<void(const ArchiveProgress&)>;

    // The defaults: the cull as source, every unrejected item, subfolder "Brindlow Archive", year /
    // month / day folders, skipping, previews, text, faces and the index page on, nothing else.
    // Stops its run when the application is about to quit (see shutdown()). Main thread.
    explicit ArchiveModel(QObject* parent = nullptr);
    // Shuts down (see shutdown()) before the fields go.
    ~ArchiveModel() override;

    // ---- the user's choices (published; the archive screen writes them) ----
    SourceMode sourceMode() const { return sourceMode_; }
    bool includeUnflagged() const { return includeUnflagged_; }
    const std::optional<QString>& destinationUUID() const { return destinationUUID_; }
    // Wins over destinationUUID while set.
    const std::optional<QUrl>& customDestination() const { return customDestination_; }
    bool mirrorEnabled() const { return mirrorEnabled_; }
    const std::optional<QString>& mirrorUUID() const { return mirrorUUID_; }
    // Blank means the destination itself is the archive root.
    const QString& subfolder() const { return subfolder_; }
    ArchiveLayout layout() const { return layout_; }
    bool skipExisting() const { return skipExisting_; }
    bool deleteAfterVerify() const { return deleteAfterVerify_; }
    bool makePreviews() const { return makePreviews_; }
    bool readText() const { return readText_; }
    bool findFaces() const { return findFaces_; }
    bool writeDriveIndex() const { return writeDriveIndex_; }
    bool writeMHL() const { return writeMHL_; }
    bool allowSpanning() const { return allowSpanning_; }
    bool renameEnabled() const { return renameEnabled_; }
    // Used only while renameEnabled is on.
    const QString& renameTemplate() const { return renameTemplate_; }
    const QString& projectName() const { return projectName_; }
    const QString& copyright() const { return copyright_; }
    // One comma-separated text; see keywordList().
    const QString& keywords() const { return keywords_; }

    void setSourceMode(SourceMode mode);
    void setIncludeUnflagged(bool on);
    void setDestinationUUID(const std::optional<QString>& uuid);
    void setCustomDestination(const std::optional<QUrl>& folder);
    void setMirrorEnabled(bool on);
    void setMirrorUUID(const std::optional<QString>& uuid);
    // Makes the drive `uuid` the destination, in place of any chosen folder. A second copy chosen
    // on that same drive is dropped: two copies on one drive are no second copy, and the engine
    // would refuse the run.
    void chooseDestinationDrive(const QString& uuid);
    void setSubfolder(const QString& name);
    void setLayout(ArchiveLayout layout);
    void setSkipExisting(bool on);
    void setDeleteAfterVerify(bool on);
    void setMakePreviews(bool on);
    void setReadText(bool on);
    void setFindFaces(bool on);
    void setWriteDriveIndex(bool on);
    void setWriteMHL(bool on);
    void setAllowSpanning(bool on);
    void setRenameEnabled(bool on);
    void setRenameTemplate(const QString& pattern);
    void setProjectName(const QString& name);
    void setCopyright(const QString& text);
    void setKeywords(const QString& text);

    // ---- the folder or card source (published; written by chooseFolder only) ----
    const std::optional<QUrl>& folderSource() const { return folderSource_; }
    // Shown as the card-mode note only; the engine recognises a card by the source volume itself.
    bool folderIsCard() const { return folderIsCard_; }
    // In scan order; empty while a preparation runs.
    const std::vector<MediaItem>& folderItems() const { return folderItems_; }
    // Run error lines for the source's media files the scan had to leave out ("<path>: left out,
    // as its name isn't valid UTF-8."); published with folderItems, and carried into a run from
    // the folder source.
    const QStringList& folderLeftOut() const { return folderLeftOut_; }
    bool preparingFolder() const { return preparingFolder_; }

    // ---- the run (published; written by the run driver only) ----
    // The current run's progress, then its final record until reset() or the next run.
    const std::optional<ArchiveProgress>& progress() const { return progress_; }
    bool running() const { return running_; }
    // End a request only through continueOn() (or cancel()): clearing it any other way would leave
    // the engine waiting with nothing to release it, which is why it has no public setter.
    const std::optional<NextDriveRequest>& nextDriveRequest() const { return nextDriveRequest_; }
    const std::optional<QString>& ejectMessage() const { return ejectMessage_; }

    // ---- plain fields ----
    // The engine of the latest run; kept after the run until the next run replaces it.
    const std::shared_ptr<Archiver>& archiver() const { return archiver_; }
    // The current folder preparation's token.
    CancelToken prepToken() const { return prepToken_; }

    // ---- sources and destinations (main thread; never fail) ----
    // folderItems in folder mode (empty while preparing); else the cull's keepers with
    // includeUnflagged, its picks without.
    std::vector<MediaItem> sourceItems(const CullSession& session) const;
    // Makes the folder or card at `url` the source: folder mode, no items, preparingFolder true; any
    // preparation still running is cancelled and never publishes. The scan and metadata reading run
    // on the user pool; back on the main thread, unless cancelled meanwhile, the items get the
    // quality rules of the default settings (never the user's) and are published, and
    // preparingFolder turns false. Returns at once.
    void chooseFolder(const QUrl& url, bool isCard);
    // `url` with the trimmed subfolder appended as a folder; `url` itself when it is blank.
    QUrl withSubfolder(const QUrl& url) const;
    // The archive root: withSubfolder of the custom folder, else of the mounted destination drive;
    // none without either (no drive chosen, or it is not mounted).
    std::optional<QUrl> destinationRoot(const VolumeMonitor& volumes) const;
    // withSubfolder of the mounted second drive while the mirror is on; else none. The engine, not
    // this, refuses a second drive that is the first.
    std::optional<QUrl> mirrorRoot(const VolumeMonitor& volumes) const;
    // The volume holding the custom folder (none when it cannot be read), else the mounted
    // destination drive, else none. May read the disk (statvfs) for a custom folder.
    std::optional<VolumeInfo> destinationVolume(const VolumeMonitor& volumes) const;
    // `keywords` split at commas, each piece trimmed of spaces and tabs (not line breaks), empty
    // pieces dropped; order and repeats kept.
    QStringList keywordList() const;

    // ---- the run (main thread) ----
    // The options start() runs with, from the choices, the drives mounted now and the cull's
    // `requireTwoCopies`. The renaming pattern is empty while renaming is off. Needs a destination
    // root: none without one.
    std::optional<ArchiveOptions> runOptions(const VolumeMonitor& volumes,
                                             const CullSettings& settings) const;
    // Does nothing (no message, progress untouched) while a run is under way, without a destination
    // root or without items; otherwise run() with runOptions().
    void start(const std::vector<MediaItem>& items, VolumeMonitor& volumes, const CullSettings& settings,
               OnFinish onFinish);
    // Does nothing while a run is under way. Otherwise makes a new engine over the shared catalog,
    // sets running and a fresh "Preparing" progress, and runs the engine on a thread of its own;
    // returns at once. Reports are published while running. At the end, in one main-thread step:
    // progress = the final record, running false, no request, the volumes refreshed (when the
    // monitor still exists), then onFinish with the final record. Whatever went wrong in the run,
    // a stop included, is in that record.
    void run(const std::vector<MediaItem>& items, const ArchiveOptions& options, VolumeMonitor& volumes,
             OnFinish onFinish);
    // Answers the pending next-drive request: withSubfolder of the volume's mount point, or none to
    // stop the run. Clears nextDriveRequest. Returns at once.
    void continueOn(const std::optional<VolumeInfo>& volume);
    // Sets the engine's cancelled flag (it stops at its next check) and answers a published
    // request with none. A request the engine has made but not yet published still reaches the
    // screen and must be answered; a drive given then is left at the engine's next check.
    void cancel();
    // Forgets progress and ejectMessage while no run is under way; nothing during one.
    void reset();
    // "Ejecting <name>…", then udisks unmounts and powers off the drive on the user pool; back here
    // ejectMessage tells the outcome (udisksctl's error text on failure) and the volumes are
    // refreshed either way. Does not look at `running`.
    void eject(const DriveRef& drive, VolumeMonitor& volumes);
    // Stops the run for good: cancels the engine and the folder preparation, answers a waiting
    // next-drive request (published or not) with none and refuses later ones, and joins the run's
    // thread. Connected to the application's aboutToQuit; the destructor calls it too; calling it
    // again does nothing more. Blocks until the engine has returned: at its next check of the flag,
    // or when it has waited out the item in hand. Main thread.
    void shutdown();

    // A progress report of the engine, as it reaches the main thread: published only while a run
    // is under way, so one arriving after the final record is dropped.
    void takeReport(const ArchiveProgress& report);

signals:
    void sourceModeChanged();
    void includeUnflaggedChanged();
    void folderSourceChanged();
    void folderIsCardChanged();
    void folderItemsChanged();
    void preparingFolderChanged();
    void destinationUUIDChanged();
    void customDestinationChanged();
    void mirrorEnabledChanged();
    void mirrorUUIDChanged();
    void subfolderChanged();
    void layoutChanged();
    void skipExistingChanged();
    void deleteAfterVerifyChanged();
    void makePreviewsChanged();
    void readTextChanged();
    void findFacesChanged();
    void writeDriveIndexChanged();
    void writeMHLChanged();
    void allowSpanningChanged();
    void renameEnabledChanged();
    void renameTemplateChanged();
    void projectNameChanged();
    void copyrightChanged();
    void keywordsChanged();
    void progressChanged();
    void runningChanged();
    void nextDriveRequestChanged();
    void ejectMessageChanged();

private:
    template <typename T> bool assign(T& field, T value, void (ArchiveModel::*changed)());
    void setFolderSource(const std::optional<QUrl>& url);
    void setFolderIsCard(bool card);
    void setFolderItems(std::vector<MediaItem> items);
    void setPreparingFolder(bool preparing);
    void setProgress(const std::optional<ArchiveProgress>& progress);
    void setRunning(bool running);
    void setNextDriveRequest(const std::optional<NextDriveRequest>& request);
    void setEjectMessage(const std::optional<QString>& message);
    // The run's last step, posted from its thread after the engine returned.
    void finishRun(const ArchiveProgress& result);

    SourceMode sourceMode_ = SourceMode::session;
    bool includeUnflagged_ = true;
    std::optional<QUrl> folderSource_;
    bool folderIsCard_ = false;
    std::vector<MediaItem> folderItems_;
    QStringList folderLeftOut_;
    bool preparingFolder_ = false;
    std::optional<QString> destinationUUID_;
    std::optional<QUrl> customDestination_;
    bool mirrorEnabled_ = false;
    std::optional<QString> mirrorUUID_;
    QString subfolder_ = QStringLiteral("Brindlow Archive");
    ArchiveLayout layout_ = ArchiveLayout::yearMonthDay;
    bool skipExisting_ = true;
    bool deleteAfterVerify_ = false;
    bool makePreviews_ = true;
    bool readText_ = true;
    bool findFaces_ = true;
    bool writeDriveIndex_ = true;
    bool writeMHL_ = false;
    bool allowSpanning_ = false;
    bool renameEnabled_ = false;
    QString renameTemplate_ = QStringLiteral("{date}_{project}_{seq}");
    QString projectName_;
    QString copyright_;
    QString keywords_;
    std::optional<ArchiveProgress> progress_;
    bool running_ = false;
    std::optional<NextDriveRequest> nextDriveRequest_;
    std::optional<QString> ejectMessage_;

    std::shared_ptr<Archiver> archiver_;
    CancelToken prepToken_;
    // Shared with the engine's next-drive callback, which may still hold it while the model goes.
    std::shared_ptr<NextDriveBox> nextDriveBox_;
    std::thread runThread_;
    // Kept on the main thread for the finish step: the run's thread never touches them.
    QPointer<VolumeMonitor> runVolumes_;
    OnFinish onFinish_;
};
