// The volume monitor on real mounts: listing, order, card announcements and recording.
#include "media/VolumeMonitor.h"

#include "core/Errors.h"
#include "core/Locked.h"
#include "platform/volumes/DriveEject.h"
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
    // The condition is asked again after each round of events, so it must be free of side effects:
    // even one that holds at once is called twice. The limit is 30,000 ms.
    const QDeadlineTimer deadline(30'000);
    while (!done() && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Asking once more counts a condition that came true in the last round, though the deadline
    // has passed by then.
    return done();
}

// Gives back a copy, which stays valid when the monitor's list changes later. The path must match
// exactly, character for character.
std::optional<VolumeInfo> listedAt(const VolumeMonitor& monitor, const QString& mountPoint) {
    for (const VolumeInfo& volume : monitor.volumes())
        if (volume.url.toLocalFile() == mountPoint) return volume;
    return std::nullopt;
}

} // namespace

TEST(VolumeMonitor, FollowsMountsAndAnnouncesOnlyNewCards) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::ExfatCard);
    // Mounted before the monitor is built, so it belongs to the first listing. Built the other way
    // round, the card would count as new and be announced.
    TestDrive early = TestDrives::exfatCard(QStringLiteral("EARLY"), 32);
    // The lock is needed because records can still be running while the test goes on. Declared
    // before the monitor, the list also outlives it when a failed ASSERT leaves the test early.
    Locked<std::vector<QString>> recorded;
    auto monitor = std::make_unique<VolumeMonitor>(
        [&](const VolumeInfo& v) { recorded.with([&](auto& names) { names.push_back(v.name); }); });

    const auto earlyCard = listedAt(*monitor, early.mountPoint());
    ASSERT_TRUE(earlyCard.has_value());
    EXPECT_TRUE(earlyCard->looksLikeCameraCard());
    EXPECT_EQ(monitor->cardInserted(), std::nullopt) << "a card present at start-up is not announced";
    EXPECT_EQ(monitor->mounted(earlyCard->uuid), earlyCard);

    // The names and the mount order are chosen to tell the sort rules apart. Mount order would
    // give EARLY, beta, Alpha, and plain byte order Alpha, EARLY, beta; only sorting with case
    // ignored gives Alpha, beta, EARLY.
    TestDrive beta = TestDrives::tmpfs(QStringLiteral("beta"), 4);
    TestDrive alpha = TestDrives::tmpfs(QStringLiteral("Alpha"), 4);
    ASSERT_TRUE(waitUntil(
        [&] { return listedAt(*monitor, alpha.mountPoint()) && listedAt(*monitor, beta.mountPoint()); }));
    EXPECT_EQ(monitor->cardInserted(), std::nullopt) << "a drive without DCIM is no card";
    // A tmpfs has no UUID: it is found by its mount path while it stays mounted there.
    const QString alphaID = QStringLiteral("path:") + alpha.mountPoint();
    ASSERT_TRUE(monitor->mounted(alphaID).has_value());
    EXPECT_EQ(monitor->mounted(alphaID)->name, "Alpha");
    // Used only up to the next wait, which runs events and may refresh the list.
    const auto& volumes = monitor->volumes();
    // A mount point that is not in the list gets the list's size as its position, after all real
    // entries. The wait above has already shown that Alpha and beta are there.
    const auto position = [&](const QString& mountPoint) {
        return std::find_if(volumes.begin(), volumes.end(),
                            [&](const VolumeInfo& v) { return v.url.toLocalFile() == mountPoint; }) -
               volumes.begin();
    };
    EXPECT_LT(position(alpha.mountPoint()), position(beta.mountPoint()));
    EXPECT_LT(position(beta.mountPoint()), position(early.mountPoint())) << "beta before EARLY, case ignored";
    // The rule for the last place applies only when a start-up volume is listed at all.
    if (std::any_of(volumes.begin(), volumes.end(), [](const VolumeInfo& v) { return v.isRoot; })) {
        EXPECT_TRUE(volumes.back().isRoot) << "the start-up volume ends the list";
    }
    for (const auto& list : {monitor->external(), monitor->archiveTargets()})
        EXPECT_TRUE(
            std::any_of(list.begin(), list.end(), [&](const VolumeInfo& v) { return v.name == "Alpha"; }));

    // A remount (here: to read-only) refreshes but announces nothing.
    beta.setReadOnly(true);
    ASSERT_TRUE(waitUntil([&] { return listedAt(*monitor, beta.mountPoint())->isReadOnly; }));
    // Checked once the read-only flag has shown up, so the refresh that saw the remount has
    // already run.
    EXPECT_EQ(monitor->cardInserted(), std::nullopt);

    TestDrive card = TestDrives::exfatCard(QStringLiteral("NEWCARD"), 32);
    ASSERT_TRUE(waitUntil([&] { return monitor->cardInserted().has_value(); }));
    EXPECT_EQ(monitor->cardInserted()->url.toLocalFile(), card.mountPoint());
    // Cleared so that the check after the unmount can tell a new announcement from this one.
    monitor->clearCardInserted();
    EXPECT_EQ(monitor->cardInserted(), std::nullopt);

    card.unmount();
    ASSERT_TRUE(waitUntil([&] { return !listedAt(*monitor, card.mountPoint()); }));
    EXPECT_EQ(monitor->cardInserted(), std::nullopt) << "an unmount announces nothing";

    monitor.reset(); // waits for the records still running
    // Read after the monitor is gone, when no record can add a name any more.
    const auto names = recorded.get();
    // Only presence is checked, not order or count. EARLY is among the names although it was not
    // announced: recording covers drives found at start-up and drives that are no cards.
    for (const char* name : {"EARLY", "Alpha", "beta", "NEWCARD"})
        EXPECT_NE(std::find(names.begin(), names.end(), QString::fromUtf8(name)), names.end()) << name;
}

TEST(VolumeMonitor, AnnouncesACardAgainWhenItIsMountedAgain) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    TestDrive card = TestDrives::exfatCard(QStringLiteral("CAMERA"), 32);
    ASSERT_TRUE(waitUntil([&] { return monitor.cardInserted().has_value(); }));
    // A copy, because the announcement is cleared next and the uuid is still needed for the
    // comparisons below.
    const VolumeInfo first = *monitor.cardInserted();
    monitor.clearCardInserted();

    card.unmount();
    // The monitor has to notice the unmount before the card returns. If it came back sooner, a
    // refresh could find the same uuid still present and have nothing new to announce.
    ASSERT_TRUE(waitUntil([&] { return !monitor.mounted(first.uuid); }));
    card.mountAgain();
    // The unmount's refresh forgot the card, so the same card is new again.
    ASSERT_TRUE(waitUntil([&] { return monitor.cardInserted().has_value(); }));
    // The uuid and the mount location are compared, not the whole value, since equality would also
    // cover the free space.
    EXPECT_EQ(monitor.cardInserted()->uuid, first.uuid);
    EXPECT_EQ(monitor.cardInserted()->url, card.url());
}

// The sentence after a failed eject gives the reason as the eject layer told it, then the advice that
// fits that reason: closing what uses the drive only when the drive is in use.
TEST(VolumeMonitor, EjectFailureAdviceFollowsTheReason) {
    using DriveEject::Failure;
    // The reason travels as a plain int, with the domain beside it to say whose code it is.
    const auto failure = [](Failure reason, const char* text) {
        return std::make_exception_ptr(BrindlowError(int(reason), QLatin1String(text), DriveEject::domain));
    };
    // Only busy and serviceUnreachable add advice; the other reasons end after the error text. A
    // full stop is added just where the text lacks one: "target is busy." keeps its own, "No such
    // file or directory" gains one. An exception of another type contributes its what() text in
    // the same way.
    const struct {
        std::exception_ptr error;
        const char* sentence;
    } cases[] = {
        {failure(Failure::busy, "Error unmounting /dev/sdb1: target is busy."),
         "Couldn't eject Card: Error unmounting /dev/sdb1: target is busy. Close any file manager windows or "
         "apps using it and try again."},
        {failure(Failure::serviceUnreachable,
                 "Error connecting to the udisks daemon: Could not connect: No such file or directory"),
         "Couldn't eject Card: Error connecting to the udisks daemon: Could not connect: No such file or "
         "directory. Check that the disk service (udisks2) is running, then try again."},
        {failure(Failure::noTool, "Cannot eject: udisksctl was not found. Install the udisks2 package."),
         "Couldn't eject Card: Cannot eject: udisksctl was not found. Install the udisks2 package."},
        {failure(Failure::notEjectable, "/mnt/x is not on a drive that can be ejected."),
         "Couldn't eject Card: /mnt/x is not on a drive that can be ejected."},
        {failure(Failure::refused, "Not authorized to perform operation"),
         "Couldn't eject Card: Not authorized to perform operation."},
        {std::make_exception_ptr(std::runtime_error("unexpected")), "Couldn't eject Card: unexpected."},
    };
    // These rows need no drive, so they run ahead of the skip below and are checked even where
    // nothing can be mounted.
    for (const auto& c : cases)
        EXPECT_EQ(VolumeMonitor::ejectFailure(QStringLiteral("Card"), c.error),
                  QString::fromUtf8(c.sentence));

    // A real one: the disk service cannot be reached from here.
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("EJECTME"), 16);
    const QByteArray bus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // No socket exists at this path, so the connection fails even on a machine where the disk
    // service is running.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/no-bus");
    std::exception_ptr error;
    // If the eject throws nothing, error stays null and the ASSERT below fails. The exception
    // pointer keeps the error alive beyond the handler.
    try {
        DriveEject::eject(drive.mountPoint());
    } catch (...) {
        error = std::current_exception();
    }
    // The saved value goes back before the ASSERT, which leaves the test on failure and would
    // otherwise pass the false address on to later tests in this process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus);
    ASSERT_TRUE(error);
    const QString sentence = VolumeMonitor::ejectFailure(QStringLiteral("EJECTME"), error);
    // Which advice appears depends on the machine: with udisksctl installed the service is
    // unreachable, without it the tool is missing. Neither means that the drive is in use, so the
    // advice to close windows must not appear.
    EXPECT_FALSE(sentence.contains(QLatin1String("Close any"))) << sentence.toStdString();
    EXPECT_TRUE(sentence.endsWith(
                    QLatin1String("Check that the disk service (udisks2) is running, then try again.")) ||
                sentence.endsWith(QLatin1String("Install the udisks2 package.")))
        << sentence.toStdString();
}
