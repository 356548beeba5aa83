// The serial queue: order, waiting for results, errors, and the refusal to wait on itself.
#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

TEST(SerialQueue, RunsWorkFromManyThreadsOneAtATimeInOrder) {
    SerialQueue queue(QStringLiteral("test.queue"));
    std::vector<int> seen; // touched only on the queue
    int running = 0, overlaps = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                queue.sync([&] {
                    if (++running > 1) ++overlaps;
                    seen.push_back(t * 1000 + i);
                    --running;
                });
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(seen.size(), 800u);
    // Each caller's own work keeps its submission order.
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (int value : seen) {
            if (value / 1000 != t) continue;
            EXPECT_LT(last, value % 1000);
            last = value % 1000;
        }
    }

    queue.async([&] { seen.clear(); });
    EXPECT_EQ(queue.sync([&] { return seen.size(); }), 0u) << "async work runs before later sync work";
}

TEST(SerialQueue, PassesResultsAndErrorsBackAndRunsOnItsOwnThread) {
    SerialQueue queue(QStringLiteral("test.queue"));
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("bad"); }), std::runtime_error);
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.sync([] { return 7; }), 7) << "the queue still runs after a failed body";
}

TEST(SerialQueue, DestructionRunsWhatWasSubmitted) {
    int ran = 0;
    {
        SerialQueue queue(QStringLiteral("test.queue"));
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadAbortsInsteadOfHanging) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue(QStringLiteral("brindlow.catalog"));
            queue.sync([&] { queue.sync([] {}); });
        },
        "serial queue \"brindlow.catalog\" from its own thread");
}
