// Small helpers shared by the benchmark programs: timing, peer commands and a results table.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Bench {

// Seconds taken by `work`.
double seconds(const std::function<void()>& work);

// Runs `program` with `arguments` (no shell), discarding its output; returns its wall time in
// seconds, or a negative number when it could not run or exited non-zero.
double runPeer(const QString& program, const QStringList& arguments);

// Drops the page cache of one file so a following read comes from the device.
void dropCache(const QString& path);

// A folder for large scratch files on the local disk (BRINDLOW_BENCH_DIR, else /var/tmp).
QString scratchFolder();

} // namespace Bench
