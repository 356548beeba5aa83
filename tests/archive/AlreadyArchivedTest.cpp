// Whether an item still needs copying: the card path over offload records, the catalog's complete
// copies, and reading those copies back, on a real exFAT card and real ext4 archive drives with
// catalog rows laid down as a run records them.
#include "archive/Archiver.h"
#include "archive/RunRecords.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/FileStamp.h"
#include "platform/volumes/SystemVolumes.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

void setModified(const QString& path, qint64 seconds, long nanoseconds) {
    // UTIME_NOW rather than UTIME_OMIT for the access time: exFAT through FUSE silently ignores a
    // call that leaves one of the two times as it is.
    const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The same length, other bytes, and the old modification time put back: what a careless editor
// or a camera's own rewrite can leave.
void rewriteKeepingSizeAndDate(const QString& path) {
    const std::optional<FileStamp> before = FileStamp::read(path);
    ASSERT_TRUE(before);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
    write(path, bytes);
    setModified(path, before->seconds, static_cast<long>(before->nanoseconds));
    ASSERT_EQ(FileStamp::read(path), before);
}

// The card change test of exactly these files, with nothing known of them beforehand: each file's
// status is read as the signature is made.
QString signatureOf(const std::vector<QUrl>& files) {
    Archiver::ItemSource source;
    source.files = files;
    return Archiver::sourceSignatureOf(source);
}

MediaItem fileItem(const QString& main, const std::vector<QString>& companions) {
    std::vector<QUrl> urls;
    qint64 companionSize = 0;
    for (const QString& path : companions) {
        urls.push_back(Url::fromPath(path));
        companionSize += QFileInfo(path).size();
    }
    MediaItem item(Url::fromPath(main), urls, MediaKind::raw, QFileInfo(main).size(), companionSize,
                   QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), QDateTime::currentDateTimeUtc(),
                   std::nullopt);
    item.fileModDate = QFileInfo(main).lastModified().toUTC();
    return item;
}

Archiver::Target targetOn(const TestDrive& drive) {
    const std::optional<VolumeInfo> volume = VolumeInfo::from(drive.url());
    if (!volume) throw std::runtime_error("no volume at " + drive.mountPoint().toStdString());
    return Archiver::Target(Url::fromPath(drive.path("Archive")), *volume);
}

class AlreadyArchivedTest : public ::testing::Test {
protected:
    // Copies the item's files into `folder` on every target with verified copies and records them
    // as a run does: per target one asset row with its companions (and their source references),
    // and for a card item an offload record.
    void archive(const MediaItem& item, const std::vector<Archiver::Target>& targets, const QString& folder) {
        const Archiver::ItemSource source = Archiver::itemSource(item, options);
        std::vector<std::vector<Archiver::CopyResult>> results;
        for (const QUrl& file : source.files) {
            std::vector<QUrl> destinations;
            for (const Archiver::Target& target : targets) {
                const QString dir = Url::path(target.volume.url) + QLatin1Char('/') + folder;
                QDir().mkpath(dir);
                destinations.push_back(
                    Url::fromPath(dir + QLatin1Char('/') + QFileInfo(Url::path(file)).fileName()));
            }
            results.push_back(archiver.copyVerified(file, destinations, {}));
        }
        recordAsRun(catalog, item, source, targets, results);
    }

    // As the run asks it: the signature from the statuses the item's source was found with.
    bool takesCardPath(const MediaItem& item, const std::vector<Archiver::Target>& targets) {
        const Archiver::ItemSource source = Archiver::itemSource(item, options);
        return archiver.takesCardPath(item, source, Archiver::sourceSignatureOf(source), targets, options);
    }

    TempFolder scratch;
    Catalog catalog{Url::fromPath(scratch.file("catalog/Catalog.sqlite"))};
    Archiver archiver{catalog};
    ArchiveOptions options{QUrl()};
};

TEST(SourceSignature, LinesCarryExactStampsSidecarDigestsAndSortByCodePoints) {
    TempFolder folder;
    const QString raw = folder.write("Zeta.CR2", QByteArray(1234, 'r'));
    const QString xmp = folder.write("Zeta.XMP", "<x:xmpmeta/>");
    const QString decomposed = folder.write(QStringLiteral("e\u0301t\u00e9.jpg"), "jpg");
    const QString plain = folder.write("f.jpg", "jpeg");
    setModified(raw, 1'600'000'000, 5);
    setModified(xmp, 1'600'000'001, 0);
    setModified(decomposed, 1'600'000'002, 123'456'789);
    setModified(plain, 1'600'000'003, 999'999'999);
    const QString gone = folder.path() + "/gone.JPG";

    const QString signature = signatureOf({Url::fromPath(plain), Url::fromPath(decomposed),
                                           Url::fromPath(raw), Url::fromPath(xmp), Url::fromPath(gone)});
    // Upper-case Z sorts before lower case, and the decomposed "é" is ordered as its composed form,
    // after "f"; the nanoseconds are never padded, and no line feed ends the text.
    EXPECT_EQ(signature, QStringLiteral("Zeta.CR2\t1234\t1600000000.5\n"
                                        "Zeta.XMP\t12\t1600000001.0\t") +
                             ContentHasher::sha256(Url::fromPath(xmp)) +
                             QStringLiteral("\n"
                                            "f.jpg\t4\t1600000003.999999999\n"
                                            "gone.JPG\tmissing\n"
                                            "e\u0301t\u00e9.jpg\t3\t1600000002.123456789"));
    EXPECT_EQ(signatureOf({}), QString());
}

TEST(SourceSignature, ASidecarReadAheadIsReadAgainWhenItChangedSince) {
    const struct {
        const char* change;
        std::function<void(const QString&)> apply;
    } cases[] = {
        {"none", [](const QString&) {}},
        {"longer", [](const QString& xmp) { write(xmp, "<x:xmpmeta rating='5'/>"); }},
        {"same size, later date",
         [](const QString& xmp) {
             write(xmp, "<x:xmpmeta rating='4'/>");
             setModified(xmp, 1'700'000'100, 7);
         }},
        {"removed", [](const QString& xmp) { QFile::remove(xmp); }},
        // Only the status change time tells this edit from no edit at all.
        {"same size and date put back", [](const QString& xmp) { rewriteKeepingSizeAndDate(xmp); }},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const QString xmp = folder.write("IMG_0001.XMP", "<x:xmpmeta rating='1'/>");
        setModified(xmp, 1'700'000'000, 5);
        const MediaItem item = fileItem(folder.write("IMG_0001.JPG", "jpeg"), {xmp});
        const std::vector<QUrl> files = item.allFiles();
        const QString before = signatureOf(files);

        Archiver::readSignaturesAhead({item}, 0);
        Archiver::waitForSignaturesAhead();
        c.apply(xmp);
        const QString withReadAhead = signatureOf(files);
        // Nothing is read ahead for this second question: it reads the card as it is.
        EXPECT_EQ(withReadAhead, signatureOf(files)) << c.change;
        EXPECT_EQ(withReadAhead == before, std::string(c.change) == "none") << c.change;
    }
}

TEST(SourceSignature, AnUnreadableSidecarNeverSignsTheSameTwice) {
    TempFolder folder;
    // A folder with a sidecar's name has a status but no content to hash.
    QDir().mkpath(folder.path() + "/IMG_1.xmp");
    const std::vector<QUrl> files{Url::fromPath(folder.write("IMG_1.jpg", "jpeg")),
                                  Url::fromPath(folder.path() + "/IMG_1.xmp")};
    const QString first = signatureOf(files);
    const QString second = signatureOf(files);
    EXPECT_NE(first, second);
    const QStringList fields = first.split('\n').last().split('\t');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_TRUE(fields[3].startsWith("unreadable-"));
    EXPECT_EQ(fields[3].size(), QString("unreadable-").size() + 36);
    EXPECT_EQ(fields[3], fields[3].toUpper().replace("UNREADABLE-", "unreadable-"));
}

// Restores BRINDLOW_TEST_REMOVABLE_MOUNTS when the scope ends.
struct WithoutTestSetting {
    QByteArray saved = qgetenv(SystemVolumes::kTestRemovableMounts);
    // Emptied, not removed: removing a variable could free the environment under a reader.
    WithoutTestSetting() { qputenv(SystemVolumes::kTestRemovableMounts, QByteArray()); }
    ~WithoutTestSetting() { qputenv(SystemVolumes::kTestRemovableMounts, saved); }
};

TEST_F(AlreadyArchivedTest, ALoopCardIsACardOnlyWhenTheOptionsSaySo) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard);
    TestDrive card = TestDrives::exfatCard("CARD", 64);
    write(card.path("DCIM/100TEST/IMG_0001.JPG"), "jpeg");
    const MediaItem item = fileItem(card.path("DCIM/100TEST/IMG_0001.JPG"), {});

    // Named as removable (a card reader's drive) it is a card whatever the options say.
    Archiver::ItemSource source = Archiver::itemSource(item, options);
    ASSERT_TRUE(source.volume);
    EXPECT_TRUE(source.isCard);
    EXPECT_EQ(source.path, "DCIM/100TEST/IMG_0001.JPG");

    WithoutTestSetting plainLoopDevice;
    source = Archiver::itemSource(item, options);
    ASSERT_TRUE(source.volume);
    EXPECT_TRUE(source.volume->isDiskImage);
    EXPECT_FALSE(source.isCard);
    options.debugTreatSourceAsCard = true;
    EXPECT_TRUE(Archiver::itemSource(item, options).isCard);
}

TEST_F(AlreadyArchivedTest, TheCardPathHoldsOnlyForTheSameCardFileOnTheSameDriveUnchanged) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard, TestDrives::Kind::Ext4);
    TestDrive card = TestDrives::exfatCard("CARD", 64);
    TestDrive driveA = TestDrives::ext4("ARCHIVE A", 64);
    TestDrive driveB = TestDrives::ext4("ARCHIVE B", 64);
    const QString dir = card.path("DCIM/100TEST/");
    write(dir + "IMG_0001.CR2", patternBytes(300'000, 1));
    write(dir + "IMG_0001.JPG", patternBytes(90'000, 2));
    write(dir + "IMG_0001.XMP", "<x:xmpmeta rating='3'/>");
    // exFAT keeps dates in 10 ms steps; a whole second is one it stores exactly, so the date put
    // back after the edit below reads back as it was.
    setModified(dir + "IMG_0001.XMP", 1'600'000'000, 0);
    write(dir + "IMG_0002.JPG", patternBytes(80'000, 3));
    const MediaItem first = fileItem(dir + "IMG_0001.CR2", {dir + "IMG_0001.JPG", dir + "IMG_0001.XMP"});
    const MediaItem second = fileItem(dir + "IMG_0002.JPG", {});
    const Archiver::Target a = targetOn(driveA), b = targetOn(driveB);
    archive(first, {a}, "Archive/2023");
    archive(second, {a}, "Archive/2023");

    EXPECT_TRUE(takesCardPath(first, {a}));
    EXPECT_TRUE(takesCardPath(second, {a}));
    EXPECT_FALSE(takesCardPath(first, {b})) << "offload records belong to one destination drive";
    EXPECT_FALSE(takesCardPath(first, {a, b})) << "every target must pass";
    for (auto ArchiveOptions::*option :
         {&ArchiveOptions::writeMHL, &ArchiveOptions::deleteOriginalsAfterVerify}) {
        ArchiveOptions changed = options;
        changed.*option = true;
        const Archiver::ItemSource source = Archiver::itemSource(first, changed);
        EXPECT_FALSE(
            archiver.takesCardPath(first, source, Archiver::sourceSignatureOf(source), {a}, changed));
    }

    // A copy deleted from the drive since sends that item, and only that one, to be copied again.
    ASSERT_TRUE(QFile::remove(driveA.path("Archive/2023/IMG_0002.JPG")));
    EXPECT_FALSE(takesCardPath(second, {a}));
    EXPECT_TRUE(takesCardPath(first, {a}));

    // A sidecar edited with its size and date kept is seen through its digest.
    rewriteKeepingSizeAndDate(dir + "IMG_0001.XMP");
    EXPECT_FALSE(takesCardPath(first, {a}));
    archive(first, {a}, "Archive/2023b");
    EXPECT_TRUE(takesCardPath(first, {a})) << "a new offload replaces the record";

    // A new companion beside the card file changes the file count and the signature.
    write(dir + "IMG_0001.WAV", "audio");
    MediaItem grown = first;
    grown.companions.push_back(Url::fromPath(dir + "IMG_0001.WAV"));
    EXPECT_FALSE(takesCardPath(grown, {a}));
}

// The card's records on a drive are read once for all its files; what decides is still the record
// of this card file as the catalog holds it at the question, and the card it came from.
TEST_F(AlreadyArchivedTest, TheCardCheckFollowsRecordsChangedSinceAndTellsCardsApart) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard, TestDrives::Kind::Ext4);
    TestDrive card = TestDrives::exfatCard("CARD", 64);
    TestDrive twin = TestDrives::exfatCard("CARD", 64);
    TestDrive drive = TestDrives::ext4("ARCHIVE", 64);
    // The twin card holds the same names, sizes, dates and sidecar: only the card tells them apart.
    for (const TestDrive* c : {&card, &twin}) {
        const QString dir = c->path("DCIM/100TEST/");
        write(dir + "IMG_0001.JPG", patternBytes(90'000, 1));
        write(dir + "IMG_0001.XMP", "<x:xmpmeta rating='3'/>");
        write(dir + "IMG_0002.JPG", patternBytes(80'000, 2));
        for (const char* name : {"IMG_0001.JPG", "IMG_0001.XMP", "IMG_0002.JPG"})
            setModified(dir + name, 1'600'000'000, 0);
    }
    const auto itemsOn = [](const TestDrive& c) {
        const QString dir = c.path("DCIM/100TEST/");
        return std::pair{fileItem(dir + "IMG_0001.JPG", {dir + "IMG_0001.XMP"}),
                         fileItem(dir + "IMG_0002.JPG", {})};
    };
    const auto [first, second] = itemsOn(card);
    const auto [twinFirst, twinSecond] = itemsOn(twin);
    const Archiver::Target a = targetOn(drive);

    archive(first, {a}, "Archive/2023");
    EXPECT_TRUE(takesCardPath(first, {a}));
    EXPECT_FALSE(takesCardPath(second, {a})) << "not offloaded yet";
    archive(second, {a}, "Archive/2023");
    EXPECT_TRUE(takesCardPath(second, {a})) << "recorded after the card's records were first read";

    const Archiver::ItemSource mine = Archiver::itemSource(first, options);
    const Archiver::ItemSource other = Archiver::itemSource(twinFirst, options);
    ASSERT_TRUE(mine.volume && other.volume);
    ASSERT_NE(mine.volume->uuid, other.volume->uuid);
    ASSERT_EQ(Archiver::sourceSignatureOf(other), Archiver::sourceSignatureOf(mine));
    EXPECT_FALSE(takesCardPath(twinFirst, {a})) << "another card with the same files";
    EXPECT_FALSE(takesCardPath(twinSecond, {a}));

    // A main file changed on the card since its offload is copied again.
    write(card.path("DCIM/100TEST/IMG_0002.JPG"), patternBytes(80'001, 2));
    EXPECT_FALSE(takesCardPath(second, {a}));

    // A drive the catalog forgot takes its records along, though its copies are still there.
    ASSERT_TRUE(catalog.removeVolume(a.volume.uuid));
    EXPECT_FALSE(takesCardPath(first, {a}));
}

TEST_F(AlreadyArchivedTest, ARecordedCopyThatIsTheCardFileItselfIsNoCopy) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard);
    TestDrive card = TestDrives::exfatCard("CARD", 64);
    write(card.path("DCIM/IMG_0001.JPG"), "jpeg");
    const MediaItem item = fileItem(card.path("DCIM/IMG_0001.JPG"), {});
    const Archiver::Target self = targetOn(card);
    const Archiver::ItemSource source = Archiver::itemSource(item, options);
    const QString signature = Archiver::sourceSignatureOf(source);
    catalog.recordOffload(source.volume->uuid, *source.path, signature, item.fileSize, std::nullopt,
                          self.volume.uuid, {{"DCIM/IMG_0001.JPG", 4}});
    EXPECT_FALSE(archiver.passesCardCheck(self, item, source, signature));
    // A recorded path that leaves the drive (a catalog rebuilt from a tampered backup) names no
    // copy, even where a file of the right size lies at its end.
    write(card.mountPoint() + "/../outside.JPG", "copy");
    catalog.recordOffload(source.volume->uuid, *source.path, signature, item.fileSize, std::nullopt,
                          self.volume.uuid, {{"../outside.JPG", 4}});
    EXPECT_FALSE(archiver.passesCardCheck(self, item, source, signature));
}

// Recorded copies are looked up under the drive's root, links that stay on the drive followed; a
// link that leads off the drive names no copy.
TEST_F(AlreadyArchivedTest, TheCardCheckFindsCopiesOnlyBeneathTheDrive) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs("Drive", 8);
    TempFolder elsewhere;
    TempFolder source;
    const MediaItem item = fileItem(source.write("IMG_0001.JPG", "jpeg"), {});
    const Archiver::ItemSource from = Archiver::itemSource(item, options);
    ASSERT_TRUE(from.volume && from.path);
    const QString signature = Archiver::sourceSignatureOf(from);
    write(drive.path("Archive/2023/IMG_0001.JPG"), "copy");
    write(elsewhere.path() + "/IMG_0001.JPG", "copy");
    QDir().mkpath(drive.path("Links"));
    ASSERT_TRUE(QFile::link("../Archive/2023", drive.path("Links/inside")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), drive.path("Links/outside")));
    ASSERT_TRUE(QFile::link("../../../" + QFileInfo(elsewhere.path()).fileName(), drive.path("Links/up")));
    ASSERT_TRUE(QFile::link(drive.path("Archive/2023/IMG_0001.JPG"), drive.path("Links/file.JPG")));
    // Out of the drive's folder and back into it: still a copy on the drive.
    ASSERT_TRUE(QFile::link("../../" + QFileInfo(drive.mountPoint()).fileName() + "/Archive/2023",
                            drive.path("Links/back")));
    const Archiver::Target target = targetOn(drive);
    const struct {
        const char* recorded;
        bool passes;
    } cases[] = {{"Archive/2023/IMG_0001.JPG", true},
                 {"Links/inside/IMG_0001.JPG", true},
                 {"Links/outside/IMG_0001.JPG", false},
                 {"Links/up/IMG_0001.JPG", false},
                 {"Links/file.JPG", true},
                 {"Links/back/IMG_0001.JPG", true},
                 {"Archive/../Archive/2023/IMG_0001.JPG", false},
                 {"Archive/2023/missing.JPG", false}};
    for (const auto& c : cases) {
        catalog.recordOffload(from.volume->uuid, *from.path, signature, item.fileSize, std::nullopt,
                              target.volume.uuid, {{c.recorded, 4}});
        EXPECT_EQ(archiver.passesCardCheck(target, item, from, signature), c.passes) << c.recorded;
    }
}

TEST_F(AlreadyArchivedTest, AFileItemCountsWhereEveryTargetHoldsItsPresentCompanionsByContent) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive driveA = TestDrives::ext4("ARCHIVE A", 64);
    TestDrive driveB = TestDrives::ext4("ARCHIVE B", 64);
    TempFolder source;
    const QString heic = source.write("IMG_7.HEIC", patternBytes(120'000, 7));
    const QString mov = source.write("IMG_7.MOV", patternBytes(200'000, 8));
    const QString aae = source.write("IMG_7.AAE", "<plist/>");
    MediaItem live = fileItem(heic, {mov, aae});
    const Archiver::Target a = targetOn(driveA), b = targetOn(driveB);
    archive(live, {a}, "Archive/one");

    EXPECT_TRUE(archiver.alreadyArchived(live, {a}));
    EXPECT_TRUE(archiver.alreadyArchived(live, {}));
    EXPECT_FALSE(archiver.alreadyArchived(live, {a, b})) << "complete on one target only";

    // A companion gone from the source is no longer asked for; extra copies on the drive are fine.
    MediaItem fewer = live;
    fewer.companions.push_back(Url::fromPath(source.path() + "/IMG_7.WAV"));
    EXPECT_TRUE(archiver.alreadyArchived(fewer, {a}));

    // An edited sidecar no longer matches its companion row.
    write(aae, "<plist edited/>");
    EXPECT_FALSE(archiver.alreadyArchived(live, {a}));
    write(aae, "<plist/>");

    // The Live Photo's video copy missing: not archived, until an older complete copy is found.
    archive(live, {a}, "Archive/two");
    ASSERT_TRUE(QFile::remove(driveA.path("Archive/two/IMG_7.MOV")));
    EXPECT_TRUE(archiver.alreadyArchived(live, {a})) << "the older row decides";
    ASSERT_TRUE(QFile::remove(driveA.path("Archive/one/IMG_7.MOV")));
    EXPECT_FALSE(archiver.alreadyArchived(live, {a}));
}

TEST_F(AlreadyArchivedTest, ADriveArchivedOntoItselfIsNotArchived) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4("ARCHIVE A", 64);
    const QString photo = drive.path("Imports/IMG_9.JPG");
    write(photo, patternBytes(50'000, 9));
    const MediaItem item = fileItem(photo, {});
    const Archiver::Target self = targetOn(drive);
    archive(item, {self}, "Archive/older");
    // The newest row is the source file itself; an older real copy does not rescue it.
    catalog.insert({self.volume.uuid,
                    "Imports/IMG_9.JPG",
                    MediaKind::photo,
                    item.fileSize,
                    ContentHasher::sha256(item.url),
                    item.captureDate,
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
    EXPECT_FALSE(archiver.alreadyArchived(item, {self}));
}

TEST_F(AlreadyArchivedTest, APhotoLibraryItemMatchesByNameSizeDateAndForLivePhotosItsOwnVideo) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4("ARCHIVE A", 64);
    const Archiver::Target target = targetOn(drive);
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    // Rows as a run records photo-library items: name, size, capture date, library identity.
    const auto record = [&](const QString& folder, const QString& id, qint64 videoBytes) {
        write(drive.path(folder + "/IMG_5.HEIC"), patternBytes(1000, 5));
        const qint64 row = catalog.insert({target.volume.uuid,
                                           folder + "/IMG_5.HEIC",
                                           MediaKind::photo,
                                           1000,
                                           QString(64, 'a'),
                                           taken,
                                           std::nullopt,
                                           0,
                                           0,
                                           std::nullopt,
                                           {},
                                           0,
                                           std::nullopt,
                                           QString(),
                                           std::nullopt,
                                           id});
        if (videoBytes < 0) return;
        write(drive.path(folder + "/IMG_5.MOV"), patternBytes(videoBytes, 6));
        catalog.addCompanion(row, folder + "/IMG_5.MOV", QString(64, 'b'), std::nullopt, std::nullopt);
    };
    MediaItem live(QUrl("photos-asset://LIVE-1"), {}, MediaKind::photo, 1000, 4000, taken.addMSecs(1500),
                   taken, std::nullopt);
    live.photosID = "LIVE-1";
    live.isLiveHint = true;
    live.name = "img_5.heic";
    MediaItem still = live;
    still.photosID = "STILL-1";
    still.isLiveHint = false;
    still.companionSize = 0;

    record("Photos/other", "LIVE-2", 4000); // another Live Photo of the same name, size and date
    EXPECT_FALSE(archiver.alreadyArchived(live, {target})) << "another asset's video cannot stand in";
    EXPECT_TRUE(archiver.alreadyArchived(still, {target})) << "without companions any source matches";
    still.captureDate = taken.addSecs(2);
    EXPECT_FALSE(archiver.alreadyArchived(still, {target})) << "two seconds apart is another picture";

    record("Photos/short", "LIVE-1", 3999);
    EXPECT_FALSE(archiver.alreadyArchived(live, {target})) << "a shorter video copy";
    record("Photos/own", "LIVE-1", 4000);
    EXPECT_TRUE(archiver.alreadyArchived(live, {target}));
    ASSERT_TRUE(QFile::remove(drive.path("Photos/own/IMG_5.MOV")));
    EXPECT_FALSE(archiver.alreadyArchived(live, {target})) << "its video copy missing";

    // A Live Photo of unknown companion size needs some present companion copy, of any size.
    live.companionSize = 0;
    EXPECT_TRUE(archiver.alreadyArchived(live, {target}));
    record("Photos/bare", "LIVE-1", -1);
    EXPECT_TRUE(archiver.alreadyArchived(live, {target})) << "the bare newest row fails, the older decides";
    EXPECT_FALSE(archiver.reverifyExisting(live, {target})) << "photo-library items are always copied anew";
}

TEST_F(AlreadyArchivedTest, ReverificationReadsEveryCopyBackAndFallsBackToAnIntactOlderOne) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive driveA = TestDrives::ext4("ARCHIVE A", 64);
    TestDrive driveB = TestDrives::ext4("ARCHIVE B", 64);
    TempFolder source;
    const QString raw = source.write("DSC_1.NEF", patternBytes(400'000, 11));
    const QString xmp = source.write("DSC_1.xmp", "<x:xmpmeta/>");
    const MediaItem item = fileItem(raw, {xmp});
    const Archiver::Target a = targetOn(driveA), b = targetOn(driveB);
    archive(item, {a, b}, "Archive/older");
    archive(item, {a}, "Archive/newer");

    std::optional<Archiver::Reverified> result = archiver.reverifyExisting(item, {a, b});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sha, ContentHasher::sha256(item.url));
    EXPECT_EQ(result->companionShas, std::vector<QString>{ContentHasher::sha256(Url::fromPath(xmp))});
    const std::vector<QUrl> newest{Url::fromPath(driveA.path("Archive/newer/DSC_1.NEF")),
                                   Url::fromPath(driveA.path("Archive/newer/DSC_1.xmp")),
                                   Url::fromPath(driveB.path("Archive/older/DSC_1.NEF")),
                                   Url::fromPath(driveB.path("Archive/older/DSC_1.xmp"))};
    EXPECT_EQ(result->copies, newest);

    // The newest sidecar copy damaged in place, same size: the older row is read back instead.
    rewriteKeepingSizeAndDate(driveA.path("Archive/newer/DSC_1.xmp"));
    result = archiver.reverifyExisting(item, {a, b});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->copies[0], Url::fromPath(driveA.path("Archive/older/DSC_1.NEF")));
    EXPECT_EQ(result->copies[1], Url::fromPath(driveA.path("Archive/older/DSC_1.xmp")));
    EXPECT_TRUE(archiver.alreadyArchived(item, {a, b})) << "the skip rule reads no copy";

    rewriteKeepingSizeAndDate(driveB.path("Archive/older/DSC_1.NEF"));
    EXPECT_FALSE(archiver.reverifyExisting(item, {a, b})) << "no intact copy on the second drive";
    EXPECT_TRUE(archiver.reverifyExisting(item, {a}));

    Archiver cancelled(catalog);
    cancelled.cancel();
    EXPECT_FALSE(cancelled.reverifyExisting(item, {a})) << "a cancelled read-back verifies nothing";
    ASSERT_TRUE(QFile::remove(raw));
    EXPECT_FALSE(archiver.reverifyExisting(item, {a})) << "the original is gone";
}

TEST_F(AlreadyArchivedTest, MountedDrivesAreListedAtMostOncePerFifteenSeconds) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QDateTime now = start;
    const Archiver::Clock clock = [&] { return now; };
    const std::map<QString, QUrl> before = archiver.mountedVolumes(clock);

    TestDrive late = TestDrives::tmpfs("LATE", 8);
    const auto sees = [&](const std::map<QString, QUrl>& map) {
        return std::any_of(map.begin(), map.end(),
                           [&](const auto& entry) { return entry.second == late.url(); });
    };
    ASSERT_FALSE(sees(before));
    now = start.addMSecs(14'999);
    EXPECT_EQ(archiver.mountedVolumes(clock), before);
    now = start.addSecs(-60);
    EXPECT_EQ(archiver.mountedVolumes(clock), before) << "a clock gone back keeps the list";
    now = start.addSecs(15);
    EXPECT_TRUE(sees(archiver.mountedVolumes(clock)));
}

} // namespace
