// The thread pools the library model's background work runs on.
#pragma once

#include <QThreadPool>

// Each pool is made on first use and lives until the process ends, so work still running when the
// model goes away never holds up its destruction. Any thread may ask for them.
namespace LibraryPools {

// Searches and list reads: short catalog reads the screen waits for. Kept apart from the jobs so
// that a search never queues behind a drive check that runs for an hour.
QThreadPool& reads();
// Drive jobs: indexing, checks, repairs, index pages, rebuilds. Each job holds one thread for its
// whole run (the indexer's items run on the analysis layer's own pool), and jobs of different
// drives may run side by side.
QThreadPool& jobs();

} // namespace LibraryPools
