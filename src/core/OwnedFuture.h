// Continuations of background work that run on their owner's thread, and only while the owner lives.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QUnhandledException>
#include <QtGlobal>

#include <exception>
#include <type_traits>
#include <utility>

// `QFuture::then(context, …)` in Qt 6.4 can still call into a context object deleted while the
// future finishes on another thread. Here the continuation hangs on a QFutureWatcher parented to
// the owner instead: the watcher goes with the owner, its delivery is an event on the owner's
// thread, and a deleted watcher gets no event, so a late answer is simply dropped.
namespace OwnedFuture {

namespace detail {

template <typename T, typename Continuation>
constexpr bool takesFuture = std::is_invocable_v<Continuation&, QFuture<T>>;

// The future's exception, if it holds one; waiting on a finished future only rethrows. QtConcurrent
// wraps what is not a QException in a QUnhandledException, whose own text says nothing: the
// exception it carries is the one handed on.
template <typename T> std::exception_ptr failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (const QUnhandledException& wrapped) {
        return wrapped.exception() ? wrapped.exception() : std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <typename T, typename Continuation, typename OnFailed>
void deliver(QFuture<T> future, Continuation& continuation, OnFailed& onFailed) {
    if constexpr (takesFuture<T, Continuation>) {
        continuation(std::move(future));
    } else {
        if (future.isCanceled() && future.resultCount() == 0 && !failureOf(future)) return;
        if (const std::exception_ptr failure = failureOf(future)) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                if constexpr (std::is_invocable_v<OnFailed&, const std::exception&>)
                    onFailed(error);
                else
                    qWarning("Background work failed: %s", error.what());
            } catch (...) {
                qWarning("Background work failed with an unknown error.");
            }
            return;
        }
        if constexpr (std::is_void_v<T>)
            continuation();
        else
            continuation(future.result());
    }
}

struct NoFailureHandler {};

} // namespace detail

// Calls `continuation` on `owner`'s thread once `future` has finished, unless `owner` has been
// deleted by then; call it on `owner`'s thread. A continuation taking the QFuture itself is always
// called (it reads the result or the failure itself). Otherwise it is called with the result (or
// with nothing for QFuture<void>); a future that failed calls `onFailed` with the exception
// instead (a std::exception; without a handler the failure is logged), and one cancelled without a
// result calls neither, as QFuture::then does.
template <typename T, typename Continuation, typename OnFailed = detail::NoFailureHandler>
void then(QObject* owner, QFuture<T> future, Continuation continuation, OnFailed onFailed = {}) {
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, watcher,
        [watcher, continuation = std::move(continuation), onFailed = std::move(onFailed)]() mutable {
            // Gone with the next event-loop pass, or with the owner should the
            // continuation delete it.
            watcher->deleteLater();
            detail::deliver(watcher->future(), continuation, onFailed);
        });
    watcher->setFuture(std::move(future));
}

} // namespace OwnedFuture
