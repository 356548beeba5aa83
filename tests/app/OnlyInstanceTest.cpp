// One program per library, with real processes: a second launch on the same library brings the
// running window forward and exits without touching the library; a killed program leaves nothing
// that keeps the next launch off.
#include "ProgramRun.h"

#include "app/OnlyInstance.h"
#include "core/Url.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString libraryOf(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/data/Brindlow"));
    return home + QStringLiteral("/data/Brindlow/Catalog.sqlite");
}

// Runs the event loop until `done` or 60 s have passed.
template <typename F> bool spinUntil(F done) {
    const QDeadlineTimer deadline(60'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

TEST(OnlyInstance, ASecondLaunchRaisesTheRunningWindowAndLeavesTheLibraryAlone) {
    QTemporaryDir home;
    const QUrl library = Url::fromPath(libraryOf(home.path()));
    const std::unique_ptr<OnlyInstance> running = OnlyInstance::claim(library);
    ASSERT_TRUE(running);
    QSignalSpy raised(running.get(), &OnlyInstance::raiseRequested);

    QProcess second;
    second.setProcessEnvironment(ProgramRun::environmentFor(home.path()));
    second.start(QStringLiteral(BRINDLOW_BINARY), {});
    ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning && raised.count() > 0; }))
        << "second launch still running: " << (second.state() != QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(raised.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(Url::path(library))) << "the second launch opened the library";
}

TEST(OnlyInstance, TheRealProgramKeepsASecondOffAndAKilledOneKeepsNoneOff) {
    QTemporaryDir home;
    const QString library = libraryOf(home.path());
    QProcess first;
    first.setProcessEnvironment(ProgramRun::environmentFor(home.path()));
    first.start(QStringLiteral(BRINDLOW_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    // Listening once its window may be asked for.
    ASSERT_TRUE(spinUntil([&] {
        return QFileInfo::exists(OnlyInstance::socketPath(Url::fromPath(library))) ||
               first.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    const ProgramRun::Outcome second = ProgramRun::runProgram(home.path(), {});
    EXPECT_EQ(second.status, 0) << second.errors.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // Killed: its lock goes with it, and its socket file is stale.
    first.kill();
    ASSERT_TRUE(first.waitForFinished());
    const QString shot = home.filePath(QStringLiteral("after.png"));
    const ProgramRun::Outcome third =
        ProgramRun::runProgram(home.path(), {QStringLiteral("--snapshot"), shot});
    EXPECT_EQ(third.status, 0) << third.errors.toStdString();
    EXPECT_EQ(third.lines.value(third.lines.size() - 1), QStringLiteral("snapshot: done"));
}

} // namespace
