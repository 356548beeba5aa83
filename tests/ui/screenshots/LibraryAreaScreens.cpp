// The library screen's areas over the test library on real drives (one unplugged): the grid with
// badges, marks and rings beside the filters and people, the people strip with a ring, the details
// of an item on a plugged-in and an unplugged drive, the drive list, each context menu and the
// empty state.
#include "Screens.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "support/EventLoop.h"
#include "support/TestDrives.h"
#include "ui/LibraryAreasFixture.h"
#include "ui/common/PreviewFileLoader.h"
#include "ui/library/LibraryDetailPane.h"
#include "ui/library/LibraryEmptyState.h"
#include "ui/library/LibraryFilterRow.h"
#include "ui/library/LibraryResultsGrid.h"
#include "ui/library/PeopleStrip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <optional>

namespace {

// Arranges the library's widgets over one shared model and keeps a picture of each state instead
// of the live widget. Three temporary drives fill the catalog, the model loads it, and only then
// is the third drive unmounted, so its items are known but out of reach. Each block builds its own
// widgets and steps the model's selection or person between pictures. The model outlives the
// blocks, so a block that narrows it restores it before the next one starts. Without temporary
// drives there are no shots at all.
QFrame* divider(Qt::Orientation orientation) {
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,40);"));
    return line;
}

// Shows the widget, lets every preview it asks for arrive, and keeps what it draws now.
void snap(std::vector<Shot>& shots, QWidget* widget, const QString& state) {
    widget->show();
    // The event loop runs before each check because the loader is also idle before the widgets
    // have asked for anything, and the wait would then end at once. Further rounds catch previews
    // requested only after earlier ones arrived.
    for (int round = 0; round < 3; ++round) {
        EventLoop::run(30);
        EventLoop::waitUntil(
            [] {
                return PreviewFileLoader::shared().running() == 0 &&
                       PreviewFileLoader::shared().waiting() == 0;
            },
            30);
    }
    EventLoop::run(30);
    // The label holds a picture, so the widget can change state or be destroyed right after this.
    auto label = std::make_unique<QLabel>();
    label->setPixmap(widget->grab());
    shots.push_back({state, std::move(label), {}});
}

// Takes over the menu: it becomes a child of the local host and is deleted with it on return, so
// the caller must not use it again.
void snapMenu(std::vector<Shot>& shots, QMenu* menu, const QString& state) {
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(12, 12, 12, 12);
    // Qt::Widget turns the popup into an ordinary child, which the layout can place and the host's
    // grab includes.
    menu->setParent(host.get(), Qt::Widget);
    layout->addWidget(menu);
    snap(shots, host.get(), state);
}

} // namespace

std::vector<Shot> libraryAreasScreen(ShotContext& context) {
    std::vector<Shot> shots;
    if (!TestDrives::whyUnavailable({TestDrives::Kind::Tmpfs}).isEmpty()) return shots;
    // Declared before the catalog, monitor and models, so the drives are destroyed after
    // everything that works with them.
    std::optional<TestDrive> a(TestDrives::tmpfs("Archive A", 16)), b(TestDrives::tmpfs("Archive B", 16)),
        c(TestDrives::tmpfs("Archive C", 16));
    Catalog catalog(Url::fromPath(context.scratch + "/LibraryAreas/Catalog.sqlite"));
    LibraryShelf shelf;
    shelf.fill(catalog, *a, *b, *c);
    catalog.labelDrive(shelf.a, QStringLiteral("Shelf 3"));
    catalog.setChecked(shelf.b, 1);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    LibraryModel model(catalog);
    ArchiveModel archive;
    model.refresh();
    // The refresh finishes later, so this waits for its result. The six items and three people are
    // what the shelf puts in the catalog; a change there must be followed here and in the later
    // wait for six results.
    EventLoop::waitUntil([&] { return model.results().size() == 6 && model.people().size() == 3; }, 30);
    c->unmount();
    // The monitor learns of the unmount through the event loop. Widgets built before that could
    // still show the drive as plugged in.
    EventLoop::waitUntil([&] { return !monitor.mounted(shelf.c); }, 30);

    {
        // The screen's areas arranged as the library screen has them.
        QWidget screen;
        screen.setAutoFillBackground(true);
        screen.resize(1060, 760);
        auto* column = new QVBoxLayout(&screen);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new LibraryFilterRow(model, monitor));
        column->addWidget(divider(Qt::Horizontal));
        auto* strip = new PeopleStrip(model);
        column->addWidget(strip);
        column->addWidget(divider(Qt::Horizontal));
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* grid = new LibraryResultsGrid(model, monitor);
        row->addWidget(grid, 1);
        row->addWidget(divider(Qt::Vertical));
        auto* pane = new LibraryDetailPane(model, monitor, archive);
        row->addWidget(pane);
        column->addLayout(row, 1);
        grid->view()->click(0, false);
        grid->view()->click(3, true);
        grid->view()->click(4, true);
        snap(shots, &screen, QStringLiteral("screen"));

        // Drops the selection made by the clicks, so the same screen is pictured again with the
        // drives in its details.
        model.setSelection(std::nullopt);
        snap(shots, &screen, QStringLiteral("screen-drives"));

        // The menus come from the live grid, strip and pane, so they are taken while the screen
        // still exists. Taking the first face relies on the people awaited above.
        snapMenu(shots, grid->view()->menuFor(0), QStringLiteral("menu-cell"));
        snapMenu(shots, strip->menuFor(strip->faces()[0]->person()), QStringLiteral("menu-face"));
        snapMenu(shots, pane->menuFor(model.volumes().front()), QStringLiteral("menu-drive"));
    }
    {
        QWidget host;
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* strip = new PeopleStrip(model);
        layout->addWidget(strip);
        host.resize(760, strip->height());
        model.setPerson(shelf.mirel);
        snap(shots, &host, QStringLiteral("people-ring"));
        model.setPerson(std::nullopt);
        // Clearing the person brings the full results back only after a while. Without this wait
        // the next block could start on the narrowed list.
        EventLoop::waitUntil([&] { return model.results().size() == 6; }, 30);
    }
    {
        QWidget host;
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* pane = new LibraryDetailPane(model, monitor, archive);
        layout->addWidget(pane);
        host.resize(LibraryDetailPane::paneWidth, 720);
        model.setSelection(shelf.tripA);
        snap(shots, &host, QStringLiteral("item-online"));
        model.setSelection(shelf.tripC);
        snap(shots, &host, QStringLiteral("item-offline"));
        model.setSelection(shelf.bare);
        snap(shots, &host, QStringLiteral("item-bare"));
        // Returns the pane from a single item to the drives and leaves the shared model with
        // nothing selected.
        model.setSelection(std::nullopt);
        snap(shots, &host, QStringLiteral("drives"));
    }
    {
        // Needs no model, so it can be drawn although the library is filled.
        LibraryEmptyState empty;
        empty.resize(800, 420);
        snap(shots, &empty, QStringLiteral("empty"));
    }
    return shots;
}
