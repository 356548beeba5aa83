// The bounded parallel driver: a map over media items that runs a step on several items at once.
#pragma once

#include "analysis/FeaturePrintMap.h"
#include "analysis/ItemAnalysis.h"
#include "media/MediaItem.h"

#include <functional>
#include <vector>

// Static operations. Each call owns all its state; calls may run at the same time. They block the
// calling thread until every started item is done, so they belong on background threads.
namespace Pipeline {

// Takes the number of finished items. Called on the thread that called the map.
using Progress = std::function<void(qint64 finished)>;
// Asked on the thread that called the map, between items; must be safe from any thread.
using IsCancelled = std::function<bool()>;
// One item's step. Runs on several pool threads at once, each with its own copy of an item.
using Transform = std::function<MediaItem(MediaItem)>;

// Items in flight: max(2, active processors − 1), asked of the system at each call.
qint64 workerCount();
qint64 workerCount(qint64 activeProcessors);

// The items with `transform` applied, same length and order as `items`, at most `inFlight`
// (default workerCount()) transformed at once, on as many pool threads, started in input order. Progress is
// reported every eight finished items and at the last. Once isCancelled answers true no further item starts;
// items never started come back exactly as they came in. A transform that throws stops further starts too;
// the first such exception is rethrown once the running items are collected.
std::vector<MediaItem> concurrentMap(const std::vector<MediaItem>& items, const Progress& progress,
                                     const IsCancelled& isCancelled, const Transform& transform);
std::vector<MediaItem> concurrentMap(const std::vector<MediaItem>& items, const Progress& progress,
                                     const IsCancelled& isCancelled, const Transform& transform,
                                     qint64 inFlight);

// Capture metadata of every item read from its file; photo-library and cloud-only items are left
// as they are.
std::vector<MediaItem> readMetadata(const std::vector<MediaItem>& items, const Progress& progress,
                                    const IsCancelled& isCancelled);

struct Analysis {
    std::vector<MediaItem> items;
    FeaturePrintMap featurePrints; // by item id, only for items whose analysis made a print
};

// Item analysis of every item, its result copied into the item (which is marked analysed, also when
// the analysis failed), and the feature prints collected by item id.
Analysis analyze(const std::vector<MediaItem>& items, UseVision useVision, const Progress& progress,
                 const IsCancelled& isCancelled);

} // namespace Pipeline
