#include "analysis/Pipeline.h"

#include "analysis/ItemAnalysis.h"
#include "core/LastingPools.h"
#include "core/Locked.h"
#include "media/MetadataReader.h"

#include <QThreadPool>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace Pipeline {

namespace {

// Pool threads are kept for the life of the process: steps hold per-thread engines (the text
// recogniser's model, cascades) that are costly to load again for every item.
QThreadPool& pool() {
    static QThreadPool* shared = [] {
        auto* made = LastingPools::keep(new QThreadPool);
        made->setExpiryTimeout(-1);
        // Several maps may run at once; each bounds its own items in flight.
        made->setMaxThreadCount(256);
        return made;
    }();
    return *shared;
}

qint64 activeProcessorCount() {
    // The processors this process may run on, which a container or `taskset` can make fewer than
    // the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return QThread::idealThreadCount();
}

struct Finished {
    size_t index = 0;
    MediaItem item;
    std::exception_ptr failure;
};

// The map's own thread hands indices to its workers and takes their items back here. Each worker
// stays on its pool thread from item to item: a new pool task per item would, whenever a finished
// worker had not yet gone back to the pool, make the pool start another thread, and every thread
// it ever started keeps its engines and its allocator arena for the life of the process.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;  // a finished item, or a worker gone
    std::condition_variable assigned; // an index to transform, or the end of the map
    std::deque<Finished> finished;
    std::deque<size_t> toDo;
    bool closed = false; // no more indices: workers leave once `toDo` is empty
    size_t workers = 0;  // workers that have not yet left
};

} // namespace

qint64 workerCount(qint64 activeProcessors) {
    return std::max<qint64>(2, activeProcessors - 1);
}

qint64 workerCount() {
    return workerCount(activeProcessorCount());
}

std::vector<MediaItem> concurrentMap(const std::vector<MediaItem>& items, const Progress& progress,
                                     const IsCancelled& isCancelled, const Transform& transform) {
    return concurrentMap(items, progress, isCancelled, transform, workerCount());
}

std::vector<MediaItem> concurrentMap(const std::vector<MediaItem>& items, const Progress& progress,
                                     const IsCancelled& isCancelled, const Transform& transform,
                                     qint64 inFlight) {
    std::vector<MediaItem> results = items;
    const size_t total = items.size();
    const size_t window = std::min(total, static_cast<size_t>(std::max<qint64>(1, inFlight)));
    // Shared with the workers by reference: the map returns only once every worker has left.
    Mailbox mailbox;
    const auto work = [&mailbox, &items, &transform] {
        std::unique_lock lock(mailbox.mutex);
        while (true) {
            mailbox.assigned.wait(lock, [&] { return !mailbox.toDo.empty() || mailbox.closed; });
            if (mailbox.toDo.empty()) break;
            const size_t index = mailbox.toDo.front();
            mailbox.toDo.pop_front();
            lock.unlock();
            Finished done{index, {}, nullptr};
            MediaItem item = items[index];
            try {
                done.item = transform(item);
            } catch (...) {
                done.item = std::move(item);
                done.failure = std::current_exception();
            }
            lock.lock();
            mailbox.finished.push_back(std::move(done));
            mailbox.arrived.notify_one();
        }
        --mailbox.workers;
        mailbox.arrived.notify_one();
    };
    const auto assign = [&mailbox](size_t index) {
        std::lock_guard lock(mailbox.mutex);
        mailbox.toDo.push_back(index);
        mailbox.assigned.notify_one();
    };

    for (size_t index = 0; index < window; ++index)
        assign(index);
    mailbox.workers = window;
    for (size_t started = 0; started < window; ++started)
        pool().start(work);
    size_t next = window;
    size_t running = window;
    size_t finished = 0;
    std::exception_ptr firstFailure;
    while (running > 0) {
        Finished done;
        {
            std::unique_lock lock(mailbox.mutex);
            mailbox.arrived.wait(lock, [&] { return !mailbox.finished.empty(); });
            done = std::move(mailbox.finished.front());
            mailbox.finished.pop_front();
        }
        --running;
        results[done.index] = std::move(done.item);
        if (done.failure && !firstFailure) firstFailure = done.failure;
        ++finished;
        // The workers point into this frame, so a throwing callback must not end the loop early: it
        // stops further assignments and is rethrown once the workers have left.
        try {
            if (progress && (finished % 8 == 0 || finished == total)) progress(static_cast<qint64>(finished));
            if (next < total && !firstFailure && !(isCancelled && isCancelled())) {
                assign(next++);
                ++running;
            }
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    {
        std::unique_lock lock(mailbox.mutex);
        mailbox.closed = true;
        mailbox.assigned.notify_all();
        mailbox.arrived.wait(lock, [&] { return mailbox.workers == 0; });
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
    return results;
}

std::vector<MediaItem> readMetadata(const std::vector<MediaItem>& items, const Progress& progress,
                                    const IsCancelled& isCancelled) {
    return concurrentMap(items, progress, isCancelled, [](MediaItem item) {
        // Library items get their facts from the library; cloud-only files must not be downloaded.
        if (item.photosID || item.isCloudOnly) return item;
        if (item.kind == MediaKind::video)
            MetadataReader::readVideoMetadata(item);
        else
            MetadataReader::readImageMetadata(item);
        return item;
    });
}

Analysis analyze(const std::vector<MediaItem>& items, UseVision useVision, const Progress& progress,
                 const IsCancelled& isCancelled) {
    // The run's prints, written by the concurrent steps.
    Locked<FeaturePrintMap> printBox;
    std::vector<MediaItem> analysed =
        concurrentMap(items, progress, isCancelled, [&printBox, useVision](MediaItem item) {
            ImageAnalyzer::Result result = ImageAnalyzer::analyze(item, useVision);
            // Every field, absent ones included, so a new analysis replaces all earlier results.
            item.sharpness = result.sharpness;
            item.meanLuma = result.meanLuma;
            item.highlightClip = result.highlightClip;
            item.shadowClip = result.shadowClip;
            item.dHash = result.dHash;
            item.faceQuality = result.faceQuality;
            item.faceCount = result.faceCount;
            item.eyesClosed = result.eyesClosed;
            item.labels = std::move(result.labels);
            item.hasText = result.hasText;
            item.motionJitter = result.motionJitter;
            item.analysisError = std::move(result.error);
            item.analyzed = true;
            if (result.featurePrint)
                printBox.with([&](FeaturePrintMap& prints) {
                    prints.insert(item.id, std::move(*result.featurePrint));
                });
            return item;
        });
    return {std::move(analysed), printBox.get()};
}

} // namespace Pipeline
