// The copy pipeline with several verifiers: verifications overlap, placing keeps the order the
// items were added in, and each item's failure comes back with that item.
#include "archive/CopyPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the pipeline's threads did, in the order they did it.
class Log {
public:
    void add(const std::string& line) {
        {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        }
        wake_.notify_all();
    }
    bool waitFor(const std::string& line) {
        std::unique_lock guard(lock_);
        return wake_.wait_for(guard, std::chrono::seconds(20),
                              [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::vector<std::string> starting(char prefix) {
        std::lock_guard guard(lock_);
        std::vector<std::string> found;
        for (const std::string& line : lines_)
            if (line.front() == prefix) found.push_back(line);
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;
};

std::string failureOf(CopyPipeline& pipeline) {
    try {
        pipeline.takeOldest();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(CopyPipeline, VerifiesSeveralAtOnceAndPlacesInOrder) {
    Log log;
    bool overlapped = false;
    {
        CopyPipeline pipeline(4, CopyPipeline::defaultBytes, 3);
        const auto place = [&](const std::string& name, bool fails = false) {
            return [&log, name, fails] {
                log.add("place " + name);
                if (fails) throw std::runtime_error(name + " not placed");
            };
        };
        // A's verification ends only after C's: the later items wait for their turn to be placed.
        pipeline.add(
            1, {}, [&] { overlapped = log.waitFor("verify C"); }, place("A"));
        pipeline.add(
            1, {}, [] { throw std::runtime_error("B read back wrong"); }, place("B"));
        pipeline.add(
            1, {}, [&] { log.add("verify C"); }, place("C", true));
        pipeline.add(
            1, [] { throw std::runtime_error("D not flushed"); }, [&] { log.add("verify D"); }, place("D"));

        EXPECT_EQ(failureOf(pipeline), "");
        EXPECT_EQ(failureOf(pipeline), "B read back wrong");
        EXPECT_EQ(failureOf(pipeline), "C not placed");
        EXPECT_EQ(failureOf(pipeline), "D not flushed");
        EXPECT_TRUE(pipeline.empty());
    }
    EXPECT_TRUE(overlapped);
    // B is placed after its failed verification (to clean up), D not at all after its failed flush.
    EXPECT_EQ(log.starting('p'), (std::vector<std::string>{"place A", "place B", "place C"}));
    EXPECT_EQ(log.starting('v'), std::vector<std::string>{"verify C"});
}

// Items gathered for one flush: the flusher waits until enough of them wait, a caller wants one
// back, or the oldest has lingered; items added while a gathered flush runs wait for the next one.
TEST(CopyPipeline, GathersItemsForOneFlush) {
    Log log;
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    const auto flush = [&](const std::string& name) {
        return [&, name] {
            log.add("flush " + name);
            if (name != "A") return;
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return release; });
        };
    };
    const auto none = [] {};
    {
        CopyPipeline pipeline(8, CopyPipeline::defaultBytes, 2);
        pipeline.gatherFlushes({2, 1000, std::chrono::hours(1)});
        pipeline.add(1, flush("A"), none);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(log.starting('f').empty()) << "one item alone waits for another";

        // B completes the gathering; C comes while A's flush runs and waits for a partner.
        pipeline.add(1, flush("B"), none);
        ASSERT_TRUE(log.waitFor("flush A"));
        pipeline.add(1, flush("C"), none);
        {
            std::lock_guard guard(lock);
            release = true;
        }
        wake.notify_all();
        ASSERT_TRUE(log.waitFor("flush B"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(log.starting('f'), (std::vector<std::string>{"flush A", "flush B"}));

        // A caller waiting for an item has it flushed at once.
        pipeline.takeOldest();
        pipeline.takeOldest();
        pipeline.takeOldest();
        EXPECT_EQ(log.starting('f').back(), "flush C");

        // An item as large as the gathering's bytes is flushed alone.
        pipeline.add(1000, flush("D"), none);
        EXPECT_TRUE(log.waitFor("flush D"));

        // The oldest item waits no longer than the linger.
        pipeline.gatherFlushes({2, 1000, std::chrono::milliseconds(50)});
        pipeline.add(1, flush("E"), none);
        EXPECT_TRUE(log.waitFor("flush E"));
        pipeline.takeOldest();
        pipeline.takeOldest();
        EXPECT_TRUE(pipeline.empty());
    }
}
