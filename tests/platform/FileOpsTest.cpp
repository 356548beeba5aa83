// Moves and copies that never replace, across file systems with verification, the Trash, and
// atomic rewrites, on real files and real failures.
#include "platform/FileOps.h"
#include "platform/AtomicFile.h"
#include "platform/Trash.h"

#include "core/Errors.h"
#include "support/Privileges.h"
#include "support/QtPrint.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Another file system than the temporary folder's, for moves that must copy; empty when there is none.
QString otherFileSystem() {
    struct stat tmp {
    }, shm{};
    // Device numbers settle whether two paths share a file system: an equal st_dev means a plain
    // rename would do, so /dev/shm is no use then. A failed stat also gives the empty string, on
    // which callers skip their test.
    if (::stat(QFile::encodeName(QDir::tempPath()).constData(), &tmp) != 0) return {};
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
        return {};
    return QStringLiteral("/dev/shm");
}

// The returned callback keeps a reference to `asked`, so the vector must outlive it. It logs only
// the file name but extends the full path, so a second refusal gives ".next.next".
FileOps::NextName numbered(std::vector<QString>& asked) {
    return [&asked](const QString& taken) {
        asked.push_back(QFileInfo(taken).fileName());
        return taken + QStringLiteral(".next");
    };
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
    // Two names are taken here: a.jpg, then a.jpg.next, which is the source itself. The callback
    // is given the refused name each time, so the copy ends at a.jpg.next.next.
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
    // The odd total, 9,000,017 bytes, is no multiple of an even chunk size, so the last chunk is a
    // partial one.
    const QByteArray bytes = patternBytes(9'000'000 + 17); // more than one copy chunk
    const QString source = from.write("clip.mov", bytes);
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    // The first entry is the access time, the second the modification time. They are set after the
    // content is written, since writing would move the modification time again. Only whole seconds
    // of the second entry are compared below.
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);

    const QString target = to.path() + "/clip.mov";
    // The target is free, so getting it back without the "x" shows that no other name was taken.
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
    // Removing a directory entry needs write permission on the directory, not on the file. With
    // 0555 the source can still be read and copied, but its unlink fails with EACCES.
    ASSERT_EQ(::chmod(QFile::encodeName(from.path() + "/locked").constData(), 0555), 0);
    int error = 0;
    runWithoutFileOverrides([&] {
        // Catching inside the lambda lets the test go on to the chmod that makes the folder
        // writable again. If nothing is thrown, `error` stays 0 and the EACCES check fails.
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
    // Here the source is a folder, which must be refused as well.
    EXPECT_THROW(FileOps::copy(folder.path(), folder.file("copy"), never, FileOps::Verify::No),
                 FileSystemError);
    // Hidden entries are listed too, so a leftover partial file with a dot name would also show.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.jpg"});
}

TEST(Trash, PutsFilesIntoTheHomeTrashEvenWithoutADataFolder) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Everything under the data folder goes, an earlier Trash included. The move must therefore
    // create Trash/files itself, and IMG_1.JPG cannot already be taken there.
    QDir(dataHome).removeRecursively();
    TempFolder folder;
    const QString file = folder.write("IMG_1.JPG", "one");
    const QString trashed = Trash::moveToTrash(file);
    EXPECT_EQ(trashed, dataHome + "/Trash/files/IMG_1.JPG");
    EXPECT_EQ(readFile(trashed), "one");
    EXPECT_FALSE(FileOps::exists(file));
    EXPECT_THROW(Trash::moveToTrash(folder.file("missing.jpg")), AppError);

    // The accepted forms are the home Trash and the two per-volume layouts, .Trash-1000 and
    // .Trash/1000. A "files" folder outside a Trash, the "info" sibling, and "files/" with no name
    // after it do not count.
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
    // 0604 is a mode that default creation is unlikely to give: a umask of 022 turns 0666 into
    // 0644. A replacement that lost the old permissions would therefore show.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    AtomicFile::write(path, "new content");
    EXPECT_EQ(readFile(path), "new content");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);

    // A folder that cannot take the new file leaves the old one as it was.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    // The old file stays writable by its owner; only its folder is closed. Writing in place would
    // succeed and leave `failed` false, so this also tells a replacement from an overwrite.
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
