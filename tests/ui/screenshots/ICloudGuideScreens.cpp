// The guided photo-library archive in each step, message and outcome: a real library, real drives
// where they can be mounted, and real runs.
#include "Screens.h"

#include "../ICloudGuideTestSupport.h"

#include <QLabel>

#include <future>

using EventLoop::waitUntil;

namespace {

// The guide as it is now: most of its states pass while a run goes or a dialog waits, so each is
// kept as a picture.
void snap(std::vector<Shot>& shots, QWidget* widget, const char* state) {
    EventLoop::run(30);
    auto label = std::make_unique<QLabel>();
    label->setPixmap(widget->grab());
    shots.push_back({QString::fromLatin1(state), std::move(label), {}});
}

class Scenes : public GuideBench {
public:
    explicit Scenes(std::vector<Shot>& shots) : shots_(shots) { fillLibrary(); }

    void ageStep() {
        open();
        snap(shots_, guide, "age");
        std::promise<void> gate;
        library.library().enqueue([opened = gate.get_future().share()] { opened.wait(); });
        click("findInPhotos");
        snap(shots_, guide, "reading");
        gate.set_value();
        waitUntil([&] { return !guide->loading(); });
        click("close");

        open();
        search(200);
        snap(shots_, guide, "no-match");
        click("close");

        library.library().setAuthorizationStatus(PhotoAuthorization::denied);
        open();
        search(24);
        snap(shots_, guide, "access-refused");
        click("close");
        library.library().setAuthorizationStatus(PhotoAuthorization::authorized);
    }

    void driveStepRunsAndResults() {
        open();
        search(24);
        snap(shots_, guide, "drives-none");
        if (!TestDrives::whyUnavailable({Kind::Ext4, Kind::Tmpfs}).isEmpty()) return;

        TestDrive a = TestDrives::ext4("Archive A", 64);
        TestDrive b = TestDrives::tmpfs("Archive B", 64);
        monitor.refresh();
        choose("drive", "Archive A");
        snap(shots_, guide, "drives");
        setTwoCopies(true);
        choose("mirror", "Archive B");
        snap(shots_, guide, "two-drives");
        b.unmount();
        monitor.refresh();
        confirm(true);
        snap(shots_, guide, "second-drive-missing");
        setTwoCopies(false);
        a.unmount();
        monitor.refresh();
        confirm(true);
        snap(shots_, guide, "reconnect");
        a.mountAgain();
        monitor.refresh();

        // The confirmation, then a run held at its first item and stopped.
        click("archive");
        auto* box = SheetDriving::waitForDialog<QMessageBox>();
        if (!box) return;
        snap(shots_, box, "confirmation");
        std::promise<void> gate;
        library.library().enqueue([opened = gate.get_future().share()] { opened.wait(); });
        QTest::mouseClick(box->findChild<QPushButton*>("archiveAndRemove"), Qt::LeftButton);
        waitUntil([&] { return guide->step() == 3; });
        snap(shots_, guide, "running");
        click("stop");
        gate.set_value();
        finish(true);
        snap(shots_, guide, "stopped");
        click("done");
        waitUntil([&] { return gone(); });

        // Declined by the library: the problem line.
        startOn("Archive A");
        finish(false);
        snap(shots_, guide, "declined");
        click("done");
        waitUntil([&] { return gone(); });

        // Answered yes: the phase while the library asks, then the result.
        startOn("Archive A");
        if (!SheetDriving::waitForDialog<PhotoLibraryDialogs::DeletionDialog>()) return;
        snap(shots_, guide, "removing");
        finish(true);
        snap(shots_, guide, "finished");
        click("done");
        waitUntil([&] { return gone(); });
    }

private:
    // A fresh guide that finds the old items and starts archiving them to `drive`.
    void startOn(const QString& drive) {
        open();
        search(24);
        choose("drive", drive);
        confirm(true);
    }

    std::vector<Shot>& shots_;
};

} // namespace

std::vector<Shot> icloudGuideScreen(ShotContext&) {
    std::vector<Shot> shots;
    {
        Scenes scenes(shots);
        scenes.ageStep();
    }
    {
        Scenes scenes(shots);
        scenes.driveStepRunsAndResults();
    }
    return shots;
}
