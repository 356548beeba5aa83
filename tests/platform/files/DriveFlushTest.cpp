// Flushes of a whole drive shared by the files written to it: one flush covers every mark taken
// before it began and none taken after, only file systems whose flush reaches the device take part,
// and a failed write-back is reported to the file that lost its bytes.
#include "platform/files/DriveFlush.h"
#include "core/Errors.h"
#include "platform/files/FileOps.h"
#include "support/TestDrives.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1 << 20;

// A file of `size` bytes written through the cache at `path`, left open and unflushed.
FileOps::NewFile written(const QString& path, qint64 size) {
    FileOps::NewFile file = FileOps::createExclusive(path, 0644);
    file.writeAll(QByteArray(static_cast<qsizetype>(size), 'x'));
    return file;
}

TEST(DriveFlush, CoversWholeOnlyWhereAFlushOfTheFileSystemReachesTheDevice) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs, TestDrives::Kind::Ext4, TestDrives::Kind::Fat32);
    const TestDrive ext4 = TestDrives::ext4(QStringLiteral("WHOLE"), 32);
    const TestDrive tmpfs = TestDrives::tmpfs(QStringLiteral("memory"), 8);
    const TestDrive fat32 = TestDrives::fat32(QStringLiteral("FUSEFAT"), 64);
    EXPECT_TRUE(DriveFlush::coversWhole(ext4.mountPoint()));
    EXPECT_FALSE(DriveFlush::coversWhole(tmpfs.mountPoint()));
    EXPECT_FALSE(DriveFlush::coversWhole(fat32.mountPoint())) << "a FUSE drive flushes its files one by one";
    EXPECT_FALSE(DriveFlush::coversWhole(ext4.path(QStringLiteral("missing"))));
}

TEST(DriveFlush, OneFlushCoversEveryMarkTakenBeforeItBeganAndNoneAfter) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    const TestDrive drive = TestDrives::ext4(QStringLiteral("SHARED"), 32);
    FileOps::NewFile first = written(drive.path(QStringLiteral("a")), MiB);
    const DriveFlush::Mark afterFirst = DriveFlush::mark(first.descriptor());
    FileOps::NewFile second = written(drive.path(QStringLiteral("b")), MiB);
    const DriveFlush::Mark afterSecond = DriveFlush::mark(drive.mountPoint());
    EXPECT_FALSE(DriveFlush::covered(afterFirst));

    const qint64 before = DriveFlush::flushesMade();
    second.writeBackData();
    DriveFlush::covering(second.descriptor(), afterSecond, second.path());
    EXPECT_EQ(DriveFlush::flushesMade(), before + 1);
    EXPECT_TRUE(DriveFlush::covered(afterFirst));
    first.writeBackData();
    DriveFlush::covering(first.descriptor(), afterFirst, first.path());
    EXPECT_EQ(DriveFlush::flushesMade(), before + 1) << "the first file's flush was not shared";

    // Written after that flush began: a flush of its own.
    FileOps::NewFile third = written(drive.path(QStringLiteral("c")), MiB);
    const DriveFlush::Mark afterThird = DriveFlush::mark(third.descriptor());
    EXPECT_FALSE(DriveFlush::covered(afterThird));
    DriveFlush::covering(drive.mountPoint(), afterThird);
    EXPECT_EQ(DriveFlush::flushesMade(), before + 2);
    EXPECT_TRUE(DriveFlush::covered(afterThird));
}

TEST(DriveFlush, AFolderOnAnotherDriveThanTheMarkIsRefused) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    const TestDrive one = TestDrives::ext4(QStringLiteral("ONE"), 32);
    const TestDrive other = TestDrives::ext4(QStringLiteral("OTHER"), 32);
    const DriveFlush::Mark mark = DriveFlush::mark(one.mountPoint());
    try {
        DriveFlush::covering(other.mountPoint(), mark);
        FAIL() << "a flush of another drive counted for this one";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENODEV);
    }
}

// The device refuses the write-back of a file's cached bytes: the file hears it when it writes
// them back, before any flush of the drive could be taken for its own.
TEST(DriveFlush, AFailedWriteBackIsReportedToItsFile) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs, TestDrives::Kind::Ext4);
    const TestDrive backing = TestDrives::tmpfs(QStringLiteral("backing"), 24);
    const TestDrive drive = TestDrives::ext4FailingWriteBack(QStringLiteral("FLAKY"), 64, backing);
    FileOps::NewFile file = written(drive.path(QStringLiteral("big.mov")), 32 * MiB);
    const DriveFlush::Mark mark = DriveFlush::mark(file.descriptor());
    try {
        file.writeBackData();
        DriveFlush::covering(file.descriptor(), mark, file.path());
        FAIL() << "32 MiB were written back onto 24 MiB";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.errorNumber() == EIO || error.errorNumber() == ENOSPC) << error.what();
        EXPECT_EQ(error.path(), drive.path(QStringLiteral("big.mov")));
    }
}

} // namespace
