// The next-drive sheet and its rules: which drives are offered (by free space, name, identity and
// source), and the volumes a run's folders lie on.
#include "ui/archive/NextDriveSheet.h"

#include "core/Url.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Checks the rules behind the next-drive sheet on plain values, without opening the sheet. One
// helper builds removable drives with a chosen free space and mount point, another cuts a result
// down to its names, so content and order are compared together. The tests hand lists to
// NextDriveSheet and NextDriveFollower and compare the lists or sets that come back; no drive has
// to be mounted.
VolumeInfo volume(const QString& uuid, const QString& name, qint64 freeBytes, const QString& mount = {}) {
    VolumeInfo info;
    info.uuid = uuid;
    info.name = name;
    info.url = Url::fromPath(mount.isEmpty() ? QStringLiteral("/media/") + name : mount);
    info.freeBytes = freeBytes;
    info.isRemovable = true;
    return info;
}

QStringList names(const std::vector<VolumeInfo>& volumes) {
    QStringList list;
    for (const VolumeInfo& info : volumes)
        list << info.name;
    return list;
}

TEST(NextDriveSheetRules, DrivesNeedMoreThan256MiBFreeAnotherNameAndAnIdentityTheRunDoesNotHold) {
    const std::vector<VolumeInfo> targets = {
        volume("u1", "Exactly", 268'435'456),
        volume("u2", "OneMore", 268'435'457),
        volume("u3", "Archive A", 900'000'000),
        volume("u4", "archive a", 900'000'000),
        volume("u5", "Mirror", 900'000'000),
        volume("u6", "Card", 900'000'000),
        volume("u7", "Empty", 0),
        volume("u8", "Big", 4'000'000'000'000),
    };
    // The limit is strict: 268'435'456 bytes is 256 × 1024 × 1024 and is left out, while one byte
    // more is offered. The expected list also fixes that the drives keep their input order.
    EXPECT_EQ(names(NextDriveSheet::offered(targets, "Archive A", {})),
              (QStringList{"OneMore", "archive a", "Mirror", "Card", "Big"}))
        << "the name is matched exactly; a drive reporting no free space is not offered";
    // Mirror and Card drop out through their uuid here, and an identity that matches no drive has
    // no effect.
    EXPECT_EQ(names(NextDriveSheet::offered(targets, "Archive A", {"u5", "u6", "unknown"})),
              (QStringList{"OneMore", "archive a", "Big"}));
    EXPECT_TRUE(NextDriveSheet::offered({}, "Archive A", {}).empty());
}

TEST(NextDriveSheetRules, AFolderLiesOnTheVolumeWithTheLongestMountPointAboveIt) {
    const std::vector<VolumeInfo> volumes = {
        volume("root", "System", 1, "/"),
        volume("card", "Card", 1, "/media/Card"),
        volume("inner", "Inner", 1, "/media/Card/inner"),
        volume("card2", "Card2", 1, "/media/Card2"),
    };
    struct Case {
        QStringList paths;
        QSet<QString> expected;
    };
    // For "/media/Card/inner/x" three mount points lie above the path: "/", "/media/Card" and
    // "/media/Card/inner". The longest wins, and "/" is left with paths such as
    // "/home/me/Pictures".
    const Case cases[] = {
        {{"/media/Card/DCIM"}, {"card"}},
        {{"/media/Card"}, {"card"}},
        {{"/media/Card2/DCIM"}, {"card2"}}, // not the Card whose name it begins with
        {{"/media/Card/inner/x"}, {"inner"}},
        {{"/home/me/Pictures", "/media/Card2"}, {"root", "card2"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(", ").toStdString());
        EXPECT_EQ(NextDriveSheet::volumesHolding(c.paths, volumes), c.expected);
    }
    EXPECT_TRUE(NextDriveSheet::volumesHolding({"/media/Card/DCIM"}, {}).isEmpty());
}

TEST(NextDriveSheetRules, SourcePathsAreTheItemsRootsResolvedOnce) {
    const QString temp = QDir::tempPath();
    // The root is spelled with a trailing "/./" so that it differs from its canonical form.
    MediaItem a(Url::fromPath("/x/a.jpg"), {}, MediaKind::photo, 1, 0, std::nullopt,
                QDateTime::currentDateTime(), Url::fromPath(temp + "/./"));
    MediaItem b = a;
    // A new id makes this another item with the same root, so the single expected path shows that
    // duplicates are merged.
    b.id = QUuid::createUuid();
    MediaItem photos = a;
    // An item without a source root adds no path.
    photos.sourceRoot.reset();
    EXPECT_EQ(NextDriveFollower::sourcePaths({a, b, photos}),
              QStringList{QFileInfo(temp).canonicalFilePath()});
    EXPECT_TRUE(NextDriveFollower::sourcePaths({photos}).isEmpty());
}

} // namespace
