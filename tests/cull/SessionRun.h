// Driving a real cull session in tests: open real folders to ready, flag items, and wait for
// operations that finish on the event loop.
#pragma once

#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <functional>

namespace SessionRun {

using EventLoop::waitUntil;

template <typename T> bool finish(const QFuture<T>& future) {
    return waitUntil([&] { return future.isFinished(); });
}

// Lets the background work and the saves it queued run to their end.
inline void drain() {
    for (int round = 0; round < 3; ++round) {
        CullPools::user().waitForDone();
        CullPools::utility().waitForDone();
        CullPools::saves().waitForDone();
        QCoreApplication::processEvents();
    }
}

inline bool openToReady(CullSession& session, const QString& folder) {
    session.open({Url::fromPath(folder)});
    const bool ready = waitUntil([&] { return session.phase() == CullSession::Phase::ready; });
    drain();
    return ready;
}

inline QString nameOf(const MediaItem& item) {
    return QFileInfo(Url::path(item.url)).fileName();
}

// The item whose primary file is called `name`; a test error when there is none.
inline MediaItem named(const CullSession& session, const QString& name) {
    for (const MediaItem& item : session.items())
        if (nameOf(item) == name) return item;
    throw std::runtime_error("no item named " + name.toStdString());
}

// Replaces the cull's items with `change` applied to each, as the review operations leave them.
inline void edit(CullSession& session, const std::function<void(MediaItem&)>& change,
                 std::vector<MediaItem> extra = {}) {
    std::vector<MediaItem> items = session.items();
    for (MediaItem& item : items)
        change(item);
    items.insert(items.end(), extra.begin(), extra.end());
    std::vector<MediaGroup> groups;
    for (const MediaGroup& group : session.groups())
        groups.push_back(group);
    session.install(std::move(items), groups, false);
}

inline void setFlag(CullSession& session, const QString& name, CullFlag flag, qint64 rating = 0) {
    edit(session, [&](MediaItem& item) {
        if (nameOf(item) != name) return;
        item.flag = flag;
        item.rating = rating;
    });
}

} // namespace SessionRun
