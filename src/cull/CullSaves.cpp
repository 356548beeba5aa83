#include "cull/CullSaves.h"

#include "cull/CullPools.h"

#include <QPromise>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace CullSaves {

namespace {

std::atomic<qint64> started{0};

// The last save started for each cull: saves run in the order they were started, so once that one
// is done every earlier one of the key is too.
std::mutex lock;
std::map<QString, QFuture<void>> latest;

} // namespace

QFuture<void> start(SessionStore::Saved record, FeaturePrintMap prints) {
    return start(std::move(record), ItemsCopy{}, std::move(prints));
}

QFuture<void> start(SessionStore::Saved record, ItemsCopy items, FeaturePrintMap prints) {
    ++started;
    // Started as a plain runnable, not through QtConcurrent::run: a thread waiting on a future of
    // the latter may take the queued task and run it at once on its own thread, out of turn.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    {
        const std::lock_guard guard(lock);
        latest[record.key] = future;
    }
    CullPools::saves().start(
        [record = std::move(record), items = std::move(items), prints = std::move(prints), done]() mutable {
            if (items.base) {
                record.items = items.make();
                // The last holder releases a large cull here rather than on the main thread.
                items = {};
            }
            SessionStore::save(record, prints);
            done->finish();
        });
    return future;
}

void waitFor(const QString& key) {
    QFuture<void> pending;
    {
        const std::lock_guard guard(lock);
        const auto found = latest.find(key);
        if (found == latest.end()) return;
        pending = found->second;
        // A finished save needs no entry: the map stays as small as the saves under way.
        if (pending.isFinished()) {
            latest.erase(found);
            return;
        }
    }
    pending.waitForFinished();
}

qint64 startedCount() {
    return started.load();
}

} // namespace CullSaves
