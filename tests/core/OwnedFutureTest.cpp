// Continuations of background work reach their owner on its thread, and never once it is deleted.
#include "core/OwnedFuture.h"

#include "../support/EventLoop.h"

#include <QPromise>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

QFuture<int> failing() {
    return QtConcurrent::run([]() -> int { throw std::runtime_error("disk gone"); });
}

} // namespace

TEST(OwnedFutureTest, DeliversResultsAndFailuresOnTheOwnersThread) {
    QObject owner;
    const QThread* main = QThread::currentThread();

    std::optional<int> value;
    const QThread* valueThread = nullptr;
    OwnedFuture::then(&owner, QtConcurrent::run([] { return 7; }), [&](int v) {
        value = v;
        valueThread = QThread::currentThread();
    });

    bool voidDone = false;
    OwnedFuture::then(&owner, QtConcurrent::run([] {}), [&] { voidDone = true; });

    bool failedContinued = false;
    QString failure;
    OwnedFuture::then(
        &owner, failing(), [&](int) { failedContinued = true; },
        [&](const std::exception& error) { failure = QString::fromUtf8(error.what()); });

    // Without a handler a failure is logged, and the continuation is still not called.
    bool unhandledContinued = false;
    OwnedFuture::then(&owner, failing(), [&](int) { unhandledContinued = true; });

    // A continuation taking the future sees the failure itself, as Qt stored it.
    bool sawFailure = false;
    OwnedFuture::then(&owner, failing(), [&](QFuture<int> done) {
        try {
            done.result();
        } catch (...) {
            sawFailure = true;
        }
    });

    ASSERT_TRUE(EventLoop::waitUntil([&] { return value && voidDone && !failure.isEmpty() && sawFailure; }));
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(valueThread, main);
    EXPECT_EQ(failure, QStringLiteral("disk gone"));
    EXPECT_FALSE(failedContinued);
    EXPECT_TRUE(EventLoop::waitUntil([&] { return owner.children().isEmpty(); }))
        << "every watcher goes once it has delivered";
    EXPECT_FALSE(unhandledContinued);
}

TEST(OwnedFutureTest, CancelledWithoutResultCallsNothing) {
    QObject owner;
    QPromise<int> promise;
    bool called = false;
    OwnedFuture::then(&owner, promise.future(), [&](int) { called = true; });
    promise.start();
    promise.future().cancel();
    promise.finish();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return owner.children().isEmpty(); }));
    EXPECT_FALSE(called);
}

TEST(OwnedFutureTest, AContinuationMayDeleteItsOwner) {
    auto* owner = new QObject;
    bool destroyed = false;
    QObject::connect(owner, &QObject::destroyed, [&] { destroyed = true; });
    OwnedFuture::then(owner, QtConcurrent::run([] { return 1; }), [owner](int) { delete owner; });
    EXPECT_TRUE(EventLoop::waitUntil([&] { return destroyed; }));
    EventLoop::run(20); // the watcher's own deferred deletion must not touch the freed owner
}

// The owner is deleted on its thread at the moment another thread finishes the future: whichever
// wins, the continuation runs at most once, and only while its owner lives. Every round is checked
// (not timed); the many rounds give the two threads many chances to meet.
TEST(OwnedFutureTest, AnOwnerDeletedWhileTheFutureFinishesIsNeverCalled) {
    constexpr int rounds = 1000;
    std::vector<char> alive(rounds, 1);
    std::vector<int> calls(rounds, 0);
    std::vector<char> calledDead(rounds, 0);
    for (int round = 0; round < rounds; ++round) {
        auto* owner = new QObject;
        QObject::connect(owner, &QObject::destroyed, [&alive, round] { alive[size_t(round)] = 0; });
        QPromise<int> promise;
        promise.start();
        OwnedFuture::then(owner, promise.future(), [&, round](int) {
            ++calls[size_t(round)];
            if (!alive[size_t(round)]) calledDead[size_t(round)] = 1;
        });
        std::latch go(2);
        std::thread finisher([&] {
            go.arrive_and_wait();
            promise.addResult(round);
            promise.finish();
        });
        go.arrive_and_wait();
        // Half the rounds let the answer land first, half delete the owner at once.
        if (round % 2 == 0) {
            finisher.join();
            ASSERT_TRUE(EventLoop::waitUntil([&] { return calls[size_t(round)] == 1; })) << round;
            delete owner;
        } else {
            delete owner;
            finisher.join();
        }
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (int round = 0; round < rounds; ++round) {
        EXPECT_LE(calls[size_t(round)], 1) << round;
        EXPECT_FALSE(calledDead[size_t(round)]) << round;
    }
}

// The chained form's future tells the caller when the continuation is done and how it ended.
TEST(OwnedFutureTest, ChainedFutureFinishesWithTheContinuation) {
    QObject owner;

    QFuture<int> doubled =
        OwnedFuture::chain(&owner, QtConcurrent::run([] { return 21; }), [](int value) { return value * 2; });

    // A continuation returning a future is followed by that future, failure included.
    QPromise<int> later;
    later.start();
    QFuture<int> followed =
        OwnedFuture::chain(&owner, QtConcurrent::run([] {}), [&] { return later.future(); });

    QString handled;
    QFuture<void> dealtWith = OwnedFuture::chain(
        &owner, failing(), [](int) {}, [&](const std::exception& error) { handled = error.what(); });

    // An exception of the continuation itself, without a handler, stays in the future returned.
    QFuture<void> thrown =
        OwnedFuture::chain(&owner, QtConcurrent::run([] {}), [] { throw std::runtime_error("no room"); });

    // Move-only results are handed over, not copied.
    QFuture<int> moved =
        OwnedFuture::chain(&owner, QtConcurrent::run([] { return std::make_unique<int>(5); }),
                           [](std::unique_ptr<int> value) { return *value; });

    ASSERT_TRUE(EventLoop::waitUntil([&] {
        return doubled.isFinished() && dealtWith.isFinished() && thrown.isFinished() && moved.isFinished();
    }));
    EXPECT_EQ(doubled.result(), 42);
    EXPECT_EQ(moved.result(), 5);
    EXPECT_EQ(handled, QStringLiteral("disk gone"));
    EXPECT_FALSE(dealtWith.isCanceled());
    dealtWith.waitForFinished(); // handled: nothing rethrown
    EXPECT_THROW(thrown.waitForFinished(), std::runtime_error);

    EventLoop::run(20);
    EXPECT_FALSE(followed.isFinished()) << "waits for the future the continuation returned";
    later.addResult(3);
    later.finish();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return followed.isFinished(); }));
    EXPECT_EQ(followed.result(), 3);
}

TEST(OwnedFutureTest, ChainedFutureIsCancelledWhenNothingWillAnswer) {
    // The owner goes before the work finishes: the continuation never runs, and a caller waiting
    // on the future returned is released.
    auto* owner = new QObject;
    QPromise<int> slow;
    slow.start();
    bool called = false;
    QFuture<void> orphaned = OwnedFuture::chain(owner, slow.future(), [&](int) { called = true; });
    delete owner;
    EXPECT_TRUE(orphaned.isFinished());
    EXPECT_TRUE(orphaned.isCanceled());
    slow.addResult(1);
    slow.finish();

    // Work cancelled without a result.
    QObject kept;
    QPromise<int> cancelled;
    cancelled.start();
    QFuture<void> none = OwnedFuture::chain(&kept, cancelled.future(), [&](int) { called = true; });
    cancelled.future().cancel();
    cancelled.finish();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return none.isFinished(); }));
    EXPECT_TRUE(none.isCanceled());
    EventLoop::run(20);
    EXPECT_FALSE(called);
}
