// The archive run on real drives: runs that cannot start, items that fail without stopping the
// run, the rename numbers they use up, receipts that skip nothing, a drive unmounted under the run
// a run cancelled during a copy and main files too big for a FAT32 drive.
#include "RunFixture.h"

#include "core/Url.h"
#include "media/ByteFormat.h"
#include "media/VolumeInfo.h"
#include "support/TestDrives.h"

#include <QFile>

namespace {

using Kind = TestDrives::Kind;

class Run : public RunTest {
protected:
    void SetUp() override {
        if (const QString why = TestDrives::whyUnavailable({Kind::Tmpfs, Kind::Ext4}); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        recordCopies();
    }
    static QString everything(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(',');
    }
};

// A run that cannot start says why, ends stopped but not cancelled, and finishes no drive.
TEST_F(Run, ARunThatCannotStartFinishesNothing) {
    TestDrive small = TestDrives::tmpfs(QStringLiteral("Small"), 8);
    TestDrive roomy = TestDrives::tmpfs(QStringLiteral("Roomy"), 32);
    const MediaItem big = sourceItem("BIG.JPG", 10 << 20);
    const QString tooSmall = QStringLiteral("Not enough space on Small: needs ") +
                             ByteFormat::string(10 << 20) +
                             ", has %1. Turn on “Continue onto another drive” or free some space.";
    struct Case {
        const char* name;
        QString destination;
        std::optional<QString> mirror;
        bool spanning;
        QString message; // empty: the run starts
    };
    const Case cases[] = {
        {"same drive twice", roomy.path("A"), roomy.path("B"), false,
         "The second copy has to go on a different drive."},
        {"destination too small", small.path("A"), std::nullopt, false, tooSmall},
        {"spanning skips the destination's check", small.path("B"), std::nullopt, true, {}},
        {"but never the second drive's", roomy.path("C"), small.path("C"), true, tooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renewArchiver();
        recordCopies();
        archiver().requestNextDrive = [](qint64, const QString&) { return std::optional<QUrl>(); };
        ArchiveOptions options(url(c.destination));
        if (c.mirror) options.mirrorRoot = url(*c.mirror);
        options.allowSpanning = c.spanning;
        options.makePreviews = false;
        options.writeDriveIndex = false;

        const qint64 smallFree = VolumeInfo::of(small.url())->freeBytes;
        const ArchiveProgress done = run({big}, options);

        EXPECT_TRUE(done.finished);
        EXPECT_EQ(done.phase, "Stopped");
        if (c.message.isEmpty()) {
            EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
            EXPECT_EQ(manifestsIn(c.destination).size(), 2); // stopped at the hand-over, finished twice
            continue;
        }
        EXPECT_EQ(done.errors, QStringList{c.message.arg(ByteFormat::string(smallFree))});
        EXPECT_FALSE(done.cancelled);
        // Only the look at what a short drive already holds reports before the end.
        EXPECT_TRUE(phases == std::vector<QString>{"Stopped"} ||
                    phases == (std::vector<QString>{"Preparing", "Stopped"}))
            << phases.size();
        EXPECT_TRUE(manifestsIn(c.destination).isEmpty());
    }
}

// An archive folder that exists but takes no new files is refused like one that cannot be made:
// before anything is copied, with the system's reason, and nothing finished on any drive.
TEST_F(Run, AnArchiveFolderThatCannotBeWrittenRefusesTheRun) {
    TestDrive locked = TestDrives::ext4(QStringLiteral("Locked"), 64);
    TestDrive chosen = TestDrives::tmpfs(QStringLiteral("Chosen"), 32);
    TestDrive roomy = TestDrives::tmpfs(QStringLiteral("Roomy"), 32);
    // An archive folder from an earlier run, then the drive remounted read-only; a folder picked
    // on a read-only mount.
    ASSERT_TRUE(QDir().mkpath(locked.path("Brindlow Archive")));
    ASSERT_TRUE(QDir().mkpath(chosen.path("Pictures")));
    locked.setReadOnly(true);
    chosen.setReadOnly(true);
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 6000, 2),
                                       sourceItem("C.JPG", 7000, 3)};
    struct Case {
        const char* name;
        QString destination;
        std::optional<QString> mirror;
        QString refused; // the folder named in the reason
    };
    const Case cases[] = {
        {"a drive remounted read-only", locked.path("Brindlow Archive"), std::nullopt,
         locked.path("Brindlow Archive")},
        {"a folder on a read-only mount", chosen.path("Pictures"), std::nullopt, chosen.path("Pictures")},
        {"a read-only second drive", roomy.path("Archive"), locked.path("Brindlow Archive"),
         locked.path("Brindlow Archive")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renewArchiver();
        recordCopies();
        ArchiveOptions options = flatInto(c.destination);
        if (c.mirror) options.mirrorRoot = url(*c.mirror);
        options.writeDriveIndex = false;

        const ArchiveProgress done = run(items, options);

        EXPECT_TRUE(done.finished);
        EXPECT_TRUE(done.refused);
        EXPECT_FALSE(done.cancelled);
        EXPECT_EQ(done.phase, "Stopped");
        EXPECT_EQ(done.itemsDone, 0);
        EXPECT_EQ(done.failed, 0);
        EXPECT_EQ(done.errors, QStringList{"Can't write to " + c.refused + ": Read-only file system"});
        EXPECT_TRUE(manifestsIn(c.destination).isEmpty());
    }
    EXPECT_TRUE(everything(roomy.path("Archive")).isEmpty())
        << everything(roomy.path("Archive")).toStdString();
    locked.setReadOnly(false);
    chosen.setReadOnly(false);
}

// Failing items do not stop the run; a rename number given to an item that then failed is not
// given again; and with receipts on an item archived before goes through the copy path again.
TEST_F(Run, FailedItemsAndRenameNumbers) {
    TestDrive image = TestDrives::ext4(QStringLiteral("ARCHIVE"), 64);
    TestDrive mirror = TestDrives::tmpfs(QStringLiteral("Mirror"), 32);
    std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 6000, 2),
                                 sourceItem("C.JPG", 7000, 3)};
    QFile::remove(Url::path(items[1].url));
    ArchiveOptions options(url(image.path("Archive")));
    options.mirrorRoot = url(mirror.path("Archive"));
    options.layout = ArchiveLayout::flat;
    options.renameTemplate = "Trip-{seq}";
    options.makePreviews = false;

    const ArchiveProgress done = run(items, options);

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.itemsDone, 3);
    EXPECT_EQ(done.copied, 2);
    EXPECT_EQ(done.failed, 1);
    EXPECT_EQ(done.errors, QStringList{"B.JPG: The original file is no longer there."});
    EXPECT_EQ(done.bytesDone, 12000);
    for (const TestDrive* drive : {&image, &mirror}) {
        const QString root = drive->path("Archive");
        EXPECT_EQ(names(root).filter(".JPG"), (QStringList{"Trip-0001.JPG", "Trip-0003.JPG"}));
        EXPECT_EQ(readFile(root + "/Trip-0003.JPG"), patternBytes(7000, 3));
        ASSERT_EQ(manifestsIn(root).size(), 1);
        const QByteArray manifest = readFile(root + '/' + manifestsIn(root)[0]);
        EXPECT_EQ(manifest.count("\ncopied,"), 2);
        EXPECT_TRUE(manifest.contains("\nfailed,\"B.JPG\","));
    }
}

// An item archived before is skipped, unless receipts are on: then it goes through the copy path
// again and the identical files in place are kept, not written a second time.
TEST_F(Run, ReceiptsSkipNothing) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 32);
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1), sourceItem("C.JPG", 7000, 3)};
    ArchiveOptions options(url(drive.path("Archive")));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    ASSERT_EQ(run(items, options).copied, 2);

    for (const bool receipts : {false, true}) {
        SCOPED_TRACE(receipts ? "receipts on" : "receipts off");
        renewArchiver();
        recordCopies();
        options.writeMHL = receipts;
        const ArchiveProgress again = run(items, options);
        EXPECT_EQ(again.skipped, receipts ? 0 : 2);
        EXPECT_EQ(again.copied, receipts ? 2 : 0);
        EXPECT_EQ(again.failed, 0) << again.errors.join('\n').toStdString();
    }
    EXPECT_EQ(names(drive.path("Archive")).filter(".JPG"), (QStringList{"A.JPG", "C.JPG"}));
}

// A card file offloaded before is skipped by its offload record, without a manifest line; with
// removal on it is read back instead, and copied anew once its copy no longer matches.
TEST_F(Run, CardFilesSkippedAndReverified) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 32);
    const std::vector<MediaItem> items{sourceItem("A.JPG", 5000, 1)};
    const QString root = drive.path("Archive");
    ArchiveOptions options(url(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.debugTreatSourceAsCard = true;
    ASSERT_EQ(run(items, options).copied, 1);
    const auto lastManifest = [&] {
        const QStringList newestFirst =
            QDir(root).entryList({QStringLiteral("Brindlow Manifest *.csv")}, QDir::Files, QDir::Time);
        return readFile(root + '/' + newestFirst.value(0));
    };

    renewArchiver();
    recordCopies();
    ArchiveProgress again = run(items, options);
    EXPECT_EQ(again.skippedFromCard, 1);
    EXPECT_EQ(again.skipped, 1);
    EXPECT_EQ(again.itemsDone, 1);
    EXPECT_EQ(again.bytesDone, 5000);
    EXPECT_EQ(lastManifest(), Manifest::header().toUtf8());

    std::vector<QUrl> removed;
    const auto removing = [&] {
        renewArchiver();
        recordCopies();
        archiver().removeHook = [&](const std::vector<QUrl>& originals) { removed = originals; };
        options.deleteOriginalsAfterVerify = true;
    };
    removing();
    again = run(items, options);
    EXPECT_EQ(again.skippedFromCard, 0);
    EXPECT_EQ(again.skipped, 1);
    EXPECT_EQ(again.trashed, 1);
    EXPECT_EQ(removed, std::vector<QUrl>{items[0].url});
    EXPECT_TRUE(lastManifest().contains("\nalready-archived-reverified,\"A.JPG\","));

    QFile copy(root + "/A.JPG");
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    copy.write("X"); // the same size, other bytes
    copy.close();
    removing();
    again = run(items, options);
    EXPECT_EQ(again.skipped, 0);
    EXPECT_EQ(again.copied, 1);
    EXPECT_EQ(readFile(root + "/A (2).JPG"), patternBytes(5000, 1));
}

// A drive unmounted under the run leaves its mount point a plain folder on the computer's disk:
// no item may be copied there, nor the drive "finished" there.
TEST_F(Run, NothingLandsBeneathADeadMountPoint) {
    TestDrive image = TestDrives::ext4(QStringLiteral("ARCHIVE"), 64);
    TestDrive mirror = TestDrives::tmpfs(QStringLiteral("Mirror"), 32);
    // B may be written by then; it is read back only once the drive is gone.
    RunSignal unmounted;
    recordCopies([&] {
        mirror.unmount();
        unmounted.set();
    });
    archiver().verifyingItem = [&](const MediaItem& item) {
        if (item.fileName() == "B.JPG") unmounted.wait();
    };
    ArchiveOptions options(url(image.path("Archive")));
    options.mirrorRoot = url(mirror.path("Archive"));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;

    const ArchiveProgress done = run({sourceItem("A.JPG", 5000, 1), sourceItem("B.JPG", 6000, 2)}, options);

    EXPECT_EQ(done.copied, 1);
    EXPECT_EQ(done.failed, 1);
    EXPECT_EQ(done.errors, (QStringList{"B.JPG: Can't write to " + mirror.path("Archive"),
                                        "Mirror: the drive was disconnected before it could be finished."}));
    EXPECT_EQ(everything(mirror.mountPoint()), QString()) << "written beneath the dead mount point";
    EXPECT_EQ(names(image.path("Archive")).filter(".JPG"), QStringList{"A.JPG"});
    EXPECT_EQ(done.phase, "Done");
}

// Cancelled while an item is being copied: no failure is counted, no partial file stays, and the
// drive is still finished.
TEST_F(Run, CancellingDuringACopyStopsAndFinishes) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 64);
    ArchiveOptions options(url(drive.path("Archive")));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    const std::vector<MediaItem> items{sourceItem("A.JPG", 20 << 20, 1), sourceItem("B.JPG", 5000, 2)};

    // The first report of an item comes after the loop looked at the flag, so the copy sees it.
    const ArchiveProgress done = archiver().run(items, options, [&](const ArchiveProgress& progress) {
        if (progress.currentFile == "A.JPG") archiver().cancel();
    });

    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.phase, "Stopped");
    EXPECT_EQ(done.failed, 0);
    EXPECT_EQ(done.itemsDone, 0);
    EXPECT_EQ(done.copied, 0);
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(partialsIn(drive.path("Archive")).isEmpty());
    EXPECT_TRUE(names(drive.path("Archive")).filter(".JPG").isEmpty());
    EXPECT_EQ(manifestsIn(drive.path("Archive")).size(), 1);
    EXPECT_TRUE(hasBackup(drive.mountPoint()));
}

// FAT32 holds no file of 4 GiB or more; the run refuses a main file from 4 GiB - 1 byte on, before
// writing anything of it, and goes on with the next item. The sources are sparse, so nothing of
// their size is ever read or written.
TEST_F(Run, MainFilesTooBigForFAT32Fail) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Fat32);
    TestDrive drive = TestDrives::fat32(QStringLiteral("OLDCARD"), 5 << 10);
    const QString tooBig =
        QStringLiteral(": Too big for %1 (FAT32 can't hold files over 4 GB). Reformat that "
                       "drive as exFAT or APFS.")
            .arg(VolumeInfo::of(drive.url())->name);
    for (const qint64 size : {Q_INT64_C(4294967295), Q_INT64_C(4294967296)}) {
        SCOPED_TRACE(size);
        renewArchiver();
        recordCopies();
        const auto seed = static_cast<quint32>(size); // a new picture each time, not one archived before
        const MediaItem item = sourceItem("A.JPG", 5000, seed);
        const QString name = QStringLiteral("BIG%1.JPG").arg(size);
        QFile big(scratch_.path() + QStringLiteral("/source/") + name);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(size)) << big.errorString().toStdString();
        big.close();
        const MediaItem bigItem(url(big.fileName()), {}, MediaKind::photo, size, 0, std::nullopt,
                                QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), std::nullopt);
        const QString root = drive.path(QString::number(size));
        ArchiveOptions options(url(root));
        options.layout = ArchiveLayout::flat;
        options.makePreviews = false;
        options.writeDriveIndex = false;

        const ArchiveProgress done = run({bigItem, item}, options);
        QFile::remove(big.fileName());

        EXPECT_EQ(done.phase, "Done");
        EXPECT_EQ(done.copied, 1);
        EXPECT_EQ(done.failed, 1);
        // The FUSE daemon refuses to truncate files, which the catalog backup needs; that line is the
        // daemon's, not the run's.
        ASSERT_FALSE(done.errors.isEmpty());
        EXPECT_EQ(done.errors[0], name + tooBig);
        EXPECT_EQ(done.errors.filter(QStringLiteral("Catalog backup on ")).size(), done.errors.size() - 1)
            << done.errors.join(u'\n').toStdString();
        EXPECT_EQ(names(root).filter(".JPG"), QStringList{"A.JPG"});
        EXPECT_EQ(readFile(root + "/A.JPG"), patternBytes(5000, seed));
        ASSERT_EQ(manifestsIn(root).size(), 1);
        EXPECT_TRUE(
            readFile(root + '/' + manifestsIn(root)[0]).contains("\nfailed,\"" + name.toUtf8() + "\","));
    }
}

} // namespace
