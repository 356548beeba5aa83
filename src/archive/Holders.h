// Small holders through which a run and the background work it starts exchange results.
#pragma once

#include "archive/Archiver.h"
#include "media/PhotosSource.h"

#include <exception>
#include <mutex>
#include <vector>

// Handed over through a semaphore, hence no lock: the background task writes, then signals; the
// run waits, then reads.
struct ErrorBox {
    std::exception_ptr error; // the photo-library deletion's failure, if any
};

struct ExtrasBox {
    Archiver::Extras value;
};

struct StreamBox {
    std::vector<PhotosSource::Streamed> value;
    std::exception_ptr error;
};

// Bytes streamed since the run last looked; both sides use it while the stream runs.
class ProgressRelay {
public:
    void add(qint64 bytes) {
        std::lock_guard guard(lock_);
        pending_ += bytes;
    }
    // What was added since the last call; resets to 0.
    qint64 take() {
        std::lock_guard guard(lock_);
        return std::exchange(pending_, 0);
    }

private:
    std::mutex lock_;
    qint64 pending_ = 0;
};

// Items recorded by the concurrent per-item work of one run.
class Counter {
public:
    // Adds one and answers the new count, in one step under the lock.
    int increment() {
        std::lock_guard guard(lock_);
        return ++n_;
    }
    int value() const {
        std::lock_guard guard(lock_);
        return n_;
    }

private:
    mutable std::mutex lock_;
    int n_ = 0;
};
