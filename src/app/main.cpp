// The process entry: the self-test, the demonstration shoot, or the Brindlow window.
#include "selftest/CommandLine.h"
#include "selftest/SelfTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>

#include <cstdio>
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

int openWindow(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brindlow"));
    QApplication::setApplicationName(QStringLiteral("Brindlow"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brindlow"));
    window.setMinimumSize(1000, 660);
    window.resize(1400, 880);
    window.show();
    return app.exec(); // the application quits when its last window closes
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything is printed: every line must reach a pipe the moment it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const CommandLine::Launch launch = CommandLine::parse(argumentsOf(argc, argv));
    switch (launch.mode) {
    case CommandLine::Mode::selfTest:
        return runSelfTest(argc, argv);
    case CommandLine::Mode::makeDemo: {
        const QCoreApplication app(argc, argv);
        return CommandLine::makeDemo(launch.demoPath);
    }
    case CommandLine::Mode::window:
        break;
    }
    return openWindow(argc, argv);
}
