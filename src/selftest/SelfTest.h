// The built-in self-test: the whole engine driven end to end on a generated shoot in a scratch
// folder, one printed line per check.
#pragma once

namespace SelfTest {

// Makes the scratch folder "BrindlowSelfTest-XXXXXX" in the temporary folder, writes the
// demonstration shoot there, runs every check family in order, prints one line per check and the
// summary on standard output, removes the scratch folder and answers whether every check passed.
// Never throws: a set-up that fails shows as failing checks. Blocks for the whole run and needs no
// event loop and no main-thread object, so it runs on a background thread while the main thread
// waits. Uses the default cull settings, never the user's, and its own catalogs, never the shared one.
bool run();

} // namespace SelfTest
