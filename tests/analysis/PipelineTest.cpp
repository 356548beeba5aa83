// The bounded parallel driver: order, in-flight bound, progress, cancellation, and its two steps.
#include "Fixtures.h"
#include "support/Portraits.h"
#include "support/TempFiles.h"

#include "analysis/ItemAnalysis.h"
#include "analysis/Pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

std::vector<MediaItem> numbered(int count) {
    std::vector<MediaItem> items;
    for (int i = 0; i < count; ++i) {
        items.emplace_back(QUrl::fromLocalFile(QStringLiteral("/shoot/%1.jpg").arg(i)), std::vector<QUrl>{},
                           MediaKind::photo, i, 0, std::nullopt, QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                           std::nullopt);
    }
    return items;
}

// Marks an item as visited by storing its own file size as the rating.
MediaItem visit(MediaItem item) {
    item.rating = item.fileSize + 1000;
    return item;
}

// Counts the items inside the transform at once.
struct InFlight {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        const int value = ++now;
        int seen = most.load();
        while (value > seen && !most.compare_exchange_weak(seen, value)) {
        }
    }
    void leave() { --now; }
};

} // namespace

TEST(Pipeline, WorkerCountLeavesOneProcessorFreeButRunsAtLeastTwo) {
    for (const auto& [processors, workers] : {std::pair{1, 2}, {2, 2}, {3, 2}, {8, 7}, {64, 63}})
        EXPECT_EQ(Pipeline::workerCount(processors), workers) << processors;
    EXPECT_GE(Pipeline::workerCount(), 2);
}

TEST(Pipeline, KeepsInputOrderAndReportsEveryEighthItem) {
    const struct {
        int count;
        std::vector<qint64> progress;
    } cases[] = {{0, {}}, {5, {5}}, {16, {8, 16}}, {20, {8, 16, 20}}};
    for (const auto& c : cases) {
        std::vector<qint64> calls;
        InFlight flight;
        std::mutex randomLock;
        std::mt19937 random(c.count);
        const auto result = Pipeline::concurrentMap(
            numbered(c.count), [&](qint64 done) { calls.push_back(done); }, [] { return false; },
            [&](MediaItem item) {
                flight.enter();
                int pause = 0;
                {
                    std::lock_guard lock(randomLock);
                    pause = int(random() % 3000);
                }
                // Scrambles the order in which items finish.
                std::this_thread::sleep_for(std::chrono::microseconds(pause));
                flight.leave();
                return visit(item);
            },
            3);
        ASSERT_EQ(result.size(), size_t(c.count));
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(result[i].fileSize, i);
            EXPECT_EQ(result[i].rating, i + 1000);
        }
        EXPECT_EQ(calls, c.progress) << c.count << " items";
        EXPECT_LE(flight.most.load(), 3);
    }
}

TEST(Pipeline, StartsTheWholeWindowAtOnce) {
    // Five items with seven allowed: each waits until all five are inside, which only happens when
    // the driver started them together.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    std::atomic<int> metAll{0};
    std::vector<qint64> calls;
    const auto result = Pipeline::concurrentMap(
        numbered(5), [&](qint64 done) { calls.push_back(done); }, [] { return false; },
        [&](MediaItem item) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 5; })) ++metAll;
            return visit(item);
        },
        7);
    EXPECT_EQ(metAll.load(), 5);
    EXPECT_EQ(calls, std::vector<qint64>{5});
    EXPECT_EQ(result[4].rating, 1004);
}

TEST(Pipeline, CancellationStartsNothingMoreAndLeavesTheRestUntouched) {
    // Seven in flight; the third finished item finds the run cancelled: the first two finishes
    // started items 7 and 8, and nothing after them.
    std::atomic<int> asked{0};
    std::atomic<int> started{0};
    std::vector<qint64> calls;
    const std::vector<MediaItem> input = numbered(100);
    const auto result = Pipeline::concurrentMap(
        input, [&](qint64 done) { calls.push_back(done); }, [&] { return ++asked >= 3; },
        [&](MediaItem item) {
            ++started;
            return visit(item);
        },
        7);
    EXPECT_EQ(started.load(), 9);
    ASSERT_EQ(result.size(), 100u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(result[i].rating, i + 1000) << i;
    for (int i = 9; i < 100; ++i)
        EXPECT_EQ(result[i], input[i]) << i;
    EXPECT_EQ(calls, std::vector<qint64>{8});
    // Asked once per finish while items remained unstarted.
    EXPECT_EQ(asked.load(), 9);
}

TEST(Pipeline, AThrowingStepStopsTheRunAndIsReported) {
    // The other items wait for the failure, so a loaded machine that is slow to run the throwing
    // item cannot let them finish the whole list first.
    std::atomic<int> started{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(Pipeline::concurrentMap(
                     numbered(50), {}, {},
                     [&](MediaItem item) {
                         ++started;
                         if (item.fileSize == 1) {
                             thrown = true;
                             throw std::runtime_error("broken step");
                         }
                         for (int waited = 0; !thrown && waited < 5000; ++waited)
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         return item;
                     },
                     2),
                 std::runtime_error);
    EXPECT_LT(started.load(), 10);

    // A throwing progress callback is reported the same way, after the running items are collected.
    std::atomic<int> running{0};
    EXPECT_THROW(Pipeline::concurrentMap(
                     numbered(50), [](qint64) { throw std::runtime_error("progress failed"); }, {},
                     [&](MediaItem item) {
                         ++running;
                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                         --running;
                         return item;
                     },
                     4),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0);
}

TEST(Pipeline, RunsOnNoMoreThreadsThanItemsInFlight) {
    // The steps keep per-thread engines for the life of the process, so a map spread over more
    // threads than it runs items at once loads them again on every extra thread. Many short items
    // give a finished item's thread every chance to be still on its way back to the pool.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (const qint64 inFlight : {1, 3}) {
        threads.clear();
        const auto result = Pipeline::concurrentMap(
            numbered(3000), {}, {},
            [&](MediaItem item) {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                return visit(item);
            },
            inFlight);
        EXPECT_LE(qint64(threads.size()), inFlight);
        EXPECT_EQ(result[2999].rating, 3999);
    }
}

TEST(Pipeline, ReadMetadataSkipsLibraryAndCloudOnlyItems) {
    TempFolder folder;
    const QString path =
        Fixtures::writeJpeg(folder.file(QStringLiteral("a.jpg")), Fixtures::scene(QSize(320, 200)));
    std::vector<MediaItem> items = numbered(3);
    for (MediaItem& item : items)
        item.url = Fixtures::url(path);
    items[1].photosID = QStringLiteral("L1");
    items[2].isCloudOnly = true;
    const auto result = Pipeline::readMetadata(items, {}, [] { return false; });
    EXPECT_EQ(result[0].pixelWidth, 320);
    EXPECT_EQ(result[0].pixelHeight, 200);
    EXPECT_EQ(result[1], items[1]);
    EXPECT_EQ(result[2], items[2]);
}

TEST(Pipeline, AnalyzeReplacesEveryMeasureAndCollectsPrints) {
    TempFolder folder;
    const QString good =
        Fixtures::writeJpeg(folder.file(QStringLiteral("good.jpg")), Fixtures::scene(QSize(640, 480)));
    std::vector<MediaItem> items = numbered(3);
    items[0].url = Fixtures::url(good);
    items[1].url = Fixtures::url(folder.file(QStringLiteral("missing.jpg")));
    items[2].url = Fixtures::url(good);
    // Results of an earlier analysis that the new one must replace.
    for (MediaItem& item : items) {
        item.faceCount = 4;
        item.labels = {QStringLiteral("beach")};
        item.hasText = true;
        item.analysisError = QStringLiteral("old");
    }

    const auto plain = Pipeline::analyze(items, UseVision::No, {}, [] { return false; });
    EXPECT_TRUE(plain.featurePrints.isEmpty());
    for (const MediaItem& item : plain.items) {
        EXPECT_TRUE(item.analyzed);
        EXPECT_EQ(item.faceCount, 0);
        EXPECT_TRUE(item.labels.empty());
        EXPECT_FALSE(item.hasText);
    }
    EXPECT_FALSE(plain.items[0].analysisError);
    EXPECT_TRUE(plain.items[0].sharpness && plain.items[0].dHash);
    EXPECT_EQ(plain.items[1].analysisError, QStringLiteral("Could not read this file"));
    EXPECT_FALSE(plain.items[1].sharpness);

    const auto seen = Pipeline::analyze(items, UseVision::Yes, {}, [] { return false; });
    EXPECT_EQ(seen.featurePrints.size(), 2);
    EXPECT_TRUE(seen.featurePrints.contains(items[0].id));
    EXPECT_FALSE(seen.featurePrints.contains(items[1].id));
    EXPECT_TRUE(seen.featurePrints.value(items[2].id).isValid());
}

// The real vision layer: an analysed item carries the scene labels its picture must get, the same
// labels item analysis gives it on its own.
TEST(Pipeline, AnalyzeWithTheRealVisionLayerLabelsItems) {
    TempFolder folder;
    std::vector<std::pair<QString, std::vector<QString>>> cases = {
        {Fixtures::writeJpeg(folder.file(QStringLiteral("outdoors.jpg")),
                             Fixtures::outdoors(QSize(1200, 800))),
         {QStringLiteral("sky"), QStringLiteral("foliage")}},
    };
    if (const QImage group = portrait(1); !group.isNull())
        cases.push_back({Fixtures::writeJpeg(folder.file(QStringLiteral("portrait.jpg")), group),
                         {QStringLiteral("people"), QStringLiteral("group photo")}});
    std::vector<MediaItem> items = numbered(int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        items[i].url = Fixtures::url(cases[i].first);

    const auto analysed = Pipeline::analyze(items, UseVision::Yes, {}, [] { return false; });
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::vector<QString>& labels = analysed.items[i].labels;
        for (const QString& expected : cases[i].second)
            EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end())
                << cases[i].first.toStdString() << " lacks " << expected.toStdString();
        EXPECT_EQ(labels, ImageAnalyzer::analyze(items[i], UseVision::Yes).labels)
            << cases[i].first.toStdString();
    }
    if (cases.size() < 2) GTEST_SKIP() << "face-api demo portraits not installed: run scripts/install-deps";
}
