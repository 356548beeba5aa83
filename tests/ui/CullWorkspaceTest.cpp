// The cull workspace in a real window: keys routed past the grid's list to the key map and on to the
// window, the loupe and compare overlays, the toolbar, the title and the sheets.
#include "ui/cull/CullWorkspace.h"

#include "cull/ReviewSession.h"
#include "support/EventLoop.h"
#include "ui/common/Presenter.h"
#include "ui/cull/ApplySheet.h"
#include "ui/cull/BottomBar.h"
#include "ui/cull/CompareView.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/CullGridModel.h"
#include "ui/cull/InspectorPane.h"
#include "ui/cull/LoupeView.h"
#include "ui/cull/SpaceSummaryView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The window around the workspace, as the application hosts it; it keeps the presses that reach it.
class Window : public QMainWindow {
public:
    // Each entry is the key's text with its modifiers, in the order pressed, so a test can compare
    // the whole list, for example "Esc", "7", "Ctrl+Right".
    QStringList reached;

protected:
    // Qt passes a key press from the focus widget up through its parents until one accepts it, so
    // a press lands here only if the workspace and its children left it alone.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        // QTest::keyClick sends a press of the modifier key itself before the key it modifies.
        // Without this check Ctrl+Right would leave an extra entry ahead of "Ctrl+Right".
        if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta)
            return;
        reached << QKeySequence(key | event->modifiers()).toString();
    }
};

// Builds items named a0 to a(n-1). The tests address them by these names and work out the expected
// neighbours from the numbers.
ReviewShoot shotsOf(int n) {
    ReviewShoot shoot;
    for (int i = 0; i < n; ++i)
        shoot.add(QStringLiteral("a%1").arg(i));
    return shoot;
}

// A review session with its workspace hosted in a shown, activated window. The constructor returns
// only once the window is exposed and the events pending by then are handled, so a test can send
// keys and clicks straight away.
struct Shown {
    explicit Shown(ReviewShoot shoot) : review(std::move(shoot)) {
        // The window title is derived from these roots: a single one shows as its last path
        // component, here "Iceland".
        review.session->setRoots({QUrl::fromLocalFile(QStringLiteral("/shoot/Iceland"))});
        workspace = new CullWorkspace(*review.session);
        // The window takes ownership here. Deleting the workspace early in the destructor is still
        // fine, since a deleted child leaves its parent and is not deleted a second time.
        window.setCentralWidget(workspace);
        window.addToolBar(workspace->toolBar());
        window.resize(1400, 880);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // cell() reads cell rectangles from the view, so the layout is settled before a test asks
        // for one.
        workspace->grid()->view()->layoutPending();
    }
    ~Shown() {
        // The sheets go before the session they read.
        delete workspace;
    }
    QWidget* focus() const { return QApplication::focusWidget(); }
    // Keys go to whichever widget has the focus at that moment, not to the workspace directly. A
    // press therefore also tests where the focus went after the step before it.
    void press(int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(focus(), Qt::Key(key), modifiers);
    }
    void type(char c, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(focus(), c, modifiers); }
    // The centre of the item's cell in viewport coordinates, which is why callers click on the
    // viewport rather than on the view. An item without a row in the model gives the first cell's
    // centre.
    QPoint cell(const QString& name) const {
        const auto row = workspace->grid()->model()->row(review.shoot.id(name));
        return workspace->grid()
            ->view()
            ->visualRect(workspace->grid()->model()->index(row.value_or(0)))
            .center();
    }
    // The widget drawn at the middle of the main area, looked up from the workspace.
    QWidget* onTop() const {
        // The grid's parent also holds the overlays, so childAt() at its centre finds what is
        // stacked on top there. It returns the deepest child, often a part of an overlay, so
        // callers test the result with inside().
        QWidget* area = workspace->grid()->parentWidget();
        return area->childAt(area->rect().center());
    }

    // Declared before the window so that it is destroyed after it: members go in reverse order.
    ReviewSession review;
    Window window;
    CullWorkspace* workspace = nullptr;
};

// A null widget counts as outside. The container itself is compared separately because
// isAncestorOf() is false for the widget it is called on.
bool inside(QWidget* widget, QWidget* container) {
    return widget && (widget == container || container->isAncestorOf(widget));
}

} // namespace

// Follows one selection through grid, loupe and flags. With 4 columns, for example: a2 is clicked,
// Right gives a3, Down a7, Down in the loupe a8, P flags a8 and moves on, and 3 rates a9. Thirty
// items leave room for these steps below the first row.
TEST(CullWorkspaceKeys, ReachTheKeyMapPastTheGridsList) {
    Shown shown(shotsOf(30));
    EXPECT_TRUE(shown.workspace->focused()); // without a click
    QTest::mouseClick(shown.workspace->grid()->view()->viewport(), Qt::LeftButton, {}, shown.cell("a2"));
    ASSERT_EQ(shown.review.selection(), "a2");
    ASSERT_TRUE(shown.workspace->focused());

    shown.press(Qt::Key_Right);
    EXPECT_EQ(shown.review.selection(), "a3");
    const int columns = shown.workspace->columns();
    EXPECT_EQ(columns, shown.workspace->grid()->columns());
    // With a single column Down and Right would make the same move, and the next step could not
    // tell them apart.
    EXPECT_GT(columns, 1);
    shown.press(Qt::Key_Down);
    EXPECT_EQ(shown.review.selection(), QStringLiteral("a%1").arg(3 + columns));
    shown.press(Qt::Key_Space);
    EXPECT_TRUE(shown.workspace->loupeShown());
    EXPECT_TRUE(shown.workspace->loupeView()->isVisible());
    shown.press(Qt::Key_Down); // one item in the loupe
    EXPECT_EQ(shown.review.selection(), QStringLiteral("a%1").arg(4 + columns));
    shown.press(Qt::Key_Return);
    EXPECT_FALSE(shown.workspace->loupe());
    EXPECT_FALSE(shown.workspace->loupeView()->isVisible());

    shown.type('p');
    EXPECT_EQ(shown.review.flag(QStringLiteral("a%1").arg(4 + columns)), CullFlag::pick);
    shown.type('3');
    // The rating lands one item further than the pick because P moved the selection on.
    EXPECT_EQ(shown.review.rating(QStringLiteral("a%1").arg(5 + columns)), 3);
    // The keys above were all used by the workspace; none travelled on to the window.
    EXPECT_TRUE(shown.window.reached.isEmpty());
}

TEST(CullWorkspaceKeys, AHeldKeyActsOnce) {
    Shown shown(shotsOf(10));
    shown.review.select("a2");
    QWidget* target = shown.workspace->grid()->view();
    target->setFocus();
    // The events are built by hand because keyClick cannot mark a press as an auto-repeat. One
    // real press and three repeats must move a2 to a3; if the repeats counted, the selection would
    // end at a6.
    for (bool repeat : {false, true, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    EXPECT_EQ(shown.review.selection(), "a3");
    // Repeats of a flag key are swallowed too, not passed to the list.
    for (bool repeat : {false, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), repeat);
        QApplication::sendEvent(target, &press);
    }
    // X rejects a3 and moves on to a4. Had the two repeats acted, a4 and a5 would be rejected as
    // well and the count would be 3.
    EXPECT_EQ(shown.review.flags().count(u'R'), 1);
    EXPECT_EQ(shown.review.selection(), "a4");
}

TEST(CullWorkspaceKeys, PressesTheMapLeavesGoOnToTheWindow) {
    Shown shown(shotsOf(10));
    int printed = 0;
    int plainP = 0;
    QAction print(QStringLiteral("Print"), &shown.window);
    print.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    QObject::connect(&print, &QAction::triggered, [&] { ++printed; });
    QAction plain(QStringLiteral("Plain P"), &shown.window);
    plain.setShortcut(QKeySequence(Qt::Key_P));
    QObject::connect(&plain, &QAction::triggered, [&] { ++plainP; });
    // A shortcut works only once its action is added to a widget; having the window as parent is
    // not enough.
    shown.window.addAction(&print);
    shown.window.addAction(&plain);
    shown.review.select("a2");
    shown.workspace->grid()->view()->setFocus();

    // Qt offers a key to the focus widget as a shortcut override before it matches shortcuts.
    // Ctrl+P has to be declined there so that the window's action fires, while plain P has to be
    // claimed.
    shown.type('p', Qt::ControlModifier);
    EXPECT_EQ(printed, 1);
    EXPECT_EQ(shown.review.flag("a2"), CullFlag::none);
    // A cull letter is claimed ahead of the window's own shortcut for it.
    shown.type('p');
    EXPECT_EQ(plainP, 0);
    EXPECT_EQ(shown.review.flag("a2"), CullFlag::pick);

    shown.workspace->setFocus();
    shown.press(Qt::Key_Escape); // nothing to close
    shown.type('7');
    shown.press(Qt::Key_Right, Qt::ControlModifier);
    // The earlier Ctrl+P and P are absent, as a shortcut and the key map used them up. The
    // selection is a3 because P moved on from a2; Ctrl+Right did not move it.
    EXPECT_EQ(shown.window.reached, (QStringList{"Esc", "7", "Ctrl+Right"}));
    EXPECT_EQ(shown.review.selection(), "a3");
}

// loupe() is the switched-on state, while loupeShown() also needs an item to show. Space with no
// selection sets only the first; the arrow then selects a0 and the loupe appears without a second
// Space.
TEST(CullWorkspaceOverlays, SpaceWithNothingSelectedThenAnArrow) {
    Shown shown(shotsOf(6));
    shown.press(Qt::Key_Space);
    EXPECT_TRUE(shown.workspace->loupe());
    EXPECT_FALSE(shown.workspace->loupeShown());
    EXPECT_FALSE(shown.workspace->loupeView()->isVisible());
    shown.press(Qt::Key_Right);
    EXPECT_EQ(shown.review.selection(), "a0");
    EXPECT_TRUE(shown.workspace->loupeView()->isVisible());
    EXPECT_TRUE(inside(shown.onTop(), shown.workspace->loupeView()));
}

// Compare starts from the selected item and the one after it, so a1 gives "a1 a2". The overlays
// close one at a time: the first Esc ends the compare and uncovers the loupe, the second reaches
// the workspace and closes the loupe.
TEST(CullWorkspaceOverlays, CompareOverTheLoupeHandsTheKeysBack) {
    Shown shown(shotsOf(6));
    shown.review.select("a1");
    shown.press(Qt::Key_Space);
    ASSERT_TRUE(shown.workspace->loupeShown());
    shown.type('c');
    EXPECT_EQ(shown.review.shoot.names(shown.review.session->compareIDs()).join(u' '), "a1 a2");
    EXPECT_TRUE(shown.workspace->compareView()->isVisible());
    EXPECT_TRUE(inside(shown.onTop(), shown.workspace->compareView()));
    EXPECT_TRUE(inside(shown.focus(), shown.workspace->compareView()));

    // Every key is the compare's now: its P flags its active pane and nothing moves on.
    shown.type('p');
    EXPECT_EQ(shown.review.flag("a1"), CullFlag::pick);
    EXPECT_EQ(shown.review.selection(), "a1");
    shown.press(Qt::Key_Escape);
    EXPECT_TRUE(shown.review.session->compareIDs().empty());
    EXPECT_FALSE(shown.workspace->compareView()->isVisible());
    EXPECT_TRUE(shown.workspace->loupeView()->isVisible());
    EXPECT_TRUE(shown.workspace->focused());
    shown.press(Qt::Key_Escape); // the workspace's again: the loupe closes
    EXPECT_FALSE(shown.workspace->loupe());

    // The toolbar's Compare opens it as well.
    shown.workspace->compareAction()->trigger();
    EXPECT_TRUE(shown.workspace->compareView()->isVisible());
}

// The bar's buttons take no keyboard focus, and a click on the bar leaves it with the compare:
// after "Apply…" or "Stop" is clicked during a compare, Space and Esc still reach the compare
// rather than pressing the button again or going nowhere.
TEST(CullWorkspaceKeys, ClickedBarButtonsLeaveTheKeysWithTheCompare) {
    ReviewShoot shoot = shotsOf(6);
    // The apply button is enabled only if something is flagged, and a disabled button would ignore
    // the click below.
    shoot.item("a0").flag = CullFlag::reject;
    Shown shown(shoot);
    shown.review.select("a1");
    shown.type('c');
    ASSERT_TRUE(inside(shown.focus(), shown.workspace->compareView()));
    QWidget* compareFocus = shown.focus();

    shown.review.session->setShrinkProgress(ShrinkProgress{0, 2, 0.1});
    auto* stop = shown.workspace->bottomBar()->findChild<QPushButton*>("stop");
    QTest::mouseClick(stop, Qt::LeftButton);
    // Compared by pointer: the focus must stay on the very same widget, not merely somewhere in
    // the compare.
    EXPECT_EQ(shown.focus(), compareFocus);

    auto* apply = shown.workspace->bottomBar()->findChild<QPushButton*>("apply");
    QTest::mouseClick(apply, Qt::LeftButton);
    Presenter& presenter = Presenter::of(shown.workspace);
    // A QPointer turns null when the sheet is deleted, which is what the wait below looks for.
    QPointer<ApplySheet> sheet = qobject_cast<ApplySheet*>(presenter.current());
    ASSERT_FALSE(sheet.isNull());
    sheet->reject();
    ASSERT_TRUE(EventLoop::waitUntil([&] {
        // Deferred deletions are not delivered by ordinary event processing from a test body that
        // has no event loop around it, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    }));
    // The window comes back to the front, as the desktop brings it, with the focus it kept.
    shown.window.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus can be read only after this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window));
    EXPECT_TRUE(inside(shown.focus(), shown.workspace->compareView()));
    shown.press(Qt::Key_Escape);
    EXPECT_TRUE(shown.review.session->compareIDs().empty());
}

TEST(CullWorkspaceToolBar, ApplyWantsAPickOrAReject) {
    const struct {
        const char* what;
        CullFlag a0, a1;
        bool enabled;
    } rows[] = {
        {"no flags", CullFlag::none, CullFlag::none, false},
        {"one pick", CullFlag::pick, CullFlag::none, true},
        {"one reject", CullFlag::none, CullFlag::reject, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ReviewShoot shoot = shotsOf(3);
        shoot.item("a0").flag = row.a0;
        shoot.item("a1").flag = row.a1;
        // The flags are in place before the workspace is built, so these rows check the action's
        // initial state. The part after the loop checks that it updates.
        Shown shown(shoot);
        EXPECT_EQ(shown.workspace->applyAction()->isEnabled(), row.enabled);
    }
    // It follows the flags as they change.
    Shown shown(shotsOf(3));
    shown.review.select("a2");
    shown.type('x');
    EXPECT_TRUE(shown.workspace->applyAction()->isEnabled());
}

// While the cull is busy (an apply, a download) neither "Apply…" nor the cloud banner's download
// can start a second operation over the same items; both come back when it is ready again.
TEST(CullWorkspaceToolBar, ApplyAndDownloadWaitWhileTheCullIsBusy) {
    ReviewShoot shoot = shotsOf(3);
    // A reject enables both apply buttons and a cloud-only item gives the banner something to
    // download, so all three start out enabled and a change to 0 means something.
    shoot.item("a0").flag = CullFlag::reject;
    shoot.item("a1").issues.insert(MediaIssues::cloudOnly);
    Shown shown(shoot);
    CullSession& session = *shown.review.session;
    session.setFilter(CullFilter::cloudOnly);
    auto* barApply = shown.workspace->bottomBar()->findChild<QPushButton*>("apply");
    QPushButton* download = shown.workspace->grid()->downloadButton();
    // Joins the three states in the order toolbar apply, bar apply, download, so a failure shows
    // at a glance which one differs.
    const auto enabled = [&] {
        return QStringLiteral("%1 %2 %3")
            .arg(shown.workspace->applyAction()->isEnabled())
            .arg(barApply->isEnabled())
            .arg(download->isEnabled());
    };
    EXPECT_EQ(enabled(), "1 1 1");
    for (const auto phase : {CullSession::Phase::applying, CullSession::Phase::grouping}) {
        session.setPhase(phase);
        EXPECT_EQ(enabled(), "0 0 0") << int(phase);
    }
    session.setPhase(CullSession::Phase::ready);
    EXPECT_EQ(enabled(), "1 1 1");
}

// Covers the singular for one item, the grouped digits of a large count, a filter that hides items
// without changing the count, and several roots, where a folder count replaces the name.
TEST(CullWorkspaceToolBar, TitleCountsEveryItem) {
    Shown one(shotsOf(1));
    EXPECT_EQ(one.workspace->windowTitle(), "Iceland — 1 item");
    Shown many(shotsOf(1234));
    many.review.session->setFilter(CullFilter::rejects); // shows nothing
    EXPECT_EQ(many.workspace->windowTitle(), "Iceland — 1,234 items");
    many.review.session->setRoots({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")});
    EXPECT_EQ(many.workspace->windowTitle(), "2 folders — 1,234 items");
}

TEST(CullWorkspaceToolBar, SpinnerAndStatusOnlyWhileBusy) {
    Shown shown(shotsOf(3));
    QWidget* busy = shown.workspace->busyIndicator();
    // isVisibleTo() asks whether the indicator itself is hidden within the window, whatever state
    // the window is in on the desktop.
    EXPECT_FALSE(busy->isVisibleTo(&shown.window));
    shown.review.session->setStatusText(QStringLiteral("Moving 2 rejects…"));
    shown.review.session->setPhase(CullSession::Phase::applying);
    // Lets the toolbar lay itself out again with the indicator in it, since the positions are
    // compared below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(busy->isVisibleTo(&shown.window));
    EXPECT_EQ(busy->findChild<QLabel*>("busyStatus")->text(), "Moving 2 rejects…");
    // Before the slider.
    EXPECT_LT(busy->geometry().left(), shown.workspace->thumbSlider()->geometry().left());
    shown.review.session->setPhase(CullSession::Phase::ready);
    QCoreApplication::processEvents();
    EXPECT_FALSE(busy->isVisibleTo(&shown.window));
}

TEST(CullWorkspaceToolBar, SliderTooltipsMenuAndAutoCull) {
    ReviewShoot shoot = shotsOf(3);
    shoot.item("a1").issues = MediaIssues::of({MediaIssues::blurry});
    Shown shown(shoot);
    QSlider* slider = shown.workspace->thumbSlider();
    EXPECT_EQ(slider->value(), 170);
    EXPECT_EQ(slider->minimum(), 110);
    EXPECT_EQ(slider->maximum(), 320);
    // The slider and the session's size are bound both ways: 250 goes from slider to session, then
    // 130 comes back. Both lie within 110 to 320; the slider would clamp a value outside.
    slider->setValue(250);
    EXPECT_EQ(shown.review.session->thumbSize(), 250);
    shown.review.session->setThumbSize(130);
    EXPECT_EQ(slider->value(), 130);

    EXPECT_EQ(shown.workspace->openButton()->toolTip(), "Open another folder or card (Ctrl+O)");
    EXPECT_EQ(shown.workspace->autoCullAction()->toolTip(),
              "Suggest keepers and rejects (Shift+Ctrl+A). You review before anything moves.");
    QStringList entries;
    for (QAction* action : shown.workspace->openButton()->menu()->actions())
        entries << action->text();
    // The order matters beyond this test: CullViewTest.cpp triggers these entries by index, 0 for
    // the folder chooser and 1 for closing the cull.
    EXPECT_EQ(entries, (QStringList{"Folder or Card…", "Close This Cull"}));

    // Auto-cull with the defaults, which reject blurry shots.
    shown.workspace->autoCullAction()->trigger();
    EXPECT_EQ(shown.review.flag("a1"), CullFlag::reject);
    EXPECT_TRUE(shown.review.session->lastMessage().has_value());
}

TEST(CullWorkspaceSheets, ShownWhileTheirFlagsHold) {
    Shown shown(shotsOf(3));
    // Without a flag the apply action is disabled, and trigger() on a disabled action does
    // nothing.
    shown.review.session->setFlag(CullFlag::reject, std::vector<QUuid>{shown.review.shoot.id("a0")});
    Presenter& presenter = Presenter::of(shown.workspace);

    shown.workspace->applyAction()->trigger();
    EXPECT_TRUE(shown.workspace->showApply());
    auto* apply = qobject_cast<ApplySheet*>(presenter.current());
    ASSERT_NE(apply, nullptr);
    apply->reject();
    EXPECT_FALSE(shown.workspace->showApply());
    // The presenter may hold a closed sheet for a few more turns of the event loop. It has to let
    // go first, or the next check could find the old sheet.
    EventLoop::waitUntil([&] { return presenter.current() == nullptr; });

    // A second showing is a fresh sheet.
    shown.workspace->applyAction()->trigger();
    auto* again = qobject_cast<ApplySheet*>(presenter.current());
    ASSERT_NE(again, nullptr);
    shown.workspace->setShowApply(false);
    EXPECT_FALSE(again->isVisible());

    // The space summary follows the session's flag, both ways.
    shown.workspace->freeUpSpaceAction()->trigger();
    EXPECT_TRUE(shown.review.session->showSpaceSummary());
    // The apply sheet closed just above may still be the current one, so the wait is for a sheet
    // of this type and not for any sheet.
    EventLoop::waitUntil([&] { return qobject_cast<SpaceSummaryView*>(presenter.current()) != nullptr; });
    auto* summary = qobject_cast<SpaceSummaryView*>(presenter.current());
    ASSERT_NE(summary, nullptr);
    summary->reject();
    EXPECT_FALSE(shown.review.session->showSpaceSummary());
    // With the presenter empty again, the next summary is expected at once, without a wait.
    EventLoop::waitUntil([&] { return presenter.current() == nullptr; });

    shown.review.session->setShowSpaceSummary(true); // as a fresh cull's end does
    ASSERT_NE(qobject_cast<SpaceSummaryView*>(presenter.current()), nullptr);
    shown.review.session->setShowSpaceSummary(false);
    EventLoop::waitUntil([&] { return presenter.current() == nullptr; });
}

TEST(CullWorkspaceOverlays, DoubleClickOpensTheLoupeAndItsCloseShutsIt) {
    Shown shown(shotsOf(6));
    QTest::mouseDClick(shown.workspace->grid()->view()->viewport(), Qt::LeftButton, {}, shown.cell("a3"));
    EXPECT_EQ(shown.review.selection(), "a3");
    EXPECT_TRUE(shown.workspace->loupeShown());
    EXPECT_TRUE(inside(shown.onTop(), shown.workspace->loupeView()));
    // Emitted directly, in place of a click on the loupe's own close control. Only the workspace's
    // response is under test.
    emit shown.workspace->loupeView()->closeRequested();
    EXPECT_FALSE(shown.workspace->loupe());
    EXPECT_FALSE(shown.workspace->loupeView()->isVisible());

    // A click in the inspector leaves the keys with the workspace.
    for (QAbstractButton* button : shown.workspace->inspector()->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->isEnabled()) {
            // One click is enough, on the first button that is visible and enabled.
            QTest::mouseClick(button, Qt::LeftButton);
            break;
        }
    // The press goes to the focus widget. Had the clicked button taken the focus, the arrow would
    // go to it and the selection would stay at a3.
    shown.press(Qt::Key_Right);
    EXPECT_EQ(shown.review.selection(), "a4");
    EXPECT_EQ(shown.workspace->inspector()->width(), 340);
}
