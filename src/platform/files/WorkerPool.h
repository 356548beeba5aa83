// A fixed set of threads that run short tasks handed to them, so that work beside a copy (a chunk's
// read or digest) costs a queue entry rather than a new thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // A pool of `threads` threads, started with its first task. A forked child starts its own.
    // `name` (at most 15 bytes are kept) names the threads in profiles and debuggers.
    explicit WorkerPool(int threads, const char* name = "brindlow-pool");
    // Lets the tasks already queued run, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `work`; its result or exception arrives through the future. The future does not wait
    // when destroyed: a caller whose task uses its memory waits for it on every way out.
    template <typename Work> auto submit(Work work) -> std::future<decltype(work())> {
        using Result = decltype(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        std::future<Result> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

    // Reads of files from their devices. Its tasks never wait on another task, so any number of
    // readers can share it without one blocking the rest for good.
    static WorkerPool& reads();
    // Digests taken beside a copy's writes and read-backs; its tasks never wait either.
    static WorkerPool& digests();

private:
    void post(std::function<void()> task);
    void work();
    static void beforeFork();
    static void afterForkInParent();
    static void afterForkInChild();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_; // guarded by lock_
    bool stopping_ = false;                   // guarded by lock_
    const int size_;
    const char* const name_;
    std::vector<std::thread> threads_; // guarded by lock_; started with the first task
};

// Waits for a task's future when leaving a scope, also when an exception leaves it, so the memory
// the task works on outlives it. Its result and failure are for the caller to take with get().
template <typename Result> class AwaitedTask {
public:
    AwaitedTask() = default;
    explicit AwaitedTask(std::future<Result> future) : future_(std::move(future)) {}
    AwaitedTask(AwaitedTask&&) noexcept = default;
    AwaitedTask& operator=(AwaitedTask&& other) noexcept {
        if (future_.valid()) future_.wait();
        future_ = std::move(other.future_);
        return *this;
    }
    ~AwaitedTask() {
        if (future_.valid()) future_.wait();
    }
    bool valid() const { return future_.valid(); }
    Result get() { return future_.get(); }
    void wait() const {
        if (future_.valid()) future_.wait();
    }

private:
    std::future<Result> future_;
};
