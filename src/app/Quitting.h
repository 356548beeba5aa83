// How the window program ends: every model stops its work, and that work ends before the program's
// static objects (the shared catalog among them) are torn down.
#pragma once

#include <chrono>

class CullSession;
class MainWindow;
class QCoreApplication;

namespace Quitting {

// Ends the event loop now, for good. Qt's own quit after the last window has closed is a posted
// event that any window coming up before it is handled calls off (a tooltip waking under the
// pointer, an alert a finished job brings); that window later hides without closing, so nothing
// asks again and the process stays on with no window. Nothing calls this off. Main thread.
void quit();

// Makes closing `window`, the program's one main window, quit() the program.
void quitWhenClosed(MainWindow& window);

// How long the program waits, once its window is gone, for work that does not stop at once: a
// save, a repair, a rebuild or an index page runs to its end.
inline constexpr std::chrono::minutes workWait{5};

// When `app` is about to quit, has the cull session save the open cull and stop its opening
// pipeline, its downloads and its video shrinks. The archive and library models stop their own work
// then. Main thread.
void stopSessionOnQuit(QCoreApplication& app, CullSession& session);

// Called after the event loop has ended, before leaving main(): waits until no lasting pool (nor
// Qt's global one) runs or holds a task, then returns `status`. Work still running after `wait`
// would use static objects while they are destroyed, so the process then ends at once with
// `status`, its output flushed and its static objects left as they are.
int afterEventLoop(int status, std::chrono::milliseconds wait = workWait);

} // namespace Quitting
