// The program, run as a child, decides about its library before any window: a library it cannot
// run on is said on the terminal with a failing exit status, and the temporary library it falls
// back on lies where no other user can reach it.
#include "ProgramRun.h"

#include "support/Fifos.h"
#include "support/QtPrint.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The shared temporary folder of the machine, as far as the child knows: one of the test's own.
QProcessEnvironment environmentFor(const QString& home) {
    QProcessEnvironment env = ProgramRun::environmentFor(home);
    // The folder has to exist before the child starts, because TMPDIR only names a place and does
    // not create it.
    QDir(home).mkpath(QStringLiteral("tmp"));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    return env;
}

ProgramRun::Outcome run(const QString& home, const QStringList& arguments) {
    return ProgramRun::runProgram(environmentFor(home), arguments);
}

// A home whose data folder cannot be made: the library cannot be opened at all.
void blockLibraryFolder(const QString& home) {
    // A plain file now holds the name "data", so no folder can be created at or below it. The
    // assertion returns from this helper only; the calling test goes on.
    QFile data(home + QStringLiteral("/data"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
}

QStringList temporaryCatalogsBelow(const QString& home) {
    QStringList found;
    // QDir::System lets pipes and other special files be found too; with QDir::Files alone a
    // catalog name taken by a pipe would go unseen.
    QDirIterator it(home, {QStringLiteral("Brindlow-fallback.sqlite")}, QDir::Files | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

TEST(LibraryOpening, AnUnusableLockIsSaidOnTheTerminalAndNoWindowOpens) {
    for (const char* what : {"named pipe", "folder"}) {
        SCOPED_TRACE(what);
        QTemporaryDir home;
        const QString library = home.filePath(QStringLiteral("data/Brindlow"));
        QDir().mkpath(library);
        const QString lock = library + QStringLiteral("/Catalog.sqlite-lock");
        // Both stand where the lock file belongs but cannot serve as one: opening a pipe can block
        // until its other end is opened, and a folder cannot be opened for writing.
        if (QByteArray(what) == "named pipe")
            makeFifo(lock);
        else
            QDir().mkpath(lock);

        const QString shot = home.filePath(QStringLiteral("shot.png"));
        const ProgramRun::Outcome refused = run(home.path(), {QStringLiteral("--snapshot"), shot});
        EXPECT_EQ(refused.status, 1) << refused.errors.toStdString();
        EXPECT_EQ(refused.lines, QStringList()) << "a window came up";
        EXPECT_FALSE(QFileInfo::exists(shot));
        EXPECT_TRUE(refused.errors.contains(QStringLiteral("The library's lock file ") + lock +
                                            QStringLiteral(" is a ")))
            << refused.errors.toStdString();
        EXPECT_TRUE(refused.errors.contains(QStringLiteral("then start Brindlow again.")));
        // A bad lock ends the launch; it does not make the program fall back on a temporary
        // catalog.
        EXPECT_EQ(temporaryCatalogsBelow(home.path()), QStringList());
    }
}

TEST(LibraryOpening, ASecondLaunchBesideOneOnATemporaryLibraryIsRefusedBeforeItsWindow) {
    QTemporaryDir home;
    blockLibraryFolder(home.path());
    // Started directly and not through run, because this process has to stay alive while the
    // second launch comes and goes.
    QProcess first;
    first.setProcessEnvironment(environmentFor(home.path()));
    first.start(QStringLiteral(BRINDLOW_BINARY), {});
    ASSERT_TRUE(first.waitForStarted());
    // Said once the temporary catalog is open and held.
    QString firstErrors;
    const QDeadlineTimer deadline(60'000);
    // Ends on the message, on the child's exit or after 60 seconds, whichever comes first; the two
    // assertions below then tell an early exit from a missing message.
    while (!firstErrors.contains(QStringLiteral("using the temporary catalog")) &&
           first.state() == QProcess::Running && !deadline.hasExpired()) {
        // The wait watches the current read channel, which is standard output by default, so it is
        // kept to short slices and standard error is drained after each one.
        first.waitForReadyRead(200);
        firstErrors += QString::fromUtf8(first.readAllStandardError());
    }
    ASSERT_EQ(first.state(), QProcess::Running) << firstErrors.toStdString();
    ASSERT_TRUE(firstErrors.contains(QStringLiteral("using the temporary catalog")))
        << firstErrors.toStdString();

    const QString shot = home.filePath(QStringLiteral("second.png"));
    // The same home gives this launch the same blocked data folder and the same TMPDIR, so it has
    // to meet the first one on the temporary library.
    const ProgramRun::Outcome second = run(home.path(), {QStringLiteral("--snapshot"), shot});
    EXPECT_EQ(second.status, 1) << second.errors.toStdString();
    EXPECT_EQ(second.lines, QStringList()) << "its window came up";
    EXPECT_TRUE(second.errors.contains(
        QStringLiteral("Another copy of Brindlow is already running on a temporary library")))
        << second.errors.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first launch would run on by itself, so it is ended and waited for before its home
    // folder is removed.
    first.kill();
    first.waitForFinished();
}

TEST(LibraryOpening, TheTemporaryLibraryLiesWhereNoOtherUserReachesIt) {
    QTemporaryDir home;
    blockLibraryFolder(home.path());
    // What another user could put in the shared temporary folder.
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    // The pipes take a lock name and a folder name in the shared folder, where a program that put
    // its library there would run into them. The folder is made beforehand since run, which also
    // makes it, comes later.
    const QStringList planted{makeFifo(home.filePath(QStringLiteral("tmp/Brindlow-fallback.sqlite-lock"))),
                              makeFifo(home.filePath(QStringLiteral("tmp/Previews")))};

    const QString shot = home.filePath(QStringLiteral("shot.png"));
    const ProgramRun::Outcome ran = run(home.path(), {QStringLiteral("--snapshot"), shot});
    ASSERT_EQ(ran.status, 0) << ran.errors.toStdString();
    EXPECT_EQ(ran.lines.value(ran.lines.size() - 1), QStringLiteral("snapshot: done"));

    const QString folder = home.filePath(QStringLiteral("runtime/Brindlow"));
    // Comparing the whole list shows two things at once: the catalog is in the runtime folder, and
    // there is no second one under tmp.
    EXPECT_EQ(temporaryCatalogsBelow(home.path()),
              QStringList{folder + QStringLiteral("/Brindlow-fallback.sqlite")});
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions; 0700 gives the owner full
    // access and group and others none, where 0755 would let them list the folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    for (const QString& fifo : planted) {
        // lstat looks at the entry itself and not at a link's target, so a pipe that was removed
        // or replaced by something else fails here.
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << fifo.toStdString();
    }
}

} // namespace
