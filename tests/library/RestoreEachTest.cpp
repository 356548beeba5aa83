// Restoring a batch of items with several in flight: each item comes out as a restore of it alone
// would, reported in list order; a cancellation and a full destination stop every stage cleanly.
#include "RestoreBatch.h"

#include "platform/files/FileOps.h"
#include "support/QtPrint.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

constexpr qint64 photoSize = 1 << 20, motionSize = 512 << 10;

using RestoreEach = RestoreBatchTest;

TEST_F(RestoreEach, EachItemEndsAsItsOwnRestoreWouldInListOrder) {
    const std::vector<CatalogAsset> assets = archiveItems(5, photoSize, motionSize, /*onB*/ true);
    // Item 1's copy on A is damaged: it comes from B. Item 3 is on no mounted drive at all.
    flipByte(a->path("2024/2024-05-01/" + stemOf(1) + ".MOV"));
    CatalogAsset elsewhere = assets[3];
    elsewhere.volumeUUID = "UNKNOWN-DRIVE";
    elsewhere.volumeName = "Archive C";
    elsewhere.sha256.reset();
    std::vector<CatalogAsset> batch = assets;
    batch[3] = elsewhere;
    // Item 4 listed twice: the second time the first restore is found intact and given back.
    batch.push_back(assets[4]);

    const TempFolder destination;
    Archiver archiver(catalog);
    const std::vector<Outcome> outcomes = restoreEach(batch, destination.path(), mounts(), archiver);
    ASSERT_EQ(indexes(outcomes), std::vector<size_t>({0, 1, 2, 3, 4, 5}));
    for (size_t i : {0, 1, 2, 4}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(outcomes[i].restored) << outcomes[i].message();
        EXPECT_EQ(Url::path(outcomes[i].restored->folder),
                  destination.path() + QStringLiteral("/%1-%2").arg(batch[i].id).arg(stemOf(i)));
        const std::vector<Recovery::ArchiveFile>& files = outcomes[i].restored->files;
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].path, stemOf(i) + ".HEIC");
        EXPECT_EQ(files[1].path, stemOf(i) + ".MOV");
    }
    EXPECT_EQ(outcomes[3].message(), "Plug in Archive C to restore " + stemOf(3) + ".HEIC.");
    ASSERT_TRUE(outcomes[5].restored) << outcomes[5].message();
    EXPECT_EQ(outcomes[5].restored->folder, outcomes[4].restored->folder);
    ASSERT_EQ(outcomes[5].restored->files.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(outcomes[5].restored->files[k].path, outcomes[4].restored->files[k].path);
        EXPECT_EQ(outcomes[5].restored->files[k].stored, outcomes[4].restored->files[k].stored);
    }
    // The last one's staging folder is gone too.
    std::vector<Outcome> once(outcomes.begin(), outcomes.end() - 1);
    expectOnlyWholeItems(once, destination.path(), photoSize, motionSize);
}

TEST_F(RestoreEach, CancelWithItemsInFlightLeavesNothingAndStartsNoMore) {
    // More than can be in flight at once, so that the items never started are seen to stay so.
    constexpr size_t inFlight = Recovery::batchWriters + Recovery::batchItemsInFlight;
    constexpr size_t count = inFlight + 3;
    const std::vector<CatalogAsset> assets = archiveItems(count, photoSize, motionSize, /*onB*/ true);
    const TempFolder destination;
    Archiver archiver(catalog);
    // The first item's first file read back and about to take its name: the user stops.
    FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
        if (target.startsWith(destination.path() + "/.brindlow-")) archiver.cancel();
    }});
    const std::vector<Outcome> outcomes = restoreEach(assets, destination.path(), mounts(), archiver);
    FileOps::setInterferenceForTesting({});

    // The items in flight then (which ones depends on the writers' pace) end cancelled, in order;
    // none beyond the room for items in flight is started.
    ASSERT_GE(outcomes.size(), 1u);
    EXPECT_LE(outcomes.size(), inFlight);
    for (size_t k = 0; k < outcomes.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(outcomes[k].index, k);
        EXPECT_TRUE(outcomes[k].cancelled()) << outcomes[k].message();
    }
    EXPECT_EQ(entries(destination.path()), QStringList()) << "a staging folder or partial file";
}

TEST_F(RestoreEach, AFullDestinationFailsTheItemsThatDoNotFitAndKeepsTheOthersWhole) {
    constexpr size_t count = 10;
    const std::vector<CatalogAsset> assets = archiveItems(count, photoSize, motionSize, /*onB*/ false);
    TestDrive small = TestDrives::ext4("Small", 16);
    const QString destination = small.path("Restored");
    ASSERT_TRUE(QDir().mkpath(destination));

    Archiver archiver(catalog);
    const std::vector<Outcome> outcomes = restoreEach(assets, destination, mounts(), archiver);
    ASSERT_EQ(outcomes.size(), count);
    // Items are written side by side: which of them found the room taken depends on their pace.
    size_t restored = 0;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (outcomes[i].restored) {
            ++restored;
            continue;
        }
        EXPECT_TRUE(outcomes[i].message().contains("No space left on device")) << outcomes[i].message();
    }
    EXPECT_GE(restored, 1u);
    EXPECT_LT(restored, count) << "the drive was meant to fill up";
    expectOnlyWholeItems(outcomes, destination, photoSize, motionSize);
}

// A destination that must exist is never made again: the drive holding it, detached right after a
// caller checked it, leaves its mount point (a folder of the disk beneath) with nothing in it, and
// every item started after the detach fails.
TEST_F(RestoreEach, ADestinationThatMustExistIsNeverMadeOnTheDiskBeneathADetachedDrive) {
    const std::vector<CatalogAsset> assets = archiveItems(3, photoSize, motionSize, /*onB*/ false);
    TestDrive drive = TestDrives::ext4("Detached", 16);
    const QString mountPoint = drive.mountPoint();
    const QString destination = drive.path("Restored");
    ASSERT_TRUE(QDir().mkpath(destination));

    Archiver archiver(catalog);
    std::vector<Outcome> outcomes;
    Recovery::restoreEach(
        assets, Url::fromPath(destination), mounts(), catalog, archiver,
        [&](size_t index, const Recovery::Restored* restored, const std::exception_ptr& failure) {
            Outcome outcome{index, std::nullopt, failure};
            if (restored) outcome.restored = *restored;
            outcomes.push_back(outcome);
        },
        [&](size_t index) {
            if (index == 1) {
                EXPECT_EQ(QProcess::execute("umount", {"-l", mountPoint}), 0);
            }
        },
        Recovery::DestinationFolder::mustExist);

    ASSERT_EQ(indexes(outcomes), std::vector<size_t>({0, 1, 2}));
    for (size_t i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(outcomes[i].restored);
        EXPECT_TRUE(outcomes[i].message().contains("No such file or directory")) << outcomes[i].message();
    }
    EXPECT_EQ(entries(mountPoint), QStringList()) << "written onto the disk beneath";
}

} // namespace
