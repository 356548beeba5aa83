// The count badge and the drive row: what each shows for the values it is given.
#include "app/CountBadge.h"
#include "app/DriveRow.h"
#include "media/ByteFormat.h"
#include "ui/common/Colors.h"

#include <gtest/gtest.h>

namespace {

// The expected "12,345" has a comma between the thousands, so that case passes only where the
// badge's text is grouped in this way.
TEST(CountBadge, ShowsTheCountWithTheLocalesGrouping) {
    const std::pair<qint64, const char*> cases[] = {{0, "0"}, {1, "1"}, {999, "999"}, {12345, "12,345"}};
    for (const auto& [n, text] : cases) {
        CountBadge badge(n);
        EXPECT_EQ(badge.text(), QString::fromLatin1(text));
        EXPECT_GE(badge.sizeHint().width(), badge.sizeHint().height()); // a capsule, never narrower
    }
    // Six characters against one: the width has to grow with the text, which a badge of fixed
    // width would fail.
    CountBadge wide(12345);
    CountBadge narrow(1);
    EXPECT_GT(wide.sizeHint().width(), narrow.sizeHint().width());
}

// The four flags are plain bools in a row, so a swapped pair still compiles; check their order
// when adding a case. The sizes keep VolumeInfo's defaults, and a `maxFileSize` of nullopt stands
// for a drive that reports no limit.
VolumeInfo volume(bool internal, bool removable, bool root, bool image, const QString& format,
                  std::optional<qint64> maxFileSize = std::nullopt) {
    VolumeInfo v;
    v.uuid = QStringLiteral("uuid");
    v.name = QStringLiteral("Drive");
    v.isInternal = internal;
    v.isRemovable = removable;
    v.isRoot = root;
    v.isDiskImage = image;
    v.format = format;
    v.maxFileSize = maxFileSize;
    return v;
}

// The table also fixes which flag wins. Root gives "internaldrive", otherwise removable gives
// "sdcard", and the rest get "externaldrive", even an internal disk. The built-in card slot is
// both internal and removable and still takes the accent colour, while a disk image stays
// secondary although it is removable.
TEST(DriveRow, SymbolColourAndFAT32MarkFollowTheKindOfVolume) {
    const QColor accent = Colors::accent();
    const QColor secondary = Colors::secondary();
    struct Case {
        const char* name;
        VolumeInfo volume;
        const char* symbol;
        QColor color;
        bool fat32;
    };
    // 4 * 1024^3 bytes, the largest limit that still earns the mark: 1 and 4294967296 do, 0 and
    // 4294967297 do not. Internal fixed disks and disk images go without it even at this limit.
    const qint64 fourGiB = Q_INT64_C(4294967296);
    const Case cases[] = {
        {"start-up disk", volume(true, false, true, false, "ext4"), "internaldrive", secondary, false},
        {"card reader", volume(false, true, false, false, "exFAT"), "sdcard", accent, false},
        {"built-in card slot", volume(true, true, false, false, "FAT32", fourGiB), "sdcard", accent, true},
        {"external disk", volume(false, false, false, false, "ext4"), "externaldrive", accent, false},
        {"disk image named FAT32", volume(false, true, false, true, "FAT32", fourGiB), "sdcard", secondary,
         false},
        {"internal FAT32 disk", volume(true, false, false, false, "FAT32", fourGiB), "externaldrive",
         secondary, false},
        {"exFAT without a size limit", volume(false, false, false, false, "exFAT"), "externaldrive", accent,
         false},
        {"format in any case", volume(false, false, false, false, "MS-DOS (fat32)"), "externaldrive", accent,
         true},
        {"limit of exactly 4 GiB", volume(false, false, false, false, "msdos", fourGiB), "externaldrive",
         accent, true},
        {"limit one byte over", volume(false, false, false, false, "msdos", fourGiB + 1), "externaldrive",
         accent, false},
        {"limit of 1 byte", volume(false, false, false, false, "", 1), "externaldrive", accent, true},
        {"limit of 0: unknown", volume(false, false, false, false, "", 0), "externaldrive", accent, false},
    };
    for (const Case& c : cases) {
        const DriveRow row(c.volume);
        // These expectations don't stop the loop, so `c.name` is what tells which row failed.
        EXPECT_EQ(row.symbol(), QString::fromLatin1(c.symbol)) << c.name;
        EXPECT_EQ(row.symbolColor(), c.color) << c.name;
        EXPECT_EQ(row.showsFAT32(), c.fat32) << c.name;
    }
}

TEST(DriveRow, TheBarShowsUsedSpaceOnlyForAVolumeThatReportsASize) {
    VolumeInfo sized = volume(false, true, false, false, "exFAT");
    // Used is total minus free: 750,000,000 of 1,000,000,000 gives the 0.75 below.
    sized.totalBytes = 1'000'000'000;
    sized.freeBytes = 250'000'000;
    const DriveRow row(sized);
    EXPECT_TRUE(row.showsBar());
    EXPECT_DOUBLE_EQ(row.usedFraction(), 0.75);
    // The number is formatted by the same helper, so this checks the value chosen and the " free"
    // suffix, not how bytes are written.
    EXPECT_EQ(row.freeText(), ByteFormat::string(250'000'000) + QStringLiteral(" free"));

    // No sizes are set here, and the row must then give up the bar's height as well as its text.
    const DriveRow empty(volume(false, true, false, false, "exFAT"));
    EXPECT_FALSE(empty.showsBar());
    EXPECT_TRUE(empty.freeText().isEmpty());
    EXPECT_LT(empty.sizeHint().height(), row.sizeHint().height());
}

} // namespace
