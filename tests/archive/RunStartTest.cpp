// The start of an archive run onto drives that lack room for the whole set: the look at what is
// already there reads each source file at most once in the run, takes a card's offload records
// where the item loop would, shows itself in the progress and ends at Stop; and Stop also ends a
// run's wait for a rebuild of its library.
#include "RunFixture.h"

#include "support/QtPrint.h"
#include "support/TestDrives.h"

#include <QFile>

#include <future>
#include <map>
#include <mutex>

namespace {

using Kind = TestDrives::Kind;
constexpr qint64 MiB = 1 << 20;

class RunStart : public RunTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
        for (int i = 1; i <= 4; ++i)
            items.push_back(sourceItem(QStringLiteral("S%1.JPG").arg(i), 20 * MiB, quint32(i)));
    }

    // A fresh engine that counts, per source file, the reads the skip test makes for its digest.
    void countingEngine() {
        renewArchiver();
        recordCopies();
        const std::lock_guard guard(lock);
        hashed.clear();
        archiver().sourceHashed = [this](const QUrl& file) {
            const std::lock_guard guard(lock);
            ++hashed[file.fileName()];
        };
    }
    int hashes() {
        const std::lock_guard guard(lock);
        int total = 0;
        for (const auto& [file, count] : hashed)
            total += count;
        return total;
    }

    // The first two items archived onto `drives`, which keep room for less than the whole set but
    // more than the other two.
    ArchiveOptions firstTwoOn(const std::vector<const TestDrive*>& drives, bool card = false) {
        ArchiveOptions options = flatInto(drives.front()->path("Archive"));
        if (drives.size() > 1) options.mirrorRoot = url(drives[1]->path("Archive"));
        options.writeDriveIndex = false;
        options.debugTreatSourceAsCard = card;
        recordCopies();
        const ArchiveProgress first = run({items[0], items[1]}, options);
        EXPECT_EQ(first.copied, 2) << first.errors.join('\n').toStdString();
        for (const TestDrive* drive : drives) {
            const qint64 free = VolumeInfo::of(drive->url())->freeBytes;
            EXPECT_LT(free, 80 * MiB * 101 / 100) << "the whole set fits";
            EXPECT_GT(free, 41 * MiB) << "not even the rest fits";
        }
        return options;
    }

    std::vector<MediaItem> items;
    std::mutex lock;
    std::map<QString, int> hashed; // under lock
};

// Two drives short of room for the whole set: the look at each and the item loop share one read of
// each file the catalog names as a candidate, and the look is seen in the progress as it goes.
TEST_F(RunStart, EachSourceFileIsReadOnceWhenTheSetDoesNotFit) {
    TestDrive a = TestDrives::tmpfs(QStringLiteral("Near A"), 90);
    TestDrive b = TestDrives::tmpfs(QStringLiteral("Near B"), 90);
    const ArchiveOptions options = firstTwoOn({&a, &b});

    countingEngine();
    std::vector<std::pair<QString, QString>> reports; // phase and current file, as reported
    const ArchiveProgress rerun = archiver().run(items, options, [&](const ArchiveProgress& progress) {
        reports.emplace_back(progress.phase, progress.currentFile);
    });

    EXPECT_EQ(rerun.phase, "Done");
    EXPECT_TRUE(rerun.errors.isEmpty()) << rerun.errors.join('\n').toStdString();
    EXPECT_EQ(rerun.skipped, 2);
    EXPECT_EQ(rerun.copied, 2);
    EXPECT_EQ(hashed, (std::map<QString, int>{{"S1.JPG", 1}, {"S2.JPG", 1}}));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::pair<QString, QString>{"Preparing", "S1.JPG"}))
        << "the look at what the drives hold reports before the copying starts";
}

// A card's files offloaded before are known by the card's records, as the item loop knows them:
// deciding what the rerun must write reads none of them.
TEST_F(RunStart, ACardRerunLooksAtTheCardsRecords) {
    TestDrive a = TestDrives::tmpfs(QStringLiteral("Near A"), 90);
    const ArchiveOptions options = firstTwoOn({&a}, true);

    countingEngine();
    const ArchiveProgress rerun = run(items, options);

    EXPECT_EQ(rerun.phase, "Done");
    EXPECT_TRUE(rerun.errors.isEmpty()) << rerun.errors.join('\n').toStdString();
    EXPECT_EQ(rerun.skippedFromCard, 2);
    EXPECT_EQ(rerun.copied, 2);
    EXPECT_EQ(hashes(), 0);
}

// Stopped before it began, a run onto a drive short of room reads no item to find out what it
// would write, and ends stopped.
TEST_F(RunStart, AStopBeforeTheStartReadsNoItem) {
    TestDrive a = TestDrives::tmpfs(QStringLiteral("Near A"), 90);
    const ArchiveOptions options = firstTwoOn({&a});

    countingEngine();
    archiver().cancel();
    const ArchiveProgress stopped = run(items, options);

    EXPECT_EQ(stopped.phase, "Stopped");
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.itemsDone, 0);
    EXPECT_EQ(hashes(), 0);
}

// A run started while its library is being rebuilt waits for the rebuild; Stop ends that wait, and
// the run ends stopped without touching its drive.
TEST_F(RunStart, StopEndsAWaitForARebuild) {
    TestDrive a = TestDrives::tmpfs(QStringLiteral("Drive"), 32);
    const QString backup = scratch_.file("backup");
    archiver().catalog().writeBackup(url(backup));
    const ArchiveOptions options = flatInto(a.path("Archive"));

    std::future<ArchiveProgress> running;
    std::optional<ArchiveProgress> stopped;
    archiver().catalog().rebuild(url(backup), [&](qint64 done, qint64 total) {
        if (done < total || running.valid()) return;
        running = std::async(std::launch::async, [&] { return run({items[0]}, options); });
        EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the run began during the rebuild";
        archiver().cancel();
        // Bounded so that a run deaf to Stop fails here rather than waiting for the rebuild's end.
        if (running.wait_for(std::chrono::seconds(20)) == std::future_status::ready) stopped = running.get();
    });

    ASSERT_TRUE(stopped.has_value()) << "Stop left the run waiting for the rebuild";
    EXPECT_EQ(stopped->phase, "Stopped");
    EXPECT_TRUE(stopped->cancelled);
    EXPECT_TRUE(stopped->finished);
    EXPECT_EQ(stopped->itemsDone, 0);
    EXPECT_FALSE(QFile::exists(a.path("Archive")));
}

} // namespace
