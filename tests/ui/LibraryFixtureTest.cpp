// The library the library screen is tested on: what the archive run recorded, and that the
// helpers' rows and dates reach the catalog's own listings.
#include "ui/LibraryFixture.h"

#include "support/TempFiles.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Checks the untouched archive first and ages the drives afterwards, because the first half relies
// on no drive having been checked yet.
TEST(LibraryFixtureTest, ArchivesTheShootOntoTwoDrivesAndAgesThem) {
    if (const QString why = LibraryFixture::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const TempFolder data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // Both folders are declared before the library, so they outlive its catalog connection and
    // drives.
    const TempFolder scratch;
    LibraryFixture library(data.path() + QStringLiteral("/Catalog.sqlite"), scratch.path());
    Catalog& catalog = library.catalog();

    // With no items the loop over the assets below would pass without checking anything.
    ASSERT_GT(library.shootItems(), 0);
    const std::vector<CatalogVolume> drives = catalog.volumes();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].name, "Archive A");
    EXPECT_EQ(drives[1].name, "Archive B");
    for (const CatalogVolume& drive : drives) {
        EXPECT_EQ(drive.assetCount, library.shootItems()) << drive.name.toStdString();
        EXPECT_FALSE(drive.lastChecked) << "a fresh archive is never checked";
    }
    // Every item is whole on both drives, with a preview and its backup on the drive.
    for (const CatalogAsset& asset : catalog.assets(library.uuidA())) {
        EXPECT_TRUE(QFile::exists(library.driveA().path(asset.relPath))) << asset.relPath.toStdString();
        // Health checks and copy matching need a checksum, so a missing one ends the test here.
        ASSERT_TRUE(asset.sha256);
        EXPECT_EQ(catalog.otherDrives(asset), std::vector<QString>{QStringLiteral("Archive B")});
    }
    EXPECT_TRUE(std::ranges::any_of(catalog.assets(library.uuidA()),
                                    [](const CatalogAsset& asset) { return asset.thumbName.has_value(); }));
    EXPECT_TRUE(QFile::exists(library.driveB().path("Brindlow Library Backup/Catalog.sqlite")));

    // The new drive lists after the two archives, so indexes 0 and 1 still mean A and B below.
    library.addRows(QStringLiteral("shelf-drive"), 3, QStringLiteral("Shelf"));
    library.setLastChecked(library.uuidA(), 200, 2);
    library.setArchived(library.uuidB(), 400);
    library.setArchived(QStringLiteral("shelf-drive"), 20);
    // Listed again because `drives` is a copy taken before the dates were changed.
    const std::vector<CatalogVolume> aged = catalog.volumes();
    ASSERT_EQ(aged.size(), 3u);
    EXPECT_EQ(aged[0].lastCheckBad, 2);
    EXPECT_TRUE(aged[0].needsHealthCheck());
    EXPECT_TRUE(aged[1].needsHealthCheck()) << "never checked, archived 400 days ago";
    EXPECT_EQ(aged[2].assetCount, 3);
    // Never checked either, but archived just 20 days ago: for an unchecked drive the archive date
    // decides, which is why B at 400 days is due and this one is not.
    EXPECT_FALSE(aged[2].needsHealthCheck());
    // Going back to never checked must clear the date set above, not merely leave an old one.
    library.setLastChecked(library.uuidA(), std::nullopt);
    EXPECT_FALSE(catalog.volumes()[0].lastChecked);
}
