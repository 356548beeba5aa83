// Moves and copies that never replace, across file systems with verification, the Trash, and
// atomic rewrites, on real files and real failures.
#include "platform/files/FileOps.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Trash.h"

#include "core/Errors.h"
#include "support/Fifos.h"
#include "support/Interfering.h"
#include "support/Privileges.h"
#include "support/QtPrint.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using TestDrives::Kind;

// Another file system than the temporary folder's, for moves that must copy; empty when there is none.
QString otherFileSystem() {
    struct stat tmp {
    }, shm{};
    if (::stat(QFile::encodeName(QDir::tempPath()).constData(), &tmp) != 0) return {};
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        return {};
    return QStringLiteral("/dev/shm");
}

FileOps::NextName numbered(std::vector<QString>& asked) {
    return [&asked](const QString& taken) {
        asked.push_back(QFileInfo(taken).fileName());
        return taken + QStringLiteral(".next");
    };
}

// The errno and path of the FileSystemError `work` throws; errno 0 when it throws none.
std::pair<int, QString> fileErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const FileSystemError& error) {
        return {error.errorNumber(), error.path()};
    }
    return {0, {}};
}

QString messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const AppError& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

// Something appears at the target after the caller picked the name: it is never replaced.
TEST(FileOps, MovesAndCopiesTakeAnotherNameWhenTheTargetIsTaken) {
    TempFolder folder;
    const QString source = folder.write("a.jpg", "mine");
    const QString target = folder.write("out/a.jpg", "someone else's");
    std::vector<QString> asked;
    EXPECT_EQ(FileOps::move(source, target, numbered(asked)), target + ".next");
    EXPECT_EQ(asked, std::vector<QString>{"a.jpg"});
    EXPECT_EQ(readFile(target), "someone else's");
    EXPECT_EQ(readFile(target + ".next"), "mine");
    EXPECT_FALSE(FileOps::exists(source));

    asked.clear();
    const QString copied = FileOps::copy(target + ".next", target, numbered(asked), FileOps::Verify::Yes);
    EXPECT_EQ(copied, target + ".next.next");
    EXPECT_EQ(readFile(copied), "mine");
    EXPECT_EQ(readFile(target), "someone else's");
    EXPECT_EQ(QDir(folder.path() + "/out").entryList(QDir::Files).size(), 3); // no partial file left

    EXPECT_THROW(FileOps::move(folder.file("missing"), folder.file("x"), numbered(asked)), FileSystemError);
}

TEST(FileOps, MovesAcrossFileSystemsCopyVerifyAndUnlink) {
    const QString other = otherFileSystem();
    if (other.isEmpty()) GTEST_SKIP() << "no second writable file system (/dev/shm) here";
    TempFolder from, to(other);
    const QByteArray bytes = patternBytes(9'000'000 + 17); // more than one copy chunk
    const QString source = from.write("clip.mov", bytes);
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);

    const QString target = to.path() + "/clip.mov";
    EXPECT_EQ(FileOps::move(source, target, [](const QString& t) { return t + "x"; }), target);
    EXPECT_FALSE(FileOps::exists(source));
    EXPECT_EQ(readFile(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(QDir(to.path()).entryList(QDir::Files), QStringList{"clip.mov"});
}

// The source cannot be unlinked once copied: the copy is taken back and the source stays.
TEST(FileOps, AFailedUnlinkUndoesTheCopy) {
    const QString other = otherFileSystem();
    if (other.isEmpty()) GTEST_SKIP() << "no second writable file system (/dev/shm) here";
    TempFolder from, to(other);
    const QString source = from.write("locked/IMG_1.JPG", "original");
    ASSERT_EQ(::chmod(QFile::encodeName(from.path() + "/locked").constData(), 0555), 0);
    int error = 0;
    runWithoutFileOverrides([&] {
        try {
            FileOps::move(source, to.path() + "/IMG_1.JPG", [](const QString& t) { return t + "x"; });
        } catch (const FileSystemError& e) {
            error = e.errorNumber();
        }
    });
    ::chmod(QFile::encodeName(from.path() + "/locked").constData(), 0755);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(readFile(source), "original");
    EXPECT_TRUE(QDir(to.path()).entryList(QDir::Files).isEmpty());
}

TEST(FileOps, FailedCopiesLeaveNothing) {
    TempFolder folder;
    const QString source = folder.write("a.jpg", "a");
    const auto never = [](const QString& t) { return t + "x"; };
    EXPECT_THROW(FileOps::copy(source, folder.path() + "/nowhere/a.jpg", never, FileOps::Verify::No),
                 FileSystemError);
    EXPECT_THROW(FileOps::copy(folder.path(), folder.file("copy"), never, FileOps::Verify::No),
                 FileSystemError);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
}

// Each primitive fails with the errno and the path it was given, never replaces or follows what is
// already at its target, and a failed copy leaves nothing behind.
TEST(FileOps, PrimitivesFailWithTheErrnoAndPathTheyWereGiven) {
    TempFolder folder;
    const QString taken = folder.write("taken.jpg", "kept");
    const QString source = folder.write("source.jpg", "source bytes");
    const QString dangling = folder.file("dangling.jpg");
    ASSERT_TRUE(QFile::link(folder.file("nowhere.jpg"), dangling));
    const QString missingFolder = folder.file("missing");

    const struct {
        const char* name;
        std::function<void()> work;
        int error;
        QString path;
    } cases[] = {
        {"create over a file", [&] { FileOps::createExclusive(taken); }, EEXIST, taken},
        {"create over a dangling link", [&] { FileOps::createExclusive(dangling); }, EEXIST, dangling},
        {"create in a missing folder", [&] { FileOps::createExclusive(missingFolder + "/a.jpg"); }, ENOENT,
         missingFolder + "/a.jpg"},
        {"copy onto a file", [&] { FileOps::copyAndFlush(source, taken); }, EEXIST, taken},
        {"copy through a dangling link", [&] { FileOps::copyAndFlush(source, dangling); }, EEXIST, dangling},
        {"copy from nothing", [&] { FileOps::copyAndFlush(missingFolder, folder.file("copy.jpg")); }, ENOENT,
         missingFolder},
        {"copy a folder", [&] { FileOps::copyAndFlush(folder.path(), folder.file("copy.jpg")); }, EISDIR,
         folder.path()},
        {"flush a missing folder", [&] { FileOps::flushFolder(missingFolder); }, ENOENT, missingFolder},
        {"flush a file as a folder", [&] { FileOps::flushFolder(taken); }, ENOTDIR, taken},
    };
    for (const auto& c : cases) {
        const auto [error, path] = fileErrorOf(c.work);
        EXPECT_EQ(error, c.error) << c.name << ": " << std::strerror(error);
        EXPECT_EQ(path, c.path) << c.name;
    }
    EXPECT_EQ(readFile(taken), "kept");
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList{"dangling.jpg", "source.jpg", "taken.jpg"}));

    const QString copy = folder.file("copy.jpg");
    EXPECT_EQ(FileOps::copyAndFlush(source, copy), 12);
    EXPECT_EQ(readFile(copy), "source bytes");
    FileOps::flushFolder(folder.path());

    // A folder the user may not write to takes no new file, and no copy is left half made.
    const QString locked = folder.file("locked/x");
    const QString lockedFolder = QFileInfo(locked).path();
    ASSERT_EQ(::chmod(QFile::encodeName(lockedFolder).constData(), 0555), 0);
    std::pair<int, QString> created, copied;
    runWithoutFileOverrides([&] {
        created = fileErrorOf([&] { FileOps::createExclusive(lockedFolder + "/new.jpg"); });
        copied = fileErrorOf([&] { FileOps::copyAndFlush(source, lockedFolder + "/copy.jpg"); });
    });
    ::chmod(QFile::encodeName(lockedFolder).constData(), 0755);
    EXPECT_EQ(created, std::make_pair(EACCES, lockedFolder + "/new.jpg"));
    EXPECT_EQ(copied, std::make_pair(EACCES, lockedFolder + "/copy.jpg"));
    EXPECT_TRUE(QDir(lockedFolder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A full drive fails a write with ENOSPC and the file's path, and a copy onto it leaves nothing.
TEST(FileOps, AFullDriveFailsWritesAndCopiesAndKeepsNoPartOfACopy) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TempFolder here;
    const QByteArray bytes = patternBytes(3 * 1024 * 1024);
    const QString big = here.write("big.raw", bytes);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Full"), 1);

    const QString copy = drive.path("big.raw");
    EXPECT_EQ(fileErrorOf([&] { FileOps::copyAndFlush(big, copy); }), std::make_pair(ENOSPC, copy));
    EXPECT_FALSE(FileOps::exists(copy));

    const QString written = drive.path("written.raw");
    {
        FileOps::NewFile file = FileOps::createExclusive(written);
        EXPECT_EQ(fileErrorOf([&] { file.writeAll(bytes); }), std::make_pair(ENOSPC, written));
    }
    ASSERT_TRUE(QFile::remove(written));
    EXPECT_EQ(FileOps::copyAndFlush(here.write("small.raw", bytes.left(1000)), copy), 1000);
    EXPECT_EQ(readFile(copy), bytes.left(1000));
}

TEST(Trash, PutsFilesIntoTheHomeTrashEvenWithoutADataFolder) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir(dataHome).removeRecursively();
    TempFolder folder;
    const QString file = folder.write("IMG_1.JPG", "one");
    const QString trashed = Trash::moveToTrash(file);
    EXPECT_EQ(trashed, dataHome + "/Trash/files/IMG_1.JPG");
    EXPECT_EQ(readFile(trashed), "one");
    EXPECT_FALSE(FileOps::exists(file));
    EXPECT_THROW(Trash::moveToTrash(folder.file("missing.jpg")), AppError);

    const std::pair<const char*, bool> paths[] = {
        {"/home/u/.local/share/Trash/files/a.jpg", true}, {"/media/u/CARD/.Trash-1000/files/a.jpg", true},
        {"/media/u/CARD/.Trash/1000/files/a.jpg", true},  {"/work/files/a.jpg", false},
        {"/home/u/.local/share/Trash/info/a.jpg", false}, {"/home/u/Trash/files/", false},
    };
    for (const auto& [path, inTrash] : paths)
        EXPECT_EQ(Trash::isInTrash(QString::fromUtf8(path)), inTrash) << path;
}

TEST(AtomicFile, ReplacesWholeAndKeepsPermissions) {
    TempFolder folder;
    const QString path = folder.write("IMG.xmp", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    AtomicFile::write(path, "new content");
    EXPECT_EQ(readFile(path), "new content");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);

    // A folder that cannot take the new file leaves the old one as it was.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    bool failed = false;
    runWithoutFileOverrides([&] {
        try {
            AtomicFile::write(path, "newer");
        } catch (const AppError&) {
            failed = true;
        }
    });
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    EXPECT_TRUE(failed);
    EXPECT_EQ(readFile(path), "new content");
}

// A new file written whole never replaces one that took its name after the caller looked (a
// rename over it would), leaves no hidden file behind, and a folder that refuses it gets nothing.
TEST(AtomicFile, NewFilesNeverReplaceANameTakenMeanwhile) {
    TempFolder folder;
    const QString wanted = folder.file("Receipt.mhl");
    const QString taken = folder.write("Receipt.mhl", "someone else's");
    const QString written =
        AtomicFile::writeNew(wanted, "ours", [&](const QString&) { return folder.file("Receipt (2).mhl"); });
    EXPECT_EQ(written, folder.file("Receipt (2).mhl"));
    EXPECT_EQ(readFile(taken), "someone else's");
    EXPECT_EQ(readFile(written), "ours");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    bool failed = false;
    runWithoutFileOverrides([&] {
        try {
            AtomicFile::writeNew(folder.file("Other.mhl"), "x",
                                 [](const QString& name) { return name + "2"; });
        } catch (const FileSystemError& error) {
            failed = error.errorNumber() == EACCES;
        }
    });
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    EXPECT_TRUE(failed);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A source folder on an ext4 drive and a target folder on a tmpfs drive: every move between them
// copies, verifies and unlinks.
class FileOpsAcrossDrives : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
        card_.emplace(TestDrives::ext4(QStringLiteral("SOURCE"), 32));
        archive_.emplace(TestDrives::tmpfs(QStringLiteral("Archive"), 32));
        from_.emplace(card_->mountPoint());
        to_.emplace(archive_->mountPoint());
    }

    const TempFolder& from() const { return *from_; }
    QString to(const QString& name) const { return to_->path() + u'/' + name; }
    QStringList targetEntries() const {
        return QDir(to_->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static QString another(const QString& taken) { return taken + "x"; }

private:
    std::optional<TestDrive> card_, archive_; // declared first, so they go after their folders
    std::optional<TempFolder> from_, to_;
};

// A move across drives copies, verifies and only then unlinks the source. Another program may
// replace, rewrite or remove the source while a large copy runs; what is at the source then is not
// what was copied and must survive, beside the copy, with the move reported as failed.
TEST_F(FileOpsAcrossDrives, MovesNeverUnlinkASourceThatChanged) {
    const QByteArray original = patternBytes(3'000'000), newer = "taken a moment later";

    const auto replace = [&](const QString& source) {
        const QString fresh = from().write("fresh.tmp", newer);
        ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(source).constData()), 0);
    };
    const auto rewrite = [&](const QString& source) {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(newer);
    };
    const auto remove = [](const QString& source) { ASSERT_TRUE(QFile::remove(source)); };
    const std::tuple<const char*, std::function<void(const QString&)>, std::optional<QByteArray>> cases[] = {
        {"replaced", replace, newer},
        {"rewritten", rewrite, original + newer},
        {"removed", remove, std::nullopt},
    };
    for (const auto& [name, change, left] : cases) {
        const QString source = from().write(QStringLiteral("%1.MOV").arg(name), original);
        const QString target = to(QStringLiteral("%1.MOV").arg(name));
        Interfering interfering({.afterFlush = {}, .beforeUnlink = change});
        const QString message = messageOf([&] { FileOps::move(source, target, another); });
        EXPECT_TRUE(message.contains("changed while it was being moved")) << name << ": " << message;
        EXPECT_EQ(readFile(target), original) << name;
        if (left)
            EXPECT_EQ(readFile(source), *left) << name;
        else
            EXPECT_FALSE(FileOps::exists(source)) << name;
    }
    EXPECT_EQ(targetEntries().size(), 3); // no partial file left
}

// The copy on the other drive reads back different bytes than were read from the source (no
// device here can be made to corrupt its blocks, so another writer changes the flushed copy): the
// move fails, the source stays and the target drive holds nothing.
TEST_F(FileOpsAcrossDrives, AMoveWhoseCopyDoesNotMatchLeavesTheSourceAndNoTarget) {
    const QByteArray original = patternBytes(9'000'000); // more than one read step
    const QString source = from().write("clip.mov", original);
    Interfering interfering({.afterFlush =
                                 [](const QString& partial) {
                                     const int fd = ::open(QFile::encodeName(partial).constData(), O_WRONLY);
                                     ASSERT_GE(fd, 0);
                                     EXPECT_EQ(::pwrite(fd, "!", 1, 8'500'000), 1);
                                     ::close(fd);
                                 },
                             .beforeUnlink = {}});
    const QString message = messageOf([&] { FileOps::move(source, to("clip.mov"), another); });
    EXPECT_TRUE(message.contains("did not match the original")) << message;
    EXPECT_EQ(readFile(source), original);
    EXPECT_TRUE(targetEntries().isEmpty()) << targetEntries().join(u' ');
}

// A named pipe where a file was expected must not hang a move or copy; a link must not be copied
// through and then unlinked as if it were the file.
TEST_F(FileOpsAcrossDrives, MovesAndCopiesTakeOnlyRegularFiles) {
    const QString fifo = makeFifo(from().file("IMG_1.JPG"));
    from().write("IMG_2.JPG", "jpeg");
    const QString link = from().file("IMG_3.JPG");
    ASSERT_EQ(::symlink("IMG_2.JPG", QFile::encodeName(link).constData()), 0);

    const bool prompt = finishesWithoutBlocking({fifo}, [&] {
        const std::tuple<const char*, std::function<void()>, QString> cases[] = {
            {"move pipe", [&] { FileOps::move(fifo, to("IMG_1.JPG"), another); },
             "Is a named pipe, not a regular file"},
            {"copy pipe", [&] { FileOps::copy(fifo, to("IMG_1.JPG"), another, FileOps::Verify::Yes); },
             "Is a named pipe, not a regular file"},
            {"move link", [&] { FileOps::move(link, to("IMG_3.JPG"), another); },
             "Is a symbolic link, not a regular file"},
        };
        for (const auto& [name, work, reason] : cases) {
            try {
                work();
                ADD_FAILURE() << name << ": no error";
            } catch (const FileSystemError& error) {
                EXPECT_EQ(error.systemText(), reason) << name;
            }
        }
    });
    EXPECT_TRUE(prompt) << "a named pipe blocked the move";
    const auto status = FileStatus::read(fifo, FollowLinks::No);
    EXPECT_TRUE(status && status->type == FileStatus::Type::other);
    EXPECT_EQ(FileStatus::read(link, FollowLinks::No)->type, FileStatus::Type::symlink);
    EXPECT_TRUE(targetEntries().isEmpty()) << targetEntries().join(u' ');
}

// exFAT through FUSE refuses RENAME_NOREPLACE (and hard links): moves and copies fall back to a
// test and a rename, and still never replace a file that is already there.
TEST(FileOps, DrivesWithoutNoReplaceRenamesKeepTakenNames) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard, Kind::Tmpfs);
    TestDrive card = TestDrives::exfatCard(QStringLiteral("CARD"), 32);
    TestDrive other = TestDrives::tmpfs(QStringLiteral("Other"), 8);
    TempFolder onCard(card.mountPoint()), elsewhere(other.mountPoint());
    const QString probe = onCard.write("probe", "p");
    if (::renameat2(AT_FDCWD, QFile::encodeName(probe).constData(), AT_FDCWD,
                    QFile::encodeName(onCard.file("probed")).constData(), RENAME_NOREPLACE) == 0 ||
        errno != EINVAL)
        GTEST_SKIP() << "this exFAT driver takes RENAME_NOREPLACE; the fallback is not reached";

    const QString taken = onCard.write("DCIM/IMG_1.JPG", "someone else's");
    std::vector<QString> asked;
    const QString within = onCard.write("IMG_1.JPG", "moved on the card");
    EXPECT_EQ(FileOps::move(within, taken, numbered(asked)), taken + ".next");
    const QString across = elsewhere.write("IMG_1.JPG", "moved from another drive");
    EXPECT_EQ(FileOps::move(across, taken, numbered(asked)), taken + ".next.next");
    const QString copied = FileOps::copy(taken + ".next", taken, numbered(asked), FileOps::Verify::Yes);
    EXPECT_EQ(copied, taken + ".next.next.next");

    EXPECT_EQ(readFile(taken), "someone else's");
    EXPECT_EQ(readFile(taken + ".next"), "moved on the card");
    EXPECT_EQ(readFile(taken + ".next.next"), "moved from another drive");
    EXPECT_EQ(readFile(copied), "moved on the card");
    EXPECT_FALSE(FileOps::exists(within));
    EXPECT_FALSE(FileOps::exists(across));
    EXPECT_EQ(QDir(onCard.path() + "/DCIM").entryList(QDir::Files | QDir::Hidden).size(),
              4); // no partial file
}

// A new file never opens what is already there (a file, or a link to one), writes everything in
// chunks larger and smaller than its write-behind step, and reports a missing folder.
TEST(FileOps, NewFilesAreExclusiveAndWrittenWhole) {
    TempFolder folder;
    const QString taken = folder.write("taken.jpg", "keep me");
    const QString link = folder.file("link.jpg");
    ASSERT_TRUE(QFile::link(taken, link));
    for (const QString& path : {taken, link}) {
        try {
            FileOps::NewFile file = FileOps::createExclusive(path);
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.errorNumber(), EEXIST);
        }
    }
    EXPECT_EQ(readFile(taken), "keep me");
    try {
        FileOps::NewFile file = FileOps::createExclusive(folder.path() + "/missing/a.jpg");
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }

    const QByteArray bytes = patternBytes(83 * 1024 * 1024 + 17, 5);
    const QString path = folder.file("new.mov");
    FileOps::NewFile file = FileOps::createExclusive(path);
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 4097)
        file.writeAll(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(step, bytes.size() - at)));
    file.flush();
    file.close();
    EXPECT_EQ(readFile(path), bytes);
}

TEST(FileOps, ReplaceSwapsInOneStepAndDatesAreSet) {
    TempFolder folder;
    const QString old = folder.write("IMG.xmp", "old");
    const QString fresh = folder.write("IMG.xmp.new", "new");
    FileOps::replace(fresh, old);
    EXPECT_EQ(readFile(old), "new");
    EXPECT_FALSE(FileOps::exists(fresh));
    EXPECT_THROW(FileOps::replace(fresh, old), FileSystemError);
    EXPECT_EQ(readFile(old), "new");

    for (const qint64 ms : {qint64(1700000000123), qint64(-86400 * 1000 - 250)}) {
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        FileOps::setModificationDate(old, date);
        const FileStatus status = *FileStatus::read(old, FollowLinks::Yes);
        EXPECT_EQ(status.modified, date);
        // The file was born just now; an earlier date set on it moves its creation date back too.
        EXPECT_EQ(status.created, date);
    }
    EXPECT_THROW(FileOps::setModificationDate(folder.file("missing"), QDateTime::currentDateTimeUtc()),
                 FileSystemError);
    EXPECT_TRUE(FileOps::removeFile(old));
    EXPECT_FALSE(FileOps::removeFile(old));
}

// Writes past the cache take whole blocks from aligned memory; whatever breaks that (an unaligned
// buffer, a short tail) goes on through the cache, and the file holds every byte in order either
// way, on a drive that takes O_DIRECT and on one that may not. A full drive still fails with ENOSPC.
TEST(FileOps, NewFilesWrittenPastTheCacheHoldEveryByte) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    TestDrive ext4 = TestDrives::ext4(QStringLiteral("DIRECT"), 64);
    TestDrive tmpfs = TestDrives::tmpfs(QStringLiteral("Cached"), 64);
    constexpr qsizetype block = 4096;
    const QByteArray bytes = patternBytes(9 * 1024 * 1024 + 123, 7);
    // Aligned memory, as the copies' read buffers are.
    void* memory = nullptr;
    ASSERT_EQ(::posix_memalign(&memory, block, static_cast<size_t>(bytes.size())), 0);
    std::unique_ptr<char, decltype(&std::free)> aligned(static_cast<char*>(memory), &std::free);
    std::memcpy(aligned.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    const QByteArrayView all(aligned.get(), bytes.size());

    const bool ext4TakesIt = [&] {
        FileOps::NewFile probe = FileOps::createExclusive(ext4.path("probe"));
        return probe.writeUncached();
    }();
    EXPECT_TRUE(ext4TakesIt);
    for (TestDrive* drive : {&ext4, &tmpfs}) {
        // Whole blocks; a run ending in a partial block; an unaligned stretch; aligned blocks after it.
        const std::vector<qsizetype> pieces{4 * 1024 * 1024, 2 * block + 100, block - 100, 3 * block,
                                            bytes.size() - (4 * 1024 * 1024 + 6 * block)};
        const QString path = drive->path("copy.mov");
        FileOps::NewFile file = FileOps::createExclusive(path);
        file.writeUncached();
        qsizetype at = 0;
        for (qsizetype piece : pieces) {
            file.writeAll(all.sliced(at, piece));
            at += piece;
        }
        ASSERT_EQ(at, bytes.size());
        file.flush();
        file.close();
        EXPECT_EQ(readFile(path), bytes) << drive->path(QString()).toStdString();
    }

    const QString full = ext4.path("full.mov");
    FileOps::NewFile file = FileOps::createExclusive(full);
    file.writeUncached();
    EXPECT_EQ(fileErrorOf([&] {
                  for (int i = 0; i < 16; ++i)
                      file.writeAll(all.first(8 * 1024 * 1024));
              }),
              std::make_pair(ENOSPC, full));
}

// Queued writes leave one chunk's write under way while the caller fills the next one: a buffer
// may be reused once the write after it returned, and the file still holds every byte in order,
// with a size given ahead or without, and whatever cannot be queued (a short tail, a drive that
// refuses) written as before. A full drive fails a queued write with ENOSPC and the path, and a
// file dropped with a write under way waits for it.
TEST(FileOps, QueuedWritesHoldEveryByteWhileTheCallerReusesItsBuffers) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    TestDrive ext4 = TestDrives::ext4(QStringLiteral("QUEUED"), 64);
    TestDrive tmpfs = TestDrives::tmpfs(QStringLiteral("Cached"), 64);
    constexpr qsizetype block = 4096, chunk = 2 * 1024 * 1024;
    const QByteArray bytes = patternBytes(5 * chunk + 777, 11);
    // Two aligned buffers used by turns, as a reader holding two chunks hands them out.
    constexpr int buffers = 2;
    void* memory = nullptr;
    ASSERT_EQ(::posix_memalign(&memory, block, static_cast<size_t>(buffers * chunk)), 0);
    std::unique_ptr<char, decltype(&std::free)> aligned(static_cast<char*>(memory), &std::free);

    const struct {
        TestDrive* drive;
        bool sized;
    } cases[] = {{&ext4, true}, {&ext4, false}, {&tmpfs, true}};
    for (const auto& c : cases) {
        const QString path = c.drive->path(c.sized ? "sized.mov" : "grown.mov");
        SCOPED_TRACE(path.toStdString());
        FileOps::NewFile file = FileOps::createExclusive(path);
        file.writeUncached();
        if (c.sized) file.reserve(bytes.size());
        qsizetype at = 0;
        for (int turn = 0; at < bytes.size(); ++turn) {
            char* buffer = aligned.get() + (turn % buffers) * chunk;
            const qsizetype piece = std::min(chunk, bytes.size() - at);
            std::memcpy(buffer, bytes.constData() + at, static_cast<size_t>(piece));
            file.writeQueued(QByteArrayView(buffer, piece));
            at += piece;
            // The buffer of the write before this one is free again: scribbling on it changes nothing.
            std::memset(aligned.get() + ((turn + 1) % buffers) * chunk, 0x5a, chunk);
        }
        file.flush();
        file.close();
        EXPECT_EQ(readFile(path), bytes);
    }

    const QString full = ext4.path("full.mov");
    FileOps::NewFile file = FileOps::createExclusive(full);
    file.writeUncached();
    file.reserve(Q_INT64_C(128) * 1024 * 1024);
    std::memset(aligned.get(), 1, buffers * chunk);
    EXPECT_EQ(fileErrorOf([&] {
                  for (int i = 0; i < 64; ++i)
                      file.writeQueued(QByteArrayView(aligned.get() + (i % buffers) * chunk, chunk));
              }),
              std::make_pair(ENOSPC, full));
    {
        FileOps::NewFile dropped = FileOps::createExclusive(tmpfs.path("dropped.mov"));
        dropped.writeUncached();
        dropped.writeQueued(QByteArrayView(aligned.get(), chunk));
    }
    EXPECT_EQ(QFileInfo(tmpfs.path("dropped.mov")).size(), chunk);
}
