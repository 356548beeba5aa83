// Handing a small change from background work to the main thread, for an object that may be gone.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

// Queues `change` on the main thread, where it runs with `*object` only if the object still exists
// then. The call is posted to the application object rather than to `object`, which another thread
// may be destroying while this one posts. Any thread.
template <typename Object, typename Change> void onMainThread(const QPointer<Object>& object, Change change) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [object, change = std::move(change)] {
            if (object) change(*object);
        },
        Qt::QueuedConnection);
}

// A background task's result as a continuation on the main thread receives it. QFuture hands a
// copyable result over as a copy, made on the main thread, which for the items of a large cull is a
// long stall; a result that cannot be copied is moved instead.
template <typename T> struct Handed {
    T value;

    Handed() = default;
    explicit Handed(T result) : value(std::move(result)) {}
    Handed(Handed&&) noexcept = default;
    Handed& operator=(Handed&&) noexcept = default;
    Handed(const Handed&) = delete;
    Handed& operator=(const Handed&) = delete;
};
