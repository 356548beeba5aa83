// Continuations of background work that run on their owner's thread, and only while the owner lives.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QUnhandledException>
#include <QtGlobal>

#include <exception>
#include <memory>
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

// Copyable results are copied, as QFuture::result() does; a move-only one (a large value handed
// over whole) is taken.
template <typename T> T resultOf(QFuture<T>& future) {
    if constexpr (std::is_copy_constructible_v<T>)
        return future.result();
    else
        return future.takeResult();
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
            continuation(resultOf(future));
    }
}

struct NoFailureHandler {};

template <typename T> struct IsFuture : std::false_type {};
template <typename T> struct IsFuture<QFuture<T>> : std::true_type { using Result = T; };

// What the continuation gives for a future of T, called as deliver calls it.
template <typename T, typename Continuation> struct Returned {
    using Type = std::invoke_result_t<Continuation&, T>;
};
template <typename Continuation> struct Returned<void, Continuation> {
    using Type = std::invoke_result_t<Continuation&>;
};

// The result type of the future chain() returns: a continuation handing back a future is followed
// by that future.
template <typename R> struct Chained { using Type = R; };
template <typename R> struct Chained<QFuture<R>> { using Type = R; };

// Reports a failure the way deliver does; answers whether a handler took it.
template <typename OnFailed> bool report(OnFailed& onFailed, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if constexpr (std::is_invocable_v<OnFailed&, const std::exception&>) {
            onFailed(error);
            return true;
        } else {
            qWarning("Background work failed: %s", error.what());
        }
    } catch (...) {
        qWarning("Background work failed with an unknown error.");
    }
    return false;
}

// Passes a finished future's outcome on to `promise` and finishes it.
template <typename T> void forward(QPromise<T>& promise, QFuture<T> done) {
    if (const std::exception_ptr failure = failureOf(done)) {
        promise.setException(failure);
    } else if (done.isCanceled() && done.resultCount() == 0) {
        promise.future().cancel();
    } else if constexpr (!std::is_void_v<T>) {
        if (done.resultCount() > 0) promise.addResult(resultOf(done));
    }
    promise.finish();
}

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

// then() for a caller that must know when the continuation is done: the future returned finishes
// once the continuation has run, with what it returned (a continuation returning a future is
// followed by that future, whose outcome is passed on). A failure of `future` or an exception of
// the continuation goes to `onFailed` as in then(), and the future returned then finishes
// normally, the failure dealt with; without a handler it finishes with the exception. When
// `future` is cancelled without a result, or `owner` is deleted before the continuation runs, the
// future returned finishes cancelled. Call it on `owner`'s thread.
template <typename T, typename Continuation, typename OnFailed = detail::NoFailureHandler>
auto chain(QObject* owner, QFuture<T> future, Continuation continuation, OnFailed onFailed = {})
    -> QFuture<typename detail::Chained<typename detail::Returned<T, Continuation>::Type>::Type> {
    using Returned = typename detail::Returned<T, Continuation>::Type;
    using Result = typename detail::Chained<Returned>::Type;
    // Held by the watcher's continuation: a promise released unfinished, with its owner, finishes
    // cancelled, so nobody waits for an answer that will never come.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> chained = promise->future();
    then(owner, std::move(future),
         [owner, promise, continuation = std::move(continuation),
          onFailed = std::move(onFailed)](QFuture<T> done) mutable {
             const auto failed = [&](const std::exception_ptr& failure) {
                 if (!detail::report(onFailed, failure)) promise->setException(failure);
                 promise->finish();
             };
             if (const std::exception_ptr failure = detail::failureOf(done)) return failed(failure);
             if (done.isCanceled() && done.resultCount() == 0) {
                 promise->future().cancel();
                 promise->finish();
                 return;
             }
             try {
                 const auto call = [&]() -> Returned {
                     if constexpr (std::is_void_v<T>)
                         return continuation();
                     else
                         return continuation(detail::resultOf(done));
                 };
                 if constexpr (detail::IsFuture<Returned>::value) {
                     then(owner, call(),
                          [promise](QFuture<Result> inner) { detail::forward(*promise, inner); });
                 } else if constexpr (std::is_void_v<Returned>) {
                     call();
                     promise->finish();
                 } else {
                     promise->addResult(call());
                     promise->finish();
                 }
             } catch (...) {
                 failed(std::current_exception());
             }
         });
    return chained;
}

} // namespace OwnedFuture
