// Pictures of the guided photo-library archive in each step, message and outcome, for people to
// look at. Written only when BRINDLOW_SCREENSHOTS names a folder (scripts/ui-screenshots sets it).
#include "ICloudGuideTestSupport.h"

#include <QDir>

#include <future>

using EventLoop::waitUntil;

namespace {

class ICloudGuideScreenshots : public GuideFixture {
protected:
    void SetUp() override {
        folder = qEnvironmentVariable("BRINDLOW_SCREENSHOTS");
        if (folder.isEmpty()) GTEST_SKIP() << "screenshots are written by scripts/ui-screenshots";
        QDir().mkpath(folder);
        GuideFixture::SetUp();
        fillLibrary();
    }
    void save(QWidget* widget, const QString& name) {
        EventLoop::run(30);
        const QString path = folder + "/icloudguide-" + name + ".png";
        ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
    }
    // A fresh guide that finds the old items and starts archiving them to `drive`.
    void startOn(const QString& drive) {
        open();
        ASSERT_TRUE(search(24));
        choose("drive", drive);
        confirm(true);
    }

    QString folder;
};

} // namespace

TEST_F(ICloudGuideScreenshots, AgeStep) {
    open();
    save(guide, "age");

    std::promise<void> gate;
    library.library().enqueue([opened = gate.get_future().share()] { opened.wait(); });
    click("findInPhotos");
    save(guide, "reading");
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return !guide->loading(); }));
    click("close");

    open();
    ASSERT_TRUE(search(200));
    save(guide, "no-match");
    click("close");

    library.library().setAuthorizationStatus(PhotoAuthorization::denied);
    open();
    ASSERT_TRUE(search(24));
    save(guide, "access-refused");
    click("close");
}

TEST_F(ICloudGuideScreenshots, DriveStepRunsAndResults) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    open();
    ASSERT_TRUE(search(24));
    save(guide, "drives-none");

    TestDrive a = TestDrives::ext4("Archive A", 64);
    TestDrive b = TestDrives::tmpfs("Archive B", 64);
    monitor.refresh();
    choose("drive", "Archive A");
    save(guide, "drives");
    setTwoCopies(true);
    choose("mirror", "Archive B");
    save(guide, "two-drives");
    b.unmount();
    monitor.refresh();
    confirm(true);
    save(guide, "second-drive-missing");
    setTwoCopies(false);
    const QString uuidA = uuidOf(a);
    a.unmount();
    monitor.refresh();
    confirm(true);
    save(guide, "reconnect");
    a.mountAgain();
    monitor.refresh();
    ASSERT_TRUE(monitor.mounted(uuidA).has_value());

    // The confirmation, then a run held at its first item and stopped.
    click("archive");
    auto* box = SheetDriving::waitForDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    save(box, "confirmation");
    std::promise<void> gate;
    library.library().enqueue([opened = gate.get_future().share()] { opened.wait(); });
    QTest::mouseClick(box->findChild<QPushButton*>("archiveAndRemove"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guide->step() == 3; }));
    save(guide, "running");
    click("stop");
    gate.set_value();
    ASSERT_TRUE(finish(true));
    save(guide, "stopped");
    click("done");
    ASSERT_TRUE(waitUntil([&] { return gone(); }));

    // Declined by the library: the problem line.
    ASSERT_NO_FATAL_FAILURE(startOn("Archive A"));
    ASSERT_TRUE(finish(false));
    save(guide, "declined");
    click("done");
    ASSERT_TRUE(waitUntil([&] { return gone(); }));

    // Answered yes: the phase while the library asks, then the result.
    ASSERT_NO_FATAL_FAILURE(startOn("Archive A"));
    ASSERT_NE(SheetDriving::waitForDialog<PhotoLibraryDialogs::DeletionDialog>(), nullptr);
    save(guide, "removing");
    ASSERT_TRUE(finish(true));
    save(guide, "finished");
    click("done");
}
