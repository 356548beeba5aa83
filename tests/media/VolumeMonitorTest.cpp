// The volume monitor on real mounts: listing, order, card announcements and recording.
#include "media/VolumeMonitor.h"

#include "core/Locked.h"
#include "support/TestDrives.h"

#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>

using TestDrives::Kind;

namespace {

// Runs the event loop until `done` holds; false when it never does (a guard against a hang, not a
// speed limit).
template <typename F> bool waitUntil(F done) {
    const QDeadlineTimer deadline(30'000);
    while (!done() && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done();
}

std::optional<VolumeInfo> listedAt(const VolumeMonitor& monitor, const QString& mountPoint) {
    for (const VolumeInfo& volume : monitor.volumes())
        if (volume.url.toLocalFile() == mountPoint) return volume;
    return std::nullopt;
}

} // namespace

TEST(VolumeMonitor, FollowsMountsAndAnnouncesOnlyNewCards) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::ExfatCard);
    TestDrive early = TestDrives::exfatCard(QStringLiteral("EARLY"), 32);
    Locked<std::vector<QString>> recorded;
    auto monitor = std::make_unique<VolumeMonitor>(
        [&](const VolumeInfo& v) { recorded.with([&](auto& names) { names.push_back(v.name); }); });

    const auto earlyCard = listedAt(*monitor, early.mountPoint());
    ASSERT_TRUE(earlyCard.has_value());
    EXPECT_TRUE(earlyCard->looksLikeCameraCard());
    EXPECT_EQ(monitor->cardInserted(), std::nullopt) << "a card present at start-up is not announced";
    EXPECT_EQ(monitor->mounted(earlyCard->uuid), earlyCard);

    TestDrive beta = TestDrives::tmpfs(QStringLiteral("beta"), 4);
    TestDrive alpha = TestDrives::tmpfs(QStringLiteral("Alpha"), 4);
    ASSERT_TRUE(waitUntil(
        [&] { return listedAt(*monitor, alpha.mountPoint()) && listedAt(*monitor, beta.mountPoint()); }));
    EXPECT_EQ(monitor->cardInserted(), std::nullopt) << "a drive without DCIM is no card";
    // A tmpfs has no UUID: it is found by its mount path while it stays mounted there.
    const QString alphaID = QStringLiteral("path:") + alpha.mountPoint();
    ASSERT_TRUE(monitor->mounted(alphaID).has_value());
    EXPECT_EQ(monitor->mounted(alphaID)->name, "Alpha");
    const auto& volumes = monitor->volumes();
    const auto position = [&](const QString& mountPoint) {
        return std::find_if(volumes.begin(), volumes.end(),
                            [&](const VolumeInfo& v) { return v.url.toLocalFile() == mountPoint; }) -
               volumes.begin();
    };
    EXPECT_LT(position(alpha.mountPoint()), position(beta.mountPoint()));
    EXPECT_LT(position(beta.mountPoint()), position(early.mountPoint())) << "beta before EARLY, case ignored";
    if (std::any_of(volumes.begin(), volumes.end(), [](const VolumeInfo& v) { return v.isRoot; })) {
        EXPECT_TRUE(volumes.back().isRoot) << "the start-up volume ends the list";
    }
    for (const auto& list : {monitor->external(), monitor->archiveTargets()})
        EXPECT_TRUE(
            std::any_of(list.begin(), list.end(), [&](const VolumeInfo& v) { return v.name == "Alpha"; }));

    // A remount (here: to read-only) refreshes but announces nothing.
    beta.setReadOnly(true);
    ASSERT_TRUE(waitUntil([&] { return listedAt(*monitor, beta.mountPoint())->isReadOnly; }));
    EXPECT_EQ(monitor->cardInserted(), std::nullopt);

    TestDrive card = TestDrives::exfatCard(QStringLiteral("NEWCARD"), 32);
    ASSERT_TRUE(waitUntil([&] { return monitor->cardInserted().has_value(); }));
    EXPECT_EQ(monitor->cardInserted()->url.toLocalFile(), card.mountPoint());
    monitor->clearCardInserted();
    EXPECT_EQ(monitor->cardInserted(), std::nullopt);

    card.unmount();
    ASSERT_TRUE(waitUntil([&] { return !listedAt(*monitor, card.mountPoint()); }));
    EXPECT_EQ(monitor->cardInserted(), std::nullopt) << "an unmount announces nothing";

    monitor.reset(); // waits for the records still running
    const auto names = recorded.get();
    for (const char* name : {"EARLY", "Alpha", "beta", "NEWCARD"})
        EXPECT_NE(std::find(names.begin(), names.end(), QString::fromUtf8(name)), names.end()) << name;
}

TEST(VolumeMonitor, AnnouncesACardAgainWhenItIsMountedAgain) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    TestDrive card = TestDrives::exfatCard(QStringLiteral("CAMERA"), 32);
    ASSERT_TRUE(waitUntil([&] { return monitor.cardInserted().has_value(); }));
    const VolumeInfo first = *monitor.cardInserted();
    monitor.clearCardInserted();

    card.unmount();
    ASSERT_TRUE(waitUntil([&] { return !monitor.mounted(first.uuid); }));
    card.mountAgain();
    // The unmount's refresh forgot the card, so the same card is new again.
    ASSERT_TRUE(waitUntil([&] { return monitor.cardInserted().has_value(); }));
    EXPECT_EQ(monitor.cardInserted()->uuid, first.uuid);
    EXPECT_EQ(monitor.cardInserted()->url, card.url());
}
