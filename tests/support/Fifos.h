// Named pipes put where a file is expected, and a watchdog for calls that must not block on one.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Makes a named pipe at `path`, whose folder must exist, and returns the path; throws
// std::runtime_error when it cannot.
QString makeFifo(const QString& path);

// Runs `work` on a thread of its own and waits for it. Opening a named pipe without a writer
// blocks for ever, so a regression would hang the test; instead, after a generous 30 s the
// watchdog opens each of `fifos` for writing, which releases such an open, lets `work` finish and
// returns false, so the test fails. True when `work` finished in time. Rethrows what `work` throws.
bool finishesWithoutBlocking(const QStringList& fifos, const std::function<void()>& work);
