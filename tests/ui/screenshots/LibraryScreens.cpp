// The library screen: its empty state, the frame over the test library with every banner showing,
// and each of its dialogs and alerts.
#include "Screens.h"

#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "ui/LibraryFixture.h"
#include "ui/common/Presenter.h"
#include "ui/library/LibraryBanners.h"
#include "ui/library/LibraryView.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QThreadPool>
#include <QToolBar>

#include <optional>

namespace {

void snap(std::vector<Shot>& shots, QWidget* widget, const QString& state) {
    EventLoop::run(30);
    auto label = std::make_unique<QLabel>();
    const QPixmap picture = widget->grab();
    label->setPixmap(picture);
    // The program sizes each shot to its hint, which Qt caps at two thirds of the screen.
    label->setFixedSize(picture.deviceIndependentSize().toSize());
    shots.push_back({state, std::move(label), {}});
}

// The screen as the main window shows it: its toolbar above it.
class Window : public QWidget {
public:
    Window(LibraryModel& model, VolumeMonitor& monitor, ArchiveModel& archive, CullSession& session,
           QSize size) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        view = new LibraryView(model, monitor, archive, session, this);
        column->addWidget(view->toolBar());
        column->addWidget(view, 1);
        resize(size);
    }
    LibraryView* view;
};

void settle() {
    LibraryFixture::settle();
}

// The dialog a state brings up, drawn on its own, then closed.
void snapDialog(std::vector<Shot>& shots, LibraryView& view, const QString& state) {
    QDialog* dialog = Presenter::of(&view).current();
    if (!dialog) return;
    EventLoop::run(30);
    snap(shots, dialog, state);
    dialog->reject();
}

} // namespace

std::vector<Shot> libraryScreen(ShotContext& context) {
    std::vector<Shot> shots;
    VolumeMonitor monitor([](const VolumeInfo&) {});
    ArchiveModel archive;
    CullSession session;
    {
        Catalog empty(Url::fromPath(context.scratch + "/EmptyLibrary.sqlite"));
        LibraryModel model(empty);
        Window window(model, monitor, archive, session, QSize(1000, 560));
        window.show();
        settle();
        snap(shots, &window, "empty");
    }
    if (!LibraryFixture::whyUnavailable().isEmpty()) return shots;

    LibraryFixture fixture(context.scratch + "/Library/Catalog.sqlite", context.scratch);
    // A library of 12,345 items on the two drives, both due for a check.
    fixture.addRows(fixture.uuidA(), 12'345 - 2 * fixture.shootItems());
    // Two people of two faces each, so that naming has a group to name.
    const std::vector<CatalogAsset> onA = fixture.catalog().assets(fixture.uuidA());
    for (size_t person = 0; person < 2 && onA.size() >= 4; ++person) {
        std::vector<float> face(128, 0.f);
        face[person] = 1.f;
        for (size_t n = 0; n < 2; ++n)
            fixture.catalog().addFace(onA[person * 2 + n].id, face, std::nullopt);
    }
    fixture.setLastChecked(fixture.uuidA(), 200);
    fixture.setArchived(fixture.uuidB(), 400);
    LibraryModel model(fixture.catalog());
    Window window(model, monitor, archive, session, QSize(1200, 720));
    LibraryView& view = *window.view;
    window.show();
    settle();
    snap(shots, &window, "overdue");

    // Every row at once: each job publishes its first state as it starts.
    const QString more = context.scratch + "/More";
    QDir().mkpath(more);
    GeneratedMedia::writeJpeg(more + "/IMG_1.JPG", QSize(64, 48));
    view.banners()->setFallback(true);
    model.setRepairOffer(RepairOffer{fixture.uuidA(), {"x"}});
    model.setNotice("Archive A: 1 file changed or damaged, 0 missing.\n\nBrindlow Archive/2026/IMG_0001.JPG");
    model.transfer(fixture.catalog().assets(fixture.uuidB()),
                   LibraryModel::ToFolder{Url::fromPath(context.scratch + "/Restored")}, monitor);
    model.index(Url::fromPath(more), false);
    for (const CatalogVolume& drive : model.volumes())
        if (drive.uuid == fixture.uuidB()) model.checkDrive(drive, monitor);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto label = std::make_unique<QLabel>();
    const QPixmap picture = window.grab();
    label->setPixmap(picture);
    label->setFixedSize(picture.deviceIndependentSize().toSize());
    shots.push_back({"banners", std::move(label), {}});
    if (model.transferArchiver()) model.transferArchiver()->cancel();
    model.cancelIndexing();
    model.cancelCheck();
    EventLoop::waitUntil([&] { return !model.job() && !model.indexing() && !model.checking(); });
    settle();
    view.banners()->setFallback(false);
    model.setMessage(std::nullopt);

    view.setBackupToLoad(fixture.driveB().url());
    snapDialog(shots, view, "rebuild");
    view.setDriveLabel("Shelf 3");
    view.setLabelDrive(model.volumes().front());
    snapDialog(shots, view, "label");
    if (!model.people().empty()) {
        view.setNameText("Mirel");
        view.setNaming(model.people().front());
        snapDialog(shots, view, "naming");
    }
    model.setMessage("Plug in “Archive C” to check it.");
    snapDialog(shots, view, "alert");
    return shots;
}
