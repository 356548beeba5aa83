// What a run adds beside its copies: previews, labels and faces made on threads of their own and
// written into the rows after them, complete by the time the drives are finished; and receipt
// entries of copies that carry this run's credits, taken from the read that verified the credits.
#include "ReceiptSchema.h"
#include "RunFixture.h"

#include "catalog/CatalogFixture.h"
#include "core/LastingPools.h"
#include "core/Url.h"
#include "media/VolumeInfo.h"
#include "support/GeneratedMedia.h"
#include "support/SharedFiles.h"
#include "support/TestDrives.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QXmlStreamReader>

namespace {

using Kind = TestDrives::Kind;

QString hexDigest(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

// An item over the existing file `main`, with `companions`.
MediaItem itemOf(const QString& main, MediaKind kind = MediaKind::photo,
                 const std::vector<QString>& companions = {}) {
    std::vector<QUrl> urls;
    qint64 companionSize = 0;
    for (const QString& path : companions) {
        urls.push_back(Url::fromPath(path));
        companionSize += QFileInfo(path).size();
    }
    MediaItem item(Url::fromPath(main), urls, kind, QFileInfo(main).size(), companionSize,
                   QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), QDateTime::currentDateTimeUtc(),
                   std::nullopt);
    item.fileModDate = QFileInfo(main).lastModified().toUTC();
    return item;
}

// A receipt's entries as file → (size, sha1).
std::map<QString, std::pair<QString, QString>> receiptEntries(const QString& path) {
    std::map<QString, std::pair<QString, QString>> entries;
    QXmlStreamReader xml(readFile(path));
    QString file, size, sha1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            if (name == QLatin1String("file")) file = xml.readElementText();
            if (name == QLatin1String("size")) size = xml.readElementText();
            if (name == QLatin1String("sha1")) sha1 = xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("hash")) {
            entries[file] = {size, sha1};
        }
    }
    return entries;
}

class RunExtras : public RunTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
        recordCopies();
    }

    QString previews() { return Url::path(archiver().catalog().previewsDirectory()); }

    // The catalog backup a run left on `drive` (at its top level or in its archive folder).
    static QString backupOn(const TestDrive& drive, const QString& root) {
        for (const QString& folder : {drive.mountPoint(), root}) {
            const QString path = folder + QStringLiteral("/Brindlow Library Backup/Catalog.sqlite");
            if (QFileInfo::exists(path)) return path;
        }
        return {};
    }

    QString catalogPath() { return scratch_.file("catalog/Catalog.sqlite"); }
};

// Every item's preview and labels are in both of its rows once the run returns, and already in the
// backup each drive received; an item whose picture cannot be decoded is archived all the same,
// with empty extras.
TEST_F(RunExtras, PreviewsAreInTheRowsAndTheBackupsAndAnUndecodableItemIsStillArchived) {
    TestDrive first = TestDrives::tmpfs(QStringLiteral("First"), 64);
    TestDrive second = TestDrives::tmpfs(QStringLiteral("Second"), 64);
    const QString a = GeneratedMedia::writeJpeg(scratch_.file("shoot/A.JPG"), QSize(900, 600), 1);
    const QString b = GeneratedMedia::writeJpeg(scratch_.file("shoot/B.JPG"), QSize(300, 800), 2);
    const QString clip = GeneratedMedia::writeMov(scratch_.file("shoot/C.MOV"), QSize(320, 240), 1.0);
    const QString broken = scratch_.write("shoot/D.JPG", patternBytes(30'000, 4));
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || clip.isEmpty());
    std::vector<MediaItem> items{itemOf(a), itemOf(b), itemOf(clip, MediaKind::video), itemOf(broken)};
    items[1].isScreenshotHint = true;
    items[3].isScreenshotHint = true; // no picture: no labels either
    items[0].labels = {QStringLiteral("beach")};

    ArchiveOptions options(url(first.path("Archive")));
    options.mirrorRoot = url(second.path("Archive"));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = true;
    options.readText = false;
    options.findFaces = false;
    const ArchiveProgress done = run(items, options);

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 4);
    EXPECT_EQ(done.failed, 0);
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();

    struct Expected {
        QString name;
        bool preview;
        QString labels;
    };
    const Expected expected[] = {
        {"A.JPG", true, "beach"}, {"B.JPG", true, "screenshot"}, {"C.MOV", true, ""}, {"D.JPG", false, ""}};
    SqliteFile raw(catalogPath());
    std::vector<SqliteFile*> backups;
    std::vector<std::unique_ptr<SqliteFile>> held;
    for (const TestDrive* drive : {&first, &second}) {
        const QString backup = backupOn(*drive, drive->path("Archive"));
        ASSERT_FALSE(backup.isEmpty()) << drive->mountPoint().toStdString();
        held.push_back(std::make_unique<SqliteFile>(backup));
        backups.push_back(held.back().get());
    }
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        const QString hash = sha(readFile(scratch_.file("shoot/" + e.name)));
        const QString query =
            "SELECT thumb, labels, faces FROM assets WHERE file_name='" + e.name + "' ORDER BY id";
        const std::vector<QStringList> rows = raw.rows(query);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(rows[0][0], e.preview ? hash + ".jpg" : QStringLiteral("NULL"));
        // B's scene labels are the classifier's; the extra label follows them.
        if (e.name == "B.JPG")
            EXPECT_TRUE(rows[0][1].endsWith(e.labels)) << rows[0][1].toStdString();
        else
            EXPECT_EQ(rows[0][1], e.labels);
        EXPECT_EQ(rows[0][2], "0");
        if (e.preview) {
            const QImage preview(previews() + "/" + hash + ".jpg");
            ASSERT_FALSE(preview.isNull());
            EXPECT_LE(std::max(preview.width(), preview.height()), 400);
        }
        for (SqliteFile* backup : backups)
            EXPECT_EQ(backup->rows(query), rows);
    }
    EXPECT_FALSE(QFileInfo::exists(previews() + "/" + sha(readFile(broken)) + ".jpg"));
}

// Cancelled right after its first item was recorded: the run stops, waits for what was already
// being made, and nothing reaches the catalog after it returned; a row names a preview only when
// the preview is there.
TEST_F(RunExtras, CancellingWithPreviewsQueuedLeavesNothingLate) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 64);
    std::vector<MediaItem> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(itemOf(GeneratedMedia::writeJpeg(
            scratch_.file(QStringLiteral("shoot/P%1.JPG").arg(i)), QSize(1200, 800), i + 1)));
    recordCopies([this] { archiver().cancel(); });

    ArchiveOptions options(url(drive.path("Archive")));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = true;
    options.readText = false;
    options.findFaces = false;
    const ArchiveProgress done = run(items, options);

    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.phase, "Stopped");
    // Items whose copies were verified and placed while the first was recorded are recorded too
    // (how many depends on the verifier's pace); the three in flight at most, and none left on the
    // drive unrecorded.
    EXPECT_GE(done.copied, 1);
    EXPECT_LE(done.copied, 4);
    SqliteFile raw(catalogPath());
    const QString query = QStringLiteral("SELECT id, file_name, thumb, labels FROM assets ORDER BY id");
    const std::vector<QStringList> atEnd = raw.rows(query);
    ASSERT_EQ(atEnd.size(), size_t(done.copied));
    EXPECT_EQ(atEnd[0][1], "P0.JPG");
    EXPECT_EQ(names(drive.path("Archive")).filter(".JPG").size(), atEnd.size());
    if (atEnd[0][2] != "NULL") {
        EXPECT_TRUE(QFileInfo::exists(previews() + "/" + atEnd[0][2]));
    }

    ASSERT_TRUE(LastingPools::waitForAll(std::chrono::minutes(2)));
    EXPECT_EQ(raw.rows(query), atEnd);
}

// Credits go into the copies before they take their names; the receipt lists each copy with the
// digest and size of its bytes on the drive (credited or not) and passes the MHL 1.1 schema.
TEST_F(RunExtras, CreditedCopiesAreListedWithTheirOwnDigests) {
    TestDrive first = TestDrives::tmpfs(QStringLiteral("First"), 64);
    TestDrive second = TestDrives::tmpfs(QStringLiteral("Second"), 64);
    const QString jpeg = GeneratedMedia::writeJpeg(scratch_.file("shoot/IMG_2.JPG"), QSize(320, 200));
    const QString nef = scratch_.write("shoot/DSC_3.NEF", patternBytes(50'000, 5));
    const QString cr3 = scratch_.write("shoot/IMG_4.CR3", patternBytes(40'000, 6));
    const QString xmp = scratch_.write(
        "shoot/IMG_4.xmp",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>\n");
    const std::vector<MediaItem> items{itemOf(jpeg), itemOf(nef), itemOf(cr3, MediaKind::photo, {xmp})};

    ArchiveOptions options(url(first.path("Archive")));
    options.mirrorRoot = url(second.path("Archive"));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.writeMHL = true;
    options.copyright = QStringLiteral("© Ann & Co");
    options.keywords = {QStringLiteral("trip")};
    const ArchiveProgress done = run(items, options);

    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 3);
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    for (const TestDrive* drive : {&first, &second}) {
        const QString root = drive->path("Archive");
        SCOPED_TRACE(root.toStdString());
        // The credits are in: into the JPEG, into the item's own sidecar, beside the NEF.
        EXPECT_NE(readFile(root + "/IMG_2.JPG"), readFile(jpeg));
        EXPECT_TRUE(readFile(root + "/IMG_4.xmp").contains("trip"));
        EXPECT_TRUE(readFile(root + "/DSC_3.xmp").contains("trip"));

        const QStringList receipts = QDir(root).entryList({QStringLiteral("*.mhl")}, QDir::Files);
        ASSERT_EQ(receipts.size(), 1);
        const QString receipt = root + "/" + receipts.front();
        EXPECT_EQ(schemaErrors(receipt), QString());
        const auto entries = receiptEntries(receipt);
        QStringList listed;
        for (const auto& [file, sizeAndSha1] : entries) {
            listed << file;
            const QByteArray bytes = readFile(root + "/" + file);
            EXPECT_EQ(sizeAndSha1.first, QString::number(bytes.size())) << file.toStdString();
            EXPECT_EQ(sizeAndSha1.second, hexDigest(bytes, QCryptographicHash::Sha1)) << file.toStdString();
        }
        EXPECT_EQ(listed, (QStringList{"DSC_3.NEF", "DSC_3.xmp", "IMG_2.JPG", "IMG_4.CR3", "IMG_4.xmp"}));
    }
}

// A picture whose credits went into a sidecar (a ".JPG" the metadata library cannot rewrite) keeps
// that sidecar recorded with it, and listed in the receipt, when a run with receipts finds the
// picture already in place and reuses it.
TEST_F(RunExtras, ARerunKeepsTheCreditSidecarThatStandsInForEmbeddedCredits) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 64);
    const QString picture = scratch_.write("shoot/IMG_5.JPG", patternBytes(30'000, 7));
    const QString root = drive.path("Archive");
    ArchiveOptions options(url(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.writeMHL = true;
    options.copyright = QStringLiteral("© Ann");

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        renewArchiver();
        recordCopies();
        const ArchiveProgress done = run({itemOf(picture)}, options);
        EXPECT_EQ(done.copied, 1);
        EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
        EXPECT_EQ(readFile(root + "/IMG_5.JPG"), readFile(picture)) << "the picture took no credits";
        ASSERT_TRUE(readFile(root + "/IMG_5.xmp").contains("© Ann"));

        const std::optional<VolumeInfo> volume = VolumeInfo::of(drive.url());
        ASSERT_TRUE(volume);
        const std::vector<CatalogAsset> assets = archiver().catalog().assets(volume->uuid);
        ASSERT_EQ(assets.size(), 1u);
        QStringList companions;
        for (const Catalog::CompanionRecord& companion : archiver().catalog().companions(assets[0].id)) {
            companions << companion.relPath;
            EXPECT_EQ(companion.storedSha.value_or(companion.sha256), sha(readFile(root + "/IMG_5.xmp")));
        }
        EXPECT_EQ(companions, QStringList{"Archive/IMG_5.xmp"});
        const QStringList receipts = QDir(root).entryList({QStringLiteral("*.mhl")}, QDir::Files, QDir::Time);
        ASSERT_EQ(receipts.size(), round);
        EXPECT_TRUE(receiptEntries(root + "/" + receipts.front()).contains("IMG_5.xmp"))
            << "the newest receipt leaves the sidecar out";
    }
}

} // namespace
