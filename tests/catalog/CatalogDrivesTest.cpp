// Recording drives, listing them with their contents, health-check dates, and the record types.
#include "CatalogFixture.h"

namespace {
// Checks what the catalog remembers about drives and the plain record types that carry it. The
// CatalogTest cases write through upsertVolume, insert and setChecked, use raw SQL for states
// those calls do not set, such as old dates, and read the result through volumes() or raw. The
// remaining cases need no database: they build CatalogVolume and CatalogQuery values directly.
// Fixed moments are made in UTC from epoch seconds, so the results do not depend on the local time
// zone.
QDateTime at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}
} // namespace

TEST_F(CatalogTest, RecordingADriveAgainUpdatesItAndKeepsLabelAndCheck) {
    catalog->upsertVolume("V1", "Old name", 1000, 600);
    // Setting last_seen to 1, a second after the epoch, lets the check below tell a refreshed time
    // from one left alone.
    raw.exec("UPDATE volumes SET last_seen=1, label='Drawer 1'");
    catalog->setChecked("V1", 3);
    catalog->upsertVolume("V1", "New name", 2000, 500);

    EXPECT_EQ(raw.rows("SELECT uuid, name, total_bytes, free_bytes, label, last_check_bad FROM volumes"),
              (std::vector<QStringList>{{"V1", "New name", "2000", "500", "Drawer 1", "3"}}));
    const auto volumes = catalog->volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_LT(volumes[0].lastSeen.secsTo(QDateTime::currentDateTimeUtc()), 60);
    EXPECT_TRUE(volumes[0].lastChecked.has_value());
}

TEST_F(CatalogTest, DrivesListWithWhatTheyHoldInNameOrder) {
    catalog->upsertVolume("B", "beta", 100, 50);
    catalog->upsertVolume("A", "Alpha", 200, 150);
    catalog->upsertVolume("E", "empty", 300, 300);
    raw.exec("INSERT INTO volumes(uuid, name) VALUES('N', NULL)");
    catalog->insert(photo("A", "one.jpg"));
    auto big = photo("A", "two.jpg");
    big.size = 5000;
    catalog->insert(big);
    catalog->insert(photo("B", "three.jpg"));
    // Gives one.jpg a date in 2020, which the drive must report as its first archive although it
    // holds two assets.
    raw.exec("UPDATE assets SET archived_at=1600000000 WHERE rel_path='one.jpg'");

    const auto volumes = catalog->volumes();
    ASSERT_EQ(volumes.size(), 4u);
    // NULL sorts first; then SQLite's binary text order puts "Alpha" before the lower-case names.
    EXPECT_EQ(volumes[0].uuid, "N");
    EXPECT_EQ(volumes[0].name, "");
    EXPECT_EQ(volumes[0].lastSeen, at(0));
    EXPECT_EQ(volumes[1].uuid, "A");
    EXPECT_EQ(volumes[1].totalBytes, 200);
    EXPECT_EQ(volumes[1].freeBytes, 150);
    EXPECT_EQ(volumes[1].assetCount, 2);
    // two.jpg is 5000 bytes and photo() gives one.jpg the other 1000.
    EXPECT_EQ(volumes[1].assetBytes, 6000);
    EXPECT_EQ(volumes[1].firstArchived, at(1600000000));
    EXPECT_EQ(volumes[2].uuid, "B");
    EXPECT_EQ(volumes[2].assetCount, 1);
    // A drive without assets is still listed, with sums of 0 and not missing values. Having
    // neither a check nor a first archive, it is not due.
    const CatalogVolume& empty = volumes[3];
    EXPECT_EQ(empty.assetCount, 0);
    EXPECT_EQ(empty.assetBytes, 0);
    EXPECT_EQ(empty.firstArchived, std::nullopt);
    EXPECT_EQ(empty.lastChecked, std::nullopt);
    EXPECT_EQ(empty.lastCheckBad, 0);
    EXPECT_FALSE(empty.needsHealthCheck());
}

TEST_F(CatalogTest, StoringACheckResultMakesTheDriveCurrent) {
    catalog->upsertVolume("V1", "Drive", 1, 1);
    catalog->insert(photo("V1", "a.jpg"));
    // A time in 1970 is far more than 182 days ago, so the unchecked drive is due.
    raw.exec("UPDATE assets SET archived_at=1000");
    ASSERT_TRUE(catalog->volumes()[0].needsHealthCheck());

    catalog->setChecked("V1", 2);
    // A result for an unrecorded drive is dropped without creating a row, hence the single volume
    // below.
    catalog->setChecked("UNKNOWN", 9);
    const auto volumes = catalog->volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].lastCheckBad, 2);
    ASSERT_TRUE(volumes[0].lastChecked.has_value());
    EXPECT_LT(volumes[0].lastChecked->secsTo(QDateTime::currentDateTimeUtc()), 60);
    EXPECT_FALSE(volumes[0].needsHealthCheck());
}

// The limit is 182 * 86400 = 15,724,800 seconds, and only a longer gap is due: one second more
// tips it. The first archive date counts only while there is no check.
TEST(CatalogVolume, NeedsACheckMoreThan182DaysAfterTheLastCheckOrFirstArchive) {
    const QDateTime now = at(2000000000);
    const qint64 day = 86400;
    struct Case {
        const char* name;
        // Seconds before now; nullopt means it never happened, and the volume's field is then left
        // unset.
        std::optional<qint64> checkedAgo, firstArchivedAgo;
        bool due;
    };
    const Case cases[] = {
        {"never checked, archived 183 days ago", std::nullopt, 183 * day, true},
        {"never checked, archived 181 days ago", std::nullopt, 181 * day, false},
        {"checked exactly 182 days ago", 15724800, 400 * day, false},
        {"checked 182 days and a second ago", 15724801, std::nullopt, true},
        {"recent check wins over an old archive", 10 * day, 400 * day, false},
        {"nothing archived, never checked", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        CatalogVolume volume;
        if (c.checkedAgo) volume.lastChecked = now.addSecs(-*c.checkedAgo);
        if (c.firstArchivedAgo) volume.firstArchived = now.addSecs(-*c.firstArchivedAgo);
        // Passing now in keeps the one-second boundary exact, which the real clock could not.
        EXPECT_EQ(volume.needsHealthCheck(now), c.due) << c.name;
    }
}

TEST(CatalogQuery, CopiesTextAndDefaults) {
    EXPECT_EQ(CatalogQuery::copiesFromStored("single"), CatalogQuery::Copies::single);
    // Stored text is matched with its letter case, and unknown or empty text gives nullopt instead
    // of a default.
    EXPECT_EQ(CatalogQuery::copiesFromStored("Single"), std::nullopt);
    EXPECT_EQ(CatalogQuery::copiesFromStored(""), std::nullopt);
    for (auto copies : CatalogQuery::allCopies)
        EXPECT_EQ(CatalogQuery::copiesFromStored(CatalogQuery::stored(copies)), copies);

    CatalogQuery changed;
    EXPECT_EQ(changed, CatalogQuery());
    EXPECT_EQ(changed.limit, 3000);
    // The limit takes part in comparison, so two queries that differ only there are not equal.
    changed.limit = 10;
    EXPECT_NE(changed, CatalogQuery());
}
