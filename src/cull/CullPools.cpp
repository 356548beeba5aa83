/*
 * Builds four separate thread pools, each held in a function-local static, so threads racing on a
 * first call still get the same pool.
 */
#include "cull/CullPools.h"

#include "core/LastingPools.h"

#include <QThread>

#include <algorithm>

namespace CullPools {

namespace {

QThreadPool* oneLowPriorityThread() {
    auto* pool = LastingPools::keep(new QThreadPool);
    // With one thread, tasks of equal priority run in the order queued; CullSaves::waitFor relies
    // on this when it waits only for a key's latest save.
    pool->setMaxThreadCount(1);
    pool->setThreadPriority(QThread::LowPriority);
    return pool;
}

} // namespace

QThreadPool& user() {
    // Never deleted: tasks may still be running when static objects are torn down.
    static QThreadPool* pool = [] {
        auto* made = LastingPools::keep(new QThreadPool);
        // On a single core this gives max(2, 1) = 2, so a folder scan and the read of its saved
        // cull can still overlap.
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return made;
    }();
    return *pool;
}

QThreadPool& utility() {
    static QThreadPool* pool = oneLowPriorityThread();
    return *pool;
}

QThreadPool& saves() {
    static QThreadPool* pool = oneLowPriorityThread();
    return *pool;
}

QThreadPool& records() {
    static QThreadPool* pool = [] {
        auto* made = LastingPools::keep(new QThreadPool);
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return made;
    }();
    return *pool;
}

} // namespace CullPools
