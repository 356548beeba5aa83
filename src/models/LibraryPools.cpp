#include "models/LibraryPools.h"

#include "core/LastingPools.h"

#include <QThread>

#include <algorithm>

namespace LibraryPools {

namespace {

// Never deleted: tasks may still be running when static objects are torn down.
QThreadPool* pool(int threads) {
    auto* made = LastingPools::keep(new QThreadPool);
    made->setMaxThreadCount(threads);
    return made;
}

} // namespace

QThreadPool& reads() {
    static QThreadPool* shared = pool(std::max(2, QThread::idealThreadCount() / 2));
    return *shared;
}

QThreadPool& jobs() {
    // Index jobs, checks, repairs, pages and a rebuild may all be under way at once, and each
    // spends most of its time waiting on a drive or the catalog's queue.
    static QThreadPool* shared = pool(16);
    return *shared;
}

} // namespace LibraryPools
