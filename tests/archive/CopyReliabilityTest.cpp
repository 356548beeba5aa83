// Verified copies under real faults: a process killed at random moments mid-copy, a drive that
// fills up, and a device that fails the flush.
#include "CopyFixture.h"

#include "core/Errors.h"
#include "support/ReadFile.h"
#include "support/TestDrives.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1 << 20;

// Copies every source into `folder` in a child process and kills it with SIGKILL after `delay`;
// a child that finished first just exits.
void copyInChildAndKill(Archiver& archiver, const QStringList& sources, const QString& folder,
                        std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            for (const QString& source : sources)
                archiver.copyVerified(Url::fromPath(source), Url::fromPath(folder), {});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child copy failed: %s\n", error.what());
            status = 1;
        }
        ::_exit(status);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's copy failed";
    }
}

// However a copy dies, a file under a final name is a whole copy of its source, anything else is
// a ".brindlow-partial" file, and the next copy to those names leaves only whole copies.
TEST_F(CopyTest, AKilledCopyLeavesWholeFilesOrPartialsThatTheNextCopyRemoves) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    const TestDrive drive = TestDrives::ext4("KILL", 256);
    QStringList sources;
    std::map<QString, QByteArray> contents;
    const qint64 sizes[] = {20 * MiB + 3, 0, 12 * MiB, 9 * MiB + 4095};
    for (int i = 0; i < 4; ++i) {
        const QByteArray bytes = patternBytes(sizes[i], 100 + i);
        const QString name = QStringLiteral("clip%1.mov").arg(i);
        sources << scratch_.write("src/" + name, bytes);
        contents[name] = bytes;
    }
    // How long an undisturbed copy of the set takes here, to spread the kills over it.
    const QString reference = drive.path("reference");
    QDir().mkpath(reference);
    QElapsedTimer timer;
    timer.start();
    for (const QString& source : sources)
        archiver().copyVerified(url(source), url(reference), {});
    const qint64 fullMicros = std::max<qint64>(timer.nsecsElapsed() / 1000, 1000);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<qint64> moment(0, fullMicros * 3 / 2);
    int partialsSeen = 0;
    for (int round = 0; round < 10; ++round) {
        const QString folder = drive.path(QStringLiteral("round%1").arg(round));
        QDir().mkpath(folder);
        copyInChildAndKill(archiver(), sources, folder, std::chrono::microseconds(moment(random)));
        if (HasFatalFailure()) return;
        for (const QString& name : names(folder)) {
            if (name.endsWith(".brindlow-partial")) {
                ++partialsSeen;
                EXPECT_TRUE(contents.count(name.chopped(int(strlen(".brindlow-partial")))))
                    << name.toStdString();
                continue;
            }
            ASSERT_TRUE(contents.count(name)) << "unexpected " << name.toStdString();
            EXPECT_EQ(readFile(folder + "/" + name), contents[name]) << name.toStdString();
        }
        for (const QString& source : sources)
            archiver().copyVerified(url(source), url(folder), {});
        QStringList expected;
        for (const auto& [name, bytes] : contents)
            expected << name;
        EXPECT_EQ(names(folder), expected);
        for (const auto& [name, bytes] : contents)
            EXPECT_EQ(readFile(folder + "/" + name), bytes) << name.toStdString();
        QDir(folder).removeRecursively(); // room for the next round
    }
    // Not an assertion (the moments are random), but the log shows whether kills hit mid-copy.
    std::printf("partial files left by 10 kills: %d\n", partialsSeen);
}

// A drive that fills up mid-copy: the call fails with the system's text, and neither destination
// keeps a partial file or anything at the final name, also the one with room.
TEST_F(CopyTest, AFullDriveFailsTheCopyWithTheSystemsTextAndLeavesNothing) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    const TestDrive drive = TestDrives::tmpfs("SMALL", 8);
    const QByteArray bytes = patternBytes(12 * MiB, 7);
    const QString source = scratch_.write("src/big.mov", bytes);
    const QString local = scratch_.file("out/big.mov");
    const QString full = drive.path("big.mov");
    try {
        archiver().copyVerified(url(source), std::vector<QUrl>{url(local), url(full)}, {});
        FAIL() << "the copy to a full drive succeeded";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOSPC);
        EXPECT_EQ(error.message(), drive.path("big.mov.brindlow-partial") + ": No space left on device");
    }
    EXPECT_TRUE(names(drive.mountPoint()).isEmpty());
    EXPECT_TRUE(names(scratch_.file("out")).isEmpty());
    EXPECT_EQ(readFile(source), bytes);
}

// The device fails the write-back of the partial file: the flush reports it, and the copy fails
// as a failed write does (a copy whose flush failed may read back right from a cache that the
// device never received), with nothing at the final name and no partial file. Also when the copy's
// flush is one of the whole drive, shared with other copies, as in a run.
TEST_F(CopyTest, AFailedFlushFailsTheCopyAndLeavesNothing) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs, TestDrives::Kind::Ext4);
    const QByteArray bytes = patternBytes(32 * MiB, 11);
    const QString source = scratch_.write("src/big.mov", bytes);
    for (const bool wholeDrive : {false, true}) {
        SCOPED_TRACE(wholeDrive ? "flushed with the whole drive" : "flushed alone");
        const TestDrive backing = TestDrives::tmpfs("backing", 24);
        const TestDrive drive = TestDrives::ext4FailingWriteBack("FLAKY", 64, backing);
        const QString target = drive.path("big.mov");
        archiver().flushDrivesWhole = wholeDrive;
        try {
            const auto results = archiver().copyVerified(url(source), std::vector<QUrl>{url(target)}, {});
            FAIL() << "the copy succeeded, verified " << results.at(0).verified;
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.errorNumber() == EIO || error.errorNumber() == ENOSPC) << error.what();
            EXPECT_EQ(error.path(), drive.path("big.mov.brindlow-partial"));
        }
        EXPECT_TRUE(names(drive.mountPoint()).filter("big.mov").isEmpty())
            << names(drive.mountPoint()).join(", ").toStdString();
    }
}

} // namespace
