// The serial queue: order, waiting for results, errors, and the refusal to wait on itself.
#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

// Four threads each push 200 blocking bodies through one queue. The counters and the vector have
// no lock of their own: only the queue's one-at-a-time rule protects them, and the test thread
// reads them after joining every caller.
TEST(SerialQueue, RunsWorkFromManyThreadsOneAtATimeInOrder) {
    SerialQueue queue(QStringLiteral("test.queue"));
    std::vector<int> seen; // touched only on the queue
    int running = 0, overlaps = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                queue.sync([&] {
                    // A value above 1 means another body is between its increment and its
                    // decrement, so two bodies overlapped.
                    if (++running > 1) ++overlaps;
                    // Packs caller and position into one number: caller 2 at step 37 stores 2037,
                    // which / 1000 and % 1000 split again. This needs fewer than 1000 steps per
                    // caller.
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
        // Starts below the first position, 0, so the strict comparison also holds for a caller's
        // first entry.
        int last = -1;
        for (int value : seen) {
            if (value / 1000 != t) continue;
            EXPECT_LT(last, value % 1000);
            last = value % 1000;
        }
    }

    // The vector is declared after the queue and so is destroyed before it; the blocking call
    // below ensures this body has run by then.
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

TEST(SerialQueue, SyncWorkOnTheCallerRunsThereWhenIdleAndStaysSerialAndInOrder) {
    SerialQueue queue(QStringLiteral("test.queue"), SerialQueue::SyncWork::onCallerWhenIdle);
    // Idle: the body runs on the calling thread, which holds the queue meanwhile.
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_EQ(queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        return std::this_thread::get_id();
    }),
              caller);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("bad"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return 7; }), 7) << "a failed body gives the queue back";

    // Busy: work submitted meanwhile waits for the caller's body, and sync work waits behind it,
    // on the queue's thread.
    std::promise<void> entered, leave;
    std::vector<int> order;
    // The queue is idle here, so the body runs on this thread and keeps the queue held until the
    // test thread sets the second promise.
    std::thread holder([&] {
        queue.sync([&] {
            entered.set_value();
            leave.get_future().wait();
            order.push_back(1);
        });
    });
    // Without this wait the async body could enter the queue before the holder's, and the order
    // would no longer start with 1.
    entered.get_future().wait();
    queue.async([&] { order.push_back(2); });
    // Needs its own thread: the call blocks until the holder lets go, which happens only once the
    // test thread goes on to release it.
    auto later = std::async(std::launch::async, [&] {
        return queue.sync([&] {
            order.push_back(3);
            return std::this_thread::get_id();
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    leave.set_value();
    holder.join();
    // Getting the result also waits for the last body, so the order can be read without a lock
    // afterwards.
    const std::thread::id ranOn = later.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(ranOn, caller);

    // Many callers at once: one body at a time, each caller's own in order.
    std::vector<int> seen;
    int running = 0, overlaps = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Steps 0, 50, 100 and 150 add a marker, so four callers add 16 to their 800
                // entries. The blocking call that follows each marker waits for it too, so all 816
                // are in before the joins.
                if (i % 50 == 0) queue.async([&] { seen.push_back(-1); });
                queue.sync([&] {
                    if (++running > 1) ++overlaps;
                    seen.push_back(t * 1000 + i);
                    --running;
                });
            }
        });
    for (auto& thread : callers)
        thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(seen.size(), 816u);
    for (int t = 0; t < 4; ++t) {
        int last = -1;
        for (const int value : seen) {
            // Markers must be skipped by sign: -1 / 1000 is 0 in integer division, so they would
            // otherwise count as caller 0's.
            if (value < 0 || value / 1000 != t) continue;
            EXPECT_LT(last, value % 1000);
            last = value % 1000;
        }
    }
}

TEST(SerialQueue, DestructionWaitsForACallerHoldingTheQueue) {
    auto queue =
        std::make_unique<SerialQueue>(QStringLiteral("test.queue"), SerialQueue::SyncWork::onCallerWhenIdle);
    std::promise<void> entered, leave;
    std::atomic<bool> finished = false;
    // The raw pointer is taken on the test thread, so the holder never reads the unique_ptr that
    // another thread resets.
    std::thread holder([&, held = queue.get()] {
        held->sync([&] {
            entered.set_value();
            leave.get_future().wait();
            finished = true;
        });
    });
    entered.get_future().wait();
    // Destruction blocks while the holder's body runs, so it gets its own thread and leaves the
    // test thread free to release that body.
    std::thread destroyer([&] { queue.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    leave.set_value();
    holder.join();
    destroyer.join();
    EXPECT_TRUE(finished);
}

TEST(SerialQueue, DestructionRunsWhatWasSubmitted) {
    // Declared outside the block so that it outlives the queue, whose destructor still runs bodies
    // that increment it.
    int ran = 0;
    {
        SerialQueue queue(QStringLiteral("test.queue"));
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadAbortsInsteadOfHanging) {
    // This style starts the test binary afresh for the child process instead of only forking,
    // which matters when threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto syncWork : {SerialQueue::SyncWork::onItsThread, SerialQueue::SyncWork::onCallerWhenIdle})
        EXPECT_DEATH(
            {
                SerialQueue queue(QStringLiteral("brindlow.catalog"), syncWork);
                queue.sync([&] { queue.sync([] {}); });
            },
            "serial queue \"brindlow.catalog\" from its own thread");
}
