// The shoot's screenshot has no capture date, so what the library records for it is its file's
// date: the moment its name states, not the day the shoot was written. The library's year filter
// then finds it in 2026 whenever the self-test runs.
#include "selftest/Shoot.h"

#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/MediaScanner.h"
#include "support/TempFiles.h"

#include <QFileInfo>

#include <gtest/gtest.h>

TEST(DemonstrationShoot, ScreenshotIsRecordedInTheLibraryOnTheDayItsNameStates) {
    TempFolder folder;
    const QString shoot = folder.path() + "/Shoot";
    const QString name = "Screenshot 2026-05-02 at 8.00.00 AM.png";
    const QDateTime writing = QDateTime::currentDateTime().addSecs(-2);
    ASSERT_EQ(SelfTest::buildShoot(Url::fromPath(shoot)), 0);
    const QDateTime born = QFileInfo(shoot + '/' + name).birthTime();
    if (born.isValid()) {
        EXPECT_GE(born, writing) << "the file itself was made just now";
    }

    std::vector<MediaItem> screenshots;
    for (const MediaItem& item : MediaScanner::scan({Url::fromPath(shoot + '/' + name)}, {}, {}))
        screenshots.push_back(item);
    ASSERT_EQ(screenshots.size(), 1u);

    Catalog catalog(Url::fromPath(folder.path() + "/Catalog.sqlite"));
    Archiver archiver(catalog);
    ArchiveOptions options(Url::fromPath(folder.path() + "/Drive/Brindlow Archive"));
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    options.writeDriveIndex = false;
    const ArchiveProgress result = archiver.run(screenshots, options, {});
    ASSERT_EQ(result.copied, 1) << result.errors.join('\n').toStdString();

    CatalogQuery year2026;
    year2026.year = 2026;
    const std::vector<CatalogAsset> rows = catalog.search(year2026);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, name);
    EXPECT_EQ(rows[0].captureDate, QDateTime(QDate(2026, 5, 2), QTime(8, 0), Qt::LocalTime));
}
