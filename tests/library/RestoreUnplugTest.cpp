// A source drive detached lazily (umount -l) while a batch of restores is in flight: every path
// opened after that lands in the empty mount point on the disk beneath. Whatever was in flight at
// that moment, each item ends either whole and verified in its own folder or with its own failure,
// and nothing else is left in the destination.
#include "RestoreBatch.h"

#include "platform/files/FileOps.h"
#include "support/QtPrint.h"

#include <QProcess>

#include <atomic>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>

namespace {

using RestoreUnplug = RestoreBatchTest;

TEST_F(RestoreUnplug, ADriveDetachedMidBatchGivesWholeItemsOrTheirOwnFailures) {
    // The items a batch can have in flight: any later one is read only after the first one's
    // read-back, and so after the detach.
    constexpr size_t firstReadAfter = Recovery::batchWriters + Recovery::batchItemsInFlight;
    constexpr size_t count = firstReadAfter + 3;
    constexpr qint64 photoSize = 1 << 20, motionSize = 512 << 10;
    const std::vector<CatalogAsset> assets = archiveItems(count, photoSize, motionSize, /*onB*/ true);
    std::vector<size_t> inOrder(count);
    std::iota(inOrder.begin(), inOrder.end(), 0);

    // First A, the own drive, goes while B remains; then B goes while it is the only source left.
    const struct {
        const char* what;
        TestDrive* detach;
        bool restoresLater;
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
        // The first item's first file is read back and about to take its name in its staging
        // folder: the drive goes, whatever the items after it are doing.
        // Items are read back side by side: the hook may run on several threads at once. Each of
        // them waits until the drive is gone, so that no item ends, and makes room for a later
        // one, while the detach is still under way on another thread.
        std::once_flag detach;
        std::atomic<bool> detached = false;
        FileOps::setInterferenceForTesting({.beforeRename = [&](const QString& target) {
            if (!target.startsWith(destination.path() + "/.brindlow-")) return;
            std::call_once(detach, [&] {
                EXPECT_EQ(QProcess::execute("umount", {"-l", mountPoint}), 0);
                detached = true;
            });
        }});
        Archiver archiver(catalog);
        const std::vector<Outcome> outcomes = restoreEach(assets, destination.path(), mounted, archiver);
        FileOps::setInterferenceForTesting({});
        EXPECT_TRUE(detached);

        ASSERT_EQ(indexes(outcomes), inOrder);
        // Its files were all read before the drive went.
        EXPECT_TRUE(outcomes[0].restored) << outcomes[0].message();
        for (size_t i = firstReadAfter; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outcomes[i].restored.has_value(), c.restoresLater) << outcomes[i].message();
            if (!c.restoresLater) {
                EXPECT_EQ(outcomes[i].message(),
                          b->path("copies/" + stemOf(i) + " (2).HEIC") + ": No such file or directory");
            }
        }
        expectOnlyWholeItems(outcomes, destination.path(), photoSize, motionSize);
    }
}

} // namespace
