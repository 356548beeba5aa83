// The observable state of the one cull the application holds: items, groups, review state, progress.
#pragma once

#include "analysis/FeaturePrintMap.h"
#include "core/CancelToken.h"
#include "cull/AutoCull.h"
#include "cull/CullFilter.h"
#include "cull/InstallPlan.h"
#include "cull/ItemsCopy.h"
#include "cull/SessionStore.h"
#include "cull/SpaceSummary.h"
#include "cull/VisibleList.h"
#include "media/CullActions.h"
#include "media/CullSettings.h"
#include "media/MediaItem.h"
#include "media/PhotosSource.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// Where a video shrink has got to: the video being shrunk (from 0), how many there are, and the
// running export's fraction done.
struct ShrinkProgress {
    qint64 index = 0;
    qint64 total = 0;
    double fraction = 0;

    friend bool operator==(const ShrinkProgress&, const ShrinkProgress&) = default;
};

// One long-lived model on the main thread, made when the application starts and kept until it ends;
// it holds at most one cull, of folders or of a photo-library scope. Every field is read and written
// on the main thread only: background work gets copies and hands its results back through tasks on
// the main thread, and the cancel tokens are the only state shared with other threads.
//
// Published fields are properties whose signal fires when a setter or operation changes the value
// (assigning an equal value fires nothing; `filter` still rebuilds the visible list then). The
// visible list, counts and byte totals are derived: only rebuildVisible() writes them. Items and
// groups are replaced only through install().
//
// Destruction releases the fields and nothing else: no save, no cancel.
class CullSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(qint64 progressDone READ progressDone NOTIFY progressDoneChanged)
    Q_PROPERTY(qint64 progressTotal READ progressTotal NOTIFY progressTotalChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(std::vector<MediaItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(CullGroups groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(std::vector<QUuid> visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(CullCounts counts READ counts NOTIFY countsChanged)
    Q_PROPERTY(qint64 rejectBytes READ rejectBytes NOTIFY rejectBytesChanged)
    Q_PROPERTY(qint64 keeperBytes READ keeperBytes NOTIFY keeperBytesChanged)
    Q_PROPERTY(CullFilter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(std::optional<QUuid> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QSet<QUuid> marked READ marked NOTIFY markedChanged)
    Q_PROPERTY(std::vector<QUuid> compareIDs READ compareIDs NOTIFY compareIDsChanged)
    Q_PROPERTY(std::vector<QUrl> roots READ roots NOTIFY rootsChanged)
    Q_PROPERTY(std::optional<PhotosSource::Scope> photosScope READ photosScope NOTIFY photosScopeChanged)
    Q_PROPERTY(double thumbSize READ thumbSize WRITE setThumbSize NOTIFY thumbSizeChanged)
    Q_PROPERTY(CullSettings settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(std::optional<QString> lastMessage READ lastMessage NOTIFY lastMessageChanged)
    Q_PROPERTY(
        bool showSpaceSummary READ showSpaceSummary WRITE setShowSpaceSummary NOTIFY showSpaceSummaryChanged)
    Q_PROPERTY(
        std::vector<SessionStore::Summary> recentSessions READ recentSessions NOTIFY recentSessionsChanged)
    Q_PROPERTY(std::optional<ShrinkProgress> shrinkProgress READ shrinkProgress NOTIFY shrinkProgressChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY phaseChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    enum class Phase { idle, scanning, reading, analyzing, grouping, ready, applying };
    Q_ENUM(Phase)

    // The previous flag and rating of one item, as an undo entry restores them.
    struct UndoRecord {
        QUuid id;
        CullFlag flag = CullFlag::none;
        qint64 rating = 0;
    };
    // One undoable user action.
    using UndoEntry = std::vector<UndoRecord>;

    // No cull open: phase idle, no items. Reads the user's settings and starts listing the eight most
    // recent saved culls in the background (both never fail); takes two fresh cancel tokens.
    explicit CullSession(QObject* parent = nullptr);
    ~CullSession() override;

    static bool isBusy(Phase phase);

    // ---- published state ----
    Phase phase() const { return phase_; }
    qint64 progressDone() const { return progressDone_; }
    qint64 progressTotal() const { return progressTotal_; }
    const QString& statusText() const { return statusText_; }
    // In install order, not display order.
    const std::vector<MediaItem>& items() const { return items_; }
    const CullGroups& groups() const { return groups_; }
    const std::vector<QUuid>& visible() const { return visible_; }
    const CullCounts& counts() const { return counts_; }
    // The number of items `filter` admits as of the last rebuild; 0 for a filter with no entry.
    qint64 count(CullFilter filter) const;
    qint64 rejectBytes() const { return rejectBytes_; }
    qint64 keeperBytes() const { return keeperBytes_; }
    CullFilter filter() const { return filter_; }
    const std::optional<QUuid>& selection() const { return selection_; }
    const QSet<QUuid>& marked() const { return marked_; }
    const std::vector<QUuid>& compareIDs() const { return compareIDs_; }
    const std::vector<QUrl>& roots() const { return roots_; }
    const std::optional<PhotosSource::Scope>& photosScope() const { return photosScope_; }
    double thumbSize() const { return thumbSize_; }
    const CullSettings& settings() const { return settings_; }
    const std::optional<QString>& lastMessage() const { return lastMessage_; }
    bool showSpaceSummary() const { return showSpaceSummary_; }
    // The list read in the background at construction is announced when it arrives; asked for
    // before then, it is waited for.
    const std::vector<SessionStore::Summary>& recentSessions() const;
    // Whether recentSessions() answers without waiting: the first read has arrived, was taken, or
    // was replaced by a newer one. A screen shown at start asks this and otherwise waits for
    // recentSessionsChanged rather than hold up the event loop.
    bool recentSessionsRead() const { return !firstRecent_ || firstRecent_->isFinished(); }
    const std::optional<ShrinkProgress>& shrinkProgress() const { return shrinkProgress_; }

    // Setters for the session's operations and the views' bindings; each signals a real change.
    void setPhase(Phase phase);
    void setProgressDone(qint64 done);
    void setProgressTotal(qint64 total);
    void setStatusText(const QString& text);
    // Stores the filter and always rebuilds the visible list, also for the filter already set.
    void setFilter(CullFilter filter);
    void setSelection(const std::optional<QUuid>& selection);
    void setMarked(const QSet<QUuid>& marked);
    void setCompareIDs(const std::vector<QUuid>& ids);
    void setRoots(const std::vector<QUrl>& roots);
    void setPhotosScope(const std::optional<PhotosSource::Scope>& scope);
    void setThumbSize(double size);
    void setLastMessage(const std::optional<QString>& message);
    void setShowSpaceSummary(bool show);
    void setShrinkProgress(const std::optional<ShrinkProgress>& progress);
    // Lists the eight most recently saved culls again, newest first. Never fails. A first list still
    // being read is dropped.
    void refreshRecentSessions();

    // ---- derived values, computed on each call ----
    // Items not flagged reject / flagged pick / flagged reject, each in `items` order.
    std::vector<MediaItem> keepers() const;
    std::vector<MediaItem> picks() const;
    std::vector<MediaItem> rejects() const;
    bool isBusy() const { return isBusy(phase_); }
    // Whether an apply may start: something is flagged, and no other work (an apply, a download) is
    // under way, which would start over the items being moved.
    bool canApply() const;
    // The scope's title for a photo-library cull; else the one root's folder name; else "N folders".
    QString title() const;
    std::optional<MediaItem> selectedItem() const { return item(selection_); }

    // ---- lookups ----
    // Absent for no id or an id not in the cull.
    std::optional<MediaItem> item(const std::optional<QUuid>& id) const;
    // Absent when the item has no groupID or the group is not in the cull.
    std::optional<MediaGroup> group(const MediaItem& item) const;
    // The group's members found in the cull, in memberIDs order.
    std::vector<MediaItem> members(const MediaGroup& group) const;

    // ---- working state the operations share ----
    // Every item id in display order (set by install).
    const std::vector<QUuid>& ordered() const { return ordered_; }
    const CullIndex& index() const { return index_; }
    const FeaturePrintMap& featurePrints() const { return featurePrints_; }
    // Copies share the flag: hand one to background work, which polls it between items.
    CancelToken token() const { return token_; }
    CancelToken shrinkToken() const { return shrinkToken_; }
    const std::optional<QString>& sessionKey() const { return sessionKey_; }

    // The one way the cull's items and groups are replaced. With `keepFlags`, an incoming item whose
    // id the cull already holds takes the held item's flag, rating and drive names. Duplicate ids
    // keep their first item (and first group); `items` keeps the incoming order; `ordered` becomes
    // the display order: by group date (a group's earliest member) or, outside groups, the item's
    // own date, a group's members together by date, then URL text. Ends with rebuildVisible().
    // Leaves selection, marks, compare set, undo stack and feature prints alone. Main thread.
    void install(std::vector<MediaItem> items, const std::vector<MediaGroup>& groups, bool keepFlags);

    // Recomputes counts, byte totals and the visible list from the items, groups, display order and
    // filter, publishing counts, rejectBytes, keeperBytes, then visible. Called after every change of
    // flags, ratings, issues, drive lists or the item set. Leaves the selection alone, so it may name
    // an item that is no longer visible. Main thread.
    void rebuildVisible();

    // ---- which cull is open (CullSession.h) ----
    // The open cull as work that outlives a main-thread step captures it at its start: its key and
    // how many culls had been opened or closed by then. Work that finds it changed when its result
    // arrives leaves the cull alone, also when the same folders were opened again meanwhile.
    struct OpenCull {
        std::optional<QString> key;
        quint64 generation = 0;
        friend bool operator==(const OpenCull&, const OpenCull&) = default;
    };
    OpenCull openCull() const { return {sessionKey_, generation_}; }

    // ---- applying rejects (ApplyRejects.cpp) ----
    enum class WriteSidecars { No, Yes };
    // Every item flagged reject leaves the cull: its files go to the Trash or into the folder (under
    // their paths below their source roots), a photo-library reject to the library's Recently
    // Deleted, all in one change. With WriteSidecars::Yes the items being kept that are picks or have
    // stars first get their rating sidecars. A file that a kept item shares stays where it is; every
    // file that stays makes its item stay, flagged reject as before. The rest of the cull is grouped
    // again and saved, and `lastMessage` sums it up ("Moved N rejects to <where>. Freed <bytes>." and
    // what failed). Returns at once (nothing to do: a finished future and no change); the file work
    // runs on the user pool while `phase` is applying. When another cull was opened or this one closed
    // meanwhile, the files stay moved and only the message is set. Refused while the cull is busy
    // (opening, applying, downloading): a finished future and no change. Never fails. Main thread.
    QFuture<void> applyRejects(const CullActions::RejectDestination& destination, WriteSidecars writeXMP);

    // ---- copying picks and writing rating sidecars (CopyPicks.cpp) ----
    // Copies the files of every pick that is not a photo-library item flat into `folder` and reports
    // "Copied N keepers (<bytes>) to <folder name>." with the number of files that failed, if any.
    // The cull itself is not changed. Returns at once; the copies run on the user pool. Main thread.
    QFuture<void> copyPicks(const QUrl& folder);
    // Writes every file item's decision into its XMP sidecar and reports how many were written.
    // Returns at once; the writes run on the user pool. Main thread.
    QFuture<void> writeXMPNow();

    // ---- downloading cloud-only files (CloudDownloads.cpp) ----
    // Fetches the files of the items only in the cloud, one file after another on the user pool, then
    // reads and analyses the items that came down whole, regroups the cull keeping every decision
    // made meanwhile, schedules a save and reports "Downloaded N of M files from iCloud.". A file
    // still a placeholder after the time-out (600 s) leaves its item cloud-only. cancel(), close()
    // and opening another cull stop the downloads before the next item; what came down before is
    // still analysed, unless the cull was closed or replaced, which is then left alone. Returns at
    // once (a finished future and no change without cloud-only items, or while the cull is busy).
    // Main thread.
    QFuture<void> downloadCloudOnly();
    // For tests only: how long one file may take to arrive.
    void setDownloadTimeout(double seconds) { downloadTimeout_ = seconds; }

    // ---- opening a cull (CullOpening.cpp) ----
    // Each opening first saves and clears the cull being left, cancelling its pipeline, then returns
    // at once while the work runs in the background: scan or fetch, pick up the saved cull of the
    // same sources (unchanged items keep their analysis and decisions), read and analyse what is new
    // or changed, group, install, save, and look up the drives holding the items. `phase` follows
    // the steps to ready; it ends in idle with "No photos or videos found there." when nothing is
    // found. Every step re-checks the opening's token before it changes the cull, so a replaced or
    // cancelled opening changes nothing more (a late status line may still arrive). Main thread.
    void open(const std::vector<QUrl>& roots);
    // A photo-library scope; refused access ends in idle with the permission message.
    void openPhotos(const PhotosSource::Scope& scope);
    // Opens the saved cull's scope or folders again, under the key derived from them anew.
    void resume(const SessionStore::Summary& summary);
    // Deletes that saved cull and lists the recent ones again; the open cull is left alone.
    void forget(const SessionStore::Summary& summary);

    // ---- saving, cancelling and closing (CullSaving.cpp) ----
    // Queues a save of the open cull (nothing without a key or without items). Saves run on their
    // own thread one at a time in the order asked, so the last one asked is what stays on disk; a
    // failed save is not reported and the next one tries again. Main thread.
    void saveNow();
    // Stops the opening pipeline; a cull with items becomes ready, one without idle. Harmless when
    // nothing runs. During an apply or a download it asks the download to stop and leaves the
    // phase `applying` until that work has ended.
    void cancel();
    // Saves the cull, then clears it and its sources: idle, no key, the recent list read again.
    void close();
    // Groups the items again with the current settings, keeping flags, ratings and drive names,
    // and schedules a save. Returns at once: the grouping and the new display order are worked out
    // in the background over a copy and installed when they come back, with every flag, rating or
    // drive answer set meanwhile kept. A save asked for meanwhile waits for that install, so it
    // holds the new groups; of several regroups asked for in a row only the last is installed, and
    // one whose items were replaced meanwhile (an apply, a download) groups them again.
    void regroup();
    // Stores and persists the settings; a ready cull is regrouped when they differ.
    void setSettings(const CullSettings& settings);
    // How long a debounced save waits after the last change; 1.2 s unless a test shortens it.
    void setSaveDelay(std::chrono::milliseconds delay);

    // ---- review: flags, ratings, marks, undo and selection (main thread) ----
    // Each change of flags or ratings pushes one undo entry (the previous flag and rating of every
    // item written), rebuilds the visible list and schedules a save; marks and selection moves do
    // neither. Identities not in the cull are skipped.

    // Flags `targets`, or without a list the marked items in display order (two or more marks that
    // include the selection) or else the selection. Without a list, one target that already carries
    // `flag` is cleared instead. An empty list or no target changes nothing. With `advance`, the
    // selection then moves on (see advanceAfterChange).
    void setFlag(CullFlag flag, const std::optional<std::vector<QUuid>>& targets = std::nullopt,
                 bool advance = false);
    // Rates the selection 1–5, or 0 for none; asking for its own rating removes it. A positive
    // rating clears a reject.
    void setRating(qint64 rating);
    // Reverts the newest undo entry and selects its first item. Nothing on an empty stack.
    void undo();
    // Marks or unmarks `id`, then selects it.
    void toggleMark(const QUuid& id);
    // Unflags every item, one undo entry when any was flagged; ratings, marks and selection stay.
    void clearAllFlags();
    // Moves the selection `offset` places in the visible list, clamped to its ends; with no visible
    // selection it starts from just before the first.
    void moveSelection(qint64 offset);
    // Newest last; emptied only when a cull is reset.
    const std::vector<UndoEntry>& undoStack() const { return undoStack_; }
    // How many debounced saves have been asked for since the session was made.
    qint64 saveRequestCount() const { return saveRequests_; }

    // ---- review: compare set and keep-best (main thread) ----
    // Two or more marks: the marked items in display order, filter or not. Else the selected item's
    // group (best first; a selection at place 4 or later moved to place 1). Else the selection and
    // its visible neighbour. At most four; an empty set closes the compare view. Saves nothing.
    void startCompare();
    // Picks the group's best and rejects every other member found, as one undo entry, then selects
    // the first visible item after the group. `groupID` absent: the selected item's own group. A
    // group without a best pick (a same-picture set), whose best is not one of its members in the
    // cull, or not in the cull itself changes nothing.
    void keepBestRejectRest(const std::optional<QUuid>& groupID = std::nullopt);

    // ---- review: auto-cull ----
    // The suggestions for `items` (see AutoCull::plan); pure, any thread.
    static std::vector<AutoCullDecision> autoCullPlan(const std::vector<MediaItem>& items,
                                                      const std::vector<MediaGroup>& groups,
                                                      const AutoCullOptions& options);
    // Applies the plan for the cull's groups in the grouper's order to the items still unflagged,
    // as one undo entry when anything was flagged; always rebuilds, schedules a save and reports the
    // counts in lastMessage. Main thread.
    AutoCullResult autoCull(const AutoCullOptions& options = {});

    // ---- review: space summary (main thread) ----
    // The summary's rows for the cull as it is now; changes nothing.
    std::vector<SpaceCategory> spaceReport() const;
    // Rejects the unflagged items among `ids` (in item order, one undo entry, no selection move),
    // shows the rejects and reports the count. With none eligible nothing changes.
    void rejectFromReport(const QSet<QUuid>& ids);

    // ---- shrinking videos (main thread) ----
    // Makes smaller HEVC copies beside the file videos among `ids`, taken in the order given (ids
    // not in the cull, photos and photo-library videos are dropped), on the user pool, and returns
    // at once. shrinkProgress shows the video under way; when the run ends, lastMessage gets its
    // summary. With no file video among `ids` only the refusal message is set. The cull itself is
    // left as it is and nothing is saved. Runs started while another goes on run alongside it;
    // shrinkProgress is cleared when the last of them ends. The session must outlive its runs.
    void shrinkVideos(const std::vector<QUuid>& ids);
    // Asks every run still going to stop: the export under way stops and records nothing, and no
    // further one starts; each run then ends with its summary as usual.
    void cancelShrink();

private:
    // The runs still going: the number each was started with, and its token.
    std::vector<std::pair<qint64, CancelToken>> shrinkRuns_;
    bool isShrinking(qint64 run) const;
    qint64 shrinkRunsStarted_ = 0;

signals:
    void phaseChanged();
    void progressDoneChanged();
    void progressTotalChanged();
    void statusTextChanged();
    void itemsChanged();
    void groupsChanged();
    void visibleChanged();
    void countsChanged();
    void rejectBytesChanged();
    void keeperBytesChanged();
    void filterChanged();
    void selectionChanged();
    void markedChanged();
    void compareIDsChanged();
    void rootsChanged();
    void photosScopeChanged();
    void thumbSizeChanged();
    void settingsChanged();
    void lastMessageChanged();
    void showSpaceSummaryChanged();
    void recentSessionsChanged();
    void shrinkProgressChanged();
    void titleChanged();

private:
    friend struct CullSessionProbe; // tests reach the working state the operations keep consistent

    template <typename T> bool assign(T& field, T value, void (CullSession::*changed)());
    std::vector<MediaItem> itemsFlagged(bool (*keep)(CullFlag)) const;

    // Published, in the order the session declares them.
    Phase phase_ = Phase::idle;
    qint64 progressDone_ = 0;
    qint64 progressTotal_ = 0;
    QString statusText_;
    std::vector<MediaItem> items_;
    CullGroups groups_;
    std::vector<QUuid> visible_;
    CullCounts counts_;
    qint64 rejectBytes_ = 0;
    qint64 keeperBytes_ = 0;
    CullFilter filter_ = CullFilter::all;
    std::optional<QUuid> selection_;
    QSet<QUuid> marked_;
    std::vector<QUuid> compareIDs_; // at most four
    std::vector<QUrl> roots_;       // empty for a photo-library cull
    std::optional<PhotosSource::Scope> photosScope_;
    double thumbSize_ = 170;
    CullSettings settings_;
    std::optional<QString> lastMessage_;
    bool showSpaceSummary_ = false;
    mutable std::vector<SessionStore::Summary> recentSessions_;
    // The first read of the list, until it is taken or replaced.
    mutable std::optional<QFuture<std::vector<SessionStore::Summary>>> firstRecent_;

    // Working state.
    CullIndex index_;
    std::vector<QUuid> ordered_;
    // Counts the rebuilds, which follow every change of the items: work that built a visible list
    // elsewhere from the cull as it was at one count may publish it only while the count holds.
    quint64 revision_ = 0;
    FeaturePrintMap featurePrints_;
    CancelToken token_; // the open/process pipeline's
    std::vector<UndoEntry> undoStack_;
    std::optional<QString> sessionKey_; // set while a cull is open
    QTimer* saveTask_ = nullptr;        // the pending debounced save; none when nothing is pending
    std::optional<ShrinkProgress> shrinkProgress_;
    CancelToken shrinkToken_; // separate, so closing or replacing a cull leaves a running shrink alone

    // ---- which cull is open (CullSession.h) ----
    // Called whenever the cull is left (opening another, closing): what background work started for
    // it must no longer touch the session.
    void leaveCull() {
        ++generation_;
        downloadToken_.cancel();
    }
    quint64 generation_ = 0;
    // From inside a failure handler of an apply or download started for `started`: ends the busy
    // phase of that cull and reports the error.
    void stopBackgroundWork(const OpenCull& started);

    // ---- applying rejects (ApplyRejects.cpp) ----
    // Main thread, once the files are dealt with; finishes when the cull is regrouped and saved.
    // `removed` holds the rejects that count as applied and leave the cull.
    QFuture<void> finishApply(const QString& message, const QSet<QUuid>& removed, const OpenCull& started);

    // ---- downloading cloud-only files (CloudDownloads.cpp) ----
    struct Downloaded;
    // Regroups the cull with what came down in the background and installs it; finishes then.
    QFuture<void> mergeDownloads(Downloaded downloaded);
    // The running downloads'; a new one is taken by the next download once this one is cancelled.
    CancelToken downloadToken_;
    double downloadTimeout_ = 600;

    // ---- opening a cull (CullOpening.cpp) ----
    struct Opening;
    // A saved cull as read in the background; shared, so handing it on copies nothing.
    using SavedCull = std::shared_ptr<const std::optional<SessionStore::Loaded>>;
    // Goes on from a scan or fetch; `saved` is the read of the saved cull already under way, if any.
    void process(std::vector<MediaItem> scanned, const QString& key, const CancelToken& token,
                 std::optional<QFuture<SavedCull>> saved = std::nullopt);
    void readOpening(std::shared_ptr<Opening> opening);
    void analyzeOpening(std::shared_ptr<Opening> opening);
    void groupOpening(std::shared_ptr<Opening> opening);

    // ---- saving, cancelling and closing (CullSaving.cpp) ----
    // Cancels the pipeline, saves the cull being left, and clears its items and review state.
    void reset();
    // Starts the save of `items` (the cull's, as they are now or as just installed) with the open
    // cull's key, title, sources and prints, and reads the recent list again. The items are put
    // together into the record on the saves' thread.
    void startSave(ItemsCopy items);
    // The items as they are now for background work: the base copy and what changed since, or, when
    // the cull was installed without a copy, one full copy that becomes the next copies' base.
    ItemsCopy itemsCopy();
    // An unchanging copy of the items as of install number `copyBaseInstall_`, when one is held.
    std::shared_ptr<const std::vector<MediaItem>> copyBase_;
    quint64 copyBaseInstall_ = 0;
    quint64 installs_ = 0; // counts installPlan calls
    template <typename Container> void clearAndSignal(Container& field, void (CullSession::*changed)());
    std::chrono::milliseconds saveDelay_{1200};

    // ---- drives already holding the items (CullDriveCheck.cpp) ----
    // Asks the shared catalog in the background which drives hold each of `items` (the cull as
    // installed at `revision`), then replaces the drive list of every item it looked at; nothing
    // changes once `token` is cancelled.
    void checkDrives(const CancelToken& token, std::shared_ptr<const std::vector<MediaItem>> items,
                     quint64 revision);

    // ---- review (flags, compare, auto-cull) ----
    // The selection's place in the visible list; none when nothing is selected or it is hidden.
    std::optional<qsizetype> visiblePosition(const std::optional<QUuid>& id) const;
    // After a change moved items in or out of view: with the selection still visible, one place on
    // when autoAdvance is on; else the item now at `from` (or the last one).
    void advanceAfterChange(std::optional<qsizetype> from);
    // Asks for a save after the save delay, replacing a pending request, and counts the request
    // (CullSaving.cpp). Main thread.
    void scheduleSave();
    std::vector<MediaGroup> groupsInGrouperOrder() const;
    // Replaces items, groups, display order and the grouper's group order with the plan's, then
    // publishes its visible list (built again when the filter changed meanwhile, or when
    // `visibleStale`). Main thread.
    void installPlan(InstallPlan plan, bool visibleStale = false);
    // Installs a plan made in the background from the cull as it was at rebuild count `revision`.
    // When the cull changed since, each item still in it takes its current flag, rating, drive
    // names and content hash, as install() with keepFlags would, without ordering it all again on
    // the main thread. The plan's items must be the cull's (or some of them) as of one install ago
    // at most. Main thread.
    void installPrepared(InstallPlan plan, quint64 revision);
    // ---- regrouping in the background (CullSaving.cpp) ----
    void startRegroup();
    // Called when the newest regroup has been dealt with, installed or dropped: a save asked for
    // while it was being made runs now.
    void regroupSettled();
    quint64 regroups_ = 0;          // counts regroups started; only the newest one's result is installed
    bool regrouping_ = false;       // a regroup of the open cull is being made in the background
    bool saveAfterRegroup_ = false; // a save was asked for meanwhile
    // Publishes counts, byte totals and visible, in that order, and counts a rebuild.
    void publishVisible(VisibleList built);
    qint64 saveRequests_ = 0;
    std::vector<QUuid> groupOrder_;
};
