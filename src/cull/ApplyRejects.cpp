// Applying a cull's rejects: files to the Trash or a folder, library items to Recently Deleted, the
// rest of the cull grouped again.
#include "core/Plural.h"
#include "cull/CullSession.h"

#include "analysis/Grouper.h"
#include "core/Errors.h"
#include "core/OwnedFuture.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/MainThreadHop.h"
#include "media/ByteFormat.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <atomic>
#include <exception>
#include <memory>

namespace {

// What the background part of one apply did. It carries no items back: the main thread only
// needs to know which rejects leave and what to say.
struct Applied {
    QString message;
    QSet<QUuid> removed; // the rejects that count as applied and leave the cull
};

// The working lists of one apply, taken from the items on the main thread.
struct ApplyLists {
    std::vector<MediaItem> fileRejects;
    std::vector<QString> libraryIDs;   // photo-library rejects' library identifiers
    std::vector<QUuid> libraryRejects; // and their identities in the cull
    QHash<QUuid, qint64> rejectBytes;  // every reject's recorded size, for the bytes freed
    // Only items that stay get a sidecar: a reject's sidecar would be no companion of its files and
    // would stay behind in the source folder once they moved away.
    std::vector<MediaItem> sidecarItems;
    std::vector<MediaItem> keptFiles;
    qint64 rejectCount() const { return static_cast<qint64>(rejectBytes.size()); }
};

ApplyLists applyLists(const std::vector<MediaItem>& items) {
    ApplyLists lists;
    for (const MediaItem& item : items) {
        const bool rejected = item.flag == CullFlag::reject;
        if (rejected) lists.rejectBytes.insert(item.id, item.totalBytes());
        if (rejected && item.photosID) {
            lists.libraryIDs.push_back(*item.photosID);
            lists.libraryRejects.push_back(item.id);
        }
        if (rejected && !item.photosID) lists.fileRejects.push_back(item);
        if (rejected) continue;
        if (item.flag == CullFlag::pick || item.rating > 0) lists.sidecarItems.push_back(item);
        if (!item.photosID) lists.keptFiles.push_back(item);
    }
    return lists;
}

// Coalesces progress reports on their way to the main thread: a report only posts a hop when none
// is waiting, and the hop shows the latest count. Thousands of small moves would otherwise flood
// the event loop with hops it serves in one go, long enough to stall the window.
class ProgressHop {
public:
    ProgressHop(QPointer<CullSession> session, CullSession::OpenCull started)
        : state_(std::make_shared<State>()), session_(std::move(session)), started_(std::move(started)) {}

    void operator()(qint64 done) const {
        state_->latest.store(done);
        if (state_->pending.exchange(true)) return;
        onMainThread(session_, [state = state_, started = started_](CullSession& session) {
            // Cleared before reading, so a report that arrives after the read posts a hop of its own.
            state->pending.store(false);
            const qint64 latest = state->latest.load();
            if (session.openCull() == started) session.setProgressDone(latest);
        });
    }

private:
    struct State {
        std::atomic<qint64> latest{0};
        std::atomic<bool> pending{false};
    };
    std::shared_ptr<State> state_;
    QPointer<CullSession> session_;
    CullSession::OpenCull started_;
};

QString displayName(const CullActions::RejectDestination& destination) {
    if (const auto* folder = std::get_if<CullActions::ToFolder>(&destination))
        return folder->folder.adjusted(QUrl::StripTrailingSlash).fileName();
    return QStringLiteral("the Trash");
}

// Whether any of the item's files stayed where it was.
bool anyFileFailed(const MediaItem& item, const std::vector<QUrl>& failed) {
    for (const QUrl& file : item.allFiles())
        if (std::find(failed.begin(), failed.end(), file) != failed.end()) return true;
    return false;
}

// The one line the user reads: what moved where, the library's part, the bytes freed, and how
// many files stayed.
QString applyMessage(const ApplyLists& lists, const QString& destinationName,
                     const CullActions::Outcome& outcome, const std::optional<QString>& libraryError,
                     const QSet<QUuid>& removed) {
    QString message;
    if (!lists.fileRejects.empty())
        message += Plural::of(outcome.moved, QStringLiteral("Moved %1 reject to %2."),
                              QStringLiteral("Moved %1 rejects to %2."))
                       .arg(outcome.moved)
                       .arg(destinationName);
    const qsizetype libraryRejects = static_cast<qsizetype>(lists.libraryIDs.size());
    if (libraryRejects > 0 && !libraryError)
        message +=
            QStringLiteral(" %1 moved to Photos' Recently Deleted (kept there 30 days).").arg(libraryRejects);
    if (libraryRejects > 0 && libraryError)
        message += Plural::of(libraryRejects, QStringLiteral(" Photos didn't delete %1 item: %2"),
                              QStringLiteral(" Photos didn't delete %1 items: %2"))
                       .arg(libraryRejects)
                       .arg(*libraryError);
    qint64 freed = 0;
    for (const QUuid& id : removed)
        freed += lists.rejectBytes.value(id);
    message += QStringLiteral(" Freed %1.").arg(ByteFormat::string(freed));
    if (!outcome.failures.isEmpty())
        message += QStringLiteral(" %1 couldn't be moved.").arg(outcome.failures.size());
    return message;
}

// Runs on the user pool over the lists' copies and never touches the session but through `progress`.
Applied applyFiles(const ApplyLists& lists, const CullActions::RejectDestination& destination,
                   CullSession::WriteSidecars writeXMP, const ProgressHop& progress) {
    // Sidecars first, so they are written while their items' files are still all in place. Their
    // outcome is not reported: a missing rating sidecar does not undo the apply.
    if (writeXMP == CullSession::WriteSidecars::Yes) CullActions::writeXMP(lists.sidecarItems);
    const QSet<CullActions::FileIdentity> protectedFiles = CullActions::identities(lists.keptFiles);
    const CullActions::Outcome outcome =
        CullActions::removeRejects(lists.fileRejects, destination, protectedFiles, progress);
    std::optional<QString> libraryError;
    try {
        // One change for all of them, so the library asks the user once.
        PhotosSource::deleteAssets(lists.libraryIDs);
    } catch (...) {
        libraryError = errorMessage(std::current_exception());
    }

    QSet<QUuid> removed;
    for (const MediaItem& reject : lists.fileRejects)
        if (!anyFileFailed(reject, outcome.failedFiles)) removed.insert(reject.id);
    if (!libraryError)
        for (const QUuid& id : lists.libraryRejects)
            removed.insert(id);
    return {applyMessage(lists, displayName(destination), outcome, libraryError, removed), removed};
}

} // namespace

QFuture<void> CullSession::applyRejects(const CullActions::RejectDestination& destination,
                                        WriteSidecars writeXMP) {
    // A second apply over the same rejects, or one over items still being opened or downloaded,
    // would move files the running work is moving or reading.
    if (isBusy()) return QtFuture::makeReadyFuture();
    ApplyLists lists = applyLists(items_);
    if (lists.rejectCount() == 0 && writeXMP == WriteSidecars::No) return QtFuture::makeReadyFuture();
    setPhase(Phase::applying);
    setProgressTotal(lists.rejectCount());
    setProgressDone(0);
    setStatusText(QStringLiteral("Moving %1 rejects…").arg(lists.rejectCount()));

    const OpenCull started = openCull();
    const ProgressHop progress(QPointer<CullSession>(this), started);
    return OwnedFuture::chain(
        this,
        QtConcurrent::run(&CullPools::user(),
                          [lists = std::move(lists), destination, writeXMP, progress] {
                              return applyFiles(lists, destination, writeXMP, progress);
                          }),
        [this, started](const Applied& applied) {
            return finishApply(applied.message, applied.removed, started);
        },
        [this, started](const std::exception&) { stopBackgroundWork(started); });
}

void CullSession::stopBackgroundWork(const OpenCull& started) {
    // Nothing in the background work is meant to throw; should it, the cull must not stay busy,
    // and the user reads why.
    const QString reason = errorMessage(std::current_exception());
    if (openCull() == started) {
        setPhase(Phase::ready);
        setStatusText({});
    }
    setLastMessage(reason);
}

QFuture<void> CullSession::finishApply(const QString& message, const QSet<QUuid>& removed,
                                       const OpenCull& started) {
    // The files moved whatever cull is open now; only the cull they came from may change.
    if (openCull() != started) {
        setLastMessage(message);
        return QtFuture::makeReadyFuture();
    }

    // Taking what stays, grouping it (which can hash many files) and ordering it for display all
    // run off the main thread over a copy; `phase` stays applying meanwhile, and a flag or rating
    // set in between is kept when the result is installed.
    const quint64 revision = revision_;
    auto grouping = QtConcurrent::run(&CullPools::user(), [copy = itemsCopy(), removed,
                                                           prints = featurePrints_, settings = settings_,
                                                           filter = filter_]() mutable {
        std::vector<MediaItem> remaining = copy.make();
        copy = {};
        std::erase_if(remaining, [&removed](const MediaItem& item) { return removed.contains(item.id); });
        const std::vector<MediaGroup> groups = Grouper::group(remaining, prints, settings);
        return Handed(InstallPlan::make(std::move(remaining), groups, filter, InstallPlan::Snapshot::Yes));
    });
    return OwnedFuture::chain(
        this, std::move(grouping),
        [this, started, message, revision](Handed<InstallPlan> plan) {
            if (openCull() != started) {
                setLastMessage(message);
                return;
            }
            installPrepared(std::move(plan.value), revision);
            setPhase(Phase::ready);
            setStatusText({});
            setLastMessage(message);
            if (!selection_ || !index_.contains(*selection_))
                setSelection(visible_.empty() ? std::nullopt : std::optional(visible_.front()));
            saveNow();
        },
        [this, started](const std::exception&) { stopBackgroundWork(started); });
}
