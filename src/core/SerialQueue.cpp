#include "core/SerialQueue.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

SerialQueue::SerialQueue(QString label, SyncWork syncWork) : label_(std::move(label)), syncWork_(syncWork) {
    thread_ = std::thread([this] { run(); });
    // Linux keeps at most 15 bytes of a thread name; the full label stays in label_.
    pthread_setname_np(thread_.native_handle(), label_.toUtf8().left(15).constData());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::refuseReentry() const {
    if (!isCurrent()) return;
    std::fprintf(stderr,
                 "Fatal: sync called on the serial queue \"%s\" from its own thread; this would wait "
                 "on itself forever.\n",
                 label_.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

bool SerialQueue::holdIfIdle() {
    std::lock_guard lock(mutex_);
    if (busy_ || !pending_.empty()) return false;
    busy_ = true;
    runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void SerialQueue::release() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    runner_.store(std::thread::id(), std::memory_order_relaxed);
    // Work submitted while the caller held the queue waits for the queue's thread, and so does a
    // destructor that is stopping it: woken under the lock, which the caller touches last.
    wake_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !busy_ && (stopping_ || !pending_.empty()); });
            if (pending_.empty()) return; // stopping, and everything submitted has run
            work = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
            runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        try {
            work();
        } catch (const std::exception& error) {
            // Work given to async has no caller left to hear about its failure.
            std::fprintf(stderr, "Work on the serial queue \"%s\" failed: %s\n", label_.toUtf8().constData(),
                         error.what());
        }
        std::lock_guard lock(mutex_);
        busy_ = false;
        runner_.store(std::thread::id(), std::memory_order_relaxed);
    }
}
