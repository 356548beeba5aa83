// A run writes the next items while the ones before are read back. The tests hold the verifier at
// an item until the writer has gone a given way ahead, so each case meets the items in flight it is
// about, whatever the machine's speed: a full drive, a cancellation, a drive exchanged, names taken.
#include "RunFixture.h"

#include "archive/ArchiveRun.h"

#include "support/TestDrives.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

constexpr qint64 MiB = 1 << 20;

// What the writer has done, for the verifier hook to wait on.
class Written {
public:
    void add(const QString& name) {
        {
            std::lock_guard guard(lock_);
            names_.insert(name);
        }
        wake_.notify_all();
    }
    // Waits until `name` was written; false when that never came (a run that writes one item at a
    // time would stop here for good).
    bool waitFor(const QString& name, std::chrono::seconds patience = std::chrono::minutes(5)) {
        std::unique_lock guard(lock_);
        return wake_.wait_for(guard, patience, [&] { return names_.count(name) > 0; });
    }
    bool has(const QString& name) {
        std::lock_guard guard(lock_);
        return names_.count(name) > 0;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::set<QString> names_;
};

class RunPipeline : public RunTest {
protected:
    // Holds the verifier before `held`'s read-back until `ahead` is written, then runs `then`.
    void holdVerifier(const QString& held, const QString& ahead, std::function<void()> then = {}) {
        archiver().itemWritten = [this](const MediaItem& item) {
            if (beforeWritten) beforeWritten(item);
            written.add(item.fileName());
        };
        archiver().verifyingItem = [=, this](const MediaItem& item) {
            if (item.fileName() != held) return;
            writerWentAhead = written.waitFor(ahead);
            if (then) then();
        };
    }

    ArchiveOptions flatOptions(const QString& root) const {
        ArchiveOptions options(url(root));
        options.layout = ArchiveLayout::flat;
        options.makePreviews = false;
        options.writeDriveIndex = false;
        return options;
    }

    // The file names in the manifest's lines, in order, each with its outcome ("copied,…").
    static QStringList manifestOutcomes(const QString& root) {
        const QStringList manifests = manifestsIn(root);
        if (manifests.size() != 1) return {QStringLiteral("manifests: %1").arg(manifests.size())};
        QStringList lines =
            QString::fromUtf8(readFile(root + '/' + manifests[0])).split('\n', Qt::SkipEmptyParts);
        lines.removeFirst(); // the header
        QStringList outcomes;
        for (const QString& line : lines)
            outcomes << line.section(',', 0, 1);
        return outcomes;
    }

    QStringList recordedNames() {
        QStringList recorded;
        for (const CatalogAsset& asset : archiver().catalog().allAssets(CatalogQuery::Copies::any))
            recorded << asset.fileName;
        recorded.sort();
        return recorded;
    }

    Written written;
    std::function<void(const MediaItem&)> beforeWritten;
    bool writerWentAhead = false;
};

// The drive fills up while the next item is written and the one before is read back: only the
// item that met the full drive fails, the one being verified is recorded before it, and the item
// after goes on once the failed one's partial file has freed its space.
TEST_F(RunPipeline, AFullDriveFailsOnlyTheItemWrittenWhileTheOneBeforeIsVerified) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 48);
    const QString root = drive.path("Archive");
    const QString filler = drive.path("filler");
    const std::vector<MediaItem> items{sourceItem("A.JPG", 4 * MiB, 1), sourceItem("B.JPG", 8 * MiB, 2),
                                       sourceItem("C.JPG", 5000, 3)};
    // Once A is written the rest of the drive is taken; once B failed, given back.
    beforeWritten = [&](const MediaItem& item) {
        if (item.fileName() == "A.JPG") {
            QFile file(filler);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'f');
            while (file.write(block) == block.size() && file.flush()) {
            }
        } else if (item.fileName() == "B.JPG") {
            QFile::remove(filler);
        }
    };
    holdVerifier("A.JPG", "B.JPG");

    const ArchiveProgress done = run(items, flatOptions(root));

    EXPECT_TRUE(writerWentAhead);
    EXPECT_EQ(done.phase, "Done");
    EXPECT_EQ(done.copied, 2);
    EXPECT_EQ(done.failed, 1);
    ASSERT_EQ(done.errors.size(), 1);
    EXPECT_TRUE(done.errors[0].startsWith("B.JPG: ")) << done.errors[0].toStdString();
    EXPECT_EQ(manifestOutcomes(root),
              (QStringList{"copied,\"A.JPG\"", "failed,\"B.JPG\"", "copied,\"C.JPG\""}));
    EXPECT_EQ(names(root).filter(".JPG"), (QStringList{"A.JPG", "C.JPG"}));
    EXPECT_EQ(readFile(root + "/A.JPG"), patternBytes(4 * MiB, 1));
    EXPECT_EQ(recordedNames(), (QStringList{"A.JPG", "C.JPG"}));
}

// Cancelled while the pipeline is full: none of its items is placed or recorded, no partial file
// stays, the next item is never started, and the drive is still finished.
TEST_F(RunPipeline, CancellingWithThePipelineFullLeavesNoneOfItsItems) {
    TestDrive drive = TestDrives::ext4(QStringLiteral("CANCEL"), 64);
    const QString root = drive.path("Archive");
    const size_t full = ArchiveRun::itemsInFlight;
    const auto nameOf = [](size_t i) { return QStringLiteral("I%1.JPG").arg(i); };
    std::vector<MediaItem> items;
    // Sizes apart, so that no item waits for an earlier one that may hold its bytes.
    for (size_t i = 0; i <= full; ++i)
        items.push_back(sourceItem(nameOf(i), i < full ? qint64(full - i) * MiB / 2 + 4096 : 7000,
                                   static_cast<quint32>(i + 1)));
    holdVerifier(nameOf(0), nameOf(full - 1), [this] { archiver().cancel(); });

    const ArchiveProgress done = run(items, flatOptions(root));

    EXPECT_TRUE(writerWentAhead);
    EXPECT_FALSE(written.has(nameOf(full))) << "more than " << full << " items were in flight";
    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.phase, "Stopped");
    EXPECT_EQ(done.itemsDone, 0);
    EXPECT_EQ(done.copied, 0);
    EXPECT_EQ(done.failed, 0);
    EXPECT_TRUE(done.errors.isEmpty()) << done.errors.join('\n').toStdString();
    EXPECT_EQ(names(root).filter(".JPG"), QStringList{});
    EXPECT_EQ(names(root).filter("brindlow-partial"), QStringList{});
    EXPECT_EQ(recordedNames(), QStringList{});
    EXPECT_EQ(manifestsIn(root).size(), 1);
}

// The drive fills while items are in flight to it: they end and are recorded there before the drive
// is finished and the next one asked for, and nothing of the later items is written on it.
TEST_F(RunPipeline, SpanningFinishesTheFullDriveOnlyAfterItsItemsInFlight) {
    const QString first = scratch_.file("First/Archive");
    const QString next = scratch_.file("Next/Archive");
    const std::vector<MediaItem> items{sourceItem("A.JPG", 900, 1), sourceItem("B.JPG", 950, 2),
                                       sourceItem("C.JPG", 1000, 3), sourceItem("D.JPG", 1100, 4),
                                       sourceItem("E.JPG", 1200, 5)};
    ArchiveOptions options = flatOptions(first);
    options.allowSpanning = true;
    options.debugCapacity = 3000;
    holdVerifier("A.JPG", "C.JPG");
    int recorded = 0;
    recordCopies([&] { ++recorded; });
    QStringList onFirstWhenAsked;
    int asked = 0;
    archiver().requestNextDrive = [&](qint64, const QString&) -> std::optional<QUrl> {
        ++asked;
        EXPECT_EQ(recorded, 3) << "the full drive was finished with items still in flight";
        onFirstWhenAsked = names(first);
        return url(next);
    };

    const ArchiveProgress done = run(items, options);

    EXPECT_TRUE(writerWentAhead);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(done.copied, 5);
    EXPECT_EQ(onFirstWhenAsked.filter(".JPG"), (QStringList{"A.JPG", "B.JPG", "C.JPG"}));
    EXPECT_EQ(onFirstWhenAsked.filter("Manifest").size(), 1);
    EXPECT_EQ(names(first).filter(".JPG"), (QStringList{"A.JPG", "B.JPG", "C.JPG"}));
    EXPECT_EQ(names(next).filter(".JPG"), (QStringList{"D.JPG", "E.JPG"}));
}

// Items of one name planned while none of them is on the drive yet take the numbers they would
// take one after another, each with its whole set: no two in flight share a name.
TEST_F(RunPipeline, NamesPlannedInFlightAreNumberedInItemOrder) {
    TestDrive drive = TestDrives::ext4(QStringLiteral("NAMES"), 64);
    const QString root = drive.path("Archive");
    std::vector<MediaItem> items;
    for (int i = 1; i <= 3; ++i) {
        const QString folder = QStringLiteral("card%1/").arg(i);
        MediaItem item = sourceItem(folder + "IMG_0001.CR2", 1000 * i, i);
        const QByteArray sidecar = "sidecar " + QByteArray::number(i);
        item.companions = {url(scratch_.write("source/" + folder + "IMG_0001.xmp", sidecar))};
        item.companionSize = sidecar.size();
        items.push_back(item);
    }
    std::atomic<int> seen = 0; // the verifiers read several items back at once
    int writtenCount = 0;
    // The verifier is held at the first item until the third is written.
    archiver().verifyingItem = [&](const MediaItem&) {
        if (++seen == 1) writerWentAhead = written.waitFor("3");
    };
    archiver().itemWritten = [&](const MediaItem&) { written.add(QString::number(++writtenCount)); };

    const ArchiveProgress done = run(items, flatOptions(root));

    EXPECT_TRUE(writerWentAhead);
    EXPECT_EQ(done.copied, 3) << done.errors.join('\n').toStdString();
    EXPECT_EQ(names(root).filter(QRegularExpression("\\.(CR2|xmp)$")),
              (QStringList{"IMG_0001 (2).CR2", "IMG_0001 (2).xmp", "IMG_0001 (3).CR2", "IMG_0001 (3).xmp",
                           "IMG_0001.CR2", "IMG_0001.xmp"}));
    EXPECT_EQ(readFile(root + "/IMG_0001.CR2"), patternBytes(1000, 1));
    EXPECT_EQ(readFile(root + "/IMG_0001 (2).CR2"), patternBytes(2000, 2));
    EXPECT_EQ(readFile(root + "/IMG_0001 (3).xmp"), "sidecar 3");
    EXPECT_TRUE(partialsIn(root).isEmpty());
}

// Items of one size are written while the one before is read back unless their bytes may be the
// same: a copy of an item in flight waits for its record and is then found already archived, also
// when only its middle tells it apart from the item before (so head and tail alone decide nothing).
TEST_F(RunPipeline, ItemsOfOneSizeWaitOnlyForAnEarlierItemThatMayHoldTheirBytes) {
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Drive"), 64);
    const QString root = drive.path("Archive");
    const qint64 size = 300 * 1024;
    QByteArray middleChanged = patternBytes(size, 1);
    middleChanged[size / 2] = static_cast<char>(middleChanged[size / 2] ^ 1);
    std::vector<MediaItem> items{sourceItem("A.JPG", size, 1), sourceItem("B.JPG", size, 2),
                                 sourceItem("C.JPG", size, 3)};
    // The same bytes as A under its name elsewhere, and A with one byte changed in its middle.
    items.push_back(sourceItem("copy/A.JPG", size, 1));
    items.push_back(items.front());
    items.back().url = url(scratch_.write("source/middle/A.JPG", middleChanged));
    archiver().itemWritten = [this](const MediaItem& item) { written.add(Url::path(item.url)); };
    archiver().verifyingItem = [this, &items](const MediaItem& item) {
        // A's read-back waits until C, of A's size, is written: never, when B waited for A.
        if (item.url == items[0].url)
            writerWentAhead = written.waitFor(Url::path(items[2].url), std::chrono::seconds(20));
    };
    ArchiveOptions options = flatOptions(root);
    options.skipAlreadyArchived = true;

    const ArchiveProgress done = run(items, options);

    EXPECT_TRUE(writerWentAhead);
    EXPECT_EQ(done.copied, 4) << done.errors.join('\n').toStdString();
    EXPECT_EQ(done.skipped, 1);
    EXPECT_EQ(manifestOutcomes(root),
              (QStringList{"copied,\"A.JPG\"", "copied,\"B.JPG\"", "copied,\"C.JPG\"",
                           "skipped-already-archived,\"A.JPG\"", "copied,\"A.JPG\""}));
    EXPECT_EQ(readFile(root + "/A (2).JPG"), middleChanged);
    EXPECT_TRUE(partialsIn(root).isEmpty());
}

} // namespace
