// A source drive detached lazily (umount -l) between two files of a restore: every later path lands
// in the empty mount point on the disk beneath, so that drive's attempt fails and leaves nothing.
#include "library/Restore.h"

#include "ArchiveDrives.h"
#include "core/Errors.h"
#include "platform/files/FileOps.h"
#include "support/QtPrint.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QByteArray photo = QByteArray(4 << 20, 'h') + "heic";
const QByteArray motion = QByteArray(2 << 20, 'm') + "mov";

using RestoreUnplug = ArchiveDrivesTest;

TEST_F(RestoreUnplug, ADriveDetachedMidCopyGivesVerifiedFilesOrItsOwnFailure) {
    const CatalogAsset asset =
        archive(*a, "2024/2024-05-01", {{"IMG_0042.HEIC", photo}, {"IMG_0042.MOV", motion}});
    archive(*b, "copies", {{"IMG_0042 (2).HEIC", photo}, {"IMG_0042 (2).MOV", motion}});

    // First A, the own drive, goes while B remains; then B goes while it is the only source left.
    const struct {
        const char* what;
        TestDrive* detach;
        bool restores;
    } cases[] = {
        {"the own drive goes, the other remains", &*a, true},
        {"the only mounted drive goes", &*b, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<QString, QUrl> mounted = mounts();
        ASSERT_TRUE(mounted.count(volumeOf(*c.detach).uuid));
        const QString mountPoint = c.detach->mountPoint();
        const TempFolder destination;
        // The first file is copied from the drive and read back, about to take its name in the
        // staging folder: the drive goes.
        bool detached = false;
        FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
            if (detached || !target.startsWith(destination.path() + "/.brindlow-")) return;
            detached = true;
            EXPECT_EQ(QProcess::execute("umount", {"-l", mountPoint}), 0);
        }});
        Archiver archiver(catalog);
        QString failure;
        std::optional<Recovery::Restored> restored;
        try {
            restored =
                Recovery::restore(asset, Url::fromPath(destination.path()), mounted, catalog, archiver);
        } catch (const RecoveryError& error) {
            failure = error.message();
        }
        FileOps::setInterferenceForTesting({});
        EXPECT_TRUE(detached);

        EXPECT_EQ(restored.has_value(), c.restores) << failure.toStdString();
        if (restored) {
            const QString folder = Url::path(restored->folder);
            EXPECT_EQ(entries(destination.path()), QStringList{QFileInfo(folder).fileName()});
            EXPECT_EQ(entries(folder), QStringList({"IMG_0042.HEIC", "IMG_0042.MOV"}));
            EXPECT_EQ(read(folder + "/IMG_0042.HEIC"), photo);
            EXPECT_EQ(read(folder + "/IMG_0042.MOV"), motion);
        } else {
            EXPECT_EQ(failure, b->path("copies/IMG_0042 (2).MOV") + ": No such file or directory");
            EXPECT_EQ(entries(destination.path()), QStringList()) << "a staging or half-restored folder";
        }
    }
}

} // namespace
