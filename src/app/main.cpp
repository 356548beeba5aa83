// The process entry: the self-test, the demonstration shoot, or the Brindlow window.
#include "analysis/ImageAnalyzer.h"
#include "app/LaunchOptions.h"
#include "app/LibraryOpening.h"
#include "app/MainWindow.h"
#include "app/OnlyInstance.h"
#include "app/Quitting.h"
#include "app/SettingsView.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "cull/CullSession.h"
#include "media/ThumbnailProvider.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "selftest/CommandLine.h"
#include "selftest/SelfTest.h"
#include "ui/common/PhotoLibraryDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>

namespace {

// How the self-test's thread hands its verdict to the waiting main thread: written before the
// semaphore is released and read only after it is acquired, so no lock is needed.
struct SelfTestResult {
    bool ok = false;
};

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The main thread only waits: nothing in the run may need it.
int runSelfTest(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    SelfTestResult result;
    std::binary_semaphore done(0);
    std::thread run([&] {
        result.ok = SelfTest::run();
        done.release();
    });
    done.acquire();
    run.join(); // the thread has nothing left to do; no thread may outlive main's statics
    return result.ok ? 0 : 1;
}

// The library's lock for this window, or, when another program holds the library, none after
// that program was handed this launch's options (`exitStatus` then says how this launch ends). Two
// programs on one library would each take the other's copies in flight for a killed run's.
std::unique_ptr<OnlyInstance> claimLibrary(const LaunchOptions& options, std::optional<int>& exitStatus) {
    const QUrl database = Catalog::sharedURL();
    try {
        if (std::unique_ptr<OnlyInstance> only = OnlyInstance::claim(database)) return only;
    } catch (const AppError& error) {
        // No lock here: opening the library next says why to the user, or, where the library's
        // folder cannot be made at all, runs the window on the temporary one.
        qWarning("Could not lock the library: %s", error.what());
        return nullptr;
    }
    exitStatus = OnlyInstance::handOverAndReport(database, options.resolvedFrom(QDir::current()), stderr);
    return nullptr;
}

// `arguments` is the list as the process got it, before QApplication took its own options out.
int openWindow(int argc, char* argv[], const QStringList& arguments) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brindlow"));
    QApplication::setApplicationName(QStringLiteral("Brindlow"));
    QApplication::setApplicationVersion(QStringLiteral(BRINDLOW_VERSION));
    // The desktop matches the running window to its launcher entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(BRINDLOW_APP_ID));

    const LaunchOptions options = LaunchOptions::parse(arguments);
    std::optional<int> secondLaunch;
    const std::unique_ptr<OnlyInstance> only = claimLibrary(options, secondLaunch);
    if (secondLaunch) return *secondLaunch;
    if (const std::optional<int> refused = LibraryOpening::openOrExplain()) return *refused;

    ThumbnailProvider::installShared(ImageAnalyzer::thumbnailSources());
    PhotoLibraryDialogs::install();

    // The models live as long as the window and go after it, in reverse order; the archive model
    // stops its run and answers a waiting next-drive request when the application is about to quit.
    CullSession session;
    VolumeMonitor volumes([](const VolumeInfo& volume) {
        if (!Catalog::shared().upsertVolume(volume.uuid, volume.name, volume.totalBytes, volume.freeBytes))
            qWarning("Could not record the drive %s in the catalog", qPrintable(volume.name));
    });
    ArchiveModel archive;
    LibraryModel library;

    // A flag changed just before quitting is otherwise still waiting for its debounced save; the
    // session's work stops after it, as the other models' does.
    Quitting::stopSessionOnQuit(app, session);

    MainWindow window(session, volumes, archive, library, options);
    QObject::connect(&window, &MainWindow::settingsRequested, &window,
                     [&session] { SettingsView::showWindow(session); });
    if (only)
        only->setHandler([&window](const LaunchOptions& later) { return window.takeLaterLaunch(later); });
    window.show();
    const int status = app.exec(); // the application quits when its last window closes
    // The last save, and every task still inside the catalog, ends before the statics go.
    return Quitting::afterEventLoop(status);
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything is printed: every line must reach a pipe the moment it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const QStringList arguments = argumentsOf(argc, argv);
    const CommandLine::Launch launch = CommandLine::parse(arguments);
    switch (launch.mode) {
    case CommandLine::Mode::selfTest:
        return runSelfTest(argc, argv);
    case CommandLine::Mode::makeDemo: {
        const QCoreApplication app(argc, argv);
        return CommandLine::makeDemo(launch.demoPath);
    }
    case CommandLine::Mode::help:
        std::fputs(qUtf8Printable(LaunchOptions::help()), stdout);
        return 0;
    case CommandLine::Mode::version:
        std::printf("Brindlow %s\n", BRINDLOW_VERSION);
        return 0;
    case CommandLine::Mode::window:
        break;
    }
    return openWindow(argc, argv, arguments);
}
