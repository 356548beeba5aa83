// The library screen's areas over a real catalog and real drives: the filter row, the people
// strip, the results grid with its marks, badges and menus, and the detail pane with the item
// details and the drive list; offline states come from real unmounts.
#include "ui/FileUrlCatcher.h"
#include "ui/LibraryAreasFixture.h"

#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "support/EventLoop.h"
#include "support/FileManagerBus.h"
#include "support/TempFiles.h"
#include "ui/common/Colors.h"
#include "ui/library/LibraryDetailPane.h"
#include "ui/library/LibraryEmptyState.h"
#include "ui/library/LibraryFilterRow.h"
#include "ui/library/LibraryResultsGrid.h"
#include "ui/library/PeopleStrip.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Drives the library screen's widgets one at a time over a real catalog and three small mounted
// drives. SetUp mounts the drives, fills the catalog through LibraryShelf and waits for the
// model's first results; tests then act on a widget, the model or a mount and check the others.
// The model is the state the widgets share: a click in the grid, the people strip or the filter
// row changes it, and the detail pane follows. Searches and picture loading finish later, so
// checks that depend on them wait in the event loop. Expected counts come from the six rows and
// three face groups of the shelf.
QStringList entries(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Separators are left out, so the expected lists name only what can be chosen.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    return texts;
}

// Runs the first entry with this text without opening the menu, and returns at once because the
// action may change what the menu was built from. A missing entry fails the test but doesn't stop
// it.
void trigger(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action->trigger();
    ADD_FAILURE() << "no menu entry " << text.toStdString();
}

} // namespace

// Owns the drives, catalog, models and widgets of one test. Each test gets its own set, so it may
// unmount drives or remove volumes freely.
class LibraryAreas : public ::testing::Test {
protected:
    // The order matters: the monitor is made once the drives are mounted, and the shelf is filled
    // before the refresh that reads it. The wait ends at six rows and three people, so every test
    // starts with complete results.
    void SetUp() override {
        SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
        driveA.emplace(TestDrives::tmpfs("Archive A", 16));
        driveB.emplace(TestDrives::tmpfs("Archive B", 16));
        driveC.emplace(TestDrives::tmpfs("Archive C", 16));
        monitor = std::make_unique<VolumeMonitor>([](const VolumeInfo&) {});
        shelf.fill(catalog, *driveA, *driveB, *driveC);
        model.refresh();
        ASSERT_TRUE(
            EventLoop::waitUntil([&] { return model.results().size() == 6 && model.people().size() == 3; }));
    }
    // Widgets go first; then the remaining pool work and queued events run out while the models,
    // the catalog and the monitor still exist.
    void TearDown() override {
        widgets.clear();
        settle();
    }

    // Drains the pools and then the event loop, eight times over: a finished read may queue an
    // event, and handling that event may start another read, which a single round would leave
    // running.
    static void settle() {
        for (int round = 0; round < 8; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            LibraryPools::reads().waitForDone();
            LibraryPools::jobs().waitForDone();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    // Builds a widget that the fixture owns and returns a plain pointer to it. The pointer stays
    // good until TearDown clears the list, so tests must not delete it.
    template <typename W, typename... Args> W* make(Args&&... args) {
        auto widget = std::make_unique<W>(std::forward<Args>(args)...);
        W* raw = widget.get();
        widgets.push_back(std::move(widget));
        return raw;
    }

    // Waits until the monitor has noticed, since the widgets learn about mounts from it. A failed
    // assert leaves only this helper; the calling test goes on.
    void unmount(std::optional<TestDrive>& drive, const QString& uuid) {
        drive->unmount();
        ASSERT_TRUE(EventLoop::waitUntil([&] { return !monitor->mounted(uuid); }));
    }
    void mountAgain(std::optional<TestDrive>& drive, const QString& uuid) {
        drive->mountAgain();
        ASSERT_TRUE(EventLoop::waitUntil([&] { return monitor->mounted(uuid).has_value(); }));
    }

    // Gives -1 for an id the grid doesn't show. Rows are looked up by id because the tests don't
    // rely on the order of the results.
    int rowOf(LibraryResultsGrid* grid, qint64 id) { return grid->model()->row(id).value_or(-1); }

    // Members are destroyed from the bottom up, so the models go before the catalog they read, the
    // catalog before its folder, and the drives last. The drives are optional because they are
    // made only after the skip check in SetUp.
    std::optional<TestDrive> driveA, driveB, driveC;
    const TempFolder data{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    Catalog catalog{Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite"))};
    LibraryModel model{catalog};
    ArchiveModel archive;
    std::unique_ptr<VolumeMonitor> monitor;
    LibraryShelf shelf;
    std::vector<std::unique_ptr<QWidget>> widgets; // gone before the models
};

// ---- filter row ----

TEST_F(LibraryAreas, FilterRowBindsEachPickerToItsFilterAndCountsTheResults) {
    auto* row = make<LibraryFilterRow>(model, *monitor);
    EXPECT_EQ(entries(row->typePicker()), QStringList({"All types", "Photos", "RAWs", "Videos"}));
    // Years come from the capture dates, newest first. The bare scan has no date and adds no
    // entry.
    EXPECT_EQ(entries(row->yearPicker()), QStringList({"Any year", "2026", "2025"}));
    EXPECT_EQ(entries(row->copiesPicker()),
              QStringList({"Any number of copies", "Only 1 copy (at risk)", "On 2+ drives"}));
    EXPECT_EQ(entries(row->drivePicker()),
              QStringList({"All drives", "Archive A", "Archive B", "Archive C"}));
    for (QComboBox* box : {row->typePicker(), row->drivePicker(), row->yearPicker(), row->copiesPicker()})
        EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(row->typePicker()->width(), 140);
    EXPECT_EQ(row->drivePicker()->width(), 210);
    EXPECT_EQ(row->countLabel()->text(), "6 shown");

    // Choosing an entry sets the filter, whose search the count follows.
    row->typePicker()->setCurrentIndex(3);
    // The filter changes at once, while the count follows only when the search is done, so the
    // first is checked directly and the second is waited for. The clip is the one video.
    EXPECT_EQ(model.kind(), MediaKind::video);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return row->countLabel()->text() == "1 shown"; }));
    // The shelf holds no RAW, so this also covers a search that finds nothing.
    row->typePicker()->setCurrentIndex(2);
    EXPECT_EQ(model.kind(), MediaKind::raw);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return row->countLabel()->text() == "0 shown"; }));
    // A filter set elsewhere shows in its picker.
    model.setKind(std::nullopt);
    EXPECT_EQ(row->typePicker()->currentText(), "All types");

    // The three filters add up. 2025 leaves the clip on A and the indexed picture on B, both
    // single copies, and choosing Archive B then leaves one.
    row->yearPicker()->setCurrentIndex(2);
    EXPECT_EQ(model.year(), 2025);
    row->copiesPicker()->setCurrentIndex(1);
    EXPECT_EQ(model.copies(), CatalogQuery::Copies::single);
    row->drivePicker()->setCurrentIndex(2);
    EXPECT_EQ(model.volumeUUID(), shelf.b);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return row->countLabel()->text() == "1 shown"; }))
        << "B's picture indexed without checksums, from 2025";
    // Entry 0 stands for no filter and has to clear the value in the model.
    row->drivePicker()->setCurrentIndex(0);
    EXPECT_EQ(model.volumeUUID(), std::nullopt);

    // "Clear person" only while a person is chosen.
    row->show();
    // isVisible is true only inside a shown window, so without the show() above this check would
    // pass whatever the button's own state.
    EXPECT_FALSE(row->clearPersonButton()->isVisible());
    model.setPerson(shelf.mirel);
    EXPECT_TRUE(row->clearPersonButton()->isVisible());
    QTest::mouseClick(row->clearPersonButton(), Qt::LeftButton);
    EXPECT_EQ(model.person(), std::nullopt);
    EXPECT_FALSE(row->clearPersonButton()->isVisible());
}

// A drive or year filter whose value the library no longer lists (its drive removed, or gone from
// the catalog behind the screen's back, as in a rebuild) is dropped, so that picker and filter agree
// and the results are not hidden by a choice nothing on screen shows.
TEST_F(LibraryAreas, AFilterOnADriveOrYearNoLongerListedIsDropped) {
    auto* row = make<LibraryFilterRow>(model, *monitor);
    const auto shown = [&](const QString& count) {
        return EventLoop::waitUntil([&] { return row->countLabel()->text() == count; });
    };

    // 2025 matches two rows: the clip on A and the indexed picture on B.
    row->yearPicker()->setCurrentIndex(2);
    ASSERT_EQ(model.year(), 2025);
    ASSERT_TRUE(shown("2 shown"));
    model.forget(shelf.a);
    ASSERT_TRUE(shown("1 shown")) << "B still holds a picture from 2025";
    // B's picture keeps 2025 in the list of years, so the filter has to survive the loss of A.
    EXPECT_EQ(model.year(), 2025);
    model.forget(shelf.b);
    // With A and B gone, only C's trip picture still has a date, which leaves 2026 alone. The wait
    // is on the list of years, because the filter can be dropped only once the new list is in.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.years() == std::vector<int>{2026}; }));
    EXPECT_EQ(model.year(), std::nullopt);
    EXPECT_EQ(row->yearPicker()->currentText(), "Any year");
    EXPECT_TRUE(shown("2 shown")) << "C's two items";

    // C is the only drive left, so it has moved up to entry 1, right after "All drives".
    row->drivePicker()->setCurrentIndex(1);
    ASSERT_EQ(model.volumeUUID(), shelf.c);
    // Removes the volume in the catalog itself, so the model learns of it only through the
    // refresh, unlike with forget() above.
    catalog.removeVolume(shelf.c);
    model.refresh();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.volumes().empty(); }));
    EXPECT_EQ(model.volumeUUID(), std::nullopt);
    EXPECT_EQ(row->drivePicker()->currentText(), "All drives");
    EXPECT_TRUE(shown("0 shown"));
}

TEST_F(LibraryAreas, OfflineSuffixFollowsTheMountsWithoutASearch) {
    auto* row = make<LibraryFilterRow>(model, *monitor);
    model.setVolumeUUID(shelf.c);
    // Choosing the drive starts a search of its own. It has to finish before the spy is attached,
    // or its signal would be counted below.
    settle();
    QSignalSpy searches(&model, &LibraryModel::resultsChanged);
    unmount(driveC, shelf.c);
    // The unmount helper has already waited for the monitor, so the new text is expected at once.
    EXPECT_EQ(entries(row->drivePicker()),
              QStringList({"All drives", "Archive A", "Archive B", "Archive C (offline)"}));
    EXPECT_EQ(row->drivePicker()->currentIndex(), 3) << "the chosen drive stays chosen";
    mountAgain(driveC, shelf.c);
    EXPECT_EQ(row->drivePicker()->itemText(3), "Archive C");
    EXPECT_EQ(model.volumeUUID(), shelf.c);
    // Gives a search started by either mount change the time to report, so that a count of 0 means
    // none was started.
    settle();
    EXPECT_EQ(searches.count(), 0);
}

// ---- people strip ----

TEST_F(LibraryAreas, PeopleStripClicksSetAndClearThePersonAndItsRing) {
    auto* strip = make<PeopleStrip>(model);
    strip->resize(900, strip->height());
    strip->show();
    const auto& faces = strip->faces();
    ASSERT_EQ(faces.size(), 3u);
    QStringList names, tips;
    for (PeopleFace* face : faces) {
        names << face->nameLabel()->text();
        tips << face->toolTip();
    }
    // A name outranks the count: Ana with one picture stands before the unnamed group with two.
    // Within the named ones, Mirel with two comes before Ana.
    EXPECT_EQ(names, QStringList({"Mirel", "Ana", "Name…"})) << "named first";
    EXPECT_EQ(tips, QStringList({"2 photos · right-click to name", "1 photos · right-click to name",
                                 "2 photos · right-click to name"}));
    EXPECT_EQ(faces[0]->nameLabel()->palette().color(QPalette::WindowText), Colors::primary());
    EXPECT_EQ(faces[2]->nameLabel()->palette().color(QPalette::WindowText), Colors::secondary());

    // Asks the strip for its faces each time, so the answer holds even if a click makes it build
    // new ones.
    const auto ringed = [&] {
        std::vector<bool> rings;
        for (PeopleFace* face : strip->faces())
            rings.push_back(face->ringed());
        return rings;
    };
    QTest::mouseClick(faces[0], Qt::LeftButton);
    EXPECT_EQ(model.person(), shelf.mirel);
    EXPECT_EQ(ringed(), std::vector<bool>({true, false, false}));
    QTest::mouseClick(faces[2], Qt::LeftButton);
    EXPECT_EQ(model.person(), shelf.unnamed);
    EXPECT_EQ(ringed(), std::vector<bool>({false, false, true}));
    // The same face again clears the person, while the click before moved the choice directly from
    // one face to another.
    QTest::mouseClick(faces[2], Qt::LeftButton);
    EXPECT_EQ(model.person(), std::nullopt);
    EXPECT_EQ(ringed(), std::vector<bool>({false, false, false}));
}

TEST_F(LibraryAreas, PeopleMenusNameWithTheCurrentNameAndRemoveIt) {
    auto* strip = make<PeopleStrip>(model);
    std::vector<std::pair<qint64, QString>> asked;
    QObject::connect(
        strip, &PeopleStrip::nameRequested,
        [&](const CatalogPerson& person, const QString& text) { asked.emplace_back(person.cluster, text); });
    // Both people are copied, so the menus below don't depend on the strip keeping these faces.
    const CatalogPerson unnamed = strip->faces()[2]->person();
    const CatalogPerson mirel = strip->faces()[0]->person();

    // The caller owns the menu that menuFor returns. It is never opened; its actions are triggered
    // directly.
    std::unique_ptr<QMenu> menu(strip->menuFor(unnamed));
    EXPECT_EQ(actionTexts(menu.get()), QStringList({"Name This Person…"}));
    trigger(menu.get(), "Name This Person…");
    menu.reset(strip->menuFor(mirel));
    EXPECT_EQ(actionTexts(menu.get()), QStringList({"Name This Person…", "Remove Name"}));
    trigger(menu.get(), "Name This Person…");
    // The signal carries the text to start from: empty for the group without a name, "Mirel" for
    // the named one.
    EXPECT_EQ(asked, (std::vector<std::pair<qint64, QString>>{{shelf.unnamed, ""}, {shelf.mirel, "Mirel"}}));

    trigger(menu.get(), "Remove Name");
    // Waits on the model's list, because the name disappears from it only after the people have
    // been read again.
    ASSERT_TRUE(EventLoop::waitUntil([&] {
        return std::ranges::none_of(model.people(), [](const CatalogPerson& p) { return p.name == "Mirel"; });
    }));
    QStringList names;
    for (PeopleFace* face : strip->faces())
        names << face->nameLabel()->text();
    // The group itself remains and counts as unnamed from now on, so Ana moves to the front and
    // two faces ask for a name.
    EXPECT_EQ(names, QStringList({"Ana", "Name…", "Name…"}));
}

// ---- results grid ----

TEST_F(LibraryAreas, GridClicksFollowTheCtrlTable) {
    auto* grid = make<LibraryResultsGrid>(model, *monitor);
    auto* pane = make<LibraryDetailPane>(model, *monitor, archive);
    LibraryResultsView* view = grid->view();
    const auto id = [&](int row) { return grid->model()->asset(row)->id; };
    using Ids = QSet<qint64>;

    // With true as its second argument, click() adds an item to the marked ones, or takes it out
    // if it was already marked.
    view->click(0, true);
    view->click(1, true);
    view->click(2, true);
    EXPECT_EQ(grid->marked(), Ids({id(0), id(1), id(2)}));
    EXPECT_EQ(model.selection(), id(2)) << "the last one marked";
    view->click(2, true);
    EXPECT_EQ(grid->marked(), Ids({id(0), id(1)}));
    ASSERT_TRUE(model.selection());
    // Two marked items are left and either may take over the selection, so the check accepts both.
    // After the next click only one remains, and the exact id is compared.
    EXPECT_TRUE(grid->marked().contains(*model.selection())) << "another marked item";
    view->click(0, true);
    EXPECT_EQ(model.selection(), id(1));
    EXPECT_TRUE(pane->showsItem());
    // Unmarking the last item also clears the selection, which brings the pane back to the drive
    // list.
    view->click(1, true);
    EXPECT_TRUE(grid->marked().isEmpty());
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_FALSE(pane->showsItem()) << "the drive list is back";

    // Real clicks: Ctrl held marks more, a plain click keeps only its own item.
    grid->resize(800, 600);
    grid->show();
    // The cells have to be laid out before visualRect can give the places the mouse clicks aim at.
    view->layoutPending();
    const auto centre = [&](int row) { return view->visualRect(grid->model()->index(row)).center(); };
    // Nothing is marked at this point, so the two clicks with Ctrl have to give exactly rows 3 and
    // 4.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(4));
    EXPECT_EQ(grid->marked(), Ids({id(3), id(4)}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre(5));
    EXPECT_EQ(grid->marked(), Ids({id(5)}));
    EXPECT_EQ(model.selection(), id(5));
    EXPECT_EQ(grid->model()->data(grid->model()->index(5), Qt::ToolTipRole).toString(),
              "Ctrl-click to select multiple items for restore");
}

TEST_F(LibraryAreas, RestoreFromTheMenuMarksOnlyAnUnmarkedItemAndKeepsTheSelection) {
    auto* grid = make<LibraryResultsGrid>(model, *monitor);
    QSignalSpy restores(grid, &LibraryResultsGrid::restoreRequested);
    const auto id = [&](int row) { return grid->model()->asset(row)->id; };
    grid->view()->click(0, true);
    grid->view()->click(1, true);
    // Puts the selection on row 0, away from both menus used below, so that a menu moving it would
    // show.
    model.setSelection(id(0));

    std::unique_ptr<QMenu> menu(grid->view()->menuFor(1));
    EXPECT_EQ(actionTexts(menu.get()), QStringList({"Restore…", "Show in File Manager", "Open"}));
    trigger(menu.get(), "Restore…");
    // Row 1 was among the marked items, so both marks stay and the restore covers the two of them.
    EXPECT_EQ(grid->marked(), QSet<qint64>({id(0), id(1)}));
    EXPECT_EQ(restores.count(), 1);
    menu.reset(grid->view()->menuFor(4));
    trigger(menu.get(), "Restore…");
    // Row 4 wasn't marked, so it replaces the marks. The selection still names row 0, which is no
    // longer marked.
    EXPECT_EQ(grid->marked(), QSet<qint64>({id(4)}));
    EXPECT_EQ(restores.count(), 2);
    EXPECT_EQ(model.selection(), id(0));
}

// Badges are checked for each row with its own drive, then the picture loading, and last what an
// unmount changes.
TEST_F(LibraryAreas, BadgesAndPicturesFollowTheDrivesAndTheCache) {
    auto* grid = make<LibraryResultsGrid>(model, *monitor);
    LibraryResultsModel* cells = grid->model();
    const auto badge = [&](qint64 id) {
        const CatalogAsset* asset = cells->asset(rowOf(grid, id));
        return LibraryResultsDelegate::badgeOf(*asset, cells->online(*asset));
    };
    const QString plugged = "externaldrive.fill.badge.checkmark", unplugged = "externaldrive.badge.xmark";
    struct Case {
        qint64 id;
        QString volume, extra;
        bool video;
    };
    // The extra count leaves out the row itself: the trip picture lies on three drives, so each of
    // its rows shows "+2", while an item with one copy shows no number at all.
    for (const Case& c :
         {Case{shelf.tripA, "Archive A", "+2", false}, Case{shelf.tripC, "Archive C", "+2", false},
          Case{shelf.clip, "Archive A", "", true}, Case{shelf.indexed, "Archive B", "", false},
          Case{shelf.bare, "Archive C", "", false}}) {
        const LibraryResultsDelegate::Badge b = badge(c.id);
        EXPECT_EQ(b.symbol, plugged) << c.id;
        EXPECT_EQ(b.volumeName, c.volume) << c.id;
        EXPECT_EQ(b.extraCopies, c.extra) << c.id;
        EXPECT_EQ(b.video, c.video) << c.id;
    }

    // Pictures arrive by dataChanged; an item without a preview never asks.
    QSignalSpy changes(cells, &QAbstractItemModel::dataChanged);
    const int clip = rowOf(grid, shelf.clip);
    // The first request answers with a null picture and starts the loading; the same call gives
    // the picture once the change has been reported.
    EXPECT_TRUE(cells->picture(clip).isNull());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return changes.count() >= 1; }));
    EXPECT_EQ(changes.front().at(0).value<QModelIndex>().row(), clip);
    EXPECT_FALSE(cells->picture(clip).isNull());
    // The bare item has no preview name, so its picture stays null.
    EXPECT_TRUE(cells->picture(rowOf(grid, shelf.bare)).isNull());

    // Forgets the signals from the picture loading, so that the count below belongs to the unmount
    // alone.
    changes.clear();
    unmount(driveC, shelf.c);
    EXPECT_GE(changes.count(), 1) << "the badges are repainted";
    EXPECT_EQ(badge(shelf.tripC).symbol, unplugged);
    // The badge follows the row's own drive: A's row stays plugged in although one of the copies
    // it counts is now offline.
    EXPECT_EQ(badge(shelf.tripA).symbol, plugged);
}

TEST_F(LibraryAreas, DoubleClickOpensOrNamesTheDriveToPlugIn) {
    FileUrlCatcher desktop;
    auto* grid = make<LibraryResultsGrid>(model, *monitor);
    grid->resize(800, 600);
    grid->show();
    // The bare scan lies on C, so this makes it the item that can't be opened, while the clip on A
    // still can.
    unmount(driveC, shelf.c);
    LibraryResultsView* view = grid->view();
    view->layoutPending();
    const auto centre = [&](qint64 id) {
        return view->visualRect(grid->model()->index(rowOf(grid, id))).center();
    };
    // As the window system delivers a double click: a click, then the second press as a double click.
    const auto doubleClick = [&](qint64 id) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre(id));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre(id));
    };

    doubleClick(shelf.bare);
    // The first click of the pair selects the item, so the selection changes even though opening
    // it is refused.
    EXPECT_EQ(model.selection(), shelf.bare) << "selected before it is opened";
    EXPECT_EQ(model.message(), "“scan.png” is on the drive “Archive C”. Plug that drive in to open it.");
    EXPECT_TRUE(desktop.urls.empty());

    // Clears the message from the refused item; otherwise the check below could not tell that
    // opening the clip sets none.
    model.setMessage(std::nullopt);
    doubleClick(shelf.clip);
    EXPECT_EQ(model.selection(), shelf.clip);
    EXPECT_EQ(model.message(), std::nullopt);
    ASSERT_EQ(desktop.urls.size(), 1u);
    EXPECT_EQ(desktop.urls.front(), QUrl::fromLocalFile(driveA->path("CLIP_0002.MOV")));
}

TEST_F(LibraryAreas, RevealAndOpenReachTheDesktopOnlyForFilesOnTheirDrive) {
    QString whyNot;
    FileManagerBus* bus = FileManagerBus::shared(&whyNot);
    if (!bus) GTEST_SKIP() << whyNot.toStdString();
    bus->clear();
    FileUrlCatcher desktop;
    // A rebuilt catalog may hold any path: one leading off the drive to a real file beside it.
    LibraryShelf::put(QFileInfo(driveA->mountPoint()).absolutePath() + "/outside.JPG", "x");
    // The path climbs out of the drive's root to the file written just above. That file exists, so
    // a refusal can't come from a missing file but only from where the path leads.
    const qint64 escape = catalog.insert(Catalog::NewAsset{shelf.a,
                                                           "../outside.JPG",
                                                           MediaKind::photo,
                                                           1,
                                                           std::nullopt,
                                                           std::nullopt,
                                                           std::nullopt,
                                                           0,
                                                           0,
                                                           std::nullopt,
                                                           {},
                                                           0,
                                                           std::nullopt,
                                                           QString(),
                                                           std::nullopt,
                                                           std::nullopt});
    // The row was added straight to the catalog, so a new search is needed before the grid can
    // list it as the seventh.
    model.search();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.results().size() == 7; }));
    auto* grid = make<LibraryResultsGrid>(model, *monitor);

    std::unique_ptr<QMenu> menu(grid->view()->menuFor(rowOf(grid, shelf.tripA)));
    trigger(menu.get(), "Show in File Manager");
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !bus->fileManager().calls.empty(); }, 30));
    EXPECT_EQ(bus->fileManager().calls.front(),
              QStringList({QUrl::fromLocalFile(driveA->path("Trip/2026-05-02/IMG_0001.JPG"))
                               .toString(QUrl::FullyEncoded)}));
    // Opening goes through the desktop's URL handler, which FileUrlCatcher records, while
    // revealing goes over the file manager bus. Each path is therefore checked in its own place.
    trigger(menu.get(), "Open");
    ASSERT_EQ(desktop.urls.size(), 1u);
    EXPECT_EQ(desktop.urls.front(), QUrl::fromLocalFile(driveA->path("Trip/2026-05-02/IMG_0001.JPG")));

    bus->clear();
    menu.reset(grid->view()->menuFor(rowOf(grid, escape)));
    trigger(menu.get(), "Open");
    trigger(menu.get(), "Show in File Manager");
    // Still the one URL from the trip picture, so the second Open added nothing.
    EXPECT_EQ(desktop.urls.size(), 1u);
    EXPECT_EQ(model.message(), "“outside.JPG” is on the drive “Archive A”. Plug that drive in to open it.");
    // A missing call can't be waited for, so the event loop runs for a while to let a late one
    // arrive before the list is checked.
    EventLoop::run(200);
    EXPECT_TRUE(bus->fileManager().calls.empty());
}

// Checks the column arithmetic without building a grid. The step of 37 varies how widths divide
// into columns, and the width is printed with each failure.
TEST(LibraryResultsLayout, ColumnsStayBetweenTheirBoundsAndFitTheWidth) {
    for (int width = 200; width <= 3000; width += 37) {
        const LibraryResultsGrid::Layout layout = LibraryResultsGrid::layoutFor(width);
        // The room is the width less margin − 4 on both sides, and each cell takes its column
        // width plus 8. The same two sums are used in the checks below.
        const int room = width - 2 * (LibraryResultsGrid::margin - 4);
        EXPECT_GE(layout.columns, 1) << width;
        EXPECT_LE(layout.tile, LibraryResultsGrid::maxTile) << width;
        // QListView wraps a cell that reaches the right edge, so the cells end a pixel short of it.
        EXPECT_LE(layout.columns * (layout.columnWidth + 8), room - 1) << width;
        // Narrower grids still have to give one column, but its tile may fall below the minimum.
        // Of the widths tried, 348 (200 + 4 × 37) is the first that has to keep it.
        if (width >= 340) {
            EXPECT_GE(layout.tile, LibraryResultsGrid::minTile) << width;
            // No further column of the smallest width would fit.
            EXPECT_GT((layout.columns + 1) * (LibraryResultsGrid::minTile + 8), room - 1) << width;
        }
    }
}

// ---- detail pane ----

TEST_F(LibraryAreas, ItemDetailsShowTheRowsTheCatalogHasAndAskForOtherCopiesOncePerBuild) {
    auto* pane = make<LibraryDetailPane>(model, *monitor, archive);
    EXPECT_FALSE(pane->showsItem());
    EXPECT_EQ(pane->width(), 320);
    const QString size = ByteFormat::string(2'500'000);
    using Rows = QStringList;
    struct Case {
        qint64 id;
        Rows labels;
        QString copies, folder;
        bool dated;
    };
    // The rows in the order the pane lists them. The trip picture on A has all of them; the other
    // cases leave out rows the catalog has no value for.
    const Rows all = {"Drive",  "Copies", "Folder", "Size", "Dimensions",
                      "Camera", "People", "Labels", "Text", "Archived"};
    // Each case lacks something different. The clip has no camera and lies at the top of its
    // drive; the bare scan has a size of 0 × 0 and no date. The indexed picture does have a face,
    // but its group is unnamed, so it gets no "People" row.
    for (const Case& c : {Case{shelf.tripA, all, "Also on Archive B, Archive C", "Trip/2026-05-02", true},
                          Case{shelf.clip,
                               {"Drive", "Copies", "Folder", "Size", "Dimensions", "People", "Archived"},
                               "Only this one",
                               "",
                               true},
                          Case{shelf.indexed,
                               {"Drive", "Copies", "Folder", "Size", "Dimensions", "Camera", "Archived"},
                               "Only this one",
                               "Indexed/Old Card",
                               true},
                          Case{shelf.bare,
                               {"Drive", "Copies", "Folder", "Size", "Archived"},
                               "Only this one",
                               "Loose",
                               false}}) {
        model.setSelection(c.id);
        ASSERT_TRUE(pane->showsItem());
        Rows labels;
        for (const auto& [label, value] : pane->rows())
            labels << label;
        EXPECT_EQ(labels, c.labels) << c.id;
        QString copies = pane->row("Copies").value_or("");
        // The order of the other drives isn't part of the rule, so the names behind the eight
        // characters of "Also on " are sorted before they are compared.
        if (copies.startsWith("Also on ")) {
            QStringList names = copies.mid(8).split(", ");
            names.sort();
            copies = "Also on " + names.join(", ");
        }
        EXPECT_EQ(copies, c.copies) << c.id;
        // An absent row doesn't equal an empty text, so the clip has to show a "Folder" row even
        // though its folder is empty.
        EXPECT_EQ(pane->row("Folder"), c.folder) << c.id;
        EXPECT_EQ(pane->row("Size"), size) << c.id;
        QWidget* content = pane->findChild<QScrollArea*>("itemDetails")->widget();
        EXPECT_EQ(content->findChild<QLabel*>("captureDate") != nullptr, c.dated) << c.id;
    }
    model.setSelection(shelf.tripA);
    // The shelf's text has 500 characters and the row keeps the first 240.
    EXPECT_EQ(pane->row("Text"), shelf.longText.left(240));
    EXPECT_EQ(pane->row("Dimensions"), "4000×3000");
    EXPECT_EQ(pane->row("Labels"), "beach, sky");
    EXPECT_EQ(pane->row("People"), "Mirel");
    // Both dates in the abbreviated style: the month by its short name, the year in full.
    const QString captured =
        pane->findChild<QScrollArea*>("itemDetails")->widget()->findChild<QLabel*>("captureDate")->text();
    EXPECT_TRUE(captured.startsWith("May 2, 2026, 10:41")) << captured.toStdString();
    const QString archived = pane->row("Archived").value_or("");
    // The archive date is set while the test runs, so only its form can be checked: for example
    // "May 2, 2026, 10:41", with anything after the minutes left open.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} [0-9]{1,2}, [0-9]{4}, [0-9]{1,2}:[0-9]{2}")
                    .match(archived)
                    .hasMatch())
        << archived.toStdString();

    // A search that keeps the item does not build the details again.
    const int builds = pane->itemBuilds();
    model.search();
    settle();
    EXPECT_EQ(pane->itemBuilds(), builds);
    model.setSelection(std::nullopt);
    EXPECT_FALSE(pane->showsItem());
}

TEST_F(LibraryAreas, UnpluggingTheSelectedItemsDriveSwapsTheButtonsForThePlugInText) {
    auto* pane = make<LibraryDetailPane>(model, *monitor, archive);
    model.setSelection(shelf.tripC);
    // Fetches the contents anew on each use, because a change of mount may replace them and a kept
    // pointer would then be stale.
    const auto content = [&] { return pane->findChild<QScrollArea*>("itemDetails")->widget(); };
    EXPECT_NE(content()->findChild<QPushButton*>("reveal"), nullptr);
    EXPECT_EQ(content()->findChild<QPushButton*>("reveal")->text(), "Show in File Manager");
    EXPECT_NE(content()->findChild<QPushButton*>("open"), nullptr);
    EXPECT_EQ(pane->row("Drive"), "Archive C");

    unmount(driveC, shelf.c);
    EXPECT_EQ(pane->row("Drive"), "Archive C — not plugged in");
    // The buttons are gone and not just disabled, so the lookup has to return null.
    EXPECT_EQ(content()->findChild<QPushButton*>("reveal"), nullptr);
    EXPECT_EQ(content()->findChild<QPushButton*>("open"), nullptr);
    ASSERT_NE(content()->findChild<QLabel*>("plugIn"), nullptr);
    EXPECT_EQ(content()->findChild<QLabel*>("plugIn")->text(), "Plug in “Archive C” to open this file.");
    EXPECT_EQ(content()->findChild<QLabel*>("plugIn")->palette().color(QPalette::WindowText),
              Colors::orange());

    // The way back needs no new selection: the item stayed selected while its drive was away.
    mountAgain(driveC, shelf.c);
    EXPECT_EQ(pane->row("Drive"), "Archive C");
    EXPECT_NE(content()->findChild<QPushButton*>("open"), nullptr);
}

TEST(LibraryDriveEntry, HealthLineAndColourTellWhenAndHowADriveWasLastChecked) {
    // A fixed present makes the ages exact, so the texts don't depend on the day the test runs.
    const QDateTime now(QDate(2026, 12, 16), QTime(12, 0));
    const QPalette palette;
    struct Case {
        std::optional<QDateTime> checked, first;
        qint64 bad;
        QString text;
        QColor color;
    };
    for (const Case& c : {
             // A drive never checked is judged by when it was first archived: 10 days stays quiet,
             // 200 turns orange. A checked one goes by its last check, where 21 days read as 3
             // weeks and 200 as 6 months. Problems outrank age: one found yesterday is red, and so
             // are four found 200 days ago.
             Case{std::nullopt, now.addDays(-10), 0, "Never health-checked", Colors::secondary(palette)},
             Case{std::nullopt, now.addDays(-200), 0, "Never health-checked", Colors::orange()},
             Case{now.addDays(-1), now.addDays(-300), 1, "Last checked yesterday — 1 problems", Colors::red()},
             Case{now.addDays(-21), now.addDays(-300), 0, "Last checked 3 weeks ago — healthy",
                  Colors::secondary(palette)},
             Case{now.addDays(-200), now.addDays(-300), 0, "Last checked 6 months ago — healthy",
                  Colors::orange()},
             Case{now.addDays(-200), now.addDays(-300), 4, "Last checked 6 months ago — 4 problems",
                  Colors::red()},
         }) {
        CatalogVolume drive;
        drive.lastChecked = c.checked;
        drive.firstArchived = c.first;
        drive.lastCheckBad = c.bad;
        EXPECT_EQ(LibraryDriveEntry::healthText(drive, now), c.text);
        EXPECT_EQ(LibraryDriveEntry::healthColor(drive, now, palette), c.color) << c.text.toStdString();
    }
}

TEST_F(LibraryAreas, DriveListTitlesButtonsAndRemoval) {
    catalog.labelDrive(shelf.a, "Shelf 3");
    model.refresh();
    // The label has to be in the model before the pane is built, as the titles are read right
    // after.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.driveLabels().size() == 1; }));
    auto* pane = make<LibraryDetailPane>(model, *monitor, archive);
    // Finds an entry by its drive each time, since the list can be built anew when drives or
    // mounts change. It gives null once a drive is no longer listed.
    const auto entry = [&](const QString& uuid) -> LibraryDriveEntry* {
        for (LibraryDriveEntry* e : pane->driveEntries())
            if (e->drive().uuid == uuid) return e;
        return nullptr;
    };
    ASSERT_EQ(pane->driveEntries().size(), 3u);
    EXPECT_EQ(entry(shelf.a)->title()->text(), "Shelf 3 · Archive A");
    EXPECT_EQ(entry(shelf.b)->title()->text(), "Archive B");
    // A holds the trip picture and the clip at 2,500,000 bytes each, which makes 5,000,000.
    EXPECT_EQ(entry(shelf.a)->detail()->text(), "2 items · " + ByteFormat::string(5'000'000));
    EXPECT_EQ(entry(shelf.a)->health()->text(), "Never health-checked");

    std::vector<QString> prefilled;
    QObject::connect(pane, &LibraryDetailPane::labelRequested,
                     [&](const CatalogVolume&, const QString& text) { prefilled.push_back(text); });
    entry(shelf.a)->labelButton()->click();
    entry(shelf.b)->labelButton()->click();
    // B has no label, so its field starts empty and isn't filled with the volume name.
    EXPECT_EQ(prefilled, (std::vector<QString>{"Shelf 3", ""}));

    unmount(driveC, shelf.c);
    EXPECT_EQ(entry(shelf.c)->symbol(), "externaldrive.badge.xmark");
    // Checking and writing the index page need the drive's files and are turned off without it. A
    // label is kept in the catalog, so that button stays on.
    EXPECT_FALSE(entry(shelf.c)->checkButton()->isEnabled());
    EXPECT_FALSE(entry(shelf.c)->indexPageButton()->isEnabled());
    EXPECT_TRUE(entry(shelf.c)->labelButton()->isEnabled());
    // A is still mounted, which shows that only the entry of the missing drive changed.
    EXPECT_EQ(entry(shelf.a)->symbol(), "externaldrive.fill.badge.checkmark");
    EXPECT_TRUE(entry(shelf.a)->checkButton()->isEnabled());
    EXPECT_EQ(entry(shelf.a)->indexPageButton()->toolTip(),
              "Write a page on the drive that opens in any browser");

    // Any library job turns every "Check Health" off.
    model.setJob(QStringLiteral("Rebuilding library…"));
    // The job isn't tied to a drive, so the mounted ones lose the button as well. It comes back
    // for them when the job ends.
    for (LibraryDriveEntry* e : pane->driveEntries())
        EXPECT_FALSE(e->checkButton()->isEnabled());
    model.setJob(std::nullopt);
    EXPECT_TRUE(entry(shelf.b)->checkButton()->isEnabled());

    // Removing the drive the filter names resets the filter; its files stay.
    model.setVolumeUUID(shelf.b);
    std::unique_ptr<QMenu> menu(pane->menuFor(entry(shelf.b)->drive()));
    EXPECT_EQ(actionTexts(menu.get()), QStringList({"Remove from Library (keeps files)"}));
    trigger(menu.get(), "Remove from Library (keeps files)");
    // The filter is reset as part of the removal and checked at once, while the shorter list of
    // drives has to be waited for.
    EXPECT_EQ(model.volumeUUID(), std::nullopt);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return pane->driveEntries().size() == 2; }));
    EXPECT_EQ(entry(shelf.b), nullptr);
    // Only the catalog forgets the drive; its copy of the trip picture is still on the disk.
    EXPECT_TRUE(QFileInfo::exists(driveB->path("Copies/IMG_0001.JPG")));
}

// The button starts nothing itself. It only emits the request, once per click, for the owner of
// this widget to act on.
TEST(LibraryEmptyState, ItsButtonAsksForAnIndexing) {
    LibraryEmptyState empty;
    QSignalSpy asked(&empty, &LibraryEmptyState::indexRequested);
    EXPECT_EQ(empty.indexButton()->text(), "Index a Drive You Already Have…");
    empty.indexButton()->click();
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(LibraryAreas, AnUnbrokenWordNeverWidensTheDetailsPastThePane) {
    // 300 letters without a blank offer no place to wrap. The word serves as file name and as
    // recognised text, so both places in the details are tried.
    const QString word(300, u'x');
    const qint64 id = catalog.insert(Catalog::NewAsset{shelf.a,
                                                       "Scans/" + word + ".png",
                                                       MediaKind::photo,
                                                       1,
                                                       std::nullopt,
                                                       std::nullopt,
                                                       std::nullopt,
                                                       0,
                                                       0,
                                                       std::nullopt,
                                                       {},
                                                       0,
                                                       std::nullopt,
                                                       word,
                                                       std::nullopt,
                                                       std::nullopt});
    model.search();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return model.results().size() == 7; }));
    auto* pane = make<LibraryDetailPane>(model, *monitor, archive);
    pane->resize(LibraryDetailPane::paneWidth, 700);
    pane->show();
    model.setSelection(id);
    auto* scroll = pane->findChild<QScrollArea*>("itemDetails");
    QWidget* content = scroll->widget();
    // Gives the layout time to react to the new selection; the widths below are read only after
    // that.
    EventLoop::run(50);
    EXPECT_LE(content->width(), scroll->viewport()->width());
    QPushButton* open = content->findChild<QPushButton*>("open");
    ASSERT_NE(open, nullptr);
    // Maps the button's right edge into the contents' coordinates, because its own position is
    // relative to its parent. It must not lie beyond the visible width.
    EXPECT_LE(open->mapTo(content, QPoint(open->width(), 0)).x(), scroll->viewport()->width());
    EXPECT_EQ(pane->row("Text"), word.left(240));
}

TEST_F(LibraryAreas, ResizingTheGridRecomputesItsColumnsAndKeepsTheCellsSquare) {
    auto* grid = make<LibraryResultsGrid>(model, *monitor);
    grid->show();
    for (int width : {360, 700, 1300}) {
        grid->resize(width, 600);
        // The new size takes effect through events, so they have to run before the columns are
        // read.
        EventLoop::run(20);
        grid->view()->layoutPending();
        const int columns = grid->columns();
        EXPECT_GE(columns, 2) << width;
        // The first `columns` cells share one row; the next one starts the second.
        const auto cell = [&](int row) { return grid->view()->visualRect(grid->model()->index(row)); };
        // The shelf has six items, so no more than six cells can be compared, however many columns
        // fit.
        for (int row = 1; row < std::min(columns, 6); ++row)
            EXPECT_EQ(cell(row).top(), cell(0).top()) << width << " row " << row;
        // With six columns or more all the items share the first row, and there is no next cell to
        // look at.
        if (columns < 6) {
            EXPECT_GT(cell(columns).top(), cell(0).top()) << width;
        }
        // The tile is the square picture area inside a cell, so its sides are compared and not
        // those of the cell.
        const QRectF tile = LibraryResultsDelegate::tileIn(cell(0));
        EXPECT_EQ(tile.width(), tile.height()) << width;
        EXPECT_GE(tile.width(), LibraryResultsGrid::minTile) << width;
        EXPECT_LE(tile.width(), LibraryResultsGrid::maxTile) << width;
    }
}
