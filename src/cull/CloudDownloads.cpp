// Downloading the files of a cull's cloud-only items, then reading and analysing what came down.
#include "core/Plural.h"
#include "cull/CullSession.h"

#include "analysis/Grouper.h"
#include "analysis/Pipeline.h"
#include "core/Errors.h"
#include "core/OwnedFuture.h"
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
    // One busy operation at a time: the items being applied or opened are not to be re-read now.
    if (isBusy()) return QtFuture::makeReadyFuture();
    std::vector<MediaItem> cloudItems;
    for (const MediaItem& item : items_)
        if (item.issues.contains(MediaIssues::cloudOnly)) cloudItems.push_back(item);
    if (cloudItems.empty()) return QtFuture::makeReadyFuture();
    const qint64 count = static_cast<qint64>(cloudItems.size());
    setPhase(Phase::applying);
    setProgressTotal(count);
    setProgressDone(0);
    setStatusText(Plural::of(count, QStringLiteral("Downloading %1 file from iCloud…"),
                             QStringLiteral("Downloading %1 files from iCloud…"))
                      .arg(count));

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
    return OwnedFuture::chain(
        this, QtConcurrent::run(&CullPools::user(), std::move(work)),
        [this](Downloaded downloaded) { return mergeDownloads(std::move(downloaded)); },
        [this, started](const std::exception&) { stopBackgroundWork(started); });
}

namespace {

// The cull regrouped with the downloaded items in, made off the main thread.
struct Regrouped {
    std::vector<MediaGroup> groups;
    InstallPlan plan; // what the cull becomes
};

} // namespace

QFuture<void> CullSession::mergeDownloads(Downloaded downloaded) {
    // A cull closed or opened meanwhile is not this one: the files stay local, nothing else happens.
    if (openCull() != downloaded.started) return QtFuture::makeReadyFuture();
    for (auto print = downloaded.prints.cbegin(); print != downloaded.prints.cend(); ++print)
        if (!featurePrints_.contains(print.key())) featurePrints_.insert(print.key(), print.value());
    const OpenCull started = downloaded.started;
    const quint64 revision = revision_;
    const qint64 cloudCount = downloaded.cloudCount;
    const qint64 downloadedCount = static_cast<qint64>(downloaded.items.size());
    // Merging and grouping a large cull, and ordering it for display, take longer than a frame:
    // they run on copies while `phase` stays applying.
    auto regroup = QtConcurrent::run(
        &CullPools::user(), [copy = itemsCopy(), index = index_, analysed = std::move(downloaded.items),
                             prints = featurePrints_, settings = settings_, filter = filter_]() mutable {
            std::vector<MediaItem> items = copy.make();
            copy = {};
            for (MediaItem& item : analysed) {
                const auto position = index.constFind(item.id);
                if (position == index.constEnd()) continue; // no longer in the cull
                const MediaItem& current = items[static_cast<size_t>(*position)];
                item.flag = current.flag;
                item.rating = current.rating;
                item.archivedOn = current.archivedOn;
                // A drive check may have hashed the file meanwhile; the download read nothing newer.
                if (current.contentHash) item.contentHash = current.contentHash;
                items[static_cast<size_t>(*position)] = std::move(item);
            }
            Handed<Regrouped> regrouped;
            regrouped.value.groups = Grouper::group(items, prints, settings);
            regrouped.value.plan = InstallPlan::make(std::move(items), regrouped.value.groups, filter,
                                                     InstallPlan::Snapshot::Yes);
            return regrouped;
        });
    return OwnedFuture::chain(
        this, std::move(regroup),
        [this, started, revision, cloudCount, downloadedCount](Handed<Regrouped> regrouped) {
            if (openCull() != started) return;
            setPhase(Phase::ready);
            setStatusText({});
            // A change made meanwhile (a flag, a drive answer) is kept the way install() keeps it.
            installPrepared(std::move(regrouped.value.plan), revision);
            scheduleSave();
            setLastMessage(Plural::of(cloudCount, QStringLiteral("Downloaded %1 of %2 file from iCloud."),
                                      QStringLiteral("Downloaded %1 of %2 files from iCloud."))
                               .arg(downloadedCount)
                               .arg(cloudCount));
        },
        [this, started](const std::exception&) { stopBackgroundWork(started); });
}
