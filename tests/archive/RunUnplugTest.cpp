// The destination detached lazily (umount -l) while a run copies onto it, one item read back and
// the next written: the mount point becomes a plain, empty folder on the computer's disk, and the
// run must neither write there nor record a copy the drive does not hold.
#include "RunFixture.h"

#include "media/VolumeInfo.h"
#include "support/GeneratedMedia.h"
#include "support/QtPrint.h"
#include "support/TestDrives.h"

#include <sys/mount.h>

namespace {

constexpr qint64 MiB = 1 << 20;

class RunUnplug : public RunTest {};

TEST_F(RunUnplug, ADestinationDetachedMidCopyFailsItsItemsAndRecordsOnlyWhatItHolds) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("UNPLUG"), 160);
    const QString root = drive.path("Archive");
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 64 * MiB, 2),
                                       sourceItem("C.JPG", 6000, 3)};
    ArchiveOptions options(url(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;

    // Detaches the drive once A is recorded, with B (and perhaps C) written or being written and
    // perhaps read back, as a user pulling the drive would.
    // B is read back only after that, so it is never placed.
    bool detachedMidCopy = false;
    RunSignal detached;
    recordCopies([&] {
        if (detachedMidCopy) return;
        detachedMidCopy = ::umount2(QFile::encodeName(drive.mountPoint()).constData(), MNT_DETACH) == 0;
        detached.set();
    });
    archiver().verifyingItem = [&](const MediaItem& item) {
        if (item.fileName() == "B.JPG") detached.wait();
    };
    const ArchiveProgress done = run(items, options);
    ASSERT_TRUE(detachedMidCopy) << "the drive was not detached";

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 1);
    EXPECT_EQ(done.failed, 2);
    ASSERT_EQ(done.errors.size(), 3) << done.errors.join('\n').toStdString();
    EXPECT_EQ(done.errors, (QStringList{"B.JPG: Can't write to " + root, "C.JPG: Can't write to " + root,
                                        "UNPLUG: the drive was disconnected before it could be finished."}))
        << done.errors.join('\n').toStdString();
    EXPECT_EQ(QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "written beneath the dead mount point";

    // Mounted again, the drive holds every copy the catalog records on it, as recorded.
    drive.unmount();
    drive.mountAgain();
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    QStringList recorded;
    for (const CatalogAsset& asset : archiver().catalog().assets(volume->uuid)) {
        recorded << asset.fileName;
        EXPECT_EQ(readFile(root + '/' + asset.fileName), readFile(Url::path(items[0].url)));
    }
    EXPECT_EQ(recorded, QStringList{"A.JPG"});
    // B's partial file is removed through its folder, held open since the copy began, which still
    // reaches the detached drive where a name beneath the dead mount point would not.
    EXPECT_EQ(names(root).filter(".JPG"), (QStringList{"A.JPG"})) << names(root).join(' ').toStdString();
}

TEST_F(RunUnplug, ADestinationDetachedWhileOneItemIsReadBackAndTheNextWrittenFailsBoth) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("UNPLUG"), 200);
    const QString root = drive.path("Archive");
    const std::vector<MediaItem> items{sourceItem("A.JPG", 24 * MiB, 1), sourceItem("B.JPG", 64 * MiB, 2),
                                       sourceItem("C.JPG", 6000, 3)};
    ArchiveOptions options(url(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.deleteOriginalsAfterVerify = true;

    // The writer stops after B's first chunk until the drive is gone; the verifier, with A flushed
    // and about to be read back, waits for that chunk and then detaches the drive. A is read back
    // and B's last chunks are written after that moment.
    RunSignal bHalfWritten, detached;
    bool detachedThen = false;
    archiver().itemChunkWritten = [&](const MediaItem& item, qint64) {
        if (item.fileName() != "B.JPG" || detachedThen) return;
        bHalfWritten.set();
        EXPECT_TRUE(detached.wait());
    };
    archiver().verifyingItem = [&](const MediaItem& item) {
        if (item.fileName() != "A.JPG") return;
        EXPECT_TRUE(bHalfWritten.wait());
        detachedThen = ::umount2(QFile::encodeName(drive.mountPoint()).constData(), MNT_DETACH) == 0;
        detached.set();
    };
    std::vector<QString> recorded;
    archiver().itemRecorded = [&](const MediaItem& item) { recorded.push_back(item.fileName()); };
    const ArchiveProgress done = run(items, options);
    ASSERT_TRUE(detachedThen) << "the drive was not detached";

    // Each item ends with its own failure, in item order, and the run with the drive's.
    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 0);
    EXPECT_EQ(done.failed, 3);
    EXPECT_EQ(done.errors, (QStringList{"A.JPG: Can't write to " + root, "B.JPG: Can't write to " + root,
                                        "C.JPG: Can't write to " + root,
                                        "UNPLUG: the drive was disconnected before it could be finished."}))
        << done.errors.join('\n').toStdString();
    EXPECT_TRUE(recorded.empty());
    for (const MediaItem& item : items)
        EXPECT_TRUE(QFileInfo::exists(Url::path(item.url))) << "removed: " << item.fileName();
    EXPECT_EQ(QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "written beneath the dead mount point";

    // Mounted again, the drive holds neither a copy nor a partial file, and the catalog nothing on it.
    drive.unmount();
    drive.mountAgain();
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    EXPECT_TRUE(archiver().catalog().assets(volume->uuid).empty());
    EXPECT_EQ(names(root).filter(".JPG"), QStringList()) << names(root).join(' ').toStdString();
}

// The drive detached while a large picture is written, its read-back following the writes through
// the partial file held open: the credits go in through the folder held open too, so whatever
// stands at the copy's name on the drive carries them, and a later run reuses it credited, never
// bare.
TEST_F(RunUnplug, ADestinationDetachedBeforeTheCreditsLeavesNoBareCopy) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("UNPLUG"), 480);
    const QString root = drive.path("Archive");
    // A picture large enough for the read-back that follows the writes: image data, then padding
    // after its end, which the metadata library keeps as it is.
    const QString picture = GeneratedMedia::writeJpeg(scratch_.file("source/A.JPG"), QSize(640, 480), 3);
    {
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_TRUE(file.resize(100 * MiB));
    }
    const MediaItem item(url(picture), {}, MediaKind::photo, QFileInfo(picture).size(), 0, std::nullopt,
                         QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), std::nullopt);
    ArchiveOptions options(url(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.writeDriveIndex = false;
    options.copyright = QStringLiteral("© Unplugged");

    bool detached = false;
    archiver().verifyingItem = [&](const MediaItem&) {
        detached = ::umount2(QFile::encodeName(drive.mountPoint()).constData(), MNT_DETACH) == 0;
    };
    const ArchiveProgress done = run({item}, options);
    ASSERT_TRUE(detached) << "the drive was not detached";
    EXPECT_EQ(done.failed, 1);
    EXPECT_EQ(done.copied, 0);

    drive.unmount();
    drive.mountAgain();
    const QString copy = root + "/A.JPG";
    if (QFileInfo::exists(copy)) {
        EXPECT_TRUE(readFile(copy).contains("© Unplugged")) << "a copy without its credits took its name";
    }
    EXPECT_EQ(partialsIn(root), QStringList());

    renewArchiver();
    archiver().verifyingItem = nullptr;
    const ArchiveProgress rerun = run({item}, options);
    EXPECT_EQ(rerun.copied, 1) << rerun.errors.join('\n').toStdString();
    EXPECT_TRUE(rerun.errors.isEmpty()) << rerun.errors.join('\n').toStdString();
    EXPECT_TRUE(readFile(copy).contains("© Unplugged"));
    EXPECT_EQ(names(root).filter(".JPG"), QStringList{"A.JPG"}) << names(root).join(' ').toStdString();
    const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
    ASSERT_TRUE(volume);
    const std::vector<CatalogAsset> assets = archiver().catalog().assets(volume->uuid);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(archiver().catalog().storedChecksum(assets[0].id), sha(readFile(copy)));
}

// The destination detached lazily as the end of the run turns to its index page, its copies,
// manifest and backup already written: the page goes nowhere, least of all into the plain folder
// left at the mount point on the computer's disk, and the run says the page is missing.
TEST_F(RunUnplug, ADestinationDetachedAsItsIndexPageIsWrittenGetsNoPageAndSaysSo) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("UNPLUG"), 64);
    const QString root = drive.path("Archive");
    ArchiveOptions options = flatInto(root);
    options.writeDriveIndex = true;

    bool detached = false;
    const ArchiveProgress done =
        archiver().run({sourceItem("A.JPG", 5000, 1)}, options, [&](const ArchiveProgress& p) {
            if (p.phase == "Writing the drive's index page" && !detached)
                detached = ::umount2(QFile::encodeName(drive.mountPoint()).constData(), MNT_DETACH) == 0;
        });
    ASSERT_TRUE(detached) << "the drive was not detached";

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 1);
    EXPECT_EQ(done.errors, QStringList{"Index page on UNPLUG: " + drive.mountPoint() +
                                       ": the drive is no longer mounted there"})
        << done.errors.join('\n').toStdString();
    EXPECT_EQ(QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "written beneath the dead mount point";

    drive.unmount();
    drive.mountAgain();
    EXPECT_TRUE(QFileInfo::exists(root + "/A.JPG"));
    EXPECT_TRUE(hasBackup(drive.mountPoint()));
    EXPECT_FALSE(QFileInfo::exists(drive.path("Brindlow Index")));
}

} // namespace
