// The life of one item on two real drives: archived by a run, damaged on one drive, found by the
// health check, repaired from the other, restored while its own drive is unplugged and brought into
// a real photo library.
#include "ArchiveDrives.h"
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "library/HealthCheck.h"
#include "library/PhotoImport.h"
#include "library/Repair.h"
#include "library/Restore.h"
#include "media/MediaScanner.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using DriveScenario = ArchiveDrivesTest;

TEST_F(DriveScenario, ArchiveCheckRepairRestoreAndImport) {
    TestPhotoLibrary library;
    // A Live Photo: a still and its motion clip, grouped by the scanner as the run gets them.
    const QString card = library.scratch("card");
    const QByteArray still =
        TestPhotoLibrary::bytesOf(GeneratedMedia::writeJpeg(card + "/IMG_0042.JPG", {64, 48}));
    const QByteArray clip =
        TestPhotoLibrary::bytesOf(GeneratedMedia::writeMov(card + "/IMG_0042.MOV", {64, 48}, 0.5));
    ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no movie";
    const std::vector<MediaItem> items = MediaScanner::scan({Url::fromPath(card)}, {}, {});
    ASSERT_EQ(items.size(), 1u);

    ArchiveOptions options(Url::fromPath(a->path("Archive")));
    options.mirrorRoot = Url::fromPath(b->path("Archive"));
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    Archiver archiver(catalog);
    const ArchiveProgress done = archiver.run(items, options, [](const ArchiveProgress&) {});
    ASSERT_EQ(done.copied, 1) << done.errors.join('\n').toStdString();
    ASSERT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();

    const std::vector<CatalogAsset> onA = catalog.assets(aUUID);
    ASSERT_EQ(onA.size(), 1u);
    const CatalogAsset asset = onA.front();
    const std::vector<Recovery::ArchiveFile> files = Recovery::files(asset, catalog);
    ASSERT_EQ(files.size(), 2u);
    const QString stillPath = files[0].path;

    // One changed byte on A: the check names exactly that file and the catalog counts it.
    flipByte(a->path(stillPath));
    const HealthCheck::Result damaged = HealthCheck::run(aUUID, a->url(), catalog);
    EXPECT_EQ(damaged.changed, std::vector<QString>{stillPath});
    EXPECT_TRUE(damaged.missing.empty());
    for (const CatalogVolume& volume : catalog.volumes())
        EXPECT_EQ(volume.lastCheckBad, volume.uuid == aUUID ? 1 : 0) << volume.name;

    // Repaired from B: intact, nothing of the repair's own left beside it, and the next check clean.
    EXPECT_TRUE(Recovery::repair(damaged.changed, aUUID, mounts(), catalog).empty());
    EXPECT_EQ(read(a->path(stillPath)), still);
    const QString stillFolder = QFileInfo(a->path(stillPath)).path();
    EXPECT_TRUE(entries(stillFolder).filter(".repair-").isEmpty()) << entries(stillFolder).join(',');
    const HealthCheck::Result repaired = HealthCheck::run(aUUID, a->url(), catalog);
    EXPECT_EQ(repaired.bad(), 0);
    EXPECT_EQ(repaired.ok, 2);

    // With A unplugged the item comes from B under A's names.
    a->unmount();
    const QString destination = library.scratch("restored");
    const Recovery::Restored restored =
        Recovery::restore(asset, Url::fromPath(destination), mounts(), catalog, archiver);
    const QString folder = Url::path(restored.folder);
    EXPECT_EQ(entries(folder), QStringList({"IMG_0042.JPG", "IMG_0042.MOV"}));
    EXPECT_EQ(read(folder + "/IMG_0042.JPG"), still);
    EXPECT_EQ(read(folder + "/IMG_0042.MOV"), clip);

    // That folder becomes one asset whose resources read back as the restored bytes.
    Recovery::importPhotos(restored.folder, restored.files, std::nullopt);
    const auto assets = library.library().fetchAssets();
    ASSERT_EQ(assets.size(), 1u);
    std::vector<QByteArray> readBack;
    for (const PhotoResource& resource : library.library().resources(assets.front())) {
        const QString out = library.scratch("readback") + '/' + resource.originalFilename;
        std::promise<std::exception_ptr> written;
        library.library().writeData(resource, out, {}, [&](std::exception_ptr e) { written.set_value(e); });
        if (const std::exception_ptr error = written.get_future().get()) std::rethrow_exception(error);
        readBack.push_back(TestPhotoLibrary::bytesOf(out));
    }
    EXPECT_EQ(readBack, (std::vector<QByteArray>{still, clip}));
}

} // namespace
