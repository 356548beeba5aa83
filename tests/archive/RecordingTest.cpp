// Recording an item's verified copies: catalog rows per drive, the hashes credits change (written
// by whole runs, which credit the copies before they take their names), receipt entries, manifest
// lines, offload records and removal, on two real ext4 drives with a real catalog.
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "archive/ImageMetadataWriter.h"
#include "archive/RunRecords.h"

#include "catalog/Catalog.h"
#include "catalog/CatalogFixture.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "support/GeneratedMedia.h"
#include "support/Portraits.h"
#include "support/QtPrint.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using Results = std::vector<std::vector<Archiver::CopyResult>>;

QString sha(const QString& path) {
    return ContentHasher::sha256(Url::fromPath(path));
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A sidecar as a camera or an editor leaves it, with a description of its own.
QByteArray existingSidecar() {
    return ImageMetadataWriter::freshSidecar({}, {QStringLiteral("old")}).toUtf8();
}

MediaItem fileItem(const QString& main, const std::vector<QString>& companions = {}) {
    std::vector<QUrl> urls;
    qint64 companionSize = 0;
    for (const QString& path : companions) {
        urls.push_back(Url::fromPath(path));
        companionSize += QFileInfo(path).size();
    }
    MediaItem item(Url::fromPath(main), urls, MediaKind::photo, QFileInfo(main).size(), companionSize,
                   QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), QDateTime::currentDateTimeUtc(),
                   std::nullopt);
    item.fileModDate = QFileInfo(main).lastModified().toUTC();
    return item;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
        first.emplace(TestDrives::ext4("First", 64));
        second.emplace(TestDrives::ext4("Second", 64));
        for (const TestDrive* drive : {&*first, &*second}) {
            const std::optional<VolumeInfo> volume = VolumeInfo::from(drive->url());
            ASSERT_TRUE(volume);
            targets.emplace_back(Url::fromPath(drive->path("Archive")), *volume);
        }
        options.makePreviews = false;
    }

    // Verified copies of the item's files into "Archive/<folder>" on every target, one list per file.
    Results copy(const MediaItem& item, const QString& folder = QStringLiteral("2023")) {
        Results results;
        for (const QUrl& file : Archiver::sourceFiles(item)) {
            std::vector<QUrl> destinations;
            for (const Archiver::Target& target : targets) {
                const QString dir = Url::path(target.root) + QLatin1Char('/') + folder;
                QDir().mkpath(dir);
                destinations.push_back(
                    Url::fromPath(dir + QLatin1Char('/') + QFileInfo(Url::path(file)).fileName()));
            }
            results.push_back(archiver.copyVerified(file, destinations, {}));
        }
        return results;
    }

    void record(const MediaItem& item, const Results& results) {
        const Archiver::ItemSource source = Archiver::itemSource(item, options);
        archiver.recordArchivedItem(item, options, targets, progress, photos, source,
                                    Archiver::sourceSignatureOf(source), results,
                                    Archiver::stampsOf(source.files), {});
    }

    // A whole run of `items` with the options onto both drives' "Archive" folders, all in one
    // folder, through `engine` (by default the fixture's own). The credits of a run are written
    // while it copies, before any copy takes its name.
    ArchiveProgress runOnBoth(const std::vector<MediaItem>& items, Archiver* engine = nullptr) {
        ArchiveOptions both = options;
        both.destinationRoot = targets.at(0).root;
        both.mirrorRoot = targets.at(1).root;
        both.layout = ArchiveLayout::flat;
        return (engine ? *engine : archiver).run(items, both, {});
    }

    // The text of the one manifest a run left in target `t`'s archive folder.
    QString manifestOn(size_t t) const {
        const QString root = Url::path(targets.at(t).root);
        const QStringList names =
            QDir(root).entryList({QStringLiteral("Brindlow Manifest *.csv")}, QDir::Files, QDir::Name);
        return names.size() == 1 ? QString::fromUtf8(bytesOf(root + '/' + names[0])) : QString();
    }

    // Each asset row of the catalog as (drive, path, sha256, stored hash), by row id.
    std::vector<QStringList> assetRows() {
        return raw.rows("SELECT volume_uuid, rel_path, sha256, stored_sha FROM assets ORDER BY id");
    }
    std::vector<QStringList> companionRows(const QString& where = QStringLiteral("1")) {
        return raw.rows("SELECT asset_id, rel_path, sha256, stored_sha, src FROM companions WHERE " + where +
                        " ORDER BY rowid");
    }

    QString uuid(size_t t) const { return targets.at(t).volume.uuid; }

    std::optional<TestDrive> first, second;
    TempFolder sources;
    QString catalogPath = sources.file("catalog/Catalog.sqlite");
    Catalog catalog{Url::fromPath(catalogPath)};
    SqliteFile raw{catalogPath};
    Archiver archiver{catalog};
    ArchiveOptions options{QUrl()};
    std::vector<Archiver::Target> targets;
    ArchiveProgress progress;
    std::vector<Archiver::PhotoDeletion> photos;
};

TEST_F(RecordingTest, OneRowPerDriveWithFacesOnlyOnTheFirstAndCopiesLeftAsTheyWere) {
    const QString portrait = portraitFile(1);
    if (portrait.isEmpty()) GTEST_SKIP() << "face-api demo portraits not installed: run scripts/install-deps";
    const QString main = sources.file("shoot/IMG_1.JPG");
    QDir().mkpath(QFileInfo(main).path());
    ASSERT_TRUE(QFile::copy(portrait, main));
    const QString raw1 = sources.write("shoot/IMG_1.CR3", patternBytes(70'000, 3));
    const MediaItem item = fileItem(main, {raw1});
    options.makePreviews = true;
    options.readText = false;

    const Results results = copy(item);
    record(item, results);
    // The extras follow the rows from threads of their own.
    archiver.waitForExtras();

    const QString hash = sha(main);
    EXPECT_EQ(assetRows(), (std::vector<QStringList>{{uuid(0), "Archive/2023/IMG_1.JPG", hash, hash},
                                                     {uuid(1), "Archive/2023/IMG_1.JPG", hash, hash}}));
    // Both rows carry the same extras; the people of a picture are filed once.
    const std::vector<QStringList> extras =
        raw.rows("SELECT id, faces, thumb, labels FROM assets ORDER BY id");
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_GT(extras[0][1].toInt(), 0);
    EXPECT_EQ(extras[0].mid(1), extras[1].mid(1));
    EXPECT_EQ(extras[0][2], hash + ".jpg");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM faces WHERE asset_id=" + extras[0][0]), extras[0][1]);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM faces WHERE asset_id<>" + extras[0][0]), "0");

    const Archiver::ItemSource source = Archiver::itemSource(item, options);
    ASSERT_TRUE(source.volume);
    const QString src = source.volume->uuid + "|" + source.volume->relativePath(Url::fromPath(raw1));
    const QString rawHash = sha(raw1);
    EXPECT_EQ(companionRows(),
              (std::vector<QStringList>{{extras[0][0], "Archive/2023/IMG_1.CR3", rawHash, rawHash, src},
                                        {extras[1][0], "Archive/2023/IMG_1.CR3", rawHash, rawHash, src}}));

    // Without credits nothing is written into or beside the copies.
    for (const TestDrive* drive : {&*first, &*second}) {
        EXPECT_EQ(QDir(drive->path("Archive/2023")).entryList(QDir::Files),
                  (QStringList{"IMG_1.CR3", "IMG_1.JPG"}));
        EXPECT_EQ(bytesOf(drive->path("Archive/2023/IMG_1.JPG")), bytesOf(main));
        EXPECT_EQ(bytesOf(drive->path("Archive/2023/IMG_1.CR3")), bytesOf(raw1));
    }
    for (size_t t = 0; t < targets.size(); ++t) {
        EXPECT_EQ(targets[t].bytesWritten, item.fileSize + item.companionSize);
        EXPECT_EQ(targets[t].manifest.count("copied,\""), 2) << targets[t].manifest.toStdString();
        EXPECT_TRUE(targets[t].receipt.entries.empty());
    }
    EXPECT_EQ(progress.copied, 1);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM card_offloads"), "0");
}

// Credits written while a run copies change what it records: a JPEG that embeds them keeps the
// source's digest with its own stored beside it; a NEF's new sidecar is a companion of its own
// (no source, both digests its own) with a receipt entry and no manifest line; the item's own
// sidecar that takes them stores its changed digest. The manifest keeps the source's digests.
TEST_F(RecordingTest, CreditsChangeTheStoredHashesTheReceiptChecksAndTheManifestKeepsTheSource) {
    options.copyright = QStringLiteral("© Ann & Co");
    options.keywords = {QStringLiteral("trip")};
    options.writeMHL = true;
    const QString jpeg = GeneratedMedia::writeJpeg(sources.file("a/IMG_2.JPG"), QSize(320, 200));
    const QString nef = sources.write("b/DSC_3.NEF", patternBytes(50'000, 5));
    const QString cr3 = sources.write("c/IMG_4.CR3", patternBytes(40'000, 6));
    const QString xmp = sources.write("c/IMG_4.xmp", existingSidecar());

    const ArchiveProgress done = runOnBoth({fileItem(jpeg), fileItem(nef), fileItem(cr3, {xmp})});
    ASSERT_EQ(done.copied, 3) << done.errors.join('\n').toStdString();
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();

    const std::vector<QStringList> assets = assetRows();
    ASSERT_EQ(assets.size(), 6u);
    for (size_t t = 0; t < targets.size(); ++t) {
        const TestDrive& drive = t == 0 ? *first : *second;
        const QString manifest = manifestOn(t);
        // Embedded: the row keeps the source's digest and stores the changed copy's.
        const QString jpegCopy = drive.path("Archive/IMG_2.JPG");
        EXPECT_NE(sha(jpegCopy), sha(jpeg));
        EXPECT_EQ(assets[t], (QStringList{uuid(t), "Archive/IMG_2.JPG", sha(jpeg), sha(jpegCopy)}));
        EXPECT_TRUE(manifest.contains(sha(jpeg))) << manifest.toStdString();
        EXPECT_FALSE(manifest.contains(sha(jpegCopy)));

        // A new sidecar: a companion row of its own with no source, no manifest line.
        const QString sidecar = drive.path("Archive/DSC_3.xmp");
        ASSERT_TRUE(QFileInfo(sidecar).isFile());
        EXPECT_TRUE(bytesOf(sidecar).contains("trip"));
        EXPECT_EQ(assets[2 + t][3], sha(nef));
        const QString sidecarHash = sha(sidecar);
        EXPECT_EQ(
            companionRows("rel_path='Archive/DSC_3.xmp' AND asset_id IN (SELECT id FROM assets WHERE "
                          "volume_uuid='" +
                          uuid(t) + "')"),
            (std::vector<QStringList>{{raw.value("SELECT id FROM assets WHERE rel_path LIKE '%DSC_3.NEF' "
                                                 "AND volume_uuid='" +
                                                 uuid(t) + "'"),
                                       "Archive/DSC_3.xmp", sidecarHash, sidecarHash, "NULL"}}));
        EXPECT_FALSE(manifest.contains("DSC_3.xmp"));

        // The item's own sidecar takes the credits: no extra row, its row stores the changed bytes.
        const QString ownCopy = drive.path("Archive/IMG_4.xmp");
        EXPECT_TRUE(bytesOf(ownCopy).contains("trip"));
        const std::vector<QStringList> own = companionRows(
            "asset_id IN (SELECT id FROM assets WHERE rel_path LIKE '%IMG_4.CR3' AND volume_uuid='" +
            uuid(t) + "')");
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].mid(2, 2), (QStringList{sha(xmp), sha(ownCopy)}));

        // Every file on the drive, the new sidecar included, is in the receipt.
        const QStringList receipts = QDir(Url::path(targets[t].root)).entryList({"*.mhl"}, QDir::Files);
        ASSERT_EQ(receipts.size(), 1);
        const QByteArray receipt = bytesOf(Url::path(targets[t].root) + '/' + receipts[0]);
        for (const char* name : {"IMG_2.JPG", "DSC_3.NEF", "DSC_3.xmp", "IMG_4.CR3", "IMG_4.xmp"})
            EXPECT_TRUE(receipt.contains(QByteArray(">") + name + "<")) << name;
    }
}

// A main copy found identical in place (its catalog lost, the run started afresh) already carries
// whatever credits it got: a JPEG stays byte for byte as it is, while a raw file, whose credits
// live beside it, gets its sidecar written now and recorded as a companion of its own.
TEST_F(RecordingTest, AReusedCopyGetsCreditsOnlyBesideIt) {
    const QString jpg = GeneratedMedia::writeJpeg(sources.file("r/IMG_5.JPG"), QSize(160, 120));
    const QString nef = sources.write("r/DSC_6.NEF", patternBytes(30'000, 8));
    const std::vector<MediaItem> items{fileItem(jpg), fileItem(nef)};
    {
        Catalog earlier(Url::fromPath(sources.file("earlier/Catalog.sqlite")));
        Archiver before(earlier);
        ASSERT_EQ(runOnBoth(items, &before).copied, 2);
    }
    options.copyright = QStringLiteral("© Ann");

    const ArchiveProgress done = runOnBoth(items);

    ASSERT_EQ(done.copied, 2) << done.errors.join('\n').toStdString();
    for (size_t t = 0; t < targets.size(); ++t) {
        const TestDrive& drive = t == 0 ? *first : *second;
        EXPECT_EQ(bytesOf(drive.path("Archive/IMG_5.JPG")), bytesOf(jpg));
        EXPECT_TRUE(bytesOf(drive.path("Archive/DSC_6.xmp")).contains("Ann"));
        EXPECT_FALSE(QFileInfo::exists(drive.path("Archive/IMG_5.xmp")));
        EXPECT_EQ(
            raw.value("SELECT COUNT(*) FROM companions WHERE rel_path='Archive/DSC_6.xmp' AND asset_id IN "
                      "(SELECT id FROM assets WHERE volume_uuid='" +
                      uuid(t) + "')"),
            "1");
    }
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM assets WHERE sha256 = stored_sha"), "4");
}

// The credits in a sidecar as exiftool reads them: "<rights>|<keyword>,<keyword>…".
QString creditsReadBy(const QString& exiftool, const QString& sidecar) {
    QProcess process;
    process.start(exiftool, {"-s3", "-sep", ",", "-XMP-dc:Rights", "-XMP-dc:Subject", sidecar});
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().replace('\n', '|');
}

// A RAW file and a video whose credits an earlier run put in sidecars beside them, archived again
// with other credits or none: each sidecar stays recorded with its item on both drives, as it is
// on the drive (so a health check reads it) and in the new receipt, and other credits take its
// place as a first run writes them.
TEST_F(RecordingTest, ARerunKeepsEachCreditSidecarRecordedWithTheRunsCredits) {
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is not installed";
    const QString rawFile = sharedPath("samples/raw/CanonRaw.cr2");
    const QString video = sharedPath("samples/video/meta.mov");
    if (!QFileInfo::exists(rawFile) || !QFileInfo::exists(video)) GTEST_SKIP() << "camera samples not found";
    const std::vector<MediaItem> items{fileItem(rawFile), fileItem(video)};
    const struct Case {
        const char* name;
        QString copyright;
        QStringList keywords;
        const char* expected; // as exiftool reads the sidecar after the rerun
    } cases[] = {
        {"no credits", {}, {}, "© First|first"},
        {"other credits",
         QStringLiteral("© Second & Co"),
         {QStringLiteral("second"), QStringLiteral("rerun")},
         "© Second & Co|second,rerun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder data;
        Catalog own(Url::fromPath(data.file("Catalog.sqlite")));
        SqliteFile rows(data.file("Catalog.sqlite"));
        options.writeMHL = true;
        options.copyright = QStringLiteral("© First");
        options.keywords = {QStringLiteral("first")};
        {
            Archiver first(own);
            ASSERT_EQ(runOnBoth(items, &first).copied, 2);
        }
        std::vector<QStringList> receiptsBefore;
        for (const Archiver::Target& target : targets)
            receiptsBefore.push_back(QDir(Url::path(target.root)).entryList({"*.mhl"}, QDir::Files));
        options.copyright = c.copyright;
        options.keywords = c.keywords;

        Archiver rerun(own);
        const ArchiveProgress done = runOnBoth(items, &rerun);

        ASSERT_EQ(done.copied, 2) << done.errors.join('\n').toStdString();
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        for (size_t t = 0; t < targets.size(); ++t) {
            const QString root = Url::path(targets[t].root);
            QStringList receipts = QDir(root).entryList({"*.mhl"}, QDir::Files);
            receipts.removeIf([&](const QString& name) { return receiptsBefore[t].contains(name); });
            ASSERT_EQ(receipts.size(), 1);
            const QByteArray receipt = bytesOf(root + '/' + receipts[0]);
            for (const char* stem : {"CanonRaw", "meta"}) {
                SCOPED_TRACE(stem);
                const QString sidecar = root + '/' + stem + ".xmp";
                ASSERT_TRUE(QFileInfo::exists(sidecar));
                EXPECT_EQ(creditsReadBy(exiftool, sidecar), QString::fromUtf8(c.expected));
                EXPECT_EQ(rows.rows("SELECT c.sha256, c.stored_sha FROM companions c JOIN assets a ON "
                                    "a.id=c.asset_id WHERE a.volume_uuid='" +
                                    uuid(t) + "' AND c.rel_path='Archive/" + stem + ".xmp'"),
                          (std::vector<QStringList>{{sha(sidecar), sha(sidecar)}}));
                EXPECT_TRUE(receipt.contains(QByteArray(">") + stem + ".xmp<"));
            }
        }
        for (const TestDrive* drive : {&*first, &*second})
            QDir(drive->path("Archive")).removeRecursively();
    }
}

// A credit sidecar edited on the drive after it was archived: a rerun with other credits leaves its
// bytes alone, keeps it recorded with the digest it was archived with (so a health check still
// finds it changed), lists no receipt entry for it, and says why the credits are missing there.
TEST_F(RecordingTest, ARerunLeavesACreditSidecarChangedOnTheDriveAsRecordedAndSaysSo) {
    const QString nef = sources.write("c/DSC_9.NEF", patternBytes(30'000, 12));
    options.writeMHL = true;
    options.copyright = QStringLiteral("© First");
    ASSERT_EQ(runOnBoth({fileItem(nef)}).copied, 1);
    const QString edited = first->path("Archive/DSC_9.xmp");
    const QString recorded = sha(edited);
    QByteArray bytes = bytesOf(edited);
    bytes.replace("First", "Edited");
    QFile file(edited);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const QStringList receiptsBefore = QDir(Url::path(targets[0].root)).entryList({"*.mhl"}, QDir::Files);
    options.copyright = QStringLiteral("© Second");

    const ArchiveProgress done = runOnBoth({fileItem(nef)});

    ASSERT_EQ(done.copied, 1) << done.errors.join('\n').toStdString();
    EXPECT_EQ(done.errors,
              QStringList{"DSC_9.NEF: credits not written on First, as DSC_9.xmp there changed after "
                          "it was archived."});
    EXPECT_EQ(bytesOf(edited), bytes);
    const auto sidecarRows = [&](size_t t) {
        return raw.rows("SELECT c.sha256, c.stored_sha FROM companions c JOIN assets a ON a.id=c.asset_id "
                        "WHERE a.volume_uuid='" +
                        uuid(t) + "' AND c.rel_path='Archive/DSC_9.xmp'");
    };
    EXPECT_EQ(sidecarRows(0), (std::vector<QStringList>{{recorded, recorded}}));
    // The other drive's sidecar was sound: it takes the new credits.
    const QString other = second->path("Archive/DSC_9.xmp");
    EXPECT_TRUE(bytesOf(other).contains("© Second") && !bytesOf(other).contains("© First"));
    EXPECT_EQ(sidecarRows(1), (std::vector<QStringList>{{sha(other), sha(other)}}));
    QStringList receipts = QDir(Url::path(targets[0].root)).entryList({"*.mhl"}, QDir::Files);
    receipts.removeIf([&](const QString& name) { return receiptsBefore.contains(name); });
    ASSERT_EQ(receipts.size(), 1);
    const QByteArray receipt = bytesOf(Url::path(targets[0].root) + '/' + receipts[0]);
    EXPECT_TRUE(receipt.contains(">DSC_9.NEF<"));
    EXPECT_FALSE(receipt.contains(">DSC_9.xmp<"));
}

// A "<stem>.xmp" beside the copy that belongs to another item already archived there: its bytes,
// whose checksum the catalog holds, must stay; the copy takes embedded credits or none.
TEST_F(RecordingTest, ASidecarOfAnotherItemIsNeverWritten) {
    struct Case {
        const char* stem;
        const char* extension;
        bool embeds;
    };
    for (const Case c :
         {Case{"IMG_7", "CR3", false}, Case{"IMG_8", "HEIC", false}, Case{"IMG_9", "JPG", true}}) {
        const QString name = QString::fromLatin1(c.stem) + '.' + c.extension;
        SCOPED_TRACE(name.toStdString());
        TempFolder shoot;
        // The other item: a RAW file with its sidecar, archived first into the same folder.
        const QString otherSidecar =
            shoot.write(QStringLiteral("other/") + c.stem + ".xmp", existingSidecar());
        const MediaItem other = fileItem(
            shoot.write(QStringLiteral("other/") + c.stem + ".ORF", patternBytes(30'000, 9)), {otherSidecar});
        options.copyright.clear();
        ASSERT_EQ(runOnBoth({other}).copied, 1);
        const QString main = c.embeds ? GeneratedMedia::writeJpeg(shoot.file("this/" + name), QSize(160, 120))
                                      : shoot.write("this/" + name, patternBytes(20'000, 11));
        options.copyright = QStringLiteral("© Ann");

        const ArchiveProgress done = runOnBoth({fileItem(main)});

        ASSERT_EQ(done.copied, 1) << done.errors.join('\n').toStdString();
        for (size_t t = 0; t < targets.size(); ++t) {
            const QString root = Url::path(targets[t].root);
            EXPECT_EQ(sha(root + '/' + c.stem + ".xmp"), sha(otherSidecar));
            const QStringList row =
                raw.rows("SELECT sha256, stored_sha, id FROM assets WHERE rel_path = 'Archive/" + name +
                         "' AND volume_uuid='" + uuid(t) + "'")
                    .at(0);
            EXPECT_EQ(row[0], sha(main));
            EXPECT_EQ(row[1], c.embeds ? sha(root + '/' + name) : sha(main));
            EXPECT_EQ(c.embeds, row[0] != row[1]);
            EXPECT_EQ(raw.value("SELECT COUNT(*) FROM companions WHERE asset_id=" + row[2]), "0");
        }
    }
}

TEST_F(RecordingTest, ACardItemLeavesAnOffloadRecordPerDriveAlsoWithRemovalAndReceipts) {
    options.debugTreatSourceAsCard = true;
    options.deleteOriginalsAfterVerify = true;
    options.writeMHL = true;
    std::vector<QUrl> handedOver;
    archiver.removeHook = [&](const std::vector<QUrl>& originals) { handedOver = originals; };
    const QString jpg = GeneratedMedia::writeJpeg(sources.file("DCIM/100/IMG_9.JPG"), QSize(200, 150));
    const QString cr2 = sources.write("DCIM/100/IMG_9.CR2", patternBytes(25'000, 4));
    const MediaItem item = fileItem(jpg, {cr2});
    const Archiver::ItemSource source = Archiver::itemSource(item, options);
    ASSERT_TRUE(source.isCard && source.volume && source.path);

    const Results results = copy(item);
    record(item, results);

    const QString signature = Archiver::sourceSignatureOf(source).normalized(QString::NormalizationForm_C);
    for (size_t t = 0; t < targets.size(); ++t) {
        const Catalog::CardOffloads offloads = catalog.cardOffloads(source.volume->uuid, uuid(t));
        ASSERT_TRUE(offloads.byPath.contains(*source.path)) << t;
        const Catalog::OffloadRecord& record = offloads.byPath.at(*source.path);
        EXPECT_EQ(record.composedSignature, signature);
        EXPECT_EQ(record.files,
                  (std::vector<Catalog::OffloadedFile>{{"Archive/2023/IMG_9.JPG", item.fileSize},
                                                       {"Archive/2023/IMG_9.CR2", item.companionSize}}));
    }
    EXPECT_EQ(progress.copied, 1);
    EXPECT_EQ(progress.trashed, 1);
    EXPECT_EQ(handedOver, (std::vector<QUrl>{Url::fromPath(jpg), Url::fromPath(cr2)}));
}

// A companion row the catalog refuses leaves a copy the library can neither check nor restore:
// the item is still archived, but none of its originals is removed.
TEST_F(RecordingTest, ACompanionThatCouldNotBeRecordedKeepsEveryOriginal) {
    options.deleteOriginalsAfterVerify = true;
    std::optional<std::vector<QUrl>> handedOver;
    archiver.removeHook = [&](const std::vector<QUrl>& originals) { handedOver = originals; };
    const QString jpg = GeneratedMedia::writeJpeg(sources.file("x/IMG_7.JPG"), QSize(200, 150));
    const QString raw7 = sources.write("x/IMG_7.CR2", patternBytes(25'000, 5));
    const MediaItem item = fileItem(jpg, {raw7});
    const Results results = copy(item);
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON companions BEGIN SELECT RAISE(ABORT, 'refused'); END");

    record(item, results);

    EXPECT_FALSE(handedOver);
    EXPECT_EQ(progress.trashed, 0);
    EXPECT_EQ(progress.keptForSafety, 1);
    EXPECT_EQ(progress.errors,
              QStringList{"IMG_7.JPG: kept the original — not all of its archived files could be recorded in "
                          "the library."});
    EXPECT_TRUE(QFile::exists(jpg) && QFile::exists(raw7));
}

// A copy changed after it was verified fails its receipt entry: the item fails, what was recorded
// for the drives before stays, and it is not counted.
TEST_F(RecordingTest, AReceiptEntryThatNoLongerMatchesFailsTheItemKeepingWhatCameBefore) {
    options.writeMHL = true;
    const QString main = sources.write("x/DSC_5.NEF", patternBytes(30'000, 7));
    const MediaItem item = fileItem(main);
    const Results results = copy(item);
    QFile tampered(Url::path(results[0][1].url));
    ASSERT_TRUE(tampered.open(QIODevice::ReadWrite));
    tampered.write("X", 1);
    tampered.close();

    EXPECT_THROW(record(item, results), RecoveryError);

    EXPECT_EQ(assetRows().size(), 2u); // the second row is written before its copy is read back
    EXPECT_EQ(targets[0].receipt.entries.size(), 1u);
    EXPECT_EQ(targets[0].bytesWritten, item.fileSize);
    EXPECT_TRUE(targets[1].receipt.entries.empty());
    EXPECT_EQ(targets[1].bytesWritten, 0);
    EXPECT_EQ(progress.copied, 0);
}

} // namespace
