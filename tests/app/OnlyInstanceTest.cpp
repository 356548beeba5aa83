// One program per library, with real processes: a later launch on the same library hands its
// options to the running window and ends with that window's answer, never in silence; a program
// that is stopped or quitting is reported as such; idle or garbled connections cannot take the
// socket away; a killed program leaves nothing that keeps the next launch off.
#include "ProgramRun.h"

#include "app/OnlyInstance.h"
#include "core/Url.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/resource.h>
#include <vector>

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

// A later launch run as a child while this process keeps its event loop going (it may hold the
// window being asked).
ProgramRun::Outcome launch(const QString& home, const QStringList& arguments,
                           const QString& folder = QString()) {
    QProcess program;
    program.setProcessEnvironment(ProgramRun::environmentFor(home));
    if (!folder.isEmpty()) program.setWorkingDirectory(folder);
    program.start(QStringLiteral(BRINDLOW_BINARY), arguments);
    if (!spinUntil([&] { return program.state() == QProcess::NotRunning; })) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    return ProgramRun::outcomeOf(program);
}

// The real program as the first window on `home`'s library, listening once this returns.
class FirstWindow {
public:
    explicit FirstWindow(const QString& home)
        : socket_(OnlyInstance::socketPath(Url::fromPath(libraryOf(home)))) {
        program_.setProcessEnvironment(ProgramRun::environmentFor(home));
        program_.start(QStringLiteral(BRINDLOW_BINARY), {});
    }
    ~FirstWindow() {
        // Only while it runs: once it has ended its id is 0, which would reach the whole group.
        if (program_.state() == QProcess::Running && program_.processId() > 0)
            ::kill(pid_t(program_.processId()), SIGCONT);
        program_.kill();
        program_.waitForFinished();
    }
    bool listening() {
        return spinUntil(
                   [&] { return QFileInfo::exists(socket_) || program_.state() == QProcess::NotRunning; }) &&
               program_.state() == QProcess::Running;
    }
    QProcess& program() { return program_; }
    const QString& socket() const { return socket_; }

private:
    QString socket_;
    QProcess program_;
};

// This process as the window holding a library in a home of its own; it records what it was
// handed and answers with `refusal`.
struct HeldLibrary {
    QTemporaryDir home;
    QUrl library = Url::fromPath(libraryOf(home.path()));
    std::unique_ptr<OnlyInstance> running = OnlyInstance::claim(library);
    std::vector<LaunchOptions> taken;
    std::optional<QString> refusal;

    HeldLibrary() {
        if (running)
            running->setHandler([this](const LaunchOptions& options) {
                taken.push_back(options);
                return refusal;
            });
    }
    QString socket() const { return OnlyInstance::socketPath(library); }
};

QString folderWithAPicture(const QString& home, const QString& name) {
    const QString folder = home + u'/' + name;
    QDir().mkpath(folder);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(folder + QStringLiteral("/IMG_0001.jpg"));
    return folder;
}

TEST(OnlyInstance, ALaterLaunchHandsItsOptionsOverAndEndsWithTheWindowsAnswer) {
    HeldLibrary held;
    ASSERT_TRUE(held.running);
    const QTemporaryDir& home = held.home;
    const QUrl& library = held.library;
    std::vector<LaunchOptions>& taken = held.taken;
    const QString work = home.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    const QStringList arguments = {QStringLiteral("--open"),    QStringLiteral("shoot"),
                                   QStringLiteral("--section"), QStringLiteral("library"),
                                   QStringLiteral("--select"),  QStringLiteral("IMG_0001.jpg")};

    const ProgramRun::Outcome acted = launch(home.path(), arguments, work);
    EXPECT_EQ(acted.status, 0) << acted.errors.toStdString();
    EXPECT_TRUE(acted.errors.contains(QStringLiteral("its window took this launch")))
        << acted.errors.toStdString();
    ASSERT_EQ(taken.size(), 1u);
    // The folder as the launch meant it, from its own working folder.
    EXPECT_EQ(taken[0].open, QFileInfo(work).canonicalFilePath() + QStringLiteral("/shoot"));
    EXPECT_EQ(taken[0].section, QStringLiteral("library"));
    EXPECT_EQ(taken[0].select, QStringLiteral("IMG_0001.jpg"));
    EXPECT_FALSE(QFileInfo::exists(Url::path(library))) << "the later launch opened the library";

    held.refusal = QStringLiteral("not now, for a reason.");
    const ProgramRun::Outcome refused = launch(home.path(), {}, work);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.errors.contains(QStringLiteral("already running with the library at ") +
                                        Url::path(library) + QStringLiteral(": not now, for a reason.")))
        << refused.errors.toStdString();
    EXPECT_EQ(taken.size(), 2u);
}

TEST(OnlyInstance, TheRealWindowTakesALaterFolderOrSaysWhyNot) {
    QTemporaryDir home;
    FirstWindow first(home.path());
    ASSERT_TRUE(first.listening()) << first.program().readAllStandardError().toStdString();

    // A snapshot run would end the running window's program: refused, nothing written.
    const QString shot = home.filePath(QStringLiteral("shot.png"));
    const ProgramRun::Outcome snapshot = launch(home.path(), {QStringLiteral("--snapshot"), shot});
    EXPECT_EQ(snapshot.status, 1);
    EXPECT_TRUE(snapshot.errors.contains(QStringLiteral("snapshot"))) << snapshot.errors.toStdString();
    EXPECT_TRUE(snapshot.lines.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(shot));

    const QString folder = folderWithAPicture(home.path(), QStringLiteral("first"));
    const ProgramRun::Outcome opened =
        launch(home.path(),
               {QStringLiteral("--open"), folder, QStringLiteral("--section"), QStringLiteral("library")});
    EXPECT_EQ(opened.status, 0) << opened.errors.toStdString();

    // The window now culls that folder, so another one is not opened over it.
    const QString other = folderWithAPicture(home.path(), QStringLiteral("second"));
    const ProgramRun::Outcome refused = launch(home.path(), {QStringLiteral("--open"), other});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.errors.contains(other + QStringLiteral(" was not opened")))
        << refused.errors.toStdString();

    // A plain launch brings the window forward.
    EXPECT_EQ(launch(home.path(), {}).status, 0);
    EXPECT_EQ(first.program().state(), QProcess::Running);

    // Killed: its lock goes with it, and its socket file is stale.
    first.program().kill();
    ASSERT_TRUE(first.program().waitForFinished());
    const QString after = home.filePath(QStringLiteral("after.png"));
    const ProgramRun::Outcome third =
        ProgramRun::runProgram(home.path(), {QStringLiteral("--snapshot"), after});
    EXPECT_EQ(third.status, 0) << third.errors.toStdString();
    EXPECT_EQ(third.lines.value(third.lines.size() - 1), QStringLiteral("snapshot: done"));
}

TEST(OnlyInstance, AStoppedWindowIsReportedAndDoesNotActOnTheLaunchLater) {
    QTemporaryDir home;
    FirstWindow first(home.path());
    ASSERT_TRUE(first.listening()) << first.program().readAllStandardError().toStdString();
    const QString folder = folderWithAPicture(home.path(), QStringLiteral("shoot"));

    const pid_t pid = pid_t(first.program().processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const ProgramRun::Outcome stopped = launch(home.path(), {QStringLiteral("--open"), folder});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(stopped.errors.contains(QStringLiteral("gave no answer"))) << stopped.errors.toStdString();

    // Back again, it drops the request the launch gave up on: its cull stays free for the next.
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const ProgramRun::Outcome later = launch(home.path(), {QStringLiteral("--open"), folder});
    EXPECT_EQ(later.status, 0) << later.errors.toStdString();
}

TEST(OnlyInstance, AWindowThatBeganToQuitTurnsLaterLaunchesAway) {
    HeldLibrary held;
    ASSERT_TRUE(held.running);
    ASSERT_TRUE(QFileInfo::exists(held.socket()));

    // The event loop ends as it does when the last window closes; the program then still holds the
    // library while its work finishes, and hears nobody.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_FALSE(held.running->isListening());
    EXPECT_FALSE(QFileInfo::exists(held.socket()));

    const ProgramRun::Outcome later =
        launch(held.home.path(), {QStringLiteral("--section"), QStringLiteral("library")});
    EXPECT_EQ(later.status, 1);
    EXPECT_TRUE(later.errors.contains(QStringLiteral("cannot be reached"))) << later.errors.toStdString();
    EXPECT_TRUE(held.taken.empty());
}

TEST(OnlyInstance, IdleConnectionsAreDroppedAndALaterLaunchStillGetsThrough) {
    QTemporaryDir home;
    FirstWindow first(home.path());
    ASSERT_TRUE(first.listening()) << first.program().readAllStandardError().toStdString();

    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(first.socket());
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& peer) { return peer->state() == QLocalSocket::ConnectedState; }) ||
               std::any_of(idle.begin(), idle.end(),
                           [](const auto& peer) { return peer->state() == QLocalSocket::UnconnectedState; });
    }));
    EXPECT_TRUE(spinUntil([&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& peer) { return peer->state() == QLocalSocket::UnconnectedState; });
    })) << "connections that sent nothing are still held";

    const ProgramRun::Outcome later =
        launch(home.path(), {QStringLiteral("--section"), QStringLiteral("archive")});
    EXPECT_EQ(later.status, 0) << later.errors.toStdString();
}

QByteArray framed(const QByteArray& body) {
    return "launch " + QByteArray::number(body.size()) + '\n' + body;
}

TEST(OnlyInstance, GarbageIsCutOffWithoutAnAnswerOrAnAction) {
    HeldLibrary held;
    ASSERT_TRUE(held.running);
    const QByteArray cases[] = {
        "raise\n",
        "GET / HTTP/1.1\r\n\r\n",
        "launch 9999999\n",
        "launch -2\n{}",
        "launch 3\nabc",
        "launch 2\n{}",
        "launch 2\n[]",
        framed(R"({"answerBy":1,"options":{"space":false,"compare":false}})"), // long past
        framed(R"({"answerBy":1,"options":{"space":false,"compare":false}})") + "launch 2\n{}",
        QByteArray(100'000, 'x'),
    };
    for (const QByteArray& request : cases) {
        SCOPED_TRACE(request.left(40).toStdString());
        QLocalSocket peer;
        peer.connectToServer(held.socket());
        ASSERT_TRUE(spinUntil([&] { return peer.state() != QLocalSocket::ConnectingState; }));
        peer.write(request);
        EXPECT_TRUE(spinUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(peer.readAll(), QByteArray());
    }
    EXPECT_TRUE(held.taken.empty());
    EXPECT_TRUE(held.running->isListening());
}

// Only the user's own processes may reach the window.
bool privateToTheUser(const QString& socket) {
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFileInfo::exists(socket) && !(QFile::permissions(socket) & others);
}

// The lowest descriptor number not in use: the next one the process would get.
int lowestFreeDescriptor() {
    int fd = 0;
    while (::fcntl(fd, F_GETFD) != -1)
        ++fd;
    return fd;
}

TEST(OnlyInstance, AServerThatClosedOnAFailedAcceptListensAgain) {
    HeldLibrary held;
    ASSERT_TRUE(held.running);

    // A launch arrives while this process has no descriptor left to accept it with: Qt closes the
    // server and removes its socket.
    QProcess blocked;
    blocked.setProcessEnvironment(ProgramRun::environmentFor(held.home.path()));
    blocked.start(QStringLiteral(BRINDLOW_BINARY), {});
    ASSERT_TRUE(blocked.waitForStarted());
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit full{rlim_t(lowestFreeDescriptor()), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
    const bool closed = spinUntil([&] { return !QFileInfo::exists(held.socket()); });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(spinUntil([&] { return blocked.state() == QProcess::NotRunning; }));

    const ProgramRun::Outcome later = launch(held.home.path(), {});
    EXPECT_EQ(later.status, 0) << later.errors.toStdString();
    EXPECT_FALSE(held.taken.empty());
    EXPECT_TRUE(privateToTheUser(held.socket()));
}

} // namespace
