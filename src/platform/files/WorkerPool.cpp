#include "platform/files/WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

namespace {

// Every pool, so that a fork finds them all in a known state (see WorkerPool::WorkerPool).
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::vector<WorkerPool*>& registry() {
    static std::vector<WorkerPool*> pools;
    return pools;
}

} // namespace

// A process forked by a test (or a helper) has only the thread that forked: a pool's threads are
// gone there while its queue and lock were copied as they stood. The lock of every pool is held
// across the fork, so the child's copy is consistent; the child then starts threads of its own on
// its first task. Tasks that were running at the moment of the fork are not run again.
void WorkerPool::beforeFork() {
    registryLock().lock();
    for (WorkerPool* pool : registry())
        pool->lock_.lock();
}

void WorkerPool::afterForkInParent() {
    for (WorkerPool* pool : registry())
        pool->lock_.unlock();
    registryLock().unlock();
}

void WorkerPool::afterForkInChild() {
    for (WorkerPool* pool : registry()) {
        // The thread objects name threads this process does not have: never joined, never freed.
        new std::vector<std::thread>(std::move(pool->threads_));
        pool->threads_.clear();
        pool->lock_.unlock();
    }
    registryLock().unlock();
}

WorkerPool::WorkerPool(int threads, const char* name) : size_(std::max(1, threads)), name_(name) {
    static const int registered = ::pthread_atfork(&WorkerPool::beforeFork, &WorkerPool::afterForkInParent,
                                                   &WorkerPool::afterForkInChild);
    (void)registered;
    std::lock_guard guard(registryLock());
    registry().push_back(this);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(registryLock());
        std::erase(registry(), this);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        threads = std::move(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(task));
        // Threads start with the first task, so a pool nobody uses costs none.
        if (threads_.empty())
            for (int i = 0; i < size_; ++i)
                threads_.emplace_back([this] {
                    char name[16] = {};
                    std::strncpy(name, name_, sizeof name - 1);
                    ::pthread_setname_np(::pthread_self(), name);
                    work();
                });
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, and nothing left that someone waits for
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task(); // a packaged task: its exception goes to its future
    }
}

WorkerPool& WorkerPool::reads() {
    // Two drives read back at once with a few reads in flight each, beside the source's read-ahead
    // and other readers (a health check, a second copy); idle threads cost nothing.
    static WorkerPool pool(12, "file-reads");
    return pool;
}

WorkerPool& WorkerPool::digests() {
    static WorkerPool pool(std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 2, 4),
                           "digests");
    return pool;
}
