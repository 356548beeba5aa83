// Opening the library before any window shows, so that a library the program cannot run on is
// said at once instead of a window that opens and then vanishes.
#pragma once

#include <optional>

namespace LibraryOpening {

// Opens the application's catalog (Catalog::openShared()). When it cannot be opened (another copy
// runs on its temporary library, its lock cannot be used, no catalog opens at all) the reason goes
// to the standard error stream and, where there is a screen to show it on, into a dialog that
// waits for the user; the answer is then the exit status the program ends with (1). None when
// the program can go on. Main thread, after the application object is made and before the window.
std::optional<int> openOrExplain();

} // namespace LibraryOpening
