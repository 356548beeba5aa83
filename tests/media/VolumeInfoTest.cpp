// The rules VolumeInfo derives from its fields: file-system names, the FAT32 limit, which volumes
// are external drives and archive targets, camera cards and paths relative to a volume.
#include "media/VolumeInfo.h"

#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Only the URL is set and the other fields keep their defaults, so what a test reads through this
// helper rests on the path alone.
VolumeInfo volumeAt(const QString& path) {
    VolumeInfo v;
    v.url = QUrl::fromLocalFile(path);
    return v;
}

} // namespace

// The short name and the FAT32 flag are separate answers and can disagree. "MS-DOS (FAT16)"
// shortens to "FAT32" but does not count as FAT32, while "tmpfs" with a limit of 4294967296 keeps
// its name and does count.
TEST(VolumeInfo, FormatShortAndFat32) {
    const struct {
        const char* format;
        std::optional<qint64> maxFileSize;
        const char* shortName;
        bool fat32;
    } cases[] = {
        {"APFS (Case-sensitive, Encrypted)", std::nullopt, "APFS", false},
        {"ExFAT", std::nullopt, "exFAT", false},
        {"exFAT", Q_INT64_C(1) << 60, "exFAT", false},
        {"FAT32", Q_INT64_C(4294967295), "FAT32", true},
        {"MS-DOS (FAT16)", std::nullopt, "FAT32", false},
        {"ms-dos (fat32)", std::nullopt, "FAT32", true},
        {"Mac OS Extended (Journaled)", std::nullopt, "Mac OS Extended", false},
        {"HFS+", std::nullopt, "Mac OS Extended", false},
        {"NTFS", std::nullopt, "NTFS", false},
        {"ext4", std::nullopt, "ext4", false},
        {"", std::nullopt, "", false},
        // The size limit alone decides when the name does not: 1 to 4 GiB inclusive.
        {"tmpfs", Q_INT64_C(4294967296), "tmpfs", true},
        {"tmpfs", 1, "tmpfs", true},
        {"tmpfs", Q_INT64_C(4294967297), "tmpfs", false},
        {"tmpfs", 0, "tmpfs", false},
    };
    // An absent limit is printed as -1, which no row uses, so a failure message tells it apart
    // from the row whose limit is 0.
    for (const auto& c : cases) {
        VolumeInfo v;
        v.format = QString::fromLatin1(c.format);
        v.maxFileSize = c.maxFileSize;
        EXPECT_EQ(v.formatShort(), QString::fromLatin1(c.shortName)) << c.format;
        EXPECT_EQ(v.isFAT32(), c.fat32) << c.format << " " << c.maxFileSize.value_or(-1);
    }
}

// A volume is external when it is removable or not internal, and neither the root nor a disk
// image. An archive target must also be writable: the locked card is external but no target. The
// symbol follows other rules, so the second internal disk shows "externaldrive" without being
// external, and a removable disk image still shows "sdcard".
TEST(VolumeInfo, ExternalDrivesArchiveTargetsAndSymbols) {
    const struct {
        const char* what;
        bool internal, removable, root, readOnly, diskImage;
        bool external, target;
        const char* symbol;
    } cases[] = {
        {"start-up disk", true, false, true, false, false, false, false, "internaldrive"},
        {"second internal disk", true, false, false, false, false, false, false, "externaldrive"},
        {"card in a built-in slot", true, true, false, false, false, true, true, "sdcard"},
        {"locked card", true, true, false, true, false, true, false, "sdcard"},
        {"USB drive", false, false, false, false, false, true, true, "externaldrive"},
        {"disk image", false, false, false, false, true, false, false, "externaldrive"},
        {"removable disk image", true, true, false, false, true, false, false, "sdcard"},
    };
    for (const auto& c : cases) {
        VolumeInfo v;
        v.isInternal = c.internal;
        v.isRemovable = c.removable;
        v.isRoot = c.root;
        v.isReadOnly = c.readOnly;
        v.isDiskImage = c.diskImage;
        EXPECT_EQ(v.isExternal(), c.external) << c.what;
        EXPECT_EQ(v.isArchiveTarget(), c.target) << c.what;
        EXPECT_EQ(v.symbol(), QString::fromLatin1(c.symbol)) << c.what;
    }
}

// The match goes by whole path components: "/Volumes/CARD2/a.jpg" begins with the characters of
// "/Volumes/CARD" but lies outside it, so only the file name comes back. ".." is resolved first,
// and the volume's own path gives its folder name instead of an empty string.
TEST(VolumeInfo, RelativePath) {
    const struct {
        const char* volume;
        const char* file;
        const char* relative;
    } cases[] = {
        {"/", "/Users/ann/a.jpg", "Users/ann/a.jpg"},
        {"/Volumes/CARD", "/Volumes/CARD/DCIM/100/a.jpg", "DCIM/100/a.jpg"},
        {"/Volumes/CARD", "/Volumes/CARD/DCIM/../b.jpg", "b.jpg"},
        {"/Volumes/CARD", "/Volumes/CARD2/a.jpg", "a.jpg"},
        {"/Volumes/CARD", "/Volumes/CARD", "CARD"},
        {"/Volumes/CARD/", "/Volumes/CARD/a.jpg", "a.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volumeAt(QString::fromLatin1(c.volume))
                      .relativePath(QUrl::fromLocalFile(QString::fromLatin1(c.file))),
                  QString::fromLatin1(c.relative))
            << c.volume << " " << c.file;
}

TEST(VolumeInfo, CameraCardMarkers) {
    const struct {
        const char* folder; // created under the volume
        bool card;
    } cases[] = {
        {"", false},        {"DCIM", true}, {"AVCHD", true},   {"PRIVATE/M4ROOT", true},
        {"PRIVATE", false}, {"CLIP", true}, {"dcim/x", false}, {"Pictures", false},
    };
    // A new folder for each row keeps one row's marker from counting in the next. The empty row
    // creates nothing and so tests a bare volume.
    for (const auto& c : cases) {
        TempFolder root;
        if (*c.folder) QDir(root.path()).mkpath(QString::fromLatin1(c.folder));
        EXPECT_EQ(volumeAt(root.path()).looksLikeCameraCard(), c.card) << c.folder;
    }
    // A plain file named CLIP is enough: the marker's presence counts, not its being a folder.
    TempFolder withFile;
    withFile.write(QStringLiteral("CLIP"), "not a folder");
    EXPECT_TRUE(volumeAt(withFile.path()).looksLikeCameraCard());
}

// Equality includes the free space, so going from 1000 to 999 bytes makes two readings of one
// drive unequal, while id() still matches them. Equal values must hash alike; unequal hashes are
// not demanded, since collisions are allowed.
TEST(VolumeInfo, TwoReadingsDifferWhenFreeSpaceChanged) {
    VolumeInfo a = volumeAt(QStringLiteral("/media/CARD"));
    a.uuid = QStringLiteral("6BE3-F6E1");
    a.freeBytes = 1000;
    VolumeInfo b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.freeBytes = 999;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
}
