// Drive health checks over real files, a real catalog and a real drive that goes away mid-check.
#include "library/HealthCheck.h"

#include "ArchivedDrive.h"
#include "media/VolumeInfo.h"
#include "support/QtPrint.h"
#include "support/TestDrives.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

using Reports = std::vector<std::pair<qint64, qint64>>;

struct Checked {
    HealthCheck::Result result;
    Reports reports;
};

Checked check(ArchivedDrive& drive, const std::function<bool()>& isCancelled = {}) {
    Checked run;
    run.result = HealthCheck::run(
        drive.uuid, drive.url(), *drive.catalog,
        [&](qint64 done, qint64 total) { run.reports.emplace_back(done, total); }, isCancelled);
    return run;
}

// Every open or read of a file directly inside the watched folders, as inotify sees it.
class OpenWatch {
public:
    explicit OpenWatch(const QStringList& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const QString& folder : folders)
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    QStringList filesTouched() const {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (!(event->mask & IN_ISDIR) && event->len > 0) names << QString::fromUtf8(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

} // namespace

TEST(HealthCheck, EmptyDriveIsRecordedAsCheckedWithNoBadFiles) {
    TempFolder base;
    ArchivedDrive drive(base.path());
    const Checked run = check(drive);
    EXPECT_EQ(run.reports, (Reports{{0, 0}}));
    EXPECT_EQ(run.result.checked + run.result.ok + run.result.noChecksum + run.result.bad(), 0);
    ASSERT_TRUE(drive.volume().lastChecked.has_value());
    EXPECT_EQ(drive.volume().lastCheckBad, 0);
}

TEST(HealthCheck, ReportsProgressEveryFifthItemAndAtTheEnd) {
    TempFolder base;
    ArchivedDrive drive(base.path());
    for (int i = 0; i < 12; ++i)
        drive.archive(QStringLiteral("2024/IMG_%1.JPG").arg(i), patternBytes(1000 + i, i), i);
    const Checked run = check(drive);
    EXPECT_EQ(run.reports, (Reports{{0, 12}, {5, 12}, {10, 12}, {12, 12}}));
    EXPECT_EQ(run.result.checked, 12);
    EXPECT_EQ(run.result.ok, 12);
    EXPECT_EQ(run.result.bad(), 0);
}

// One drive holding each kind of finding: every file lands in exactly one of them, paths as recorded.
TEST(HealthCheck, SortsEveryFileIntoOneFinding) {
    TempFolder base;
    ArchivedDrive drive(base.path() + "/drive");
    TempFolder elsewhere;
    const QByteArray outsideBytes = patternBytes(500, 9);
    const QString outsideDigest = ArchivedDrive::digestOf(outsideBytes);
    base.write("outside.jpg", outsideBytes);
    elsewhere.write("x.jpg", outsideBytes);
    ASSERT_TRUE(QFile::link(elsewhere.path(), drive.root + "/link"));

    // A RAW with two companions, the JPEG altered on the drive after archiving.
    const qint64 set = drive.archive("2024/IMG_1.CR3", patternBytes(3000, 1), 0);
    drive.catalog->addCompanion(set, "2024/IMG_1.JPG", drive.put("2024/IMG_1.JPG", patternBytes(2000, 2)),
                                std::nullopt, std::nullopt);
    drive.catalog->addCompanion(set, "2024/IMG_1.xmp", drive.put("2024/IMG_1.xmp", "<x/>"), std::nullopt,
                                std::nullopt);
    drive.put("2024/IMG_1.JPG", patternBytes(2000, 3));
    // Deleted from the drive, and recorded without a checksum: missing wins.
    drive.record("2024/gone.jpg", std::nullopt, 1);
    // Present without a checksum: not read. A folder stands in its place, which any read would refuse.
    drive.record("2024/unhashed", std::nullopt, 2);
    QDir().mkpath(drive.root + "/2024/unhashed");
    // Present with a checksum but unreadable (a folder where the file was).
    drive.record("2024/unreadable.jpg", QString(64, 'a'), 3);
    QDir().mkpath(drive.root + "/2024/unreadable.jpg");
    // Paths leading off the drive, each to a file whose bytes would match.
    drive.record("../outside.jpg", outsideDigest, 4);
    drive.record("link/x.jpg", outsideDigest, 5);
    // An empty recorded checksum is no checksum: unknown, not different.
    drive.record("2024/odd.jpg", QString(), 6);
    drive.put("2024/odd.jpg", "");
    // A checksum recorded in upper case is the same digest.
    drive.record("2024/upper.jpg", drive.put("2024/upper.jpg", patternBytes(900, 8)).toUpper(), 8);
    // A credited copy: the stored digest differs from the original's.
    const QByteArray credited = patternBytes(700, 7);
    drive.record("2024/credited.jpg", QString(64, 'b'), 7, drive.put("2024/credited.jpg", credited));

    const OpenWatch watch({base.path(), elsewhere.path()});
    const Checked run = check(drive);
    const HealthCheck::Result& r = run.result;

    EXPECT_EQ(watch.filesTouched(), QStringList()) << "nothing outside the drive is opened";
    EXPECT_EQ(r.ok, 4) << "the RAW, its sidecar, the credited copy, the upper-case checksum";
    EXPECT_EQ(r.changed, (std::vector<QString>{"2024/IMG_1.JPG", "2024/unreadable.jpg"}));
    EXPECT_EQ(r.missing, (std::vector<QString>{"2024/gone.jpg", "../outside.jpg", "link/x.jpg"}));
    EXPECT_EQ(r.noChecksum, 2);
    EXPECT_EQ(r.checked, r.ok + qint64(r.changed.size()));
    EXPECT_FALSE(r.driveGone);
    EXPECT_EQ(drive.volume().lastCheckBad, 5);
    EXPECT_TRUE(drive.volume().lastChecked.has_value());
}

TEST(HealthCheck, AStoppedCheckLeavesTheCatalogAlone) {
    const struct {
        const char* what;
        int answerTrueFromCall; // the call of isCancelled that first answers true, counted from 1
        HealthCheck::Result expected;
    } cases[] = {
        {"stopped before it starts", 1, {}},
        // Calls: item 0, its file, its first chunk (read), second chunk → stops mid-read.
        {"stopped while a large file is read", 4, {1, 0, {"big.bin"}, {}, 0, false}},
    };
    for (const auto& c : cases) {
        TempFolder base;
        ArchivedDrive drive(base.path());
        drive.archive("big.bin", patternBytes(20 << 20, 1), 0); // three read chunks
        drive.archive("small.jpg", patternBytes(100, 2), 1);
        int calls = 0;
        const Checked run = check(drive, [&] { return ++calls >= c.answerTrueFromCall; });
        EXPECT_EQ(run.result.checked, c.expected.checked) << c.what;
        EXPECT_EQ(run.result.ok, c.expected.ok) << c.what;
        EXPECT_EQ(run.result.changed, c.expected.changed) << c.what;
        EXPECT_TRUE(run.result.missing.empty()) << c.what;
        EXPECT_EQ(run.reports.back(), std::make_pair(qint64(2), qint64(2))) << c.what;
        EXPECT_FALSE(drive.volume().lastChecked.has_value()) << c.what;
    }
}

TEST(HealthCheck, ARootThatCannotBeReadIsNotRecordedAsChecked) {
    TempFolder base;
    ArchivedDrive drive(base.path() + "/drive");
    drive.archive("a.jpg", patternBytes(100), 0);
    QDir(drive.root).removeRecursively();
    const Checked run = check(drive);
    EXPECT_TRUE(run.result.driveGone);
    EXPECT_TRUE(run.result.missing.empty());
    EXPECT_FALSE(drive.volume().lastChecked.has_value());
}

// The drive is detached lazily (umount -l) while a file is being read: that read finishes from the
// open file, every later path lands in the empty mount point on the disk beneath.
TEST(HealthCheck, ADriveUnmountedMidCheckIsNotRecordedAsChecked) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive mounted = TestDrives::ext4("HEALTH", 64);
    ArchivedDrive drive(mounted.mountPoint());
    drive.archive("2024/first.jpg", patternBytes(4000, 1), 0);
    drive.archive("2024/big.mov", patternBytes(20 << 20, 2), 1);
    for (int i = 2; i < 12; ++i)
        drive.archive(QStringLiteral("2024/IMG_%1.JPG").arg(i), patternBytes(4000, i), i);

    // Calls: item 0, its file, its two reads; item 1, its file, its first read → unmount there.
    int calls = 0;
    const Checked run = check(drive, [&] {
        if (++calls == 7) {
            EXPECT_EQ(QProcess::execute("umount", {"-l", mounted.mountPoint()}), 0);
        }
        return false;
    });
    EXPECT_TRUE(run.result.driveGone);
    EXPECT_EQ(run.result.ok, 2) << "the files read before the drive went";
    EXPECT_TRUE(run.result.missing.empty());
    EXPECT_TRUE(run.result.changed.empty());
    EXPECT_EQ(run.reports.back(), std::make_pair(qint64(12), qint64(12)));
    EXPECT_FALSE(drive.volume().lastChecked.has_value());
}

// A drive unmounted before its check leaves its mount point folder behind on the disk beneath:
// empty, or holding what was written there meanwhile. Neither is the drive, whose identity the
// catalog knows, so nothing is examined and nothing recorded.
TEST(HealthCheck, AMountPointLeftByAnUnmountedDriveIsNotTheDrive) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    const struct {
        const char* what;
        bool writtenWhileUnmounted;
    } cases[] = {{"empty mount point", false}, {"files written into the mount point", true}};
    for (const auto& c : cases) {
        TestDrive mounted = TestDrives::ext4("LEFT", 32);
        const std::optional<VolumeInfo> volume = VolumeInfo::of(mounted.url());
        ASSERT_TRUE(volume && !volume->uuid.startsWith("path:")) << c.what;
        ArchivedDrive drive(mounted.mountPoint(), volume->uuid);
        drive.archive("2024/a.jpg", patternBytes(4000, 1), 0);
        drive.archive("2024/b.jpg", patternBytes(4000, 2), 1);
        EXPECT_EQ(check(drive).result.ok, 2) << c.what << ": checked where it is mounted";
        const auto checkedAt = drive.volume().lastChecked;

        mounted.unmount();
        ASSERT_TRUE(QFileInfo(mounted.mountPoint()).isDir()) << c.what;
        if (c.writtenWhileUnmounted) drive.put("2024/a.jpg", patternBytes(4000, 1));
        const Checked run = check(drive);
        EXPECT_TRUE(run.result.driveGone) << c.what;
        EXPECT_TRUE(run.result.missing.empty()) << c.what;
        EXPECT_TRUE(run.result.changed.empty()) << c.what;
        EXPECT_EQ(run.result.checked, 0) << c.what;
        EXPECT_EQ(run.reports.back(), std::make_pair(qint64(2), qint64(2))) << c.what;
        EXPECT_EQ(drive.volume().lastChecked, checkedAt) << c.what << ": nothing recorded";
        EXPECT_EQ(drive.volume().lastCheckBad, 0) << c.what;
        QDir(mounted.mountPoint() + "/2024").removeRecursively();
    }
}
