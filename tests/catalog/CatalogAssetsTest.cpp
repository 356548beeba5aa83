// Writing and replacing asset rows, their companions, and forgetting a drive.
#include "CatalogFixture.h"

#include "core/Errors.h"

#include <thread>

TEST_F(CatalogTest, InsertFillsEveryColumnFromTheNewAsset) {
    const QDateTime captured = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
    const Catalog::NewAsset full{"V1",
                                 "2024/05 May/IMG_1.CR3",
                                 MediaKind::raw,
                                 123456,
                                 "aa11",
                                 captured,
                                 "EOS R5",
                                 8192,
                                 5464,
                                 2.5,
                                 {"beach", "sunset"},
                                 2,
                                 "p/1.jpg",
                                 "STOP",
                                 "bb22",
                                 "PH/1"};
    const qint64 id = catalog->insert(full);
    EXPECT_EQ(
        raw.rows(QStringLiteral(
                     "SELECT volume_uuid, rel_path, file_name, folder, kind, size, sha256, capture_date, "
                     "camera, width, height, duration, labels, faces, thumb, ocr, stored_sha, people, "
                     "source_id, typeof(people) FROM assets WHERE id=%1")
                     .arg(id)),
        (std::vector<QStringList>{{"V1",
                                   "2024/05 May/IMG_1.CR3",
                                   "IMG_1.CR3",
                                   "2024/05 May",
                                   "raw",
                                   "123456",
                                   "aa11",
                                   "1700000000.25",
                                   "EOS R5",
                                   "8192",
                                   "5464",
                                   "2.5",
                                   "beach, sunset",
                                   "2",
                                   "p/1.jpg",
                                   "STOP",
                                   "bb22",
                                   "",
                                   "PH/1",
                                   "text"}}));
    EXPECT_LT(
        std::abs(raw.value(QStringLiteral("SELECT archived_at FROM assets WHERE id=%1").arg(id)).toDouble() -
                 UnixTime::now()),
        60);

    // The optional fields: absent is NULL, never 0; the stored digest falls back to the source's.
    struct Case {
        const char* relPath;
        std::optional<QString> sha, storedSha;
        const char* fileName;
        const char* folder;
        const char* expectedStored;
    };
    const Case cases[] = {
        {"a.jpg", "s1", std::nullopt, "a.jpg", "", "s1"},
        {"x/y/b.jpg", std::nullopt, std::nullopt, "b.jpg", "x/y", "NULL"},
        {"c.jpg", "s3", "s3", "c.jpg", "", "s3"},
    };
    for (const Case& c : cases) {
        auto asset = photo("V1", c.relPath, c.sha);
        asset.storedSha = c.storedSha;
        const qint64 rowID = catalog->insert(asset);
        EXPECT_EQ(
            raw.rows(QStringLiteral("SELECT file_name, folder, stored_sha, capture_date, duration, labels, "
                                    "camera, thumb, source_id FROM assets WHERE id=%1")
                         .arg(rowID)),
            (std::vector<QStringList>{
                {c.fileName, c.folder, c.expectedStored, "NULL", "NULL", "", "NULL", "NULL", "NULL"}}))
            << c.relPath;
    }
}

TEST_F(CatalogTest, InsertingAKnownPathReplacesTheRowAndWhatHangsOnIt) {
    const qint64 old = catalog->insert(photo("V1", "DCIM/a.jpg", "h1"));
    catalog->addCompanion(old, "DCIM/a.xmp", "x1", std::nullopt, "card");
    raw.exec(QStringLiteral("INSERT INTO faces(asset_id, cluster) VALUES(%1, 1)").arg(old));
    ASSERT_TRUE(
        catalog->recordOffload("CARD", "DCIM/a.jpg", "sig", 1, std::nullopt, "V1", {{"DCIM/a.jpg", 1}}));
    const qint64 elsewhere = catalog->insert(photo("V2", "DCIM/a.jpg", "h1"));

    const qint64 replaced = catalog->insert(photo("V1", "DCIM/a.jpg", "h2"));
    EXPECT_GT(replaced, elsewhere);
    for (const char* table :
         {"assets WHERE id", "assets_fts WHERE rowid", "faces WHERE asset_id", "companions WHERE asset_id"})
        EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM %1=%2").arg(table).arg(old)), "0") << table;
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM assets WHERE volume_uuid='V1'"), "1");
    EXPECT_EQ(raw.value(QStringLiteral("SELECT sha256 FROM assets WHERE id=%1").arg(replaced)), "h2");
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM assets_fts WHERE rowid=%1").arg(replaced)), "1");
    EXPECT_EQ(raw.value(QStringLiteral("SELECT sha256 FROM assets WHERE id=%1").arg(elsewhere)), "h1");
    EXPECT_TRUE(catalog->cardOffloads("CARD", "V1").byPath.contains("DCIM/a.jpg"));
}

TEST_F(CatalogTest, AFailedInsertThrowsAndLosesNothing) {
    const qint64 kept = catalog->insert(photo("V1", "b.jpg", "old"));
    catalog->addCompanion(kept, "b.xmp", "x", std::nullopt, std::nullopt);
    const qint64 other = catalog->insert(photo("V1", "a.jpg"));
    // Another program's trigger makes the database itself refuse the new row.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.rel_path='b.jpg' "
             "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    try {
        const qint64 answer = catalog->insert(photo("V1", "b.jpg", "new"));
        FAIL() << "a failed insert was answered with id " << answer << " (earlier rows: " << kept << ", "
               << other << ")";
    } catch (const BrindlowError& error) {
        EXPECT_EQ(error.domain(), "Brindlow.Catalog");
        EXPECT_EQ(error.code(), 2);
        EXPECT_TRUE(error.message().contains("b.jpg")) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains("refused by test")) << error.message().toStdString();
    }
    EXPECT_EQ(raw.value("SELECT sha256 FROM assets WHERE rel_path='b.jpg'"), "old");
    EXPECT_EQ(catalog->companions(kept).size(), 1u);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM assets_fts WHERE rowid=%1").arg(kept)), "1");

    raw.exec("DROP TRIGGER refuse");
    EXPECT_GT(catalog->insert(photo("V1", "c.jpg")), other) << "the catalog works on after the failure";
    raw.exec("BEGIN IMMEDIATE; COMMIT;"); // no savepoint was left open holding the write lock
}

TEST_F(CatalogTest, AWriteWaitsForAnotherConnectionsLockInsteadOfFailing) {
    raw.exec("BEGIN IMMEDIATE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raw.exec("COMMIT");
    });
    qint64 id = 0;
    EXPECT_NO_THROW(id = catalog->insert(photo("V1", "a.jpg")));
    release.join();
    EXPECT_EQ(raw.value(QStringLiteral("SELECT rel_path FROM assets WHERE id=%1").arg(id)), "a.jpg");
}

TEST_F(CatalogTest, CompanionsReadBackInOrderWithTheirSources) {
    const qint64 first = catalog->insert(photo("V1", "a.jpg"));
    EXPECT_TRUE(catalog->companions(first).empty());
    catalog->addCompanion(first, "a.dng", "d1", "d1-stored", "src-old");
    catalog->addCompanion(first, "a.xmp", "x1", std::nullopt, std::nullopt);
    catalog->addCompanion(first, "a.xmp", "x1", std::nullopt, std::nullopt); // no key: kept twice
    raw.exec(QStringLiteral("INSERT INTO companions(asset_id, rel_path) VALUES(%1, 'null.xmp')").arg(first));

    const auto list = catalog->companions(first);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].relPath, "a.dng");
    EXPECT_EQ(list[0].sha256, "d1");
    EXPECT_EQ(list[0].storedSha, "d1-stored");
    EXPECT_EQ(list[1].relPath, "a.xmp");
    EXPECT_EQ(list[1].storedSha, std::nullopt);
    EXPECT_EQ(list[3].sha256, "") << "a NULL digest reads as empty text";

    // The later of two assets on the drive with a companion at that path answers.
    const qint64 second = catalog->insert(photo("V1", "b.jpg"));
    raw.exec(QStringLiteral("UPDATE assets SET archived_at=archived_at+10 WHERE id=%1").arg(second));
    catalog->addCompanion(second, "a.dng", "d2", std::nullopt, "src-new");
    EXPECT_EQ(catalog->companionSource("V1", "a.dng"), "src-new");
    EXPECT_EQ(catalog->companionSource("V1", "a.xmp"), std::nullopt) << "NULL src";
    EXPECT_EQ(catalog->companionSource("V2", "a.dng"), std::nullopt) << "other drive";
}

TEST_F(CatalogTest, StoredChecksumPrefersTheStoredDigest) {
    auto credited = photo("V1", "a.jpg", "source");
    credited.storedSha = "written";
    const qint64 a = catalog->insert(credited);
    const qint64 b = catalog->insert(photo("V1", "b.jpg", "plain"));
    const qint64 c = catalog->insert(photo("V1", "c.jpg"));
    raw.exec(QStringLiteral("UPDATE assets SET stored_sha=NULL WHERE id=%1").arg(b));
    EXPECT_EQ(catalog->storedChecksum(a), "written");
    EXPECT_EQ(catalog->storedChecksum(b), "plain");
    EXPECT_EQ(catalog->storedChecksum(c), std::nullopt);
    EXPECT_EQ(catalog->storedChecksum(9999), std::nullopt);
}

TEST_F(CatalogTest, RemovingADriveForgetsEverythingOnItAndNothingElse) {
    catalog->upsertVolume("GONE", "Gone", 1, 1);
    catalog->upsertVolume("STAYS", "Stays", 1, 1);
    const qint64 gone = catalog->insert(photo("GONE", "a.jpg", "h"));
    const qint64 stays = catalog->insert(photo("STAYS", "a.jpg", "h"));
    for (qint64 id : {gone, stays}) {
        catalog->addCompanion(id, "a.xmp", "x", std::nullopt, std::nullopt);
        raw.exec(QStringLiteral("INSERT INTO faces(asset_id, cluster) VALUES(%1, 7)").arg(id));
    }
    raw.exec("INSERT INTO people VALUES(7, 'Ann')");
    ASSERT_TRUE(catalog->recordOffload("CARD", "a.jpg", "s", 1, std::nullopt, "GONE", {}));
    ASSERT_TRUE(catalog->recordOffload("GONE", "a.jpg", "s", 1, std::nullopt, "STAYS", {}));
    const auto before = [&] {
        std::vector<QStringList> all;
        for (const char* table :
             {"volumes", "assets", "assets_fts", "companions", "faces", "people", "card_offloads"})
            all.push_back({table, raw.value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table))});
        return all;
    };
    const auto counts = before();
    catalog->removeVolume("UNKNOWN");
    EXPECT_EQ(before(), counts);

    catalog->removeVolume("GONE");
    EXPECT_EQ(before(), (std::vector<QStringList>{{"volumes", "1"},
                                                  {"assets", "1"},
                                                  {"assets_fts", "1"},
                                                  {"companions", "1"},
                                                  {"faces", "1"},
                                                  {"people", "1"},
                                                  {"card_offloads", "1"}}));
    EXPECT_EQ(raw.value("SELECT card_uuid FROM card_offloads"), "GONE")
        << "offloads from the removed card stay";
    EXPECT_EQ(catalog->companions(stays).size(), 1u);
}
