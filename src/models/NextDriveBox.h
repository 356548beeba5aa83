// The hand-over slot between an archive run waiting for another drive and the user who answers.
#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

// The run's thread asks (and blocks); the main thread answers. The lock guards the fields only and
// is never held while waiting or signalling. Every request starts with a fresh semaphore and an
// empty answer, so an answer given while nothing was asked, or a second answer to one request,
// never satisfies a later request. Once closed (the application quits), a waiting request and every
// later one get "no drive" at once, so a run can always be joined.
class NextDriveBox {
public:
    // Run's thread: arms a new request, calls `announce` (which tells the main thread), then waits
    // without a time limit for answer() or close(). Gives the answer; none means stop.
    std::optional<QUrl> request(const std::function<void()>& announce) {
        std::shared_ptr<std::binary_semaphore> armed;
        {
            std::lock_guard guard(lock_);
            if (closed_) return std::nullopt;
            armed = std::make_shared<std::binary_semaphore>(0);
            sema_ = armed;
            value_.reset();
        }
        announce();
        // The request's own semaphore, not the slot's: an answer that came before this line has
        // already taken the slot's semaphore away.
        armed->acquire();
        std::lock_guard guard(lock_);
        return value_;
    }

    // Main thread: stores the answer and releases the waiting request, once. With no request
    // waiting the answer is only kept, and the next request clears it.
    void answer(const std::optional<QUrl>& root) {
        std::shared_ptr<std::binary_semaphore> waiting;
        {
            std::lock_guard guard(lock_);
            value_ = root;
            waiting = std::move(sema_);
            sema_.reset();
        }
        if (waiting) waiting->release();
    }

    // Any thread: answers a waiting request with none and refuses every later one. Calling it again
    // does nothing more.
    void close() {
        std::shared_ptr<std::binary_semaphore> waiting;
        {
            std::lock_guard guard(lock_);
            closed_ = true;
            value_.reset();
            waiting = std::move(sema_);
            sema_.reset();
        }
        if (waiting) waiting->release();
    }

    bool isClosed() const {
        std::lock_guard guard(lock_);
        return closed_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<std::binary_semaphore> sema_; // of the request waiting, none once answered
    std::optional<QUrl> value_;
    bool closed_ = false;
};
