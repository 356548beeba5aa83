#include "cull/CullSaves.h"

#include "cull/CullPools.h"

#include <QPromise>

#include <atomic>
#include <memory>

namespace CullSaves {

namespace {

std::atomic<qint64> started{0};

} // namespace

QFuture<void> start(SessionStore::Saved record, FeaturePrintMap prints) {
    ++started;
    // Started as a plain runnable, not through QtConcurrent::run: a thread waiting on a future of
    // the latter may take the queued task and run it at once on its own thread, out of turn.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    CullPools::saves().start([record = std::move(record), prints = std::move(prints), done] {
        SessionStore::save(record, prints);
        done->finish();
    });
    return future;
}

qint64 startedCount() {
    return started.load();
}

} // namespace CullSaves
