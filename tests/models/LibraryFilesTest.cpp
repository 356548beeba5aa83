// An item's file on its mounted drive: found, missing, unplugged, or recorded under a path that
// would leave the drive; revealing and opening it, or naming the drive to plug in.
#include "LibraryFixture.h"

#include "support/TestDrives.h"

// Runs a table of catalog assets through the model's online check, file lookup, open and reveal
// against a real tmpfs mount. Being online depends on the drive alone, while being found also
// needs an existing file that stays inside it. Open and reveal are judged by the model's message
// and by the URLs collected in the fixture's desktop, both shared between rows.
class LibraryFiles : public LibraryFixture {};

TEST_F(LibraryFiles, AFileIsFoundOnlyOnItsMountedDriveAndInsideIt) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Photos A"), 8);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    const std::optional<VolumeInfo> volume = VolumeInfo::from(drive.url());
    ASSERT_TRUE(volume && monitor.mounted(volume->uuid));
    put(drive.mountPoint(), QStringLiteral("2024/a.jpg"), "photo");
    // This file really exists beside the mount point, so the rows leading to it must fail for
    // leaving the drive, not for a missing file.
    const QString outside = QFileInfo(drive.mountPoint()).absolutePath() + QStringLiteral("/outside.jpg");
    put(QFileInfo(outside).absolutePath(), QStringLiteral("outside.jpg"), "not on the drive");
    ASSERT_TRUE(QFile::link(outside, drive.path(QStringLiteral("2024/link.jpg"))));

    // One text serves every refused row, even those whose drive is mounted, because each asset
    // below gets the same file name and volume name.
    const QString plugIn =
        QStringLiteral("“a.jpg” is on the drive “Photos A”. Plug that drive in to open it.");
    const struct {
        const char* what;
        QString volumeUUID;
        QString relPath;
        bool online;
        bool found;
    } cases[] = {
        {"the file on its drive", volume->uuid, QStringLiteral("2024/a.jpg"), true, true},
        {"the file gone from its mounted drive", volume->uuid, QStringLiteral("2024/gone.jpg"), true, false},
        {"a path climbing out of the drive", volume->uuid, QStringLiteral("../outside.jpg"), true, false},
        {"an absolute path", volume->uuid, outside, true, false},
        {"a link leading out of the drive", volume->uuid, QStringLiteral("2024/link.jpg"), true, false},
        {"the drive unplugged", QStringLiteral("not-mounted"), QStringLiteral("2024/a.jpg"), false, false},
    };
    for (const auto& c : cases) {
        CatalogAsset asset;
        asset.volumeUUID = c.volumeUUID;
        asset.volumeName = QStringLiteral("Photos A");
        asset.relPath = c.relPath;
        asset.fileName = QStringLiteral("a.jpg");
        EXPECT_EQ(model.isOnline(asset, monitor), c.online) << c.what;
        const std::optional<QUrl> file = model.fileURL(asset, monitor);
        EXPECT_EQ(file.has_value(), c.found) << c.what;
        if (file) {
            EXPECT_EQ(Url::path(*file), drive.path(c.relPath)) << c.what;
        }

        for (const bool opening : {true, false}) {
            // Cleared before each action, or a URL or message left by the previous one would be
            // taken for this one's result.
            desktop.urls.clear();
            model.setMessage(std::nullopt);
            if (opening)
                model.open(asset, monitor);
            else
                model.reveal(asset, monitor);
            const char* how = opening ? "open" : "reveal";
            if (!c.found) {
                EXPECT_EQ(model.message(), plugIn) << c.what << ", " << how;
                EXPECT_TRUE(desktop.urls.empty()) << c.what << ", " << how;
                continue;
            }
            EXPECT_EQ(model.message(), std::nullopt) << c.what << ", " << how;
            // Revealing hands over the containing folder, not the file. The folder is fixed as
            // 2024 because the only found row is 2024/a.jpg; a found row elsewhere would need its
            // own.
            const QString expected = opening ? drive.path(c.relPath) : drive.path(QStringLiteral("2024"));
            // Asserted, not just expected, since the next line indexes the first URL.
            ASSERT_EQ(desktop.urls.size(), 1u) << c.what << ", " << how;
            EXPECT_EQ(Url::path(desktop.urls[0]), expected) << c.what << ", " << how;
        }
    }
}
