// Library transfers on real loop drives A and B: second copies recorded and backed up, a rerun that
// finds them, items on the chosen drive, items on both drives in one transfer, a drive gone from its
// mount point or detached under items in flight, restores into a folder and into the photo library,
// many failures, a stop with items in flight and a drive unplugged before the backups.
#include "library/ArchiveDrives.h"

#include "catalog/Catalog.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "platform/files/FileOps.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/QtPrint.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace {

const QString secondCopies = QStringLiteral("Brindlow Second Copies");
const QString backupFile = QStringLiteral("Brindlow Library Backup/Catalog.sqlite");

// The bytes of a small generated JPEG; `seed` makes each picture different.
QByteArray jpeg(int seed) {
    const TempFolder scratch;
    QFile file(GeneratedMedia::writeJpeg(scratch.path() + "/p.jpg", QSize(160, 120), seed));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no generated picture");
    return file.readAll();
}

// Every file below `folder`, relative to it.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class LibraryTransfers : public ArchiveDrivesTest {
protected:
    void SetUp() override {
        ArchiveDrivesTest::SetUp();
        if (IsSkipped()) return;
        monitor.emplace([](const VolumeInfo&) {});
        a1 = archive(*a, "2024", {{"IMG_1.JPG", jpeg(1)}, {"IMG_1.XMP", "<xmp one/>"}});
        a2 = archive(*a, "2024", {{"IMG_2.JPG", jpeg(2)}});
        b1 = archive(*b, "2023", {{"IMG_9.JPG", jpeg(9)}});
        QObject::connect(&model, &LibraryModel::jobChanged, [this] { jobs.push_back(model.job()); });
    }

    void TearDown() override { settle(); } // nothing may outlive the catalog it uses

    static void settle() {
        for (int round = 0; round < 8; ++round) {
            LibraryPools::reads().waitForDone();
            LibraryPools::jobs().waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    // Starts the transfer and waits for its finish (the notice is written only there).
    void transfer(const std::vector<CatalogAsset>& items, const LibraryModel::Destination& destination) {
        model.setNotice(std::nullopt);
        model.setMessage(std::nullopt);
        jobs.clear();
        model.transfer(items, destination, *monitor);
        ASSERT_TRUE(EventLoop::waitUntil([&] { return model.notice().has_value(); }));
        settle();
        EXPECT_EQ(model.job(), std::nullopt);
        EXPECT_EQ(model.transferArchiver(), nullptr);
    }

    LibraryModel::SecondCopy onto(const TestDrive& drive,
                                  std::optional<VolumeInfo> alternate = std::nullopt) {
        return LibraryModel::SecondCopy{*monitor->mounted(volumeOf(drive).uuid), std::move(alternate)};
    }

    // The drives the catalog knows a complete copy of `asset` on.
    std::set<QString> drivesHolding(const CatalogAsset& asset) {
        std::vector<QString> companionShas;
        for (const Catalog::CompanionRecord& companion : catalog.companions(asset.id))
            companionShas.push_back(companion.sha256);
        std::set<QString> drives;
        for (const Catalog::Location& location : catalog.completeLocations(*asset.sha256, companionShas))
            drives.insert(location.volumeUUID);
        return drives;
    }

    // An item the catalog records on a drive that is nowhere to be found.
    CatalogAsset lost(int n) {
        const qint64 id =
            catalog.insert(Catalog::NewAsset{QStringLiteral("gone-drive"),
                                             QStringLiteral("lost/LOST_%1.JPG").arg(n),
                                             MediaKind::photo,
                                             10,
                                             QStringLiteral("%1").arg(n, 64, 10, QLatin1Char('0')),
                                             std::nullopt,
                                             std::nullopt,
                                             0,
                                             0,
                                             std::nullopt,
                                             {},
                                             0,
                                             std::nullopt,
                                             QString(),
                                             std::nullopt,
                                             std::nullopt});
        for (const CatalogAsset& asset : catalog.assets(QStringLiteral("gone-drive")))
            if (asset.id == id) return asset;
        throw std::runtime_error("the lost item was not recorded");
    }

    std::optional<VolumeMonitor> monitor;
    LibraryModel model{catalog};
    std::vector<std::optional<QString>> jobs;
    CatalogAsset a1, a2, b1;
};

// A's two items onto B: copied, verified, recorded and backed up on B; the rerun finds both there,
// writes nothing and backs nothing up.
TEST_F(LibraryTransfers, SecondCopiesAreRecordedAndBackedUpAndARerunFindsThem) {
    transfer({a1, a2}, onto(*b));

    EXPECT_EQ(model.notice(), "2 items copied and verified.");
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(jobs, (std::vector<std::optional<QString>>{"Preparing files…", "1 of 2 · IMG_1.JPG",
                                                         "2 of 2 · IMG_2.JPG", std::nullopt}));
    EXPECT_EQ(filesBelow(b->path(secondCopies)),
              (QStringList{QStringLiteral("%1-IMG_1/IMG_1.JPG").arg(a1.id),
                           QStringLiteral("%1-IMG_1/IMG_1.XMP").arg(a1.id),
                           QStringLiteral("%1-IMG_2/IMG_2.JPG").arg(a2.id)}));
    EXPECT_EQ(drivesHolding(a1), (std::set<QString>{aUUID, bUUID}))
        << "the copy with its sidecar is recorded";
    EXPECT_EQ(drivesHolding(a2), (std::set<QString>{aUUID, bUUID}));
    ASSERT_TRUE(QFile::exists(b->path(backupFile)));
    EXPECT_FALSE(QFile::exists(a->path(backupFile))) << "only the drive that received copies";
    {
        // The backup on B already knows B's new copies.
        Catalog backup(Url::fromPath(b->path(backupFile)));
        EXPECT_EQ(backup.assets(bUUID).size(), 3u);
    }
    EXPECT_EQ(model.total(), 5) << "the library refreshed at the end";

    ASSERT_TRUE(QFile::remove(b->path(backupFile)));
    const QStringList before = filesBelow(b->path(secondCopies));
    transfer({a1, a2}, onto(*b));
    EXPECT_EQ(model.notice(), "0 items copied and verified. 2 already copied.");
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(filesBelow(b->path(secondCopies)), before);
    EXPECT_FALSE(QFile::exists(b->path(backupFile))) << "no drive touched, no backup";
}

// An item recorded on the chosen drive goes to the alternate; without one, or with its own drive as
// the alternate, it fails and the others go on.
TEST_F(LibraryTransfers, AnItemOnTheChosenDriveNeedsADifferentAlternate) {
    const QString connect =
        QStringLiteral("IMG_9.JPG — Connect a different destination drive for IMG_9.JPG.");

    transfer({b1, a2}, onto(*b));
    EXPECT_EQ(model.notice(), "1 item copied and verified.");
    EXPECT_EQ(model.message(), "1 issue\n" + connect);

    transfer({b1}, onto(*b, volumeOf(*b)));
    EXPECT_EQ(model.notice(), "0 items copied and verified.");
    EXPECT_EQ(model.message(), "1 issue\n" + connect) << "the alternate is the item's own drive";

    transfer({b1, a2}, onto(*b, volumeOf(*a)));
    EXPECT_EQ(model.notice(), "1 item copied and verified. 1 already copied.") << "IMG_2 went to B before";
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(drivesHolding(b1), (std::set<QString>{aUUID, bUUID}));
    EXPECT_TRUE(QFile::exists(a->path(QStringLiteral("%1/%2-IMG_9/IMG_9.JPG").arg(secondCopies).arg(b1.id))));
    EXPECT_TRUE(QFile::exists(a->path(backupFile)));
}

// The chosen drive unplugged, and a great many single-copy items passed on (the sheet passes every
// item at risk): each fails for want of a target, without the main thread's stack growing with them.
TEST_F(LibraryTransfers, ManyItemsWithoutATargetFailOneByOne) {
    VolumeInfo unplugged = volumeOf(*b);
    unplugged.uuid = QStringLiteral("unplugged-drive");
    const size_t count = 300'000;
    transfer(std::vector<CatalogAsset>(count, a1), LibraryModel::SecondCopy{unplugged, std::nullopt});
    EXPECT_EQ(model.notice(), "0 items copied and verified.");
    const QString message = model.message().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("%1 issues\nIMG_1.JPG — Connect a different destination "
                                                  "drive for IMG_1.JPG.\n")
                                       .arg(count)))
        << message.left(200).toStdString();
    EXPECT_EQ(message.count('\n'), 12);
}

// B unplugged while the monitor still lists it (its mount folder then belongs to another disk):
// nothing is written there.
TEST_F(LibraryTransfers, ADriveGoneFromItsMountPointReceivesNothing) {
    const LibraryModel::SecondCopy toB = onto(*b);
    b->unmount();
    transfer({a1}, toB);
    EXPECT_EQ(model.notice(), "0 items copied and verified.");
    EXPECT_EQ(model.message(), "1 issue\nIMG_1.JPG — Connect a different destination drive for IMG_1.JPG.");
    EXPECT_EQ(drivesHolding(a1), std::set<QString>{aUUID});
}

// An item indexed without checksums cannot be proved already there, so every run copies it.
TEST_F(LibraryTransfers, AnItemWithoutAChecksumIsAlwaysCopied) {
    QDir().mkpath(a->path("loose"));
    write(a->path("loose/PLAIN.JPG"), jpeg(5));
    catalog.insert(Catalog::NewAsset{aUUID,
                                     "loose/PLAIN.JPG",
                                     MediaKind::photo,
                                     jpeg(5).size(),
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     0,
                                     0,
                                     std::nullopt,
                                     {},
                                     0,
                                     std::nullopt,
                                     QString(),
                                     std::nullopt,
                                     std::nullopt});
    const CatalogAsset plain = assetAt(aUUID, "loose/PLAIN.JPG");
    ASSERT_FALSE(plain.sha256);

    for (int run = 0; run < 2; ++run) {
        transfer({plain}, onto(*b));
        EXPECT_EQ(model.notice(), "1 item copied and verified.") << "run " << run;
        EXPECT_EQ(model.message(), std::nullopt) << model.message().value_or("").toStdString();
    }
    EXPECT_EQ(read(b->path(QStringLiteral("%1/%2-PLAIN/PLAIN.JPG").arg(secondCopies).arg(plain.id))),
              jpeg(5));
}

// Restoring into a folder names no folder in the notice; thirteen failures list the first twelve;
// an empty list reports nothing done; a call during a transfer changes nothing.
TEST_F(LibraryTransfers, FolderRestoresFailuresAndTheEmptyList) {
    const TempFolder target;
    transfer({a1, b1}, LibraryModel::ToFolder{Url::fromPath(target.path())});
    EXPECT_EQ(model.notice(), "2 items copied and verified.");
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(read(target.path() + QStringLiteral("/%1-IMG_1/IMG_1.XMP").arg(a1.id)), "<xmp one/>");
    EXPECT_EQ(read(target.path() + QStringLiteral("/%1-IMG_9/IMG_9.JPG").arg(b1.id)), jpeg(9));

    std::vector<CatalogAsset> lostItems;
    QStringList lines;
    for (int n = 1; n <= 13; ++n) {
        lostItems.push_back(lost(n));
        lines << QStringLiteral("LOST_%1.JPG — Plug in Unknown drive to restore LOST_%1.JPG.").arg(n);
    }
    transfer(lostItems, LibraryModel::ToFolder{Url::fromPath(target.path())});
    EXPECT_EQ(model.notice(), "0 items copied and verified.");
    EXPECT_EQ(model.message(), "13 issues\n" + QStringList(lines.mid(0, 12)).join('\n'));

    transfer({}, onto(*b));
    EXPECT_EQ(model.notice(), "0 items copied and verified.");
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_FALSE(QFile::exists(b->path(backupFile)));

    model.setNotice(std::nullopt);
    model.setJob(QStringLiteral("Rebuilding library…"));
    model.transfer({a1}, onto(*b), *monitor);
    settle();
    EXPECT_EQ(model.transferArchiver(), nullptr);
    EXPECT_EQ(model.job(), "Rebuilding library…");
    EXPECT_EQ(model.notice(), std::nullopt);
    EXPECT_FALSE(QFile::exists(b->path(secondCopies)));
    model.setJob(std::nullopt);
}

// A stop as the first item takes its place, the items behind it written and read back or waiting
// for it: the first counts, the items in work end unrecorded, with no issue line and no files left,
// nothing starts after them, and B, which received the first copy, is still backed up. The first
// item's placing waits a while for the second's, which must not come before it.
TEST_F(LibraryTransfers, AStopEndsTheItemsInWorkSilentlyAndStillBacksUp) {
    const CatalogAsset a3 = archive(*a, "2024", {{"IMG_3.JPG", jpeg(3)}});
    std::shared_ptr<Archiver> stop;
    QObject::connect(&model, &LibraryModel::transferArchiverChanged, [&] {
        if (model.transferArchiver()) stop = model.transferArchiver();
    });
    const QString placed = b->path(secondCopies) + QStringLiteral("/%1-IMG_1").arg(a1.id);
    const QString second = b->path(secondCopies) + QStringLiteral("/%1-").arg(a2.id);
    std::atomic<bool> secondPlacing = false;
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        if (target.startsWith(second)) secondPlacing = true;
        if (target != placed) return;
        for (int waited = 0; waited < 100 && !secondPlacing; ++waited)
            QThread::msleep(10);
        stop->cancel();
    }});
    transfer({a1, a2, a3, lost(1)}, onto(*b));
    FileOps::setInterferenceForTesting({});

    EXPECT_EQ(model.notice(), "Stopped. 1 item copied and verified.");
    EXPECT_EQ(model.message(), std::nullopt);
    EXPECT_EQ(jobs,
              (std::vector<std::optional<QString>>{"Preparing files…", "1 of 4 · IMG_1.JPG", std::nullopt}))
        << "the job names no item after the stop";
    EXPECT_EQ(drivesHolding(a1), (std::set<QString>{aUUID, bUUID}));
    EXPECT_EQ(drivesHolding(a2), std::set<QString>{aUUID});
    EXPECT_EQ(drivesHolding(a3), std::set<QString>{aUUID});
    EXPECT_EQ(filesBelow(b->path(secondCopies)),
              (QStringList{QStringLiteral("%1-IMG_1/IMG_1.JPG").arg(a1.id),
                           QStringLiteral("%1-IMG_1/IMG_1.XMP").arg(a1.id)}))
        << "no staging folder or partial file of the stopped items";
    EXPECT_TRUE(QFile::exists(b->path(backupFile)));
}

// Items on both drives onto B with A as the alternate, a failure among them and one item listed
// twice in a row: each goes to its own target in order, the repeat is found already copied rather
// than copied beside the first, the issue keeps its place, and both drives are backed up.
TEST_F(LibraryTransfers, SecondCopiesOfItemsOnBothDrivesKeepTheirOrderAndTargets) {
    const CatalogAsset a3 = archive(*a, "2024", {{"IMG_3.JPG", jpeg(3)}});
    transfer({a1, a1, lost(1), a2, b1, a3}, onto(*b, volumeOf(*a)));

    EXPECT_EQ(model.notice(), "4 items copied and verified. 1 already copied.");
    EXPECT_EQ(model.message(), "1 issue\nLOST_1.JPG — Plug in Unknown drive to restore LOST_1.JPG.");
    EXPECT_EQ(jobs, (std::vector<std::optional<QString>>{
                        "Preparing files…", "1 of 6 · IMG_1.JPG", "2 of 6 · IMG_1.JPG", "3 of 6 · LOST_1.JPG",
                        "4 of 6 · IMG_2.JPG", "5 of 6 · IMG_9.JPG", "6 of 6 · IMG_3.JPG", std::nullopt}));
    EXPECT_EQ(filesBelow(b->path(secondCopies)),
              (QStringList{QStringLiteral("%1-IMG_1/IMG_1.JPG").arg(a1.id),
                           QStringLiteral("%1-IMG_1/IMG_1.XMP").arg(a1.id),
                           QStringLiteral("%1-IMG_2/IMG_2.JPG").arg(a2.id),
                           QStringLiteral("%1-IMG_3/IMG_3.JPG").arg(a3.id)}))
        << "the repeated item is copied once";
    EXPECT_EQ(filesBelow(a->path(secondCopies)),
              QStringList{QStringLiteral("%1-IMG_9/IMG_9.JPG").arg(b1.id)});
    for (const CatalogAsset& item : {a1, a2, a3, b1})
        EXPECT_EQ(drivesHolding(item), (std::set<QString>{aUUID, bUUID})) << item.fileName.toStdString();
    EXPECT_EQ(catalog.assets(bUUID).size(), 4u) << "one record per copy: B's own item and three copies";
    EXPECT_TRUE(QFile::exists(a->path(backupFile)));
    EXPECT_TRUE(QFile::exists(b->path(backupFile)));
}

// B detached lazily (its mount point then lies on the disk beneath) while the second item is read
// back and more are in flight: the first ends verified and recorded or with its own failure,
// every later item with its own failure and no record, and nothing lands on the disk beneath.
TEST_F(LibraryTransfers, ATargetDetachedMidBatchRecordsNothingUnverified) {
    const CatalogAsset a3 = archive(*a, "2024", {{"IMG_3.JPG", jpeg(3)}});
    const CatalogAsset a4 = archive(*a, "2024", {{"IMG_4.JPG", jpeg(4)}});
    const QString mountPoint = b->mountPoint();
    const QString staging = b->path(secondCopies) + "/.brindlow-";
    // A copy of another item placed while the detach is under way waits for it to end: the drive
    // is gone for every item after the second.
    std::mutex detaching;
    std::atomic<bool> detached = false;
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        if (!target.startsWith(staging)) return;
        const std::lock_guard guard(detaching);
        if (!target.endsWith("/IMG_2.JPG") || detached) return;
        EXPECT_EQ(QProcess::execute("umount", {"-l", mountPoint}), 0);
        detached = true;
    }});
    const std::vector<CatalogAsset> items{a1, a2, a3, a4};
    transfer(items, onto(*b));
    FileOps::setInterferenceForTesting({});
    ASSERT_TRUE(detached);

    const QString message = model.message().value_or(QString());
    const bool firstRecorded = drivesHolding(a1).count(bUUID) == 1;
    EXPECT_EQ(model.notice(), firstRecorded ? "1 item copied and verified." : "0 items copied and verified.");
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].fileName.toStdString());
        const bool recorded = drivesHolding(items[i]).count(bUUID) == 1;
        if (i > 0) {
            EXPECT_FALSE(recorded);
        }
        EXPECT_NE(message.contains("\n" + items[i].fileName + " — "), recorded) << message.toStdString();
    }
    if (firstRecorded) {
        EXPECT_TRUE(message.endsWith("\nCatalog backup: Reconnect Archive B to save its updated catalog."))
            << message.toStdString();
    }
    EXPECT_EQ(entries(mountPoint), QStringList()) << "written onto the disk beneath";
}

// B unplugged after its copy, before the finish: the copy stays counted and the backup becomes an
// issue line asking for the drive.
TEST_F(LibraryTransfers, ADriveUnpluggedBeforeTheFinishIsAskedForAgain) {
    QObject::connect(&model, &LibraryModel::jobChanged, [this] {
        if (model.job() == "2 of 2 · IMG_9.JPG") b->unmount();
    });
    transfer({a1, b1}, onto(*b));
    EXPECT_EQ(model.notice(), "1 item copied and verified.");
    EXPECT_EQ(model.message(), "2 issues\nIMG_9.JPG — Connect a different destination drive for IMG_9.JPG.\n"
                               "Catalog backup: Reconnect Archive B to save its updated catalog.");
    EXPECT_EQ(drivesHolding(a1), (std::set<QString>{aUUID, bUUID}));
}

// Into the photo library: each item is imported and read back from the library; the notice names
// "Restored to Photos" also when the import then fails.
TEST_F(LibraryTransfers, PhotosRestoreImportsAndNamesTheVerifiedFolder) {
    TestPhotoLibrary photos;
    const QString folder = Url::path(LibraryModel::restoredToPhotosFolder());
    const QString named = " Verified files and sidecars are in " + folder + ".";

    transfer({a1, b1}, LibraryModel::ToPhotos{});
    EXPECT_EQ(model.notice(), "2 items copied and verified." + named);
    EXPECT_EQ(model.message(), std::nullopt);
    std::set<QByteArray> imported;
    for (const QString& file : photos.storedFiles())
        imported.insert(TestPhotoLibrary::bytesOf(file));
    EXPECT_EQ(imported, (std::set<QByteArray>{jpeg(1), jpeg(9)})) << "one asset per item, sidecars left out";
    EXPECT_EQ(read(folder + QStringLiteral("/%1-IMG_1/IMG_1.XMP").arg(a1.id)), "<xmp one/>")
        << "the files stay";

    photos.library().setAuthorizationStatus(PhotoAuthorization::denied);
    transfer({a2, lost(1)}, LibraryModel::ToPhotos{});
    EXPECT_EQ(model.notice(), "0 items copied and verified." + named);
    EXPECT_EQ(model.message(), "2 issues\nIMG_2.JPG — Photos access is required.\n"
                               "LOST_1.JPG — Plug in Unknown drive to restore LOST_1.JPG.");
    EXPECT_EQ(photos.storedFileCount(), 2);
    EXPECT_EQ(read(folder + QStringLiteral("/%1-IMG_2/IMG_2.JPG").arg(a2.id)), jpeg(2));
}
