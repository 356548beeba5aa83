// The thread pools a cull's background work runs on: one for work the user waits for, one thread
// for low-priority look-ups, and one thread for writing saved culls.
#pragma once

#include <QThreadPool>

// Each pool is made on first use and lives until the process ends. Any thread may ask for them.
namespace CullPools {

// Scans, library fetches, the parallel passes' drivers and grouping. The parallel passes run their
// items on the analysis layer's own pool and grouping hashes on the global pool, so a task here
// that waits for them never holds a slot they need.
QThreadPool& user();
// One low-priority thread: the look-up of drives already holding a cull's items. A long look-up
// delays only the next look-up, never a save.
QThreadPool& utility();
// One low-priority thread for saves: saves run one at a time in the order they were started, so
// the record started last is the one left on disk.
QThreadPool& saves();
// Runs of one saved cull's text decoded side by side, one thread per core. Only callers outside the
// pool wait for its tasks, and its tasks wait for nothing, so a busy pool can only slow a read.
QThreadPool& records();

} // namespace CullPools
