// Volumes on real mounts as the program sees them: each test drive described as VolumeInfo, the
// listing rules, full and read-only drives, and the start-up disk.
#include "media/VolumeInfo.h"
#include "platform/volumes/SystemVolumes.h"

#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using TestDrives::Kind;

void PrintTo(const VolumeInfo& v, std::ostream* os) {
    *os << v.uuid.toStdString() << " \"" << v.name.toStdString() << "\" at "
        << v.url.toLocalFile().toStdString() << " " << v.format.toStdString() << " total " << v.totalBytes
        << " free " << v.freeBytes << " internal " << v.isInternal << " removable " << v.isRemovable
        << " root " << v.isRoot << " ro " << v.isReadOnly << " image " << v.isDiskImage;
}

namespace {

// What blkid, the reference tool, reads from the device's superblock. "-p" probes the device
// itself: blkid's cache file still holds an earlier image's UUID for a reused loop device.
QString blkidValue(const QString& device, const QString& tag) {
    QProcess blkid;
    blkid.start(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-s"), tag,
                                          QStringLiteral("-o"), QStringLiteral("value"), device});
    blkid.waitForFinished();
    return QString::fromUtf8(blkid.readAllStandardOutput()).trimmed();
}

bool listed(const std::vector<VolumeInfo>& volumes, const QString& uuid) {
    return std::any_of(volumes.begin(), volumes.end(), [&](const VolumeInfo& v) { return v.uuid == uuid; });
}

// Restores BRINDLOW_TEST_REMOVABLE_MOUNTS when the test ends.
struct WithoutTestSetting {
    QByteArray saved = qgetenv(SystemVolumes::kTestRemovableMounts);
    WithoutTestSetting() { qputenv(SystemVolumes::kTestRemovableMounts, QByteArray()); } // empty: unset
    ~WithoutTestSetting() { qputenv(SystemVolumes::kTestRemovableMounts, saved); }
};

} // namespace

TEST(Volumes, EachKindOfDriveIsDescribedFromItsRealMount) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4, Kind::ExfatCard);
    TestDrive full = TestDrives::tmpfs(QStringLiteral("Full Drive"), 8);
    TestDrive archive = TestDrives::ext4(QStringLiteral("ARCHIVE01"), 32);
    TestDrive card = TestDrives::exfatCard(QStringLiteral("CARD"), 32);

    const std::optional<VolumeInfo> t = VolumeInfo::from(full.url());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->uuid, QStringLiteral("path:") + full.mountPoint()); // tmpfs has no UUID
    EXPECT_EQ(t->name, QStringLiteral("Full Drive"));                // nor a label; the blank is decoded
    EXPECT_EQ(t->totalBytes, 8 << 20);
    EXPECT_EQ(t->format, QStringLiteral("tmpfs"));

    const std::optional<VolumeInfo> e = VolumeInfo::from(archive.url());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->uuid, blkidValue(archive.device(), QStringLiteral("UUID")));
    EXPECT_FALSE(QUuid::fromString(e->uuid).isNull());
    EXPECT_EQ(e->name, QStringLiteral("ARCHIVE01"));
    EXPECT_EQ(e->format, QStringLiteral("ext4"));
    EXPECT_EQ(e->formatShort(), QStringLiteral("ext4"));
    EXPECT_FALSE(e->maxFileSize);
    EXPECT_FALSE(e->isFAT32());
    EXPECT_FALSE(e->looksLikeCameraCard());

    const std::optional<VolumeInfo> c = VolumeInfo::from(card.url());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->uuid, blkidValue(card.device(), QStringLiteral("UUID")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{4}-[0-9A-F]{4}$")).match(c->uuid).hasMatch())
        << c->uuid.toStdString();
    EXPECT_EQ(c->name, QStringLiteral("CARD"));
    EXPECT_EQ(c->format, QStringLiteral("exFAT")); // read from the superblock: the mount only says fuseblk
    EXPECT_EQ(c->formatShort(), QStringLiteral("exFAT"));
    EXPECT_TRUE(c->looksLikeCameraCard());
    EXPECT_EQ(c->relativePath(QUrl::fromLocalFile(card.path("DCIM/100TEST/a.jpg"))),
              QStringLiteral("DCIM/100TEST/a.jpg"));
    EXPECT_EQ(c->relativePath(card.url()), QStringLiteral("CARD"));

    for (const TestDrive* drive : {&full, &archive, &card}) {
        SCOPED_TRACE(drive->mountPoint().toStdString());
        const VolumeInfo v = *VolumeInfo::from(drive->url());
        EXPECT_EQ(v.url, drive->url());
        // Sizes agree with what Qt reads independently, and free space follows a real write.
        const QStorageInfo storage(drive->mountPoint());
        EXPECT_EQ(v.totalBytes, storage.bytesTotal());
        EXPECT_EQ(v.freeBytes, storage.bytesAvailable());
        TempFolder folder(drive->mountPoint());
        QFile file(folder.write(QStringLiteral("two-mib"), patternBytes(2 << 20)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.flush());
        ::fsync(file.handle());
        EXPECT_LE(VolumeInfo::from(drive->url())->freeBytes, v.freeBytes - (2 << 20));
        // The test setting makes each a removable drive; a loop or tmpfs would otherwise not be one.
        EXPECT_TRUE(v.isRemovable);
        EXPECT_FALSE(v.isDiskImage);
        EXPECT_TRUE(v.isInternal); // loop devices and tmpfs belong to this machine
        EXPECT_TRUE(v.isExternal());
        EXPECT_TRUE(v.isArchiveTarget());
        EXPECT_FALSE(v.isRoot);
        EXPECT_FALSE(v.isReadOnly);
        EXPECT_EQ(v.symbol(), QStringLiteral("sdcard"));
        // A planned folder that does not exist yet belongs to the drive it will be made on.
        EXPECT_EQ(VolumeInfo::of(QUrl::fromLocalFile(drive->path("Planned/2024/a.jpg"))),
                  VolumeInfo::from(drive->url()));
        EXPECT_EQ(v.relativePath(QUrl::fromLocalFile(drive->path("Planned/../b.jpg"))),
                  QStringLiteral("b.jpg"));
    }

    const std::vector<VolumeInfo> volumes = VolumeInfo::mounted();
    EXPECT_TRUE(listed(volumes, t->uuid));
    EXPECT_TRUE(listed(volumes, e->uuid));
    EXPECT_TRUE(listed(volumes, c->uuid));
}

TEST(Volumes, WithoutTheTestSettingLoopImagesAreDiskImagesAndTmpfsIsInternal) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    TestDrive memory = TestDrives::tmpfs(QStringLiteral("Memory"), 4);
    TestDrive image = TestDrives::ext4(QStringLiteral("IMAGE"), 16);
    const WithoutTestSetting plain;

    const VolumeInfo e = *VolumeInfo::from(image.url());
    EXPECT_TRUE(e.isDiskImage);
    EXPECT_TRUE(VolumeInfo::isDiskImageAt(image.url()));
    EXPECT_FALSE(e.isExternal());
    EXPECT_FALSE(e.isArchiveTarget());
    // A file on a disk image still finds its volume.
    EXPECT_EQ(VolumeInfo::of(QUrl::fromLocalFile(image.path("a.jpg")))->uuid, e.uuid);

    const VolumeInfo t = *VolumeInfo::from(memory.url());
    EXPECT_FALSE(t.isRemovable);
    EXPECT_FALSE(t.isExternal());

    const std::vector<VolumeInfo> volumes = VolumeInfo::mounted();
    EXPECT_FALSE(listed(volumes, e.uuid));
    EXPECT_FALSE(listed(volumes, t.uuid));
}

TEST(Volumes, FullDriveRefusesWritesAndReportsNoFreeSpace) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive full = TestDrives::tmpfs(QStringLiteral("Small"), 2);
    const int fd =
        ::open(QFile::encodeName(full.path("big")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray chunk = patternBytes(1 << 16);
    int error = 0;
    for (int i = 0; i < 64 && !error; ++i)
        if (::write(fd, chunk.constData(), chunk.size()) < 0) error = errno;
    ::close(fd);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(VolumeInfo::from(full.url())->freeBytes, 0);
}

TEST(Volumes, ReadOnlyDriveIsExternalButNoArchiveTarget) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive locked = TestDrives::ext4(QStringLiteral("LOCKED"), 16);
    locked.setReadOnly(true);
    const VolumeInfo v = *VolumeInfo::from(locked.url());
    EXPECT_TRUE(v.isReadOnly);
    EXPECT_TRUE(v.isExternal());
    EXPECT_FALSE(v.isArchiveTarget());
}

TEST(Volumes, RootVolumeIsTheStartUpDiskAndHoldsEveryPath) {
    const std::optional<VolumeInfo> root = VolumeInfo::from(QUrl::fromLocalFile(QStringLiteral("/")));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isRoot);
    // Its label when it has one, else the file manager's name for it: never a bare "/".
    EXPECT_FALSE(root->name.isEmpty());
    EXPECT_NE(root->name, QStringLiteral("/"));
    EXPECT_EQ(root->symbol(), QStringLiteral("internaldrive"));
    EXPECT_GT(root->totalBytes, 0);
    EXPECT_EQ(root->relativePath(QUrl::fromLocalFile(QStringLiteral("/home/ann/a.jpg"))),
              QStringLiteral("home/ann/a.jpg"));
    const std::vector<VolumeInfo> volumes = VolumeInfo::mounted();
    EXPECT_TRUE(std::any_of(volumes.begin(), volumes.end(), [](const VolumeInfo& v) { return v.isRoot; }));
    for (const VolumeInfo& v : volumes) {
        const QString path = v.url.toLocalFile();
        EXPECT_FALSE(path.startsWith(QLatin1String("/proc")) || path.startsWith(QLatin1String("/sys")) ||
                     path.startsWith(QLatin1String("/dev")))
            << path.toStdString();
    }
    // Nothing is mounted at a plain folder.
    TempFolder folder;
    EXPECT_FALSE(VolumeInfo::from(QUrl::fromLocalFile(folder.path())));
}
