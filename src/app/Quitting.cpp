#include "app/Quitting.h"

#include "app/MainWindow.h"
#include "core/LastingPools.h"
#include "cull/CullSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Quitting {

void quit() {
    // exit() ends every loop of the main thread at once, where quit() would only post an event.
    QCoreApplication::exit(0);
}

void quitWhenClosed(MainWindow& window) {
    QObject::connect(&window, &MainWindow::closed, &window, &quit);
}

void stopSessionOnQuit(QCoreApplication& app, CullSession& session) {
    // The save is queued first: it takes the cull as it stands, before the stop clears anything.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &session, [&session] {
        session.saveNow();
        session.cancel();
        session.cancelShrink();
    });
}

int afterEventLoop(int status, std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    const bool idle = LastingPools::waitForAll(wait) &&
                      QThreadPool::globalInstance()->waitForDone(int(
                          std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max())));
    if (idle) return status;
    std::fprintf(stderr, "Background work still running at exit; leaving without tearing it down.\n");
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace Quitting
