// The volume monitor writing every external drive into a real catalog, without waiting for it.
#include "CatalogFixture.h"

#include "media/VolumeMonitor.h"
#include "support/TestDrives.h"

TEST_F(CatalogTest, MonitorRecordsExternalDrivesWithoutWaitingForABusyCatalog) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("Archive 1"), 16);

    // Another program holds the write lock, as a long backup would hold the catalog's queue. Were
    // the record made on the creating thread, the monitor would wait out the busy timeout and the
    // write would fail.
    raw.exec("BEGIN IMMEDIATE");
    auto monitor = std::make_unique<VolumeMonitor>(
        [this](const VolumeInfo& v) { catalog->upsertVolume(v.uuid, v.name, v.totalBytes, v.freeBytes); });
    const auto found =
        std::find_if(monitor->volumes().begin(), monitor->volumes().end(),
                     [&](const VolumeInfo& v) { return v.url.toLocalFile() == drive.mountPoint(); });
    ASSERT_NE(found, monitor->volumes().end());
    const VolumeInfo volume = *found;
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM volumes"), "0") << "the monitor is ready before the record";
    raw.exec("COMMIT");

    monitor.reset(); // waits for the record
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT name, total_bytes, free_bytes FROM volumes WHERE uuid='%1'")
                           .arg(volume.uuid)),
              (std::vector<QStringList>{
                  {"Archive 1", QString::number(volume.totalBytes), QString::number(volume.freeBytes)}}));
}
