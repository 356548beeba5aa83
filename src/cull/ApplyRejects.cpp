// Applying a cull's rejects: files to the Trash or a folder, library items to Recently Deleted, the
// rest of the cull grouped again.
#include "cull/CullSession.h"

#include "analysis/Grouper.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/MainThreadHop.h"
#include "media/ByteFormat.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <exception>

// What the background part of one apply did.
struct CullSession::Applied {
    std::vector<MediaItem> rejects;     // as taken at the start, file and library rejects together
    std::vector<MediaItem> fileRejects; // in `rejects` order
    std::vector<QString> libraryIDs;
    QString destinationName;
    CullActions::Outcome outcome;
    std::optional<QString> libraryError; // set when the library deletion failed
};

namespace {

// The working lists of one apply, taken from the items on the main thread.
struct ApplyLists {
    std::vector<MediaItem> fileRejects;
    std::vector<QString> libraryIDs;
    // Only items that stay get a sidecar: a reject's sidecar would be no companion of its files and
    // would stay behind in the source folder once they moved away.
    std::vector<MediaItem> sidecarItems;
    std::vector<MediaItem> keptFiles;
};

ApplyLists applyLists(const std::vector<MediaItem>& items) {
    ApplyLists lists;
    for (const MediaItem& item : items) {
        const bool rejected = item.flag == CullFlag::reject;
        if (rejected && item.photosID) lists.libraryIDs.push_back(*item.photosID);
        if (rejected && !item.photosID) lists.fileRejects.push_back(item);
        if (rejected) continue;
        if (item.flag == CullFlag::pick || item.rating > 0) lists.sidecarItems.push_back(item);
        if (!item.photosID) lists.keptFiles.push_back(item);
    }
    return lists;
}

QString displayName(const CullActions::RejectDestination& destination) {
    if (const auto* folder = std::get_if<CullActions::ToFolder>(&destination))
        return folder->folder.adjusted(QUrl::StripTrailingSlash).fileName();
    return QStringLiteral("the Trash");
}

QString lastComponent(const QUrl& url) {
    return QFileInfo(Url::path(url)).fileName();
}

// The names before the first colon of the failure lines: the files that stayed where they were.
QSet<QString> failedNames(const QStringList& failures) {
    QSet<QString> names;
    for (const QString& line : failures) {
        const qsizetype colon = line.indexOf(u':');
        names.insert(colon < 0 ? line : line.left(colon));
    }
    return names;
}

// Names are compared, not paths, because the lines carry names only: a reject whose file shares its
// name with a file that failed elsewhere stays as well, which errs on the side of keeping.
bool anyFileFailed(const MediaItem& item, const QSet<QString>& failed) {
    for (const QUrl& file : item.allFiles())
        if (failed.contains(lastComponent(file))) return true;
    return false;
}

// The one line the user reads: what moved where, the library's part, the bytes freed, and how
// many files stayed.
QString applyMessage(const std::vector<MediaItem>& rejects, qsizetype fileRejects, qsizetype libraryRejects,
                     const QString& destinationName, const CullActions::Outcome& outcome,
                     const std::optional<QString>& libraryError, const QSet<QUuid>& removed) {
    QString message;
    if (fileRejects > 0)
        message += QStringLiteral("Moved %1 rejects to %2.").arg(outcome.moved).arg(destinationName);
    if (libraryRejects > 0 && !libraryError)
        message +=
            QStringLiteral(" %1 moved to Photos' Recently Deleted (kept there 30 days).").arg(libraryRejects);
    if (libraryRejects > 0 && libraryError)
        message +=
            QStringLiteral(" Photos didn't delete %1 items: %2").arg(libraryRejects).arg(*libraryError);
    qint64 freed = 0;
    for (const MediaItem& reject : rejects)
        if (removed.contains(reject.id)) freed += reject.totalBytes();
    message += QStringLiteral(" Freed %1.").arg(ByteFormat::string(freed));
    if (!outcome.failures.isEmpty())
        message += QStringLiteral(" %1 couldn't be moved.").arg(outcome.failures.size());
    return message;
}

} // namespace

QFuture<void> CullSession::applyRejects(const CullActions::RejectDestination& destination,
                                        WriteSidecars writeXMP) {
    std::vector<MediaItem> rejects = this->rejects();
    if (rejects.empty() && writeXMP == WriteSidecars::No) return QtFuture::makeReadyFuture();
    setPhase(Phase::applying);
    setProgressTotal(static_cast<qint64>(rejects.size()));
    setProgressDone(0);
    setStatusText(QStringLiteral("Moving %1 rejects…").arg(rejects.size()));

    ApplyLists lists = applyLists(items_);
    const OpenCull started = openCull();
    const QPointer<CullSession> self(this);
    auto work = [rejects = std::move(rejects), lists = std::move(lists), destination, writeXMP, started,
                 self] {
        // Sidecars first, so they are written while their items' files are still all in place. Their
        // outcome is not reported: a missing rating sidecar does not undo the apply.
        if (writeXMP == WriteSidecars::Yes) CullActions::writeXMP(lists.sidecarItems);
        const QSet<CullActions::FileIdentity> protectedFiles = CullActions::identities(lists.keptFiles);
        const auto progress = [self, started](qint64 done) {
            onMainThread(self, [done, started](CullSession& session) {
                if (session.openCull() == started) session.setProgressDone(done);
            });
        };
        Applied applied{rejects, lists.fileRejects, lists.libraryIDs, displayName(destination), {}, {}};
        applied.outcome =
            CullActions::removeRejects(lists.fileRejects, destination, protectedFiles, progress);
        try {
            // One change for all of them, so the library asks the user once.
            PhotosSource::deleteAssets(lists.libraryIDs);
        } catch (...) {
            applied.libraryError = errorMessage(std::current_exception());
        }
        return applied;
    };
    return QtConcurrent::run(&CullPools::user(), std::move(work))
        .then(this, [this, started](Applied applied) { return finishApply(applied, started); })
        .unwrap()
        .onFailed(this, [this, started] { stopBackgroundWork(started); });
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

QFuture<void> CullSession::finishApply(const Applied& applied, const OpenCull& started) {
    const QSet<QString> failed = failedNames(applied.outcome.failures);
    QSet<QUuid> removed;
    for (const MediaItem& reject : applied.fileRejects)
        if (!anyFileFailed(reject, failed)) removed.insert(reject.id);
    if (!applied.libraryError)
        for (const MediaItem& reject : applied.rejects)
            if (reject.photosID) removed.insert(reject.id);
    const QString message =
        applyMessage(applied.rejects, static_cast<qsizetype>(applied.fileRejects.size()),
                     static_cast<qsizetype>(applied.libraryIDs.size()), applied.destinationName,
                     applied.outcome, applied.libraryError, removed);
    // The files moved whatever cull is open now; only the cull they came from may change.
    if (openCull() != started) {
        setLastMessage(message);
        return QtFuture::makeReadyFuture();
    }

    std::vector<MediaItem> remaining;
    remaining.reserve(items_.size());
    for (const MediaItem& item : items_)
        if (!removed.contains(item.id)) remaining.push_back(item);
    // Grouping can hash many files, so it runs off the main thread over copies; `phase` stays
    // applying meanwhile, and install() keeps any flag or rating set in between.
    return QtConcurrent::run(
               &CullPools::user(),
               [remaining = std::move(remaining), prints = featurePrints_, settings = settings_]() mutable {
                   std::vector<MediaGroup> groups = Grouper::group(remaining, prints, settings);
                   return std::make_pair(std::move(remaining), std::move(groups));
               })
        .then(this,
              [this, started, message](std::pair<std::vector<MediaItem>, std::vector<MediaGroup>> grouped) {
                  if (openCull() != started) {
                      setLastMessage(message);
                      return;
                  }
                  install(std::move(grouped.first), grouped.second, true);
                  setPhase(Phase::ready);
                  setStatusText({});
                  setLastMessage(message);
                  if (!selection_ || !index_.contains(*selection_))
                      setSelection(visible_.empty() ? std::nullopt : std::optional(visible_.front()));
                  saveNow();
              });
}
