// The cull's entry to the video shrinker: picking the file videos, running it in the background,
// publishing its progress, cancelling it, and the summary at the end.
#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "cull/VideoShrinker.h"
#include "media/ByteFormat.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace {

// Photo-library assets have no file beside which a copy could go.
bool isFileVideo(const MediaItem& item) {
    return item.kind == MediaKind::video && !item.isFromPhotos();
}

// The counts as they are, with no singular form; the error lines themselves are not shown.
QString summary(const VideoShrinker::Outcome& outcome) {
    QString text = QStringLiteral("Shrank %1 videos, saving %2. The smaller copies are next to the originals "
                                  "as “(HEVC).mov”; the originals are untouched.")
                       .arg(QString::number(outcome.done), ByteFormat::string(outcome.savedBytes));
    if (outcome.skipped >= 1)
        text += QStringLiteral(" %1 were already HEVC or wouldn't get smaller.").arg(outcome.skipped);
    if (!outcome.errors.isEmpty())
        text += QStringLiteral(" %1 couldn't be converted.").arg(outcome.errors.size());
    return text;
}

} // namespace

void CullSession::shrinkVideos(const std::vector<QUuid>& ids) {
    std::vector<MediaItem> videos;
    for (const QUuid& id : ids) {
        const std::optional<MediaItem> found = item(id);
        if (found && isFileVideo(*found)) videos.push_back(*found);
    }
    if (videos.empty()) {
        setLastMessage(QStringLiteral(
            "Videos from the Photos library can't be shrunk in place — archive them instead."));
        return;
    }

    shrinkToken_ = CancelToken();
    const qint64 run = ++shrinkRunsStarted_;
    shrinkRuns_.emplace_back(run, shrinkToken_);
    const auto total = static_cast<qint64>(videos.size());
    setShrinkProgress(ShrinkProgress{0, total, 0});

    // Reports come on the shrinker's poller thread. They reach the session only on the main thread,
    // where the weak pointer is safe to read; a report of a run that has ended (the poller may
    // report once more as an export ends) must not bring back the progress that run cleared.
    const VideoShrinker::Progress progress = [session = QPointer<CullSession>(this), run,
                                              total](qint64 position, double fraction) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [session, run, total, position, fraction] {
            if (session && session->isShrinking(run))
                session->setShrinkProgress(ShrinkProgress{position, total, fraction});
        });
    };
    // Qt's global pool is the application's pool for user-initiated work.
    OwnedFuture::then(
        this,
        QtConcurrent::run(&CullPools::user(),
                          [videos = std::move(videos), progress, isCancelled = shrinkToken_.predicate()] {
                              return VideoShrinker::shrink(videos, progress, isCancelled);
                          }),
        [this, run](const VideoShrinker::Outcome& outcome) {
            std::erase_if(shrinkRuns_, [run](const auto& entry) { return entry.first == run; });
            if (shrinkRuns_.empty()) setShrinkProgress(std::nullopt);
            setLastMessage(summary(outcome));
        });
}

bool CullSession::isShrinking(qint64 run) const {
    return std::ranges::any_of(shrinkRuns_, [run](const auto& entry) { return entry.first == run; });
}

void CullSession::cancelShrink() {
    // A newer run replaces shrinkToken_, so the older runs still going are reached through their own.
    for (auto& [run, token] : shrinkRuns_)
        token.cancel();
}
