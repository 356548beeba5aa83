// Copies across files in three stages: the caller writes one file (or item) after another, a
// flusher thread waits for each one's writes to reach the device behind it, and a verifier thread
// completes each one once its own flush ended, all in the order they were added. So a drive reads
// one file back while the next one's flush ends and a third is written. The caller takes each one
// back in the same order once its verification ended; at most a few items and a bounded number of
// bytes are between the caller and the end of the pipeline at any time. With several verifiers,
// several items are verified at once; an item's placing step, when it has one, still waits for
// every item before it to end. Where one flush serves every file written before it (a drive flushed
// whole), the flusher can gather several items before it flushes the first.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CopyPipeline {
public:
    static constexpr size_t defaultItems = 3;
    static constexpr qint64 defaultBytes = Q_INT64_C(512) * 1024 * 1024;

    // With several `verifiers`, that many items are verified at once, each started in the order
    // they were added and taken back in that order: for items whose verifications do not depend on
    // one another.
    explicit CopyPipeline(size_t maxItems = defaultItems, qint64 maxBytes = defaultBytes,
                          size_t verifiers = 1);
    // Waits for every flush and verification added to end: the caller cancels its copies first
    // when it wants that to be quick.
    ~CopyPipeline();
    CopyPipeline(const CopyPipeline&) = delete;
    CopyPipeline& operator=(const CopyPipeline&) = delete;

    // When an item's flush may wait for later items to share it: until `items` items (or `bytes`
    // bytes) wait for a flush, the caller waits to take an item back, the pipeline closes, or the
    // oldest of them has waited `linger`. The default flushes each item as soon as it is added.
    struct Gathering {
        size_t items = 1;
        qint64 bytes = 0;
        std::chrono::milliseconds linger{0};
    };
    // From the next flush on.
    void gatherFlushes(Gathering gathering);

    // Whether an item of `bytes` may join now: an empty pipeline always takes one.
    bool takes(qint64 bytes) const;
    // Runs `flush` (when given) on the flusher once every flush added before it ended, then `verify`
    // on the verifier once that flush and every verification added before it ended; the flush of
    // one item thus overlaps the verification of the one before. What either throws is given back
    // by takeOldest(); an item whose flush threw is not verified.
    void add(qint64 bytes, std::function<void()> flush, std::function<void()> verify);
    void add(qint64 bytes, std::function<void()> verify) { add(bytes, {}, std::move(verify)); }
    // The same, then `place` on the same verifier once `verify` and every item added before it
    // ended: the verifications of several items overlap while what they leave behind (copies
    // under their final names) comes in the order the items were added. Not run for an item whose
    // flush threw.
    void add(qint64 bytes, std::function<void()> flush, std::function<void()> verify,
             std::function<void()> place);
    // The items added and not taken back yet.
    size_t size() const;
    bool empty() const { return size() == 0; }
    // Whether the oldest item's verification has ended (false when there is none).
    bool oldestEnded() const;
    // Waits for the oldest item's verification to end and takes it back; rethrows its failure.
    void takeOldest();

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        qint64 bytes = 0;
        Clock::time_point added;
        std::function<void()> flush;
        std::function<void()> verify;
        std::function<void()> place;
        bool flushed = false;
        bool flushFailed = false;
        bool ended = false;
        std::exception_ptr failure;
    };
    void flusher();
    // Whether the items waiting for a flush should have it now; under lock_.
    bool flushDue(Clock::time_point now) const;
    void verifier();

    const size_t maxItems_;
    const qint64 maxBytes_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Entry>> items_;   // guarded by lock_: added, not taken back
    std::deque<std::shared_ptr<Entry>> toFlush_; // guarded by lock_: not flushed yet
    std::deque<std::shared_ptr<Entry>> todo_;    // guarded by lock_: not verified yet
    qint64 bytes_ = 0;                           // guarded by lock_: of items_
    qint64 bytesToFlush_ = 0;                    // guarded by lock_: of toFlush_
    size_t takers_ = 0;                          // guarded by lock_: callers waiting in takeOldest()
    Gathering gathering_;                        // guarded by lock_
    bool closing_ = false;                       // guarded by lock_
    std::thread flushThread_;
    std::vector<std::thread> verifiers_;
};
