// Waiting in tests for work that reports back through the Qt event loop, by state, never by time.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace EventLoop {

// Runs the event loop until `done` holds or a generous deadline passes; answers `done()`. The
// deadline only keeps a broken test from hanging; nothing is asserted about how long it took.
inline bool waitUntil(const std::function<bool()>& done, int seconds = 120) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// Runs the event loop for a while: for changes that must come spaced in time.
inline void run(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace EventLoop
