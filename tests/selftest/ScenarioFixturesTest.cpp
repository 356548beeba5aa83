// The later self-test families' fixtures: the stale archive edit, modification times moved at full
// precision, the rating packet, the proving removal hook against real drive folders, and the shoot's
// sizes that the spanning check depends on.
#include "selftest/ScenarioFixtures.h"
#include "selftest/Fixtures.h"
#include "selftest/Shoot.h"

#include "core/Url.h"
#include "media/MediaScanner.h"
#include "support/TempFiles.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include <sys/stat.h>

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(MakeStale, DeletesDamagesAndDeletesOnlyItsThreeFiles) {
    const TempFolder drive;
    const QByteArray second = patternBytes(5000, 2);
    const QByteArray still = patternBytes(4000, 3);
    drive.write(QStringLiteral("B_0001.jpg"), patternBytes(4000, 1));
    drive.write(QStringLiteral("B_0002.jpg"), second);
    drive.write(QStringLiteral("B_0003.jpg"), still);
    drive.write(QStringLiteral("B_0003.MOV"), patternBytes(9000, 4));
    drive.write(QStringLiteral("B_0003.xmp"), "<x/>");

    SelfTest::makeStale(Url::fromPath(drive.path()));

    EXPECT_FALSE(QFileInfo::exists(drive.file(QStringLiteral("B_0001.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(drive.file(QStringLiteral("B_0003.MOV"))));
    QByteArray damaged = second;
    damaged.replace(3000, 16, QByteArray(16, 'Z'));
    EXPECT_EQ(bytesOf(drive.file(QStringLiteral("B_0002.jpg"))), damaged);
    EXPECT_EQ(bytesOf(drive.file(QStringLiteral("B_0003.jpg"))), still);
    EXPECT_EQ(bytesOf(drive.file(QStringLiteral("B_0003.xmp"))), "<x/>");
}

TEST(MakeStale, AnArchiveAlreadyStaleIsLeftAsItIs) {
    // The second call of a scenario meets files the first one removed: none may come back.
    const TempFolder drive;
    drive.write(QStringLiteral("B_0003.jpg"), "still");
    SelfTest::makeStale(Url::fromPath(drive.path()));
    SelfTest::makeStale(Url::fromPath(drive.path()));
    for (const char* name : {"B_0001.jpg", "B_0002.jpg", "B_0003.MOV"})
        EXPECT_FALSE(QFileInfo::exists(drive.file(QString::fromLatin1(name)))) << name;
    EXPECT_EQ(bytesOf(drive.file(QStringLiteral("B_0003.jpg"))), "still");
}

long double secondsOf(const timespec& time) {
    return static_cast<long double>(time.tv_sec) + static_cast<long double>(time.tv_nsec) / 1e9L;
}

std::optional<timespec> modificationTime(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return status.st_mtim;
}

TEST(Bump, MovesTheModificationTimeFromNowToTheFractionOfASecond) {
    const TempFolder folder;
    const QString file = folder.write(QStringLiteral("f.jpg"), "x");
    for (const double offset : {3.25, -86400.75, 0.5}) {
        timespec before{};
        timespec after{};
        ::clock_gettime(CLOCK_REALTIME, &before);
        SelfTest::bump(Url::fromPath(file), offset);
        ::clock_gettime(CLOCK_REALTIME, &after);
        const std::optional<timespec> modified = modificationTime(file);
        ASSERT_TRUE(modified) << offset;
        // Whole seconds or milliseconds would fall outside this window for most starting times;
        // a file-system granularity coarser than the window makes the test meaningless, not wrong.
        EXPECT_GE(secondsOf(*modified), secondsOf(before) + offset - 1e-6L) << offset;
        EXPECT_LE(secondsOf(*modified), secondsOf(after) + offset + 1e-6L) << offset;
    }
}

TEST(Bump, AMissingFileIsIgnored) {
    const TempFolder folder;
    SelfTest::bump(Url::fromPath(folder.file(QStringLiteral("gone.jpg"))), 5);
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("gone.jpg"))));
}

TEST(RatingPacket, OnlyTheRatingDiffersFromTheUnratedSidecar) {
    const QString unrated = SelfTest::xmp(0);
    for (const int rating : {2, 5, -1, 10}) {
        QString expected = unrated;
        expected.replace(QStringLiteral("xmp:Rating=\"0\""), QStringLiteral("xmp:Rating=\"%1\"").arg(rating));
        EXPECT_EQ(SelfTest::xmp(rating), expected) << rating;
    }
}

// The proving hook passes an item only when each original has a byte-identical file somewhere under
// the drive folder.
TEST(ProvingHook, JudgesEachOriginalAgainstTheDriveFolder) {
    const TempFolder sources;
    const QByteArray picture = patternBytes(20000, 7);
    const QString original = sources.write(QStringLiteral("B_0002.jpg"), picture);
    const QString video = sources.write(QStringLiteral("B_0003.MOV"), patternBytes(9000, 8));
    QByteArray oneByteOff = picture;
    oneByteOff[12345] = char(oneByteOff[12345] ^ 0x01);

    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> onDrive; // relative path, bytes
        std::vector<QString> originals;
        bool proven;
    };
    const std::vector<Case> cases = {
        {"identical copy in a subfolder", {{"2026/B_0002.jpg", picture}}, {original}, true},
        {"copy differs in one byte", {{"B_0002.jpg", oneByteOff}}, {original}, false},
        {"one of two originals has no copy", {{"B_0002.jpg", picture}}, {original, video}, false},
        {"drive folder holds no files", {}, {original}, false},
        {"original cannot be read",
         {{"B_0002.jpg", picture}},
         {sources.file(QStringLiteral("gone.jpg"))},
         false},
        {"empty list", {}, {}, true},
    };
    for (const Case& c : cases) {
        const TempFolder drive;
        for (const auto& [path, bytes] : c.onDrive)
            drive.write(path, bytes);
        const auto box = std::make_shared<SelfTest::TestBox>();
        std::vector<QUrl> urls;
        for (const QString& path : c.originals)
            urls.push_back(Url::fromPath(path));

        SelfTest::provingHook(box, Url::fromPath(drive.path()))(urls);

        EXPECT_EQ(box->allProven(), c.proven) << c.name;
        EXPECT_EQ(box->urls(), urls) << c.name;
        // Nothing is ever removed: the hook stands in for the Trash.
        for (const QString& path : c.originals)
            if (path != sources.file(QStringLiteral("gone.jpg"))) {
                EXPECT_TRUE(QFileInfo::exists(path)) << c.name;
            }
    }
}

TEST(ProvingHook, OneUnprovenCallStaysUntilReset) {
    const TempFolder sources;
    const TempFolder drive;
    const QString original = sources.write(QStringLiteral("a.jpg"), patternBytes(3000, 1));
    drive.write(QStringLiteral("a.jpg"), patternBytes(3000, 1));
    const QString stray = sources.write(QStringLiteral("b.jpg"), patternBytes(3000, 2));
    const auto box = std::make_shared<SelfTest::TestBox>();
    const Archiver::RemoveHook hook = SelfTest::provingHook(box, Url::fromPath(drive.path()));

    hook({Url::fromPath(stray)});
    hook({Url::fromPath(original)});
    EXPECT_FALSE(box->allProven());
    EXPECT_EQ(box->urls().size(), 2u);

    box->reset();
    hook({Url::fromPath(original)});
    EXPECT_TRUE(box->allProven());
    EXPECT_EQ(box->urls(), std::vector<QUrl>{Url::fromPath(original)});
}

// The spanning check sends the keepers to a drive of 700,000 bytes, which must fill up whatever
// keep-best keeps (the six smallest items of the shoot stand for the six keepers). Every JPEG item
// fits an empty span drive; the screenshot, a lossless picture of sharp shapes, does not, and goes
// onto the next drive handed over for it.
TEST(ShootSizes, TheKeepersOverflowTheSpanDriveAndThePngIsCompressed) {
    const TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/Shoot");
    ASSERT_EQ(SelfTest::buildShoot(Url::fromPath(root)), 0);
    const std::vector<MediaItem> items = MediaScanner::scan({Url::fromPath(root)}, {}, [] { return false; });
    ASSERT_EQ(items.size(), 9u);

    std::vector<qint64> sizes;
    for (const MediaItem& item : items) {
        sizes.push_back(item.totalBytes());
        if (item.fileName().endsWith(QStringLiteral(".png"))) {
            // Stored, not deflated, it would outgrow the raw pixels.
            EXPECT_LT(item.fileSize, 1600 * 1200 * 3);
            continue;
        }
        EXPECT_LT(item.totalBytes(), 700'000) << item.fileName().toStdString();
    }
    std::sort(sizes.begin(), sizes.end());
    qint64 smallestSix = 0;
    for (size_t i = 0; i < 6; ++i)
        smallestSix += sizes[i];
    EXPECT_GT(smallestSix, 700'000);
}

} // namespace
