// The self-test families that follow the first archive checks, in the order the run calls them.
#pragma once

#include "selftest/RunState.h"

namespace SelfTest {

// Renaming onto a mirror drive with credits, spanning onto a next drive, the two-copy rule, a drive
// health check on a damaged copy and the drive index page; over the first archive's keepers.
void archiveMoreChecks(RunState& run);
// A cull saved and loaded back with its prints and resumed against a fresh scan; a resized re-save
// grouped with its original. Writes one saved cull into the real Sessions folder and removes it.
void savedCullChecks(RunState& run);
// Source protection, stale drives and card offloads: scenarios F1 to F3.
void scenarioFChecks(RunState& run);
// The second-copy rule on a photo with its video, and cull bookkeeping: scenarios G1 and G2.
void bookkeepingChecks(RunState& run);

} // namespace SelfTest
