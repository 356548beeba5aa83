/*
 * Keeps a mutex-guarded list of pools and polls copies of it until one whole pass finds them idle
 * or time runs out.
 */
#include "core/LastingPools.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <mutex>
#include <vector>

namespace LastingPools {

namespace {

std::mutex& guard() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::vector<QThreadPool*>& pools() {
    static auto* kept = new std::vector<QThreadPool*>;
    return *kept;
}

} // namespace

QThreadPool* keep(QThreadPool* pool) {
    const std::scoped_lock lock(guard());
    pools().push_back(pool);
    return pool;
}

bool waitForAll(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        std::vector<QThreadPool*> snapshot;
        {
            const std::scoped_lock lock(guard());
            // Copied so that keep() is not blocked during the waits below.
            snapshot = pools();
        }
        bool idle = true;
        for (QThreadPool* pool : snapshot) {
            if (pool->waitForDone(0)) continue;
            // Stays false even if the pool finishes below, since its last task may have queued
            // work into a pool already checked.
            idle = false;
            // With 250 ms left this waits at most 100, with 30 left at most 30.
            if (!pool->waitForDone(int(std::clamp<qint64>(deadline.remainingTime(), 0, 100))))
                if (deadline.hasExpired()) return false;
        }
        if (idle) return true;
        if (deadline.hasExpired()) return false;
    }
}

} // namespace LastingPools
