// Edge cases of the archive run on real drives: a destination that cannot say how much room it has,
// and a cancelled run that still deletes the photo-library items it archived before it stopped.
#include "RunFixture.h"

#include "media/ByteFormat.h"
#include "media/PhotosSource.h"
#include "media/VolumeInfo.h"
#include "platform/files/FileStatus.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/QtPrint.h"
#include "support/TestDrives.h"

#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace {

using Kind = TestDrives::Kind;

class RunEdges : public RunTest {};

// A tmpfs without a size limit reports no blocks at all, so its free space reads as 0: unknown.
// Unknown room passes the start's space check and never asks for another drive.
TEST_F(RunEdges, UnknownFreeSpacePassesTheSpaceCheck) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Unlimited"), 0);
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->freeBytes, 0) << "this tmpfs reports its free space after all";
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 7000, 2)};

    for (const bool spanning : {false, true}) {
        SCOPED_TRACE(spanning ? "spanning" : "one drive");
        renewArchiver();
        recordCopies();
        int asked = 0;
        archiver().requestNextDrive = [&](qint64, const QString&) -> std::optional<QUrl> {
            ++asked;
            return std::nullopt;
        };
        const QString root = drive.path(spanning ? "Spanning" : "Single");
        ArchiveOptions options = flatInto(root);
        options.allowSpanning = spanning;
        options.skipAlreadyArchived = false; // the second case archives the same items again

        const ArchiveProgress done = run(items, options);

        EXPECT_EQ(done.phase, "Done");
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(done.copied, 2);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(readFile(root + "/B.JPG"), patternBytes(7000, 2));
    }
}

// A rerun onto a drive that already holds part of the set needs room only for the rest: the
// start's space check counts the items the skip path will pass over as written.
TEST_F(RunEdges, ARerunNeedsRoomOnlyForWhatItWillWrite) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    constexpr qint64 MiB = 1 << 20;
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Part"), 16);
    std::vector<MediaItem> items;
    for (int i = 1; i <= 4; ++i)
        items.push_back(sourceItem(QStringLiteral("P%1.JPG").arg(i), 3 * MiB, quint32(i)));
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.writeDriveIndex = false;

    const ArchiveProgress first = run({items[0], items[1]}, options);
    ASSERT_EQ(first.copied, 2) << first.errors.join('\n').toStdString();
    // What is left holds the other two items, not all four.
    {
        QFile filler(drive.path("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(2 * MiB, 'f')), 2 * MiB);
    }
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    ASSERT_GT(volume->freeBytes, 6 * MiB * 101 / 100);
    ASSERT_LT(volume->freeBytes, 12 * MiB);

    renewArchiver();
    recordCopies();
    const ArchiveProgress rerun = run(items, options);
    EXPECT_EQ(rerun.phase, "Done");
    EXPECT_TRUE(rerun.errors.isEmpty()) << rerun.errors.join('\n').toStdString();
    EXPECT_EQ(rerun.skipped, 2);
    EXPECT_EQ(rerun.copied, 2);
    EXPECT_EQ(readFile(root + "/P4.JPG"), patternBytes(3 * MiB, 4));

    // Without the skip every item is written again, and the whole set is counted.
    renewArchiver();
    recordCopies();
    options.skipAlreadyArchived = false;
    const ArchiveProgress again = run(items, options);
    EXPECT_EQ(again.copied, 0);
    ASSERT_EQ(again.errors.size(), 1);
    EXPECT_TRUE(again.errors[0].startsWith("Not enough space on Part: needs " + ByteFormat::string(12 * MiB)))
        << again.errors[0].toStdString();
}

// A second run onto a drive that already holds every item finds them present, byte for byte: their
// archive date stays the first run's.
TEST_F(RunEdges, ASecondRunFindingTheItemsPresentKeepsTheirFirstArchiveDate) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Twice"), 16);
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.skipAlreadyArchived = false;
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 7000, 2)};
    const auto archivedAt = [&] {
        std::map<QString, QDateTime> dates;
        for (const CatalogAsset& row : archiver().catalog().assets(volume->uuid))
            dates[row.relPath] = row.archivedAt;
        return dates;
    };

    const ArchiveProgress first = run(items, options);
    ASSERT_EQ(first.copied, 2) << first.errors.join('\n').toStdString();
    const std::map<QString, QDateTime> before = archivedAt();
    ASSERT_EQ(before.size(), 2u);
    QThread::msleep(50);

    const ArchiveProgress again = run(items, options);
    ASSERT_EQ(again.copied, 2) << again.errors.join('\n').toStdString();
    int present = 0;
    for (const QString& manifest : manifestsIn(root))
        present += int(readFile(root + "/" + manifest).count("already-present,"));
    EXPECT_EQ(present, 2) << "the second run found both items in place";
    EXPECT_EQ(archivedAt(), before);
}

// An archive folder that is a btrfs subvolume has a device number of its own, though it lies on the
// drive's one mount: every item still archives there, and the drive is finished.
TEST_F(RunEdges, AnArchiveInABtrfsSubvolumeIsOnItsDrive) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Btrfs);
    TestDrive drive = TestDrives::btrfs(QStringLiteral("Subvolumes"), 160);
    const QString root = drive.path("Archive");
    QProcess subvolume;
    subvolume.start(QStringLiteral("btrfs"), {"subvolume", "create", root});
    ASSERT_TRUE(subvolume.waitForFinished(-1) && subvolume.exitCode() == 0)
        << subvolume.readAllStandardError().toStdString();
    ASSERT_NE(FileStatus::read(root, FollowLinks::Yes)->device,
              FileStatus::read(drive.mountPoint(), FollowLinks::Yes)->device)
        << "the subvolume shares the drive's device number";
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 7000, 2)};
    recordCopies();
    ArchiveOptions options = flatInto(root);

    const ArchiveProgress done = run(items, options);

    EXPECT_EQ(done.phase, "Done");
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    EXPECT_EQ(done.copied, 2);
    EXPECT_EQ(readFile(root + "/B.JPG"), patternBytes(7000, 2));
    EXPECT_EQ(manifestsIn(root).size(), 1);
}

// Cancelled after the first photo-library item was archived and queued for deletion: the run stops
// before the second, but the end of the run still deletes the first from the library in its one
// batch, counts it, and writes the index page.
TEST_F(RunEdges, ACancelledRunStillDeletesTheQueuedPhotos) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestPhotoLibrary library;
    std::vector<MediaItem> items;
    for (int i = 1; i <= 2; ++i) {
        const QString jpeg = GeneratedMedia::writeJpeg(
            library.scratch("in") + QStringLiteral("/IMG_%1.JPG").arg(i), {64, 48}, i);
        const QString id = library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, jpeg, {}}}));
        const std::optional<PhotoAsset> asset = PhotosSource::asset(id);
        ASSERT_TRUE(asset);
        const MediaItem item = PhotosSource::item(*asset);
        items.push_back(item);
    }
    LocalPhotoLibrary::setDeletionConfirmation([](int) { return true; });
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Photos"), 16);
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.deleteOriginalsAfterVerify = true;
    options.writeDriveIndex = true;
    recordCopies([&] { archiver().cancel(); });

    const ArchiveProgress done = run(items, options);

    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.phase, "Stopped");
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    EXPECT_EQ(done.copied, 1);
    EXPECT_EQ(done.removedFromPhotos, 1);
    EXPECT_EQ(done.freedBytes, items[0].totalBytes());
    EXPECT_FALSE(PhotosSource::asset(*items[0].photosID)) << "the archived photo is still in the library";
    EXPECT_TRUE(PhotosSource::asset(*items[1].photosID)) << "the photo the run never reached was deleted";
    EXPECT_EQ(names(root).filter(".JPG"), QStringList{"IMG_1.JPG"});
    EXPECT_TRUE(QFileInfo::exists(drive.path("Brindlow Index/index.html")));
    EXPECT_EQ(forcedPhases(), (std::vector<QString>{"Removing archived photos from Photos",
                                                    "Writing the drive's index page", "Stopped"}));
}

// Lines that name no failed item: what the source left out comes first, and a copy whose name a
// receipt cannot hold is archived but said to be missing from the receipt. Neither counts as failed.
TEST_F(RunEdges, SourceAndReceiptLinesJoinTheErrorsWithoutFailingItems) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Receipts"), 16);
    const QString odd = QStringLiteral("bell") + QChar(0x07) + QStringLiteral("ring.JPG");
    const std::vector<MediaItem> items{sourceItem("plain.JPG", 5000, 1), sourceItem(odd, 6000, 2)};
    recordCopies();
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.writeMHL = true;
    const QString leftOut =
        QStringLiteral("/card/caf\\xE9/IMG_1.CR2: left out, as its name isn't valid UTF-8.");
    options.sourceErrors = {leftOut};

    const ArchiveProgress done = run(items, options);

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 2);
    EXPECT_EQ(done.failed, 0);
    EXPECT_EQ(
        done.errors,
        (QStringList{leftOut,
                     QStringLiteral("Verification receipt: ") + odd +
                         QStringLiteral(" isn't listed, as its name holds characters a receipt can't.")}));
    EXPECT_EQ(readFile(root + "/" + odd), patternBytes(6000, 2));
    const QStringList receipts = QDir(root).entryList({QStringLiteral("*.mhl")}, QDir::Files);
    ASSERT_EQ(receipts.size(), 1);
    const QByteArray receipt = readFile(root + "/" + receipts.front());
    EXPECT_TRUE(receipt.contains("plain.JPG"));
    EXPECT_FALSE(receipt.contains("ring.JPG"));
}

// A "Brindlow Index" planted on the drive as a link to a folder elsewhere: the page is not written
// through it, the run still finishes the drive, and the user is told the page was not written.
TEST_F(RunEdges, ARefusedIndexPageIsARunError) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Planted"), 16);
    TempFolder elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), drive.path("Brindlow Index")));
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    recordCopies();
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.writeDriveIndex = true;

    const ArchiveProgress done = run({sourceItem("A.JPG", 5000, 1)}, options);

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 1);
    EXPECT_EQ(done.failed, 0);
    ASSERT_EQ(done.errors.size(), 1) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(done.errors.front().startsWith(QStringLiteral("Index page on ") + volume->name + ": "))
        << done.errors.front().toStdString();
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "the page was written through the link";
    EXPECT_EQ(manifestsIn(root).size(), 1);
    EXPECT_TRUE(hasBackup(drive.mountPoint()));
}

} // namespace

namespace {

// The photo-library items of the credits test: a Live Photo, whose picture holds the credits, and a
// video, which takes them in a sidecar of its own.
std::vector<MediaItem> creditedLibraryItems(TestPhotoLibrary& library) {
    const QString jpeg = GeneratedMedia::writeJpeg(library.scratch("in") + "/IMG_1.JPG", {64, 48}, 1);
    const QString live = GeneratedMedia::writeMov(library.scratch("in") + "/IMG_1.MOV", {64, 48}, 0.3);
    const QString clip = GeneratedMedia::writeMov(library.scratch("in") + "/IMG_2.MOV", {64, 48}, 0.3);
    std::vector<MediaItem> items;
    for (const auto& resources :
         {std::vector<PhotoResourceCreation>{{PhotoResourceType::photo, jpeg, {}},
                                             {PhotoResourceType::pairedVideo, live, {}}},
          std::vector<PhotoResourceCreation>{{PhotoResourceType::video, clip, {}}}}) {
        const std::optional<PhotoAsset> asset =
            PhotosSource::asset(library.import(TestPhotoLibrary::asset(resources)));
        if (!asset) throw std::runtime_error("the library did not take the test asset");
        items.push_back(PhotosSource::item(*asset));
    }
    return items;
}

} // namespace

// A photo-library item's copies carry their credits before they take their names, so a run that
// finds one there (after a run killed before it recorded the item, or a run made again) keeps it
// and records the digest it has: no copy beside it, none without its credits.
TEST_F(RunEdges, PhotoLibraryCopiesTakeTheirNamesWithTheirCredits) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestPhotoLibrary library;
    const std::vector<MediaItem> items = creditedLibraryItems(library);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Photos"), 16);
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.copyright = QStringLiteral("© Ana Lima");
    options.keywords = {QStringLiteral("beach")};
    // The second run copies again what it finds recorded, as a run after a kill finds it unrecorded.
    options.skipAlreadyArchived = false;

    for (int round = 0; round < 2; ++round) {
        const ArchiveProgress done = run(items, options);
        ASSERT_EQ(done.copied, 2) << done.errors.join(QLatin1Char(10)).toStdString() << " round " << round;
        EXPECT_EQ(names(root).filter(QRegularExpression("^IMG")),
                  (QStringList{"IMG_1.JPG", "IMG_1.MOV", "IMG_2.MOV", "IMG_2.xmp"}))
            << "round " << round;
    }
    EXPECT_TRUE(readFile(root + "/IMG_1.JPG").contains("Ana Lima"));
    EXPECT_TRUE(readFile(root + "/IMG_2.xmp").contains("Ana Lima"));

    const std::optional<VolumeInfo> volume = VolumeInfo::of(url(root));
    ASSERT_TRUE(volume);
    const std::vector<CatalogAsset> rows = archiver().catalog().assets(volume->uuid);
    ASSERT_EQ(rows.size(), 2u) << "one row for each copy on the drive";
    for (const CatalogAsset& row : rows)
        EXPECT_EQ(archiver().catalog().storedChecksum(row.id),
                  sha(readFile(drive.mountPoint() + QLatin1Char('/') + row.relPath)))
            << row.relPath.toStdString();
}
