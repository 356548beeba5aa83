// Copies across files in two stages: the caller writes one file (or item) after another while a
// verifier thread of the pipeline completes them behind it, in the order they were added, so a
// drive reads one file back while it takes the next. The caller takes each one back in the same
// order once its verification ended; at most a few items and a bounded number of bytes are
// between the two stages at any time.
#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CopyPipeline {
public:
    static constexpr size_t defaultItems = 3;
    static constexpr qint64 defaultBytes = Q_INT64_C(512) * 1024 * 1024;

    explicit CopyPipeline(size_t maxItems = defaultItems, qint64 maxBytes = defaultBytes);
    // Waits for every verification added to end: the caller cancels its copies first when it
    // wants that to be quick.
    ~CopyPipeline();
    CopyPipeline(const CopyPipeline&) = delete;
    CopyPipeline& operator=(const CopyPipeline&) = delete;

    // Whether an item of `bytes` may join now: an empty pipeline always takes one.
    bool takes(qint64 bytes) const;
    // Runs `verify` on the verifier once every verification added before it ended. What it throws
    // is given back by takeOldest().
    void add(qint64 bytes, std::function<void()> verify);
    // The items added and not taken back yet.
    size_t size() const;
    bool empty() const { return size() == 0; }
    // Whether the oldest item's verification has ended (false when there is none).
    bool oldestEnded() const;
    // Waits for the oldest item's verification to end and takes it back; rethrows its failure.
    void takeOldest();

private:
    struct Entry {
        qint64 bytes = 0;
        std::function<void()> verify;
        bool ended = false;
        std::exception_ptr failure;
    };
    void verifier();

    const size_t maxItems_;
    const qint64 maxBytes_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Entry>> items_; // guarded by lock_: added, not taken back
    std::deque<std::shared_ptr<Entry>> todo_;  // guarded by lock_: not verified yet
    qint64 bytes_ = 0;                         // guarded by lock_: of items_
    bool closing_ = false;                     // guarded by lock_
    std::thread thread_;
};
