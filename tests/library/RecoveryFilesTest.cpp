// The files of an archived item with the checksums their copies must have, read from a real catalog.
#include "library/Recovery.h"

#include "ArchivedDrive.h"
#include "support/QtPrint.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// One line per file, "path original stored", an absent digest as "-".
QStringList lines(const std::vector<Recovery::ArchiveFile>& files) {
    QStringList result;
    for (const auto& file : files)
        result << file.path + ' ' + file.original.value_or("-") + ' ' + file.stored.value_or("-");
    return result;
}

CatalogAsset assetAt(Catalog& catalog, const QString& uuid, const QString& relPath) {
    for (const CatalogAsset& asset : catalog.assets(uuid))
        if (asset.relPath == relPath) return asset;
    throw std::runtime_error("no asset at " + relPath.toStdString());
}

} // namespace

TEST(RecoveryFiles, MainFileFirstThenCompanionsWithTheDigestTheirCopiesMustHave) {
    TempFolder base;
    ArchivedDrive drive(base.path());
    const QString a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
    const qint64 id = drive.record("2024/IMG_1.CR3", a, 0, b);
    drive.catalog->addCompanion(id, "2024/IMG_1.JPG", c, std::nullopt, std::nullopt);
    drive.catalog->addCompanion(id, "2024/IMG_1.xmp", d, a, std::nullopt);
    drive.catalog->addCompanion(id, "2024/IMG_1.aae", QString(), std::nullopt, std::nullopt);

    const QStringList expected{"2024/IMG_1.CR3 " + a + ' ' + b, "2024/IMG_1.JPG " + c + ' ' + c,
                               "2024/IMG_1.xmp " + d + ' ' + a,
                               "2024/IMG_1.aae - -"}; // an empty digest is none recorded
    EXPECT_EQ(lines(Recovery::files(assetAt(*drive.catalog, drive.uuid, "2024/IMG_1.CR3"), *drive.catalog)),
              expected);
}

TEST(RecoveryFiles, MainFileChecksumsFollowWhatTheRowHolds) {
    TempFolder base;
    ArchivedDrive drive(base.path());
    const QString a(64, 'a'), b(64, 'b');
    const struct {
        const char* path;
        std::optional<QString> sha, stored;
        std::optional<QString> expectedOriginal, expectedStored;
    } cases[] = {
        {"hashed.jpg", a, std::nullopt, a, a},
        {"credited.jpg", a, b, a, b},
        {"unhashed.jpg", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        drive.record(c.path, c.sha, 0, c.stored);
    for (const auto& c : cases) {
        const auto files = Recovery::files(assetAt(*drive.catalog, drive.uuid, c.path), *drive.catalog);
        ASSERT_EQ(files.size(), 1u) << c.path;
        EXPECT_EQ(files[0].original, c.expectedOriginal) << c.path;
        EXPECT_EQ(files[0].stored, c.expectedStored) << c.path;
    }

    // An asset whose row is gone still gives its main file, with no stored checksum and no companions.
    CatalogAsset gone = assetAt(*drive.catalog, drive.uuid, "hashed.jpg");
    gone.id = 999'999;
    const auto files = Recovery::files(gone, *drive.catalog);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].original, a);
    EXPECT_EQ(files[0].stored, std::nullopt);
}
