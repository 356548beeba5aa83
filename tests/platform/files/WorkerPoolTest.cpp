// The shared worker threads: results and failures through futures, tasks still queued at the end
// run, and a forked child that uses a pool gets threads of its own.
#include "platform/files/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

TEST(WorkerPool, GivesResultsAndFailuresAndRunsWhatWasQueuedBeforeItEnds) {
    std::atomic<int> ran{0};
    std::vector<std::future<int>> results;
    std::future<void> failing;
    {
        WorkerPool pool(2);
        for (int i = 0; i < 50; ++i)
            results.push_back(pool.submit([i, &ran] {
                ++ran;
                return i * i;
            }));
        failing = pool.submit([] { throw std::runtime_error("no"); });
    }
    EXPECT_EQ(ran, 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(results[static_cast<size_t>(i)].get(), i * i);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

// A child forked while the pools' threads run (as the kill tests fork) has none of them: its own
// start on its first task, and the parent's go on.
TEST(WorkerPool, AForkedChildGetsThreadsOfItsOwn) {
    EXPECT_EQ(WorkerPool::reads().submit([] { return 1; }).get(), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool answered = WorkerPool::reads().submit([] { return 2; }).get() == 2 &&
                              WorkerPool::digests().submit([] { return 3; }).get() == 3;
        ::_exit(answered ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WorkerPool::reads().submit([] { return 4; }).get(), 4);
}
