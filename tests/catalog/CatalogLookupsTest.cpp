// The copy lookups: what is archived where, and the rule of a complete copy.
#include "CatalogFixture.h"

namespace {

using Location = Catalog::Location;

} // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the global
// namespace beside Catalog, not in the unnamed one above. A failed comparison then shows a
// location as "Y: y.jpg y.jpg.c0".
void PrintTo(const Catalog::Location& location, std::ostream* os) {
    *os << location.volumeUUID.toStdString() << ':';
    for (const QString& path : location.relPaths)
        *os << ' ' << path.toStdString();
}

class CatalogLookupsTest : public CatalogTest {
protected:
    // An asset with content hash "h" on `volume` at `relPath`, with companions of these hashes at
    // relPath + ".c<n>", archived at `archivedAt`.
    qint64 copy(const QString& volume, const QString& relPath, const QStringList& companionHashes,
                double archivedAt = 1000) {
        const qint64 id = catalog->insert(photo(volume, relPath, QStringLiteral("h")));
        for (int i = 0; i < companionHashes.size(); ++i)
            catalog->addCompanion(id, relPath + QStringLiteral(".c%1").arg(i), companionHashes[i],
                                  std::nullopt, std::nullopt);
        // NewAsset has no field for the archive time, so it is set afterwards through the second
        // connection. Without fixed times the newest-first order that the tests expect would hang
        // on the clock.
        raw.exec(QStringLiteral("UPDATE assets SET archived_at=%1 WHERE id=%2").arg(archivedAt).arg(id));
        return id;
    }
};

// Requested companions are counted, not just looked up: a hash asked for twice must be held by two
// companion rows of the same asset, while extra companions do no harm.
TEST_F(CatalogLookupsTest, CompleteLocationsNeedEveryRequestedCompanionAsOftenAsAsked) {
    copy("X", "x.jpg", {"h1", "h2"});
    copy("Y", "y.jpg", {"h1", "h2", "h1"});
    // X holds h1 once and drops out. Y holds it at c0 and c2, so those two paths follow the main
    // file, and c1, which has h2, is not listed.
    EXPECT_EQ(catalog->completeLocations("h", {"h1", "h1"}),
              (std::vector<Location>{{"Y", {"y.jpg", "y.jpg.c0", "y.jpg.c2"}}}));
    EXPECT_EQ(catalog->completeLocations("h", {"h2", "h1"}),
              (std::vector<Location>{{"Y", {"y.jpg", "y.jpg.c1", "y.jpg.c0"}},
                                     {"X", {"x.jpg", "x.jpg.c1", "x.jpg.c0"}}}))
        << "same archive time: the larger id first; paths in request order";
    // With no companions requested the main file alone qualifies, and companions that do exist are
    // not listed.
    EXPECT_EQ(catalog->completeLocations("h", {}),
              (std::vector<Location>{{"Y", {"y.jpg"}}, {"X", {"x.jpg"}}}));
    EXPECT_TRUE(catalog->completeLocations("other", {}).empty());
    // The copy count and the drive names follow the same rule.
    EXPECT_EQ(catalog->copyCount("h", {"h1", "h1"}), 1);
    EXPECT_EQ(catalog->copyCount("h", {"h2"}), 2);
    EXPECT_EQ(catalog->copyCount("h"), 2);
    EXPECT_EQ(catalog->copyCount("h", {"h3"}), 0);
}

TEST_F(CatalogLookupsTest, PerDriveTheNewestQualifyingRowAnswers) {
    copy("X", "old.jpg", {"h1"}, 100);
    copy("X", "new.jpg", {}, 300); // newest row of X lacks the companion
    copy("Y", "y-old.jpg", {"h1"}, 150);
    copy("Y", "y-new.jpg", {"h1"}, 250); // both rows of Y qualify
    // X's newest row (300) lacks h1, so its row from 100 answers; of Y's two qualifying rows the
    // one from 250 wins. Y comes before X because 250 is compared with 100: the row that answers
    // sets the order, not the newest row on the drive.
    EXPECT_EQ(
        catalog->completeLocations("h", {"h1"}),
        (std::vector<Location>{{"Y", {"y-new.jpg", "y-new.jpg.c0"}}, {"X", {"old.jpg", "old.jpg.c0"}}}));
    EXPECT_EQ(catalog->copyCount("h"), 2) << "a drive counts once however many rows it holds";
}

TEST_F(CatalogLookupsTest, DriveNamesComeOnceWithDriveForUnnamedDrives) {
    copy("X", "a.jpg", {}, 300);
    copy("Y", "b.jpg", {}, 200);
    copy("Z", "c.jpg", {}, 100);
    catalog->upsertVolume("Y", "Drive", 1, 1);
    catalog->upsertVolume("Z", "Shelf", 1, 1);
    EXPECT_EQ(catalog->completeDriveNames("h", {}), (std::vector<QString>{"Drive", "Shelf"}))
        << "X has no row and Y is called Drive: one name";
    EXPECT_TRUE(catalog->completeDriveNames("h", {"nope"}).empty());
}

// With a hash, the name, size and date are not consulted; without one, those three decide. The X
// row has a date and no companion, the Y row a companion and no date, so the result shows which
// rule let a drive through.
TEST_F(CatalogLookupsTest, DrivesHoldingMatchByHashOrByNameSizeAndDate) {
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    auto withDate = photo("X", "DCIM/IMG_1.JPG", "h");
    withDate.captureDate = taken;
    catalog->insert(withDate);
    catalog->upsertVolume("X", "Archive X", 1, 1);
    const qint64 paired = catalog->insert(photo("Y", "IMG_1.JPG", "h"));
    catalog->addCompanion(paired, "IMG_1.MOV", "m", std::nullopt, std::nullopt);
    catalog->upsertVolume("Y", "Archive Y", 1, 1);

    struct Case {
        const char* name;
        std::optional<QString> sha;
        QString fileName;
        qint64 size;
        std::optional<QDateTime> date;
        RequireCompanions requireCompanions;
        std::vector<QString> expected;
    };
    // The date window is open at 2 s: 1.9 s after passes, exactly 2 s before fails. An unknown
    // hash finds nothing although the name and the size 1000 fit both rows, so there is no
    // fallback from hash to name.
    const Case cases[] = {
        {"hash ignores name, size and date",
         "h",
         "other.jpg",
         5,
         taken.addDays(9),
         RequireCompanions::No,
         {"Archive X", "Archive Y"}},
        {"hash with companions required skips bare rows",
         "h",
         "",
         0,
         std::nullopt,
         RequireCompanions::Yes,
         {"Archive Y"}},
        {"unknown hash", "nope", "IMG_1.JPG", 1000, std::nullopt, RequireCompanions::No, {}},
        {"name in any ASCII case and size",
         std::nullopt,
         "img_1.jpg",
         1000,
         std::nullopt,
         RequireCompanions::No,
         {"Archive X", "Archive Y"}},
        {"date less than 2 s away; a row without a date never passes",
         std::nullopt,
         "IMG_1.JPG",
         1000,
         taken.addMSecs(1900),
         RequireCompanions::No,
         {"Archive X"}},
        {"date 2 s away", std::nullopt, "IMG_1.JPG", 1000, taken.addSecs(-2), RequireCompanions::No, {}},
        {"companions required",
         std::nullopt,
         "IMG_1.JPG",
         1000,
         std::nullopt,
         RequireCompanions::Yes,
         {"Archive Y"}},
        {"other size", std::nullopt, "IMG_1.JPG", 999, std::nullopt, RequireCompanions::No, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalog->drivesHolding(c.sha, c.fileName, c.size, c.date, c.requireCompanions), c.expected)
            << c.name;

    EXPECT_TRUE(catalog->anyCandidate("img_1.jpg", 1000));
    EXPECT_FALSE(catalog->anyCandidate("img_1.jpg", 1));
    EXPECT_FALSE(catalog->hasCandidate("X", 1000, "other.jpg"));
    EXPECT_TRUE(catalog->hasCandidate("X", 1000, "img_1.JPG"));
    EXPECT_FALSE(catalog->hasCandidate("Z", 1000, "IMG_1.JPG"));
    EXPECT_EQ(catalog->existing("X", "h"), "DCIM/IMG_1.JPG");
    EXPECT_EQ(catalog->existing("X", "nope"), std::nullopt);
    // The answer is the stored path with its folder and spelling, not the name asked for. One
    // second off still fits. Y's row has no date, so asking with a date rules it out and asking
    // without one lets it match.
    EXPECT_EQ(catalog->existingByMeta("X", "img_1.jpg", 1000, taken.addSecs(1)), "DCIM/IMG_1.JPG");
    EXPECT_EQ(catalog->existingByMeta("Y", "IMG_1.JPG", 1000, taken), std::nullopt);
    EXPECT_EQ(catalog->existingByMeta("Y", "IMG_1.JPG", 1000, std::nullopt), "IMG_1.JPG");
    const auto locations = catalog->locations("h");
    EXPECT_EQ(locations.size(), 2u);
}

TEST_F(CatalogLookupsTest, RecordsByMetaAndHashComeNewestFirst) {
    auto first = photo("X", "a/IMG_2.JPG", "h");
    first.sourceID = "PH/1";
    first.storedSha = "s1";
    const qint64 older = catalog->insert(first);
    // The three rows lie in different folders because a drive keeps one row per path; the lookup
    // compares only the file name, in either case.
    auto second = photo("X", "b/img_2.jpg", "h");
    second.captureDate = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const qint64 newer = catalog->insert(second);
    const qint64 tie = catalog->insert(photo("X", "c/IMG_2.JPG", "h"));
    raw.exec(QStringLiteral("UPDATE assets SET archived_at=100 WHERE id=%1").arg(older));
    // Two rows share the time 200, so the larger id, tie, has to come first; older follows at 100.
    raw.exec(QStringLiteral("UPDATE assets SET archived_at=200 WHERE id IN (%1,%2)").arg(newer).arg(tie));

    const auto ids = [](const std::vector<Catalog::ArchivedRecord>& records) {
        std::vector<qint64> list;
        for (const auto& record : records)
            list.push_back(record.id);
        return list;
    };
    EXPECT_EQ(ids(catalog->recordsByMeta("X", "IMG_2.JPG", 1000, std::nullopt, std::nullopt)),
              (std::vector<qint64>{tie, newer, older}));
    EXPECT_EQ(ids(catalog->recordsByMeta("X", "IMG_2.JPG", 1000, second.captureDate, std::nullopt)),
              (std::vector<qint64>{newer}))
        << "rows without a capture date are skipped when a date is given";
    // Only the first row carries the source identifier PH/1, so it alone remains of three rows
    // that agree in name and size.
    const auto bySource =
        catalog->recordsByMeta("X", "IMG_2.JPG", 1000, std::nullopt, QStringLiteral("PH/1"));
    ASSERT_EQ(bySource.size(), 1u);
    EXPECT_EQ(bySource[0].relPath, "a/IMG_2.JPG");
    EXPECT_EQ(bySource[0].storedSha, "s1");
    EXPECT_EQ(ids(catalog->archivedRecords("X", "h")), (std::vector<qint64>{tie, newer, older}));
    EXPECT_TRUE(catalog->archivedRecords("Y", "h").empty());
}

TEST_F(CatalogLookupsTest, OtherDrivesNameCompleteCopiesElsewhereOnly) {
    const qint64 own = copy("X", "a.jpg", {"c1", "c1"});
    copy("X", "again.jpg", {"c1", "c1"}); // the same drive twice
    copy("Y", "y.jpg", {"c1", "c1", "c2"});
    copy("Z", "z.jpg", {"c1"}); // one companion short
    catalog->upsertVolume("Y", "Archive Y", 1, 1);

    // Only id, drive and hash are filled in, so otherDrives must take the needed companions, c1
    // twice, from the stored rows of that id. Y qualifies despite its extra c2, Z has one c1 of
    // two, and X is the asset's own drive.
    CatalogAsset asset;
    asset.id = own;
    asset.volumeUUID = "X";
    asset.sha256 = "h";
    EXPECT_EQ(catalog->otherDrives(asset), (std::vector<QString>{"Archive Y"}));
    // Without a hash a copy elsewhere cannot be recognised, so the answer is empty although Y
    // still holds one.
    asset.sha256.reset();
    EXPECT_TRUE(catalog->otherDrives(asset).empty());
}
