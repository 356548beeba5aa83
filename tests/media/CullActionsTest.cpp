// Applying a cull to the files: rejects to a folder or the Trash, protected files, picks copied
// out, and the free-name and relative-path helpers.
#include "media/CullActions.h"

#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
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

#include <unistd.h>

namespace {

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// An item as the scanner reads it: the main file's size and modification time as they are now.
MediaItem itemOf(const QString& primary, const std::vector<QString>& companions,
                 const std::optional<QString>& root) {
    std::vector<QUrl> urls;
    qint64 companionSize = 0;
    for (const QString& c : companions) {
        urls.push_back(url(c));
        companionSize += QFileInfo(c).size();
    }
    const auto status = FileStatus::read(primary, FollowLinks::No);
    MediaItem item(url(primary), urls, MediaKind::photo, status ? status->size : 0, companionSize,
                   std::nullopt, QDateTime::currentDateTimeUtc(),
                   root ? std::optional(url(*root)) : std::nullopt);
    item.fileModDate = status ? status->modified : std::nullopt;
    return item;
}

} // namespace

TEST(CullActions, FreeNamesAndRelativePaths) {
    TempFolder folder;
    folder.write("archive.tar.gz", "x");
    folder.write("README", "x");
    folder.write("IMG_1.JPG", "x");
    folder.write("IMG_1 (2).JPG", "x");
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder.file("dangling.jpg")).constData()), 0);
    const std::pair<const char*, const char*> names[] = {
        {"archive.tar.gz", "archive.tar (2).gz"}, {"README", "README (2)"},
        {"IMG_1.JPG", "IMG_1 (3).JPG"},           {"free.jpg", "free.jpg"},
        {"dangling.jpg", "dangling (2).jpg"},
    };
    for (const auto& [wanted, expected] : names)
        EXPECT_EQ(CullActions::uniqueURL(url(folder.file(wanted))), url(folder.file(expected))) << wanted;

    const std::tuple<const char*, std::optional<QString>, const char*> paths[] = {
        {"/a/bc/x.jpg", "/a/b", "x.jpg"},
        {"/a/b/c/x.jpg", "/a/b", "c/x.jpg"},
        {"/a/b/./c/../d/x.jpg", "/a/b/", "d/x.jpg"},
        {"/a/b/c/x.jpg", "/", "x.jpg"},
        {"/a/b/c/x.jpg", std::nullopt, "x.jpg"},
    };
    for (const auto& [file, root, expected] : paths)
        EXPECT_EQ(CullActions::relativePath(url(file), root ? std::optional(url(*root)) : std::nullopt),
                  QString::fromUtf8(expected))
            << file;
}

TEST(CullActions, RejectsMoveIntoAFolderKeepingTheirPlaces) {
    TempFolder sources, destination;
    const QString rootA = sources.path() + "/cardA", rootB = sources.path() + "/cardB";
    const QString a = sources.write("cardA/DCIM/IMG_1.JPG", "a");
    const QString aRaw = sources.write("cardA/DCIM/IMG_1.CR2", "a raw");
    const QString b = sources.write("cardB/DCIM/IMG_1.JPG", "b");
    const QString deep = sources.write("cardA/x/y/z/deep.jpg", "deep");
    const QString loose = sources.write("elsewhere/loose.jpg", "loose");
    const QString outside = sources.write("other/outside.jpg", "outside");

    MediaItem fromLibrary = itemOf("/nowhere/asset.jpg", {}, std::nullopt);
    fromLibrary.photosID = QStringLiteral("ABC/L0/001");
    const std::vector<MediaItem> rejects = {
        fromLibrary,
        itemOf(a, {aRaw}, rootA),
        itemOf(b, {}, rootB),
        itemOf(deep, {}, rootA),
        itemOf(loose, {}, std::nullopt),
        itemOf(outside, {}, rootA),
        itemOf(sources.file("gone/IMG_9.JPG"), {sources.file("gone/IMG_9.CR2")}, rootA), // deleted meanwhile
    };
    std::vector<qint64> progress;
    const CullActions::Outcome outcome =
        CullActions::removeRejects(rejects, CullActions::ToFolder{url(destination.path())}, {},
                                   [&](qint64 done) { progress.push_back(done); });

    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(u'\n');
    EXPECT_EQ(outcome.moved, 6);
    EXPECT_EQ(outcome.bytes, (1 + 5) + 1 + 4 + 5 + 7 + 0); // the bytes of the files as scanned
    EXPECT_EQ(progress, (std::vector<qint64>{2, 3, 4, 5, 6, 7})); // the library item makes no call
    const QDir out(destination.path());
    EXPECT_EQ(readFile(out.filePath("DCIM/IMG_1.JPG")), "a");
    EXPECT_EQ(readFile(out.filePath("DCIM/IMG_1 (2).JPG")), "b");
    EXPECT_EQ(readFile(out.filePath("DCIM/IMG_1.CR2")), "a raw");
    EXPECT_EQ(readFile(out.filePath("x/y/z/deep.jpg")), "deep");
    EXPECT_EQ(readFile(out.filePath("loose.jpg")), "loose");
    EXPECT_EQ(readFile(out.filePath("outside.jpg")), "outside");
    for (const QString& moved : {a, aRaw, b, deep, loose, outside})
        EXPECT_FALSE(QFileInfo::exists(moved)) << moved;
}

// A reject's JPEG that is a hard link of a keeper's file stays, and so does the item's count.
TEST(CullActions, FilesOfKeepersAreLeftInPlace) {
    TempFolder folder;
    const QString keeperJpeg = folder.write("keep/IMG_2.JPG", "shared");
    const QString rejectRaw = folder.write("reject/IMG_2.CR2", "raw");
    const QString rejectJpeg = folder.file("reject/IMG_2.JPG");
    ASSERT_EQ(::link(QFile::encodeName(keeperJpeg).constData(), QFile::encodeName(rejectJpeg).constData()),
              0);
    const MediaItem keeper = itemOf(keeperJpeg, {}, folder.path());
    const MediaItem reject = itemOf(rejectRaw, {rejectJpeg}, folder.path());

    TempFolder destination;
    const CullActions::Outcome outcome = CullActions::removeRejects(
        {reject}, CullActions::ToFolder{url(destination.path())}, CullActions::identities({keeper}));
    EXPECT_EQ(outcome.failures,
              QStringList{"IMG_2.JPG: also belongs to a photo you're keeping, so it was left in place"});
    EXPECT_EQ(outcome.moved, 0);
    EXPECT_EQ(outcome.bytes, 0);
    EXPECT_FALSE(QFileInfo::exists(rejectRaw));
    EXPECT_TRUE(QFileInfo::exists(rejectJpeg));
    EXPECT_TRUE(QFileInfo::exists(keeperJpeg));
    EXPECT_EQ(CullActions::FileIdentity::of(url(folder.file("missing"))), std::nullopt);
}

TEST(CullActions, RejectsGoToTheTrash) {
    // Without the XDG data folder Qt 6.4 would drop the file into "files/" of the working folder.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir(dataHome).removeRecursively();
    TempFolder folder;
    const QString jpeg = folder.write("IMG_3.JPG", "three");
    const CullActions::Outcome outcome =
        CullActions::removeRejects({itemOf(jpeg, {}, folder.path())}, CullActions::ToTrash{}, {});
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(u'\n');
    EXPECT_EQ(outcome.moved, 1);
    EXPECT_FALSE(QFileInfo::exists(jpeg));
    EXPECT_EQ(readFile(dataHome + "/Trash/files/IMG_3.JPG"), "three");
    EXPECT_TRUE(QFileInfo::exists(dataHome + "/Trash/info/IMG_3.JPG.trashinfo"));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("files/IMG_3.JPG")));
}

// A file that cannot be moved is one failure line; the rest of the item and the next items go on.
TEST(CullActions, FailedMovesAreReportedPerFile) {
    TempFolder folder, destination;
    const QString stuck = folder.write("locked/IMG_4.JPG", "four");
    const QString free = folder.write("open/IMG_5.JPG", "five");
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0555), 0);
    CullActions::Outcome toFolder, toTrash;
    runWithoutFileOverrides([&] {
        const std::vector<MediaItem> items = {itemOf(stuck, {}, folder.path()),
                                              itemOf(free, {}, folder.path())};
        toFolder = CullActions::removeRejects(items, CullActions::ToFolder{url(destination.path())}, {});
        toTrash = CullActions::removeRejects({items[0]}, CullActions::ToTrash{}, {});
    });
    ::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0755);
    EXPECT_EQ(toFolder.failures, QStringList{"IMG_4.JPG: Permission denied"});
    EXPECT_EQ(toFolder.moved, 1);
    EXPECT_EQ(toTrash.failures.size(), 1);
    EXPECT_TRUE(toTrash.failures.value(0).startsWith("IMG_4.JPG: ")) << toTrash.failures.value(0);
    EXPECT_EQ(toTrash.moved, 0);
    EXPECT_EQ(readFile(stuck), "four");
    EXPECT_FALSE(QFileInfo::exists(destination.path() + "/locked/IMG_4.JPG"));
}

TEST(CullActions, PicksAreCopiedFlatWithoutReplacing) {
    TempFolder folder, destination;
    const QString a = folder.write("day1/IMG_1.JPG", "one");
    const QString aRaw = folder.write("day1/IMG_1.CR2", "one raw");
    const QString b = folder.write("day2/IMG_1.JPG", "another one");
    destination.write("IMG_1.JPG", "already there");
    MediaItem fromLibrary = itemOf("/nowhere/asset.jpg", {}, std::nullopt);
    fromLibrary.photosID = QStringLiteral("ABC/L0/001");

    // Counted: items that went over whole (a missing sidecar is no failure). Not counted: the
    // library item, which has no file here, and an item whose files are all gone.
    const CullActions::Outcome outcome = CullActions::copyPicks(
        {itemOf(a, {aRaw, folder.file("day1/gone.xmp")}, folder.path()), itemOf(b, {}, folder.path()),
         fromLibrary, itemOf(folder.file("day3/IMG_9.JPG"), {folder.file("day3/IMG_9.CR2")}, folder.path())},
        url(destination.path()));
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(u'\n');
    EXPECT_EQ(outcome.moved, 2);
    EXPECT_EQ(outcome.bytes, (3 + 7) + 11);
    EXPECT_EQ(readFile(destination.file("IMG_1.JPG")), "already there");
    EXPECT_EQ(readFile(destination.file("IMG_1 (2).JPG")), "one");
    EXPECT_EQ(readFile(destination.file("IMG_1 (3).JPG")), "another one");
    EXPECT_EQ(readFile(destination.file("IMG_1.CR2")), "one raw");
    EXPECT_EQ(readFile(a), "one");
    EXPECT_EQ(QDir(destination.path()).entryList(QDir::Files).size(), 4); // no partial file left behind

    // Into a folder that does not exist every copy fails, and nothing counts as copied.
    const CullActions::Outcome failed =
        CullActions::copyPicks({itemOf(a, {aRaw}, folder.path())}, url(destination.file("missing")));
    EXPECT_EQ(failed.moved, 0);
    EXPECT_EQ(failed.bytes, 0);
    EXPECT_EQ(failed.failures,
              (QStringList{"IMG_1.JPG: No such file or directory", "IMG_1.CR2: No such file or directory"}));
}

// A pick whose file is a named pipe gets its failure line at once instead of hanging the copy; the
// other files go on.
TEST(CullActions, PicksThatAreNoFilesFailAtOnce) {
    TempFolder folder, destination;
    const QString fifo = makeFifo(folder.file("IMG_7.JPG"));
    const QString raw = folder.write("IMG_7.CR2", "raw");
    const QString next = folder.write("IMG_8.JPG", "eight");
    CullActions::Outcome outcome;
    const bool prompt = finishesWithoutBlocking({fifo}, [&] {
        outcome = CullActions::copyPicks(
            {itemOf(fifo, {raw}, folder.path()), itemOf(next, {}, folder.path())}, url(destination.path()));
    });
    EXPECT_TRUE(prompt) << "a named pipe blocked the copy";
    EXPECT_EQ(outcome.failures, QStringList{"IMG_7.JPG: Is a named pipe, not a regular file"});
    // The item whose primary failed is not counted, although its RAW went over.
    EXPECT_EQ(outcome.moved, 1);
    EXPECT_EQ(outcome.bytes, 5);
    EXPECT_EQ(readFile(destination.file("IMG_7.CR2")), "raw");
    EXPECT_EQ(readFile(destination.file("IMG_8.JPG")), "eight");
    EXPECT_EQ(
        QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

// Rejects moved into a folder on another drive are copied, verified and unlinked. A named pipe among
// them fails at once; a file that another program replaces during its move is left in place beside
// its copy and reported, never deleted unseen.
TEST(CullActions, RejectsMovedToAnotherDriveKeepWhatChangedMeanwhile) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Rejects"), 8);
    TempFolder folder, destination(drive.mountPoint());
    const QString fifo = makeFifo(folder.file("IMG_1.JPG"));
    const QString replaced = folder.write("IMG_2.JPG", "two");
    const QString plain = folder.write("IMG_3.JPG", "three");
    Interfering interfering({.afterFlush = {}, .beforeUnlink = [&](const QString& source) {
                                 if (source != replaced) return;
                                 const QString fresh = folder.write("fresh.tmp", "newer");
                                 ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(),
                                                    QFile::encodeName(replaced).constData()),
                                           0);
                             }});
    CullActions::Outcome outcome;
    const bool prompt = finishesWithoutBlocking({fifo}, [&] {
        outcome =
            CullActions::removeRejects({itemOf(fifo, {}, folder.path()), itemOf(replaced, {}, folder.path()),
                                        itemOf(plain, {}, folder.path())},
                                       CullActions::ToFolder{url(destination.path())}, {});
    });
    EXPECT_TRUE(prompt) << "a named pipe blocked the move";
    ASSERT_EQ(outcome.failures.size(), 2) << outcome.failures.join(u'\n');
    EXPECT_EQ(outcome.failures[0], "IMG_1.JPG: " + CullActions::changedFileReason);
    EXPECT_TRUE(outcome.failures[1].startsWith("IMG_2.JPG: ") &&
                outcome.failures[1].contains("changed while it was being moved"))
        << outcome.failures[1];
    EXPECT_EQ(outcome.moved, 1);
    EXPECT_EQ(readFile(replaced), "newer");
    EXPECT_EQ(readFile(destination.file("IMG_2.JPG")), "two");
    EXPECT_EQ(readFile(destination.file("IMG_3.JPG")), "three");
    EXPECT_FALSE(QFileInfo::exists(plain));
    EXPECT_TRUE(FileOps::exists(fifo));
}

// A reject is moved only while it is what the cull read: a picture put in its place, a folder or a
// link at its name, a companion turned into a folder all stay, and so does a drive's Trash folder
// that is a link.
TEST(CullActions, RejectsChangedSinceTheScanStayWhereTheyAre) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Card"), 8);
    TempFolder folder(drive.mountPoint()), elsewhere;
    const QString replaced = folder.write("IMG_1.JPG", "one");
    const QString folderNow = folder.write("IMG_2.JPG", "two");
    const QString linkNow = folder.write("IMG_3.JPG", "three");
    const QString main4 = folder.write("IMG_4.JPG", "four");
    const QString companion4 = folder.write("IMG_4.CR2", "raw four");
    const QString precious = elsewhere.write("precious.txt", "keep me");
    const std::vector<MediaItem> items = {
        itemOf(replaced, {}, folder.path()), itemOf(folderNow, {}, folder.path()),
        itemOf(linkNow, {}, folder.path()), itemOf(main4, {companion4}, folder.path())};
    folder.write("IMG_1.JPG", "another picture");
    QFile::remove(folderNow);
    QDir().mkpath(folderNow + "/inside");
    QFile::remove(linkNow);
    ASSERT_TRUE(QFile::link(precious, linkNow));
    QFile::remove(companion4);
    QDir().mkpath(companion4);

    const CullActions::Outcome outcome = CullActions::removeRejects(items, CullActions::ToTrash{}, {});
    EXPECT_EQ(outcome.failures, (QStringList{"IMG_1.JPG: " + CullActions::changedFileReason,
                                             "IMG_2.JPG: " + CullActions::changedFileReason,
                                             "IMG_3.JPG: " + CullActions::changedFileReason,
                                             "IMG_4.CR2: " + CullActions::changedFileReason}));
    EXPECT_EQ(outcome.failedFiles,
              (std::vector<QUrl>{url(replaced), url(folderNow), url(linkNow), url(companion4)}));
    EXPECT_EQ(outcome.moved, 0);
    EXPECT_EQ(readFile(replaced), "another picture");
    EXPECT_TRUE(QFileInfo(folderNow + "/inside").isDir());
    EXPECT_EQ(readFile(precious), "keep me");
    EXPECT_TRUE(QFileInfo(companion4).isDir());

    // The drive's own Trash folder planted as a link to somewhere else: nothing goes there.
    const QString plain = folder.write("IMG_5.JPG", "five");
    const QString trash = drive.path(QStringLiteral(".Trash-%1").arg(::getuid()));
    QDir(trash).removeRecursively(); // where the unchanged main file of the item above went
    ASSERT_TRUE(QFile::link(elsewhere.path(), trash));
    const CullActions::Outcome linked =
        CullActions::removeRejects({itemOf(plain, {}, folder.path())}, CullActions::ToTrash{}, {});
    ASSERT_EQ(linked.failures.size(), 1);
    EXPECT_TRUE(linked.failures[0].contains("is a link")) << linked.failures[0];
    EXPECT_EQ(readFile(plain), "five");
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"precious.txt"});
}
