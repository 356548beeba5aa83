// Finishing drives and ending a run on real drives: what every drive holds at the end, the hand-over
// to a further drive when the destination fills, a refused further drive, and the end steps that go
// on when finishing or the photo-library deletion fails.
#include "PlainAsset.h"
#include "RunFixture.h"

#include "archive/ArchiveRun.h"
#include "core/Url.h"
#include "media/PhotosSource.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TestDrives.h"

namespace {

using Kind = TestDrives::Kind;

class Finishing : public RunTest {};

// Test drives count as removable drives; this lets one be seen as the loop image it is.
class SeenAsDiskImage {
public:
    explicit SeenAsDiskImage(const TestDrive& drive) : saved_(qgetenv(variable)) {
        QStringList mounts = QString::fromLocal8Bit(saved_).split(':');
        mounts.removeAll(drive.mountPoint());
        qputenv(variable, mounts.join(':').toLocal8Bit());
    }
    ~SeenAsDiskImage() { qputenv(variable, saved_); }

private:
    static constexpr const char* variable = "BRINDLOW_TEST_REMOVABLE_MOUNTS";
    QByteArray saved_;
};

// With no items every drive is still finished: a manifest holding only its header, no receipt even
// with receipts on, and the catalog backup: at the top of a real drive, but inside the archive
// folder of a disk image, whose top level belongs to whoever owns the image.
TEST_F(Finishing, AnEmptyRunFinishesEveryDrive) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    for (const bool index : {true, false}) {
        SCOPED_TRACE(index ? "index pages on" : "index pages off");
        TestDrive image = TestDrives::ext4(QStringLiteral("IMAGE"), 64);
        TestDrive drive = TestDrives::tmpfs(QStringLiteral("Mirror"), 16);
        SeenAsDiskImage seen(image);
        ArchiveOptions options(url(image.path(QStringLiteral("Brindlow Archive"))));
        options.mirrorRoot = url(drive.path(QStringLiteral("Brindlow Archive")));
        options.writeMHL = true;
        options.writeDriveIndex = index;

        const ArchiveProgress done = run({}, options);

        EXPECT_EQ(done.phase, "Done");
        EXPECT_TRUE(done.finished);
        EXPECT_FALSE(done.cancelled);
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(done.itemsDone + done.copied + done.skipped + done.failed, 0);
        ASSERT_EQ(done.drivesUsed.size(), 2u);
        EXPECT_EQ(done.drivesUsed[0].name, "IMAGE");
        EXPECT_FALSE(done.drivesUsed[0].isRemovable); // a disk image
        EXPECT_EQ(done.drivesUsed[1].name, "Mirror");
        EXPECT_TRUE(done.drivesUsed[1].isRemovable);
        for (const TestDrive* target : {&image, &drive}) {
            const QString root = target->path(QStringLiteral("Brindlow Archive"));
            const QStringList manifests = manifestsIn(root);
            ASSERT_EQ(manifests.size(), 1) << root.toStdString();
            EXPECT_EQ(readFile(root + '/' + manifests[0]), Manifest::header().toUtf8());
            EXPECT_TRUE(QDir(root).entryList({QStringLiteral("*.mhl")}).isEmpty());
        }
        EXPECT_TRUE(hasBackup(image.path(QStringLiteral("Brindlow Archive"))));
        EXPECT_FALSE(hasBackup(image.mountPoint()));
        EXPECT_TRUE(hasBackup(drive.mountPoint()));
        EXPECT_FALSE(hasBackup(drive.path(QStringLiteral("Brindlow Archive"))));

        std::vector<QString> expected;
        if (index) expected.push_back("Writing the drive's index page");
        expected.push_back("Done");
        EXPECT_EQ(forcedPhases(), expected);
    }
}

// Spanning across two real tmpfs drives that fill up: three items of 3 MiB, and a drive that keeps
// 64 MiB spare takes two of them on 72 MiB.
class Spanning : public Finishing {
protected:
    void SetUp() override {
        if (const QString why = TestDrives::whyUnavailable({Kind::Tmpfs}); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        first.emplace(TestDrives::tmpfs(QStringLiteral("First"), 72));
        second.emplace(TestDrives::tmpfs(QStringLiteral("Second"), 72));
        for (int i = 1; i <= 3; ++i)
            items.push_back(sourceItem(QStringLiteral("IMG_%1.JPG").arg(i), 3 << 20, i));
        recordCopies();
    }
    ArchiveOptions options() const {
        ArchiveOptions options(url(first->path(QStringLiteral("Archive"))));
        options.layout = ArchiveLayout::flat;
        options.allowSpanning = true;
        options.makePreviews = false;
        return options;
    }
    QString firstRoot() const { return first->path(QStringLiteral("Archive")); }
    QString secondRoot() const { return second->path(QStringLiteral("Archive")); }

    std::optional<TestDrive> first, second;
    std::vector<MediaItem> items;
};

TEST_F(Spanning, TheFullDriveIsFinishedBeforeTheNextIsAskedFor) {
    int asked = 0;
    archiver().requestNextDrive = [&](qint64 bytesLeft, const QString& fullDrive) -> std::optional<QUrl> {
        ++asked;
        EXPECT_EQ(bytesLeft, 3 << 20); // the item that did not fit
        EXPECT_EQ(fullDrive, "First");
        const QStringList manifests = manifestsIn(firstRoot());
        EXPECT_EQ(manifests.size(), 1);
        if (!manifests.isEmpty()) {
            EXPECT_EQ(readFile(firstRoot() + '/' + manifests[0]).count("\ncopied,"), 2);
        }
        EXPECT_TRUE(hasBackup(first->mountPoint()));
        EXPECT_EQ(phases.back(), "Waiting for the next drive");
        return url(secondRoot());
    };

    const ArchiveProgress done = run(items, options());

    EXPECT_EQ(asked, 1);
    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 3);
    EXPECT_EQ(done.itemsDone, 3);
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    ASSERT_EQ(done.drivesUsed.size(), 2u);
    EXPECT_EQ(done.drivesUsed[1].name, "Second");
    EXPECT_EQ(names(firstRoot()).filter(".JPG"), (QStringList{"IMG_1.JPG", "IMG_2.JPG"}));
    EXPECT_EQ(names(secondRoot()).filter(".JPG"), QStringList{"IMG_3.JPG"});
    EXPECT_EQ(readFile(secondRoot() + "/IMG_3.JPG"), patternBytes(3 << 20, 3));
    ASSERT_EQ(manifestsIn(secondRoot()).size(), 1);
    EXPECT_EQ(readFile(secondRoot() + '/' + manifestsIn(secondRoot())[0]).count("\ncopied,"), 1);
    EXPECT_TRUE(hasBackup(second->mountPoint()));
    EXPECT_EQ(forcedPhases(),
              (std::vector<QString>{"Waiting for the next drive", "Writing the drive's index page", "Done"}));

    // The first drive's backup was written again at the end, with what went onto the second.
    Catalog backup(url(first->path(QStringLiteral("Brindlow Library Backup/Catalog.sqlite"))));
    EXPECT_EQ(backup.assets(done.drivesUsed[1].uuid).size(), 1u);
    EXPECT_EQ(backup.assets(done.drivesUsed[0].uuid).size(), 2u);
}

// No further drive: the run stops as cancelled, and the full drive is finished again at the end,
// its manifest under a second name.
TEST_F(Spanning, NoFurtherDriveStopsTheRun) {
    for (const bool slot : {true, false}) {
        SCOPED_TRACE(slot ? "refused" : "no callback");
        renewArchiver();
        recordCopies();
        if (slot) archiver().requestNextDrive = [](qint64, const QString&) { return std::optional<QUrl>(); };
        ArchiveOptions opts = options();
        opts.destinationRoot = url(first->path(slot ? "Refused" : "Unasked"));

        const ArchiveProgress done = run(items, opts);

        EXPECT_TRUE(done.cancelled);
        EXPECT_TRUE(done.finished);
        EXPECT_EQ(done.phase, "Stopped");
        EXPECT_EQ(done.copied, 2);
        EXPECT_EQ(done.failed, 0);
        EXPECT_EQ(manifestsIn(Url::path(opts.destinationRoot)).size(), 2);
        EXPECT_EQ(phases.back(), "Stopped");
        if (!slot) break;
        // Make room for the second pass.
        QDir(first->path("Refused")).removeRecursively();
    }
}

// A drive that turns read-only before it is finished keeps the run going: the receipt and the
// backup each leave a line naming what failed, nothing counts as failed, and the run is done.
TEST_F(Finishing, FinishingFailuresAreListedAndTheRunEnds) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Locked"), 16);
    ArchiveOptions options(url(drive.path("Archive")));
    const std::vector<MediaItem> none;
    ArchiveRun run(archiver(), none, options, {});
    ASSERT_TRUE(run.prepare());
    run.targets[0].receipt.entries["a.jpg"] = {"a.jpg", 5, QDateTime::currentDateTimeUtc(), QString(40, 'a'),
                                               QDateTime::currentDateTimeUtc()};
    drive.setReadOnly(true);

    const ArchiveProgress done = run.end();

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.failed, 0);
    ASSERT_EQ(done.errors.size(), 2) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(done.errors[0].startsWith("Verification receipt: ")) << done.errors[0].toStdString();
    EXPECT_TRUE(done.errors[1].startsWith("Catalog backup on Locked: ")) << done.errors[1].toStdString();
}

// A failed photo-library deletion is listed, counts nothing, and the index pages are still written.
// A destination that is a folder on a disk that is no archive drive (here a disk image; the
// computer's own disk alike) gets its index page and read-me in that folder, listing what lies
// beneath it with links from there; nothing is written at the top of that disk. An archive drive
// of the same run still gets its page at its top.
TEST_F(Finishing, AFolderOnADiskThatIsNoArchiveDriveGetsItsPageInTheFolder) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    TestDrive image = TestDrives::ext4(QStringLiteral("Computer"), 64);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Mirror"), 16);
    SeenAsDiskImage seen(image);
    // Something archived into another folder of the same disk before: not on this folder's page.
    ArchiveOptions earlier(url(image.path(QStringLiteral("Older"))));
    earlier.writeDriveIndex = false;
    ASSERT_EQ(run({sourceItem(QStringLiteral("OLD_1.JPG"), 3000, 7)}, earlier).copied, 1);

    const QString chosen = image.path(QStringLiteral("Photos/My Archive"));
    ArchiveOptions options(url(chosen));
    options.mirrorRoot = url(drive.path(QStringLiteral("Brindlow Archive")));
    options.layout = ArchiveLayout::yearMonthDay;
    const ArchiveProgress done = run({sourceItem(QStringLiteral("IMG #1.JPG"), 4000, 8)}, options);
    ASSERT_EQ(done.copied, 1) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();

    const QString readMe = QStringLiteral("READ ME - What's on this drive.txt");
    EXPECT_EQ(QDir(image.mountPoint())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"Older", "Photos", "lost+found"}));
    EXPECT_EQ(QDir(image.path("Photos")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"My Archive"});
    EXPECT_TRUE(QFileInfo::exists(chosen + "/Brindlow Index/index.html"));
    EXPECT_TRUE(readFile(chosen + '/' + readMe).startsWith("This folder was archived with Brindlow.\n"));
    const QByteArray data = readFile(chosen + "/Brindlow Index/data.js");
    EXPECT_TRUE(data.contains(R"("p":"../2024/2024-05-01/IMG%20%231.JPG")")) << data.toStdString();
    EXPECT_TRUE(data.contains(R"("f":"2024/2024-05-01")")) << data.toStdString();
    EXPECT_FALSE(data.contains("OLD_1")) << data.toStdString();
    EXPECT_TRUE(QFileInfo::exists(chosen + "/Brindlow Index/../2024/2024-05-01/IMG #1.JPG"));
    EXPECT_TRUE(readFile(chosen + "/Brindlow Index/index.html").contains("<title>My Archive — "));

    EXPECT_TRUE(QFileInfo::exists(drive.path("Brindlow Index/index.html")));
    EXPECT_TRUE(readFile(drive.path(readMe)).startsWith("This drive was archived with Brindlow.\n"));
    EXPECT_TRUE(readFile(drive.path("Brindlow Index/data.js"))
                    .contains(R"("p":"../Brindlow%20Archive/2024/2024-05-01/IMG%20%231.JPG")"));
    EXPECT_FALSE(QFileInfo::exists(drive.path("Brindlow Archive/Brindlow Index")));
}

TEST_F(Finishing, AFailedDeletionStillWritesTheIndexPages) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestPhotoLibrary library;
    const QString jpeg = GeneratedMedia::writeJpeg(library.scratch("in") + "/IMG_1.JPG", {64, 48});
    const QString id = library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, jpeg, {}}}));
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Pages"), 16);
    const std::vector<MediaItem> none;
    ArchiveRun run(archiver(), none, ArchiveOptions(url(drive.path("Archive"))),
                   [&](const ArchiveProgress& p) { phases.push_back(p.phase); });
    ASSERT_TRUE(run.prepare());
    archiver().catalog().insert(
        plainAsset(run.targets[0].volume.uuid, "Archive/IMG_1.JPG", MediaKind::photo, 10, QString(64, 'b')));
    run.photos.push_back({id, 1500});
    LocalPhotoLibrary::setDeletionConfirmation([](int) { return false; });

    const ArchiveProgress done = run.end();

    ASSERT_EQ(done.errors.size(), 1);
    EXPECT_TRUE(done.errors[0].startsWith("Photos didn't remove the archived items ("));
    EXPECT_EQ(done.removedFromPhotos, 0);
    EXPECT_EQ(done.freedBytes, 0);
    EXPECT_TRUE(PhotosSource::asset(id));
    EXPECT_TRUE(QFileInfo::exists(drive.path("Brindlow Index/index.html")));
    EXPECT_EQ(phases, (std::vector<QString>{"Removing archived photos from Photos",
                                            "Writing the drive's index page", "Done"}));
}

} // namespace
