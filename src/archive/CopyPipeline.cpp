#include "archive/CopyPipeline.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

CopyPipeline::CopyPipeline(size_t maxItems, qint64 maxBytes, size_t verifiers)
    : maxItems_(maxItems), maxBytes_(maxBytes), flushThread_([this] { flusher(); }) {
    for (size_t i = 0; i < std::max<size_t>(1, verifiers); ++i)
        verifiers_.emplace_back([this] { verifier(); });
}

CopyPipeline::~CopyPipeline() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& verifier : verifiers_)
        verifier.join();
    flushThread_.join();
}

void CopyPipeline::gatherFlushes(Gathering gathering) {
    {
        std::lock_guard guard(lock_);
        gathering_ = gathering;
    }
    wake_.notify_all();
}

bool CopyPipeline::takes(qint64 bytes) const {
    std::lock_guard guard(lock_);
    return items_.empty() || (items_.size() < maxItems_ && bytes_ + bytes <= maxBytes_);
}

void CopyPipeline::add(qint64 bytes, std::function<void()> flush, std::function<void()> verify) {
    add(bytes, std::move(flush), std::move(verify), {});
}

void CopyPipeline::add(qint64 bytes, std::function<void()> flush, std::function<void()> verify,
                       std::function<void()> place) {
    auto entry = std::make_shared<Entry>();
    entry->bytes = bytes;
    entry->added = Clock::now();
    entry->flush = std::move(flush);
    entry->verify = std::move(verify);
    entry->place = std::move(place);
    {
        std::lock_guard guard(lock_);
        items_.push_back(entry);
        if (entry->flush) {
            toFlush_.push_back(entry);
            bytesToFlush_ += bytes;
        } else
            entry->flushed = true;
        todo_.push_back(entry);
        bytes_ += bytes;
    }
    wake_.notify_all();
}

size_t CopyPipeline::size() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

bool CopyPipeline::oldestEnded() const {
    std::lock_guard guard(lock_);
    return !items_.empty() && items_.front()->ended;
}

void CopyPipeline::takeOldest() {
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock guard(lock_);
        if (items_.empty()) throw std::logic_error("nothing in the copy pipeline");
        entry = items_.front();
        // A caller waiting here writes nothing more meanwhile: what waits for a flush has it now.
        ++takers_;
        wake_.notify_all();
        wake_.wait(guard, [&] { return entry->ended; });
        --takers_;
        items_.pop_front();
        bytes_ -= entry->bytes;
    }
    if (entry->failure) std::rethrow_exception(entry->failure);
}

bool CopyPipeline::flushDue(Clock::time_point now) const {
    return closing_ || takers_ > 0 || toFlush_.size() >= gathering_.items ||
           bytesToFlush_ >= gathering_.bytes || now >= toFlush_.front()->added + gathering_.linger;
}

void CopyPipeline::flusher() {
    ::pthread_setname_np(::pthread_self(), "copy-flusher");
    // The items the flush now due covers: one flush of a drive serves them all, so an item added
    // while they are flushed waits for the next gathering rather than asking for a flush at once.
    size_t due = 0;
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return closing_ || !toFlush_.empty(); });
            // Closing still runs what was added: the verifier waits for it.
            if (toFlush_.empty()) return;
            if (due == 0) {
                while (!flushDue(Clock::now()))
                    wake_.wait_until(guard, toFlush_.front()->added + gathering_.linger);
                due = toFlush_.size();
            }
            --due;
            entry = toFlush_.front();
            toFlush_.pop_front();
            bytesToFlush_ -= entry->bytes;
        }
        std::exception_ptr failure;
        try {
            entry->flush();
        } catch (...) {
            failure = std::current_exception();
        }
        entry->flush = nullptr;
        {
            std::lock_guard guard(lock_);
            entry->failure = failure;
            entry->flushFailed = failure != nullptr;
            entry->flushed = true;
        }
        wake_.notify_all();
    }
}

void CopyPipeline::verifier() {
    ::pthread_setname_np(::pthread_self(), "copy-verifier");
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return closing_ || !todo_.empty(); });
            // Closing still runs what was added: its owner may be waiting on it.
            if (todo_.empty()) return;
            entry = todo_.front();
            todo_.pop_front();
            // Only its own flush is waited for: the next item's goes on meanwhile.
            wake_.wait(guard, [&] { return entry->flushed; });
        }
        if (!entry->failure) {
            try {
                entry->verify();
            } catch (...) {
                entry->failure = std::current_exception();
            }
        }
        entry->verify = nullptr; // what it holds goes before the owner hears it ended
        if (entry->place && !entry->flushFailed) {
            {
                // Those taken back had ended: the item's turn has come once every one before it
                // that is left has ended.
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] {
                    const auto at = std::find(items_.begin(), items_.end(), entry);
                    return std::all_of(items_.begin(), at,
                                       [](const auto& earlier) { return earlier->ended; });
                });
            }
            try {
                entry->place();
            } catch (...) {
                if (!entry->failure) entry->failure = std::current_exception();
            }
        }
        entry->place = nullptr;
        {
            std::lock_guard guard(lock_);
            entry->ended = true;
        }
        wake_.notify_all();
    }
}
