// The look-up of drives already holding a cull's items, against a real catalog and real files.
#include "cull/DriveHoldings.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fixed at a whole second in UTC, so the tests can shift it by exact offsets; it is also the
// default capture date on both the item side and the catalog side.
const QDateTime shot = QDateTime::fromSecsSinceEpoch(1'780'000'000, Qt::UTC);

// Each test builds two sides: items through fileItem() or libraryItem(), and catalog rows through
// record(). look() then compares them. Catalog and folders belong to the fixture object, so no
// rows carry over from one test to the next.
class DriveHoldingsTest : public ::testing::Test {
protected:
    // The volumes are registered before any asset refers to them. Assets are recorded under the
    // identifier (U-A), while answers are expected to carry the name (Alpha).
    DriveHoldingsTest() {
        catalog->upsertVolume(QStringLiteral("U-A"), QStringLiteral("Alpha"), 1 << 30, 1 << 29);
        catalog->upsertVolume(QStringLiteral("U-B"), QStringLiteral("Bravo"), 1 << 30, 1 << 29);
    }

    // A file item at `name` holding `bytes`, with companions written beside it.
    MediaItem fileItem(const QString& name, const QByteArray& bytes,
                       const std::vector<std::pair<QString, QByteArray>>& companions = {}) const {
        // The sizes handed to the item are those of the bytes really written, so its metadata and
        // its files agree unless a test changes one of them afterwards.
        std::vector<QUrl> urls;
        qint64 companionBytes = 0;
        for (const auto& [companion, content] : companions) {
            urls.push_back(Url::fromPath(files.write(companion, content)));
            companionBytes += content.size();
        }
        return MediaItem(Url::fromPath(files.write(name, bytes)), urls, MediaKind::photo, bytes.size(),
                         companionBytes, shot, shot, std::nullopt, QUuid::createUuid());
    }

    // Builds an item with no file behind it, which leaves only name, size and date to match on.
    // The URL has no file name in its path, so the name is set by hand.
    static MediaItem libraryItem(const QString& name, qint64 size, const QDateTime& captured) {
        MediaItem item(QUrl(QStringLiteral("photos-asset://asset?id=L1")), {}, MediaKind::photo, size, 0,
                       captured, captured, std::nullopt, QUuid::createUuid());
        item.name = name;
        item.photosID = QStringLiteral("L1");
        return item;
    }

    // Records an asset on a drive; companions as (relative path, SHA-256).
    void record(const QString& volume, const QString& relPath, qint64 size, std::optional<QString> sha256,
                std::optional<QDateTime> captured = shot,
                const std::vector<std::pair<QString, QString>>& companions = {}) {
        // The returned id ties the companions below to this asset, so the asset has to be inserted
        // first.
        const qint64 id = catalog->insert(Catalog::NewAsset{volume,
                                                            relPath,
                                                            MediaKind::photo,
                                                            size,
                                                            sha256,
                                                            captured,
                                                            std::nullopt,
                                                            10,
                                                            10,
                                                            std::nullopt,
                                                            {},
                                                            0,
                                                            std::nullopt,
                                                            QString(),
                                                            std::nullopt,
                                                            std::nullopt});
        // A failed ASSERT leaves only record(), not the calling test, which carries on with the
        // companions recorded so far.
        for (const auto& [path, digest] : companions)
            ASSERT_TRUE(catalog->addCompanion(id, path, digest, std::nullopt, std::nullopt));
    }

    std::vector<DriveHoldings::Answer> look(const std::vector<MediaItem>& items) {
        // The token is never cancelled here, so a missing result is a failure. The caller then
        // gets an empty vector, and its size assertion stops the test before anything is indexed.
        const auto answers = DriveHoldings::look(items, CancelToken(), *catalog);
        EXPECT_TRUE(answers.has_value());
        return answers.value_or(std::vector<DriveHoldings::Answer>{});
    }

    static QString digest(const QByteArray& bytes) {
        // The bytes go to a scratch folder of their own, leaving the fixture's files alone.
        TempFolder scratch;
        return ContentHasher::sha256(Url::fromPath(scratch.write(QStringLiteral("x"), bytes)));
    }

    TempFolder files;
    // Declared before the catalog because members are built in this order and destroyed in
    // reverse: the folder exists when the database is opened and outlives the catalog using it.
    TempFolder database;
    std::unique_ptr<Catalog> catalog =
        std::make_unique<Catalog>(Url::fromPath(database.path() + QStringLiteral("/Catalog.sqlite")));
};

using Drives = std::vector<QString>;

} // namespace

TEST_F(DriveHoldingsTest, FilesCountOnlyWhereACompleteCopyIs) {
    const QByteArray photo = patternBytes(3000, 1), raw = patternBytes(5000, 2), xmp = "<x:xmpmeta/>";
    const MediaItem plain = fileItem(QStringLiteral("DSC_0001.JPG"), photo);
    // Same photo bytes as the plain item, so only the companions can make the two answers differ.
    const MediaItem paired =
        fileItem(QStringLiteral("b/DSC_0002.JPG"), photo,
                 {{QStringLiteral("b/DSC_0002.ARW"), raw}, {QStringLiteral("b/DSC_0002.xmp"), xmp}});
    // The second companion is gone from the folder: it is left out of the comparison.
    MediaItem lostSidecar =
        fileItem(QStringLiteral("c/DSC_0003.JPG"), photo, {{QStringLiteral("c/DSC_0003.ARW"), raw}});
    // Added after construction and never written to disk, so the companion bytes given to the
    // constructor cover the ARW alone.
    lostSidecar.companions.push_back(Url::fromPath(files.path() + QStringLiteral("/c/DSC_0003.xmp")));
    // Also 3000 bytes long, like the recorded photos, but under a name no asset has: equal size
    // alone does not make a candidate.
    const MediaItem unknown = fileItem(QStringLiteral("d/IMG_9999.JPG"), patternBytes(3000, 9));

    // Alpha holds the photo alone, Bravo the photo with both companions.
    record(QStringLiteral("U-A"), QStringLiteral("DSC_0001.JPG"), photo.size(), digest(photo));
    // Recorded without the item's "b/" folder, so a match cannot depend on the folders being the
    // same.
    record(QStringLiteral("U-B"), QStringLiteral("DSC_0002.JPG"), photo.size(), digest(photo), shot,
           {{QStringLiteral("DSC_0002.ARW"), digest(raw)}, {QStringLiteral("DSC_0002.xmp"), digest(xmp)}});
    record(QStringLiteral("U-B"), QStringLiteral("DSC_0003.JPG"), photo.size(), digest(photo), shot,
           {{QStringLiteral("DSC_0003.ARW"), digest(raw)}});

    const auto answers = look({plain, paired, lostSidecar, unknown});
    ASSERT_EQ(answers.size(), 4u);
    // Any drive with the photo's bytes holds the plain file, whatever its name there.
    EXPECT_EQ(answers[0].drives, (Drives{QStringLiteral("Alpha"), QStringLiteral("Bravo")}));
    EXPECT_EQ(answers[0].sha256, digest(photo));
    // Alpha has the same photo bytes but no companions, so it drops out here although it counted
    // for the plain item.
    EXPECT_EQ(answers[1].drives, Drives{QStringLiteral("Bravo")});
    EXPECT_EQ(answers[2].drives, Drives{QStringLiteral("Bravo")});
    // No asset of that name and size: nothing is read, nothing is found.
    EXPECT_EQ(answers[3], (DriveHoldings::Answer{unknown.id, {}, std::nullopt}));
}

TEST_F(DriveHoldingsTest, WithoutAHashItemsMatchByNameSizeAndCaptureDate) {
    // Both assets have size 4242 and the same date, so the name decides between them. The digests
    // are placeholders that no real file hashes to.
    record(QStringLiteral("U-A"), QStringLiteral("2026/IMG_0007.HEIC"), 4242, QStringLiteral("aa"), shot);
    record(QStringLiteral("U-B"), QStringLiteral("2026/IMG_0008.HEIC"), 4242, QStringLiteral("bb"), shot,
           {{QStringLiteral("2026/IMG_0008.MOV"), QStringLiteral("cc")}});

    // The lower-case name must still find IMG_0007.HEIC, and in another folder. The capture date
    // is 1500 ms late, inside the tolerance.
    MediaItem cloudOnly(Url::fromPath(files.path() + QStringLiteral("/img_0007.heic")), {}, MediaKind::photo,
                        4242, 0, shot.addMSecs(1500), shot, std::nullopt, QUuid::createUuid());
    cloudOnly.isCloudOnly = true; // never read: no file exists behind it at all
    const struct {
        const char* what;
        MediaItem item;
        Drives expected;
    } cases[] = {
        {"cloud-only file, date 1.5 s off", cloudOnly, {QStringLiteral("Alpha")}},
        {"library item within 2 s",
         libraryItem(QStringLiteral("IMG_0007.HEIC"), 4242, shot.addSecs(-1)),
         {QStringLiteral("Alpha")}},
        {"library item 3 s off", libraryItem(QStringLiteral("IMG_0007.HEIC"), 4242, shot.addSecs(3)), {}},
        {"library item of another size", libraryItem(QStringLiteral("IMG_0007.HEIC"), 4243, shot), {}},
        {"Live Photo hint needs a copy with companions",
         [] {
             // Name, size and date all fit Alpha's copy, which the first row accepts. The hint
             // alone turns that into no match, because that copy was recorded without companions.
             MediaItem live = libraryItem(QStringLiteral("IMG_0007.HEIC"), 4242, shot);
             live.isLiveHint = true;
             return live;
         }(),
         {}},
        {"paired video bytes find the copy with companions",
         [] {
             // No hint is set here: a companion size above zero is enough to ask for a copy with
             // companions, and Bravo's has a MOV.
             MediaItem live = libraryItem(QStringLiteral("IMG_0008.HEIC"), 4242, shot);
             live.companionSize = 900;
             return live;
         }(),
         {QStringLiteral("Bravo")}},
    };
    for (const auto& c : cases) {
        const auto answers = look({c.item});
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].drives, c.expected) << c.what;
        // Holds for the rows that find a drive too: the digest stored in the catalog is not passed
        // off as the item's own hash.
        EXPECT_EQ(answers[0].sha256, std::nullopt) << c.what;
    }
}

TEST_F(DriveHoldingsTest, EveryItemLookedAtIsAnsweredSoStaleDrivesGo) {
    const QByteArray photo = patternBytes(2000, 4);
    // Alpha and Bravo both get these very bytes below, but under other names. With no asset of
    // this name and size the item is no candidate, so it still ends up without drives.
    MediaItem forgotten = fileItem(QStringLiteral("DSC_0100.JPG"), photo);
    forgotten.archivedOn = {QStringLiteral("Alpha"), QStringLiteral("Bravo")};
    // A candidate by name and size whose bytes no drive holds.
    MediaItem changed = fileItem(QStringLiteral("DSC_0101.JPG"), patternBytes(2000, 5));
    changed.archivedOn = {QStringLiteral("Alpha")};
    // Same name and size as the changed file but the digest of other bytes, so only comparing
    // hashes can rule Alpha out.
    record(QStringLiteral("U-A"), QStringLiteral("DSC_0101.JPG"), 2000, digest(photo));
    // A companion that exists but cannot be read: a complete copy cannot be shown.
    MediaItem unreadable = fileItem(QStringLiteral("DSC_0102.JPG"), photo);
    // Called for its effect on disk: the trailing slash asks for a folder where the companion
    // should be, and a folder cannot be hashed as a file.
    files.file(QStringLiteral("DSC_0102.ARW/"));
    unreadable.companions = {Url::fromPath(files.path() + QStringLiteral("/DSC_0102.ARW"))};
    unreadable.archivedOn = {QStringLiteral("Bravo")};
    record(QStringLiteral("U-B"), QStringLiteral("DSC_0102.JPG"), 2000, digest(photo), shot,
           {{QStringLiteral("DSC_0102.ARW"), QStringLiteral("dd")}});

    // These are copies, and apply() changes them in place; the answers are paired with them by
    // position, which the id check confirms.
    std::vector<MediaItem> items{forgotten, changed, unreadable};
    const auto answers = look(items);
    ASSERT_EQ(answers.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(answers[i].id, items[i].id);
        DriveHoldings::apply(items[i], answers[i]);
        EXPECT_TRUE(items[i].archivedOn.empty()) << items[i].fileName().toStdString();
        EXPECT_EQ(items[i].contentHash, std::nullopt) << "a hash is kept only for items found on a drive";
    }
}

TEST_F(DriveHoldingsTest, ApplyFillsAMissingHashAndKeepsAKnownOne) {
    MediaItem item = fileItem(QStringLiteral("a.jpg"), "a");
    DriveHoldings::apply(item, {item.id, {QStringLiteral("Alpha")}, QStringLiteral("11")});
    EXPECT_EQ(item.archivedOn, Drives{QStringLiteral("Alpha")});
    EXPECT_EQ(item.contentHash, QStringLiteral("11"));
    // The second answer replaces the drive list outright, so Alpha goes rather than being joined
    // by Bravo, while the hash stays "11" and "22" is dropped.
    DriveHoldings::apply(item, {item.id, {QStringLiteral("Bravo")}, QStringLiteral("22")});
    EXPECT_EQ(item.archivedOn, Drives{QStringLiteral("Bravo")});
    EXPECT_EQ(item.contentHash, QStringLiteral("11"));
}

TEST_F(DriveHoldingsTest, ACancelledLookUpAnswersNothing) {
    const QByteArray photo = patternBytes(100, 7);
    // A matching copy is on record, so an empty result could not be put down to there being
    // nothing to find.
    record(QStringLiteral("U-A"), QStringLiteral("a.jpg"), photo.size(), digest(photo));
    CancelToken token;
    token.cancel();
    // Calls the look-up directly because the fixture's look() treats a missing result as a
    // failure. No value at all, unlike an empty list of drives, means the items were not answered,
    // so there is nothing to apply to them.
    EXPECT_EQ(DriveHoldings::look({fileItem(QStringLiteral("a.jpg"), photo)}, token, *catalog), std::nullopt);
}
