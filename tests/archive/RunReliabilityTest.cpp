// The archive run under real faults: a drive that another writer fills during the run, and a run
// killed at random moments.
#include "RunFixture.h"

#include "media/VolumeInfo.h"
#include "support/TestDrives.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr qint64 MiB = 1 << 20;

// Fills the drive holding `folder` with a file of its own until about `leave` bytes stay free.
void fillLeaving(const QString& folder, qint64 leave) {
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(folder));
    ASSERT_TRUE(volume);
    QFile filler(folder + "/filler.bin");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray chunk(int(64 * 1024), 'f');
    for (qint64 left = volume->freeBytes - leave; left > 0; left -= chunk.size())
        ASSERT_EQ(filler.write(chunk.left(int(std::min<qint64>(left, chunk.size())))),
                  std::min<qint64>(left, chunk.size()));
    ASSERT_TRUE(filler.flush());
}

class RunReliability : public RunTest {};

// Another writer fills the drive after the first item: the items that no longer fit fail with the
// system's text and leave neither a partial file nor a catalog row, the small one after them is
// still archived, and the run ends by finishing the drive.
TEST_F(RunReliability, ADriveFilledByAnotherWriterFailsOnlyTheItemsThatNoLongerFit) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 24);
    const QString root = drive.path("Archive");
    const std::vector<MediaItem> items{sourceItem("A.JPG", 1 * MiB, 1), sourceItem("B.JPG", 4 * MiB, 2),
                                       sourceItem("C.JPG", 64 * 1024, 3), sourceItem("D.JPG", 3 * MiB, 4)};
    bool filled = false;
    // Once A is written: the run writes B next, while A may still be read back.
    archiver().itemWritten = [&](const MediaItem&) {
        if (!std::exchange(filled, true)) fillLeaving(drive.mountPoint(), 2 * MiB);
    };
    ArchiveOptions options(url(root));
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;

    const ArchiveProgress done = run(items, options);

    ASSERT_TRUE(filled);
    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.itemsDone, 4);
    EXPECT_EQ(done.copied, 2);
    EXPECT_EQ(done.failed, 2);
    const QString full = QStringLiteral(": No space left on device");
    EXPECT_EQ(done.errors, (QStringList{"B.JPG: " + root + "/B.JPG.brindlow-partial" + full,
                                        "D.JPG: " + root + "/D.JPG.brindlow-partial" + full}));
    EXPECT_EQ(names(root).filter(".JPG"), (QStringList{"A.JPG", "C.JPG"}));
    EXPECT_EQ(readFile(root + "/C.JPG"), patternBytes(64 * 1024, 3));

    QStringList recorded;
    for (const CatalogAsset& asset : archiver().catalog().assets(done.drivesUsed.at(0).uuid))
        recorded << asset.fileName;
    recorded.sort();
    EXPECT_EQ(recorded, (QStringList{"A.JPG", "C.JPG"}));

    ASSERT_EQ(manifestsIn(root).size(), 1);
    const QByteArray manifest = readFile(root + '/' + manifestsIn(root)[0]);
    EXPECT_EQ(manifest.count("\ncopied,"), 2);
    EXPECT_TRUE(manifest.contains("\nfailed,\"B.JPG\",") && manifest.contains("\nfailed,\"D.JPG\","));
    EXPECT_TRUE(hasBackup(drive.mountPoint()));
}

} // namespace
