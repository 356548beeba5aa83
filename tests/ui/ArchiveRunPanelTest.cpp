// Whole archive runs on real drives, watched through the progress panel and the next-drive sheet: a
// run spanning onto a drive plugged in while the sheet waits, a run stopped at the sheet, quitting
// while it waits, removal of originals, and ejecting at the end.
#include "PhotoLibraryDialogsTestSupport.h"

#include "archive/Archiver.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"
#include "ui/archive/NextDriveSheet.h"
#include "ui/archive/ProgressPanel.h"
#include "ui/common/Presenter.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using EventLoop::waitUntil;
using Kind = TestDrives::Kind;
using SheetDriving::child;

namespace {

class ArchiveRunPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SheetDriving::settle();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        panel = new ProgressPanel(archive, monitor, window.get());
        column->addWidget(panel);
        follower = new NextDriveFollower(archive, monitor, session, window.get());
        window->resize(880, 600);
        window->show();
        // Quick runs: no catalog extras and no index page; the spanning is what counts here.
        archive.setMakePreviews(false);
        archive.setReadText(false);
        archive.setFindFaces(false);
        archive.setWriteDriveIndex(false);
        archive.setLayout(ArchiveLayout::flat);
    }
    void TearDown() override {
        // Whatever a failed check left waiting ends here, before the drives go.
        archive.shutdown();
        EventLoop::run(20);
    }

    // `count` photos of about 3 MB each in a new folder under `parent`, made the archive's source.
    void sourceOf(int count, const QString& parent = {}) {
        source = std::make_unique<TempFolder>(parent);
        for (int i = 1; i <= count; ++i)
            GeneratedMedia::writeNoisyJpeg(source->file(QStringLiteral("IMG_%1.JPG").arg(i)),
                                           QSize(1600, 1200));
        archive.chooseFolder(Url::fromPath(source->path()), false);
        ASSERT_TRUE(waitUntil([&] { return !archive.preparingFolder(); }));
        ASSERT_EQ(archive.folderItems().size(), size_t(count));
    }

    QString uuidOf(const TestDrive& drive) {
        monitor.refresh();
        for (const VolumeInfo& volume : monitor.volumes())
            if (volume.url == drive.url()) return volume.uuid;
        ADD_FAILURE() << "not listed: " << drive.mountPoint().toStdString();
        return {};
    }

    void startOn(const TestDrive& drive) {
        archive.setDestinationUUID(uuidOf(drive));
        archive.setAllowSpanning(true);
        archive.start(archive.sourceItems(session), monitor, session.settings(), {});
        ASSERT_TRUE(archive.running());
    }

    NextDriveSheet* waitForSheet() {
        waitUntil([&] { return follower->sheet() && follower->sheet()->isVisible(); });
        return follower->sheet();
    }

    // The sheet has closed and its presenter has deleted it.
    bool sheetGone() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !follower->sheet();
    }

    // The drives the sheet offers, as their buttons read.
    QStringList offered(NextDriveSheet* sheet) {
        QStringList names;
        for (QPushButton* button : sheet->findChildren<QPushButton*>("drive"))
            names << button->findChild<QLabel*>("name")->text();
        return names;
    }
    QPushButton* driveButton(NextDriveSheet* sheet, const QString& name) {
        for (QPushButton* button : sheet->findChildren<QPushButton*>("drive"))
            if (button->findChild<QLabel*>("name")->text() == "Continue on " + name) return button;
        return nullptr;
    }
    bool onlyTestDrivesAreTargets() {
        for (const VolumeInfo& target : monitor.archiveTargets())
            if (!target.url.path().startsWith("/tmp/brindlow-")) return false;
        return true;
    }

    template <typename T = QWidget> T* inPanel(const char* name) {
        return child<T>(panel, QString::fromLatin1(name));
    }
    QString panelText(const char* name) { return inPanel<QLabel>(name)->text(); }

    CullSession session;
    VolumeMonitor monitor{[](const VolumeInfo&) {}};
    ArchiveModel archive;
    std::unique_ptr<QWidget> window;
    ProgressPanel* panel = nullptr;
    NextDriveFollower* follower = nullptr;
    std::unique_ptr<TempFolder> source;
};

TEST_F(ArchiveRunPanelTest, ASpanningRunWaitsForADrivePluggedInAndCarriesOnThere) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    // The card being offloaded and the second-copy drive are big enough to be offered, and must not be.
    TestDrive card = TestDrives::tmpfs("Card", 300);
    TestDrive mirror = TestDrives::tmpfs("Copy B", 300);
    TestDrive full = TestDrives::tmpfs("Archive A", 72);
    sourceOf(4, card.mountPoint());
    archive.setMirrorEnabled(true);
    archive.setMirrorUUID(uuidOf(mirror));
    startOn(full);

    NextDriveSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr) << "no sheet came";
    EXPECT_EQ(Presenter::of(window.get()).current(), sheet);
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(sheet->width(), 480);
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(child<QLabel>(sheet, "title")->text(), "Archive A is full");
    EXPECT_TRUE(
        child<QLabel>(sheet, "explanation")
            ->text()
            .endsWith(" still to go. Plug in another drive and pick it — Brindlow carries on where it "
                      "stopped. You can eject Archive A now; everything on it is verified."));
    EXPECT_EQ(panel->title(), "Waiting for the next drive…");
    EXPECT_FALSE(offered(sheet).contains("Continue on Card")) << "the source card";
    EXPECT_FALSE(offered(sheet).contains("Continue on Copy B")) << "the second copy's drive";
    if (onlyTestDrivesAreTargets()) {
        EXPECT_TRUE(offered(sheet).isEmpty()) << offered(sheet).join(", ").toStdString();
        EXPECT_TRUE(child(sheet, "waiting")->isVisible());
    }

    // Neither Escape nor a close request takes it away.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    sheet->reject();
    EventLoop::run(20);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(archive.nextDriveRequest().has_value());

    // Another drive named like the full one, and a read-only one, are never offered.
    TestDrive twin = TestDrives::tmpfs("Archive A", 300);
    TestDrive locked = TestDrives::ext4("Locked", 320);
    locked.setReadOnly(true);
    monitor.refresh();
    const std::optional<VolumeInfo> lockedVolume = monitor.mounted(uuidOf(locked));
    ASSERT_TRUE(lockedVolume.has_value());
    EXPECT_TRUE(lockedVolume->isReadOnly);
    EXPECT_GT(lockedVolume->freeBytes, NextDriveSheet::minimumFreeBytes)
        << "room enough but for being read-only";
    EXPECT_FALSE(offered(sheet).contains("Continue on Archive A"));
    EXPECT_FALSE(offered(sheet).contains("Continue on Locked"));

    // Plugged in while it waits: offered at once; unplugged: gone again.
    TestDrive passing = TestDrives::tmpfs("Archive D", 300);
    monitor.refresh();
    EXPECT_TRUE(offered(sheet).contains("Continue on Archive D"));
    EXPECT_FALSE(child(sheet, "waiting")->isVisible());
    passing.unmount();
    monitor.refresh();
    EXPECT_FALSE(offered(sheet).contains("Continue on Archive D"));

    TestDrive next = TestDrives::tmpfs("Archive C", 300);
    monitor.refresh();
    QPushButton* carryOn = driveButton(sheet, "Archive C");
    ASSERT_NE(carryOn, nullptr) << offered(sheet).join(", ").toStdString();
    EXPECT_EQ(carryOn->findChild<QLabel*>("free")->text().right(5), " free");
    QTest::mouseClick(carryOn, Qt::LeftButton);
    EXPECT_FALSE(archive.nextDriveRequest().has_value());
    ASSERT_TRUE(waitUntil([&] { return sheetGone(); })) << "the sheet closes with its answer";
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));

    const ArchiveProgress result = *archive.progress();
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.copied, 4) << result.errors.join('\n').toStdString();
    EXPECT_EQ(panel->title(), "Archive complete");
    EXPECT_FALSE(QDir(next.path("Brindlow Archive")).entryList({"*.JPG"}).isEmpty());
    QStringList ejects;
    for (QPushButton* button : panel->findChildren<QPushButton*>("eject"))
        ejects << button->text();
    EXPECT_EQ(ejects, (QStringList{"Eject Archive A", "Eject Copy B", "Eject Archive C"}));

    // No udisks daemon here: the eject layer's failure is the message.
    QPushButton* ejectA = panel->findChildren<QPushButton*>("eject").front();
    ASSERT_TRUE(ejectA->isEnabled());
    QStringList messages; // as the panel showed them, each time the model changed it
    QObject::connect(&archive, &ArchiveModel::ejectMessageChanged, panel,
                     [&] { messages << panelText("ejectMessage"); });
    QTest::mouseClick(ejectA, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages.front(), "Ejecting Archive A…");
    EXPECT_TRUE(panelText("ejectMessage").startsWith("Couldn't eject Archive A: "))
        << panelText("ejectMessage").toStdString();
    EXPECT_TRUE(inPanel("ejectMessage")->isVisible());

    QTest::mouseClick(inPanel<QPushButton>("done"), Qt::LeftButton);
    EXPECT_FALSE(archive.progress().has_value());
}

TEST_F(ArchiveRunPanelTest, StopHereEndsTheRunStopped) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive full = TestDrives::tmpfs("Archive A", 72);
    sourceOf(4);
    startOn(full);
    NextDriveSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(child<QPushButton>(sheet, "stopHere"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));
    EXPECT_TRUE(sheetGone());
    EXPECT_TRUE(archive.progress()->cancelled);
    EXPECT_EQ(panel->title(), "Stopped");
    EXPECT_EQ(panel->symbol(), "checkmark.seal.fill");
    EXPECT_TRUE(inPanel("driveSection")->isVisible());
}

// A drive the user can't write refuses the run before anything is copied: the panel says it
// stopped, with the warning symbol and the reason open to read, never that it completed.
TEST_F(ArchiveRunPanelTest, ARunRefusedByTheDriveShowsStoppedWithItsReasonOpen) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive locked = TestDrives::tmpfs("Locked", 16);
    locked.setReadOnly(true);
    sourceOf(1);
    archive.setDestinationUUID(uuidOf(locked));
    archive.start(archive.sourceItems(session), monitor, session.settings(), {});
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));

    EXPECT_EQ(panel->title(), "Stopped");
    EXPECT_EQ(panel->symbol(), "exclamationmark.triangle.fill");
    auto* problems = inPanel<QPlainTextEdit>("problems");
    EXPECT_TRUE(problems->isVisible()) << "the reason is open";
    EXPECT_TRUE(problems->toPlainText().startsWith("Can't create " + locked.path("Brindlow Archive")))
        << problems->toPlainText().toStdString();
    EXPECT_EQ(inPanel<QLabel>("failedValue")->text(), "0");

    // Closed by the user, the list stays closed as the result is shown again.
    inPanel<QToolButton>("problemsToggle")->click();
    monitor.refresh();
    panel->display(*archive.progress(), false);
    EXPECT_FALSE(problems->isVisible());
    locked.setReadOnly(false);
}

TEST_F(ArchiveRunPanelTest, StoppingTheRunOrANewRequestClosesTheWaitingSheet) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive full = TestDrives::tmpfs("Archive A", 72);
    sourceOf(4);
    startOn(full);
    NextDriveSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    // The panel's "Stop" answers the pending request with no drive: the sheet goes.
    QTest::mouseClick(inPanel<QPushButton>("stop"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheetGone() && !archive.running(); }));
    EXPECT_EQ(panel->title(), "Stopped");
    EXPECT_EQ(Presenter::of(window.get()).current(), nullptr);
}

TEST_F(ArchiveRunPanelTest, ClosingTheWindowWhileTheSheetWaitsQuitsAndEndsTheRun) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive full = TestDrives::tmpfs("Archive A", 72);
    sourceOf(4);
    startOn(full);
    ASSERT_NE(waitForSheet(), nullptr);
    const std::shared_ptr<Archiver> engine = archive.archiver();

    // The last window closing quits the application, which stops the run and joins its thread. A
    // sheet that held the quit up would leave only the guard to end the loop.
    bool forced = false;
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        forced = true;
        QCoreApplication::exit(1);
    });
    guard.start(60'000);
    QCoreApplication::exec();
    guard.stop();
    EXPECT_FALSE(forced) << "the application did not quit";
    EXPECT_TRUE(engine->isCancelled());
}

TEST_F(ArchiveRunPanelTest, RemovingOriginalsShowsTheTrashTallyAndItsFreesNote) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs("Archive A", 128);
    sourceOf(2);
    archive.setDeleteAfterVerify(true);
    startOn(drive);
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));
    const ArchiveProgress result = *archive.progress();
    ASSERT_EQ(result.trashed, 2) << result.errors.join('\n').toStdString();
    EXPECT_TRUE(inPanel("trashed")->isVisible());
    EXPECT_EQ(panelText("trashedValue"), "2");
    EXPECT_TRUE(panelText("frees").endsWith(" once you empty the Trash."))
        << panelText("frees").toStdString();
    EXPECT_TRUE(QDir(source->path()).entryList({"*.JPG"}).isEmpty());
}

} // namespace
