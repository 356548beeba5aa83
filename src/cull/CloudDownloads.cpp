// Downloading the files of a cull's cloud-only items, then reading and analysing what came down.
#include "cull/CullSession.h"

#include "analysis/Grouper.h"
#include "analysis/Pipeline.h"
#include "core/Errors.h"
#include "cull/CullPools.h"
#include "cull/MainThreadHop.h"
#include "media/CloudFiles.h"

#include <QtConcurrent>

#include <cstdio>

// What the background part of one download run did.
struct CullSession::Downloaded {
    OpenCull started;
    qint64 cloudCount = 0;
    std::vector<MediaItem> items; // read and analysed, in the order they were taken
    FeaturePrintMap prints;
};

namespace {

// Whether every file of the item is local now. Files are fetched one after another; a file that
// fails does not stop its item's later files, so companions are still fetched for a next try.
bool fetchAll(const MediaItem& item, double timeout, const std::function<bool()>& isCancelled) {
    if (item.isFromPhotos()) return true; // its analysis fetches the picture through the library
    bool whole = true;
    for (const QUrl& file : item.allFiles()) {
        if (!CloudFiles::isPlaceholder(file)) continue;
        try {
            CloudFiles::ensureDownloaded(file, timeout, isCancelled);
        } catch (const CancellationError&) {
            whole = false;
        } catch (const BrindlowError&) {
            // Timed out: the item stays cloud-only, which is how the user sees it.
            whole = false;
        }
    }
    return whole;
}

} // namespace

QFuture<void> CullSession::downloadCloudOnly() {
    std::vector<MediaItem> cloudItems;
    for (const MediaItem& item : items_)
        if (item.issues.contains(MediaIssues::cloudOnly)) cloudItems.push_back(item);
    if (cloudItems.empty()) return QtFuture::makeReadyFuture();
    const qint64 count = static_cast<qint64>(cloudItems.size());
    setPhase(Phase::applying);
    setProgressTotal(count);
    setProgressDone(0);
    setStatusText(QStringLiteral("Downloading %1 files from iCloud…").arg(count));

    // A cancelled token stays cancelled: a run after cancel() takes a fresh one.
    if (downloadToken_.isCancelled()) downloadToken_ = CancelToken();
    const CancelToken token = downloadToken_;
    const OpenCull started = openCull();
    const QPointer<CullSession> self(this);
    auto work = [cloudItems = std::move(cloudItems), token, timeout = downloadTimeout_, started, self] {
        Downloaded downloaded{started, static_cast<qint64>(cloudItems.size()), {}, {}};
        std::vector<MediaItem> local;
        for (size_t i = 0; i < cloudItems.size() && !token.isCancelled(); ++i) {
            if (fetchAll(cloudItems[i], timeout, token.predicate())) {
                MediaItem item = cloudItems[i];
                item.isCloudOnly = false;
                local.push_back(std::move(item));
            }
            onMainThread(self, [done = static_cast<qint64>(i + 1), started](CullSession& session) {
                if (session.openCull() == started) session.setProgressDone(done);
            });
        }
        // What came down is read and analysed also after a cancel: the files are here now, and an
        // item left half done would keep claiming to be in the cloud.
        const auto never = [] { return false; };
        std::vector<MediaItem> read = Pipeline::readMetadata(local, {}, never);
        Pipeline::Analysis analysis = Pipeline::analyze(read, UseVision::Yes, {}, never);
        downloaded.items = std::move(analysis.items);
        downloaded.prints = std::move(analysis.featurePrints);
        return downloaded;
    };
    return QtConcurrent::run(&CullPools::user(), std::move(work))
        .then(this, [this](Downloaded downloaded) { mergeDownloads(std::move(downloaded)); })
        .onFailed(this, [this, started] { stopBackgroundWork(started); });
}

void CullSession::mergeDownloads(Downloaded downloaded) {
    // A cull closed or opened meanwhile is not this one: the files stay local, nothing else happens.
    if (openCull() != downloaded.started) return;
    const qint64 downloadedCount = static_cast<qint64>(downloaded.items.size());
    std::vector<MediaItem> items = items_;
    for (MediaItem& analysed : downloaded.items) {
        const auto position = index_.constFind(analysed.id);
        if (position == index_.constEnd()) continue; // no longer in the cull
        const MediaItem& current = items_[static_cast<size_t>(*position)];
        analysed.flag = current.flag;
        analysed.rating = current.rating;
        analysed.archivedOn = current.archivedOn;
        // A drive check may have hashed the file meanwhile; the download read nothing newer.
        if (current.contentHash) analysed.contentHash = current.contentHash;
        items[static_cast<size_t>(*position)] = std::move(analysed);
    }
    for (auto print = downloaded.prints.cbegin(); print != downloaded.prints.cend(); ++print)
        if (!featurePrints_.contains(print.key())) featurePrints_.insert(print.key(), print.value());
    setPhase(Phase::ready);
    setStatusText({});
    const std::vector<MediaGroup> groups = Grouper::group(items, featurePrints_, settings_);
    install(std::move(items), groups, true);
    scheduleSave();
    setLastMessage(QStringLiteral("Downloaded %1 of %2 files from iCloud.")
                       .arg(downloadedCount)
                       .arg(downloaded.cloudCount));
}
