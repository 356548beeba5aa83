// The compare view on real widgets over a real cull session: pane layout, keys, drags, double
// clicks, pinches, loading and badges.
#include "ui/cull/CompareView.h"
#include "cull/ReviewSession.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "ui/cull/CompareGeometry.h"
#include "ui/cull/ComparePane.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The window behind the view: records every key press that the view passes on.
class Window : public QWidget {
public:
    // In order of arrival. Compare::key() compares its length before and after a key to tell
    // whether the view kept it.
    QStringList passed;

protected:
    // Qt offers a key press to the parent when the focused widget ignores it, so what arrives here
    // is what the view left alone.
    void keyPressEvent(QKeyEvent* event) override {
        // Modifier keys pressed on their own (as QTest sends them before a shifted letter) are no keys here.
        if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt)
            return;
        // Keys that type nothing, such as the arrows, are recorded by their key name instead.
        passed << (event->text().isEmpty() ? QKeySequence(event->key()).toString() : event->text());
    }
};

// A cull of named photos compared in the given order, shown in a 1000 × 700 window. Names given a
// size get a real generated JPEG of that size; the others point at no file and never load.
class Compare {
public:
    // Photos from `names` are added to `shoot`, so a test can hand in a shoot that already has
    // groups or files of its own and compare those.
    explicit Compare(const QStringList& names, const QStringList& compared,
                     const QHash<QString, QSize>& pictures = {}, ReviewShoot shoot = {})
        : review(build(std::move(shoot), names, pictures)) {
        // Set before the view is made, so the view finds its items at construction; later calls in
        // the tests cover changes to a live view.
        review.session->setCompareIDs(review.shoot.ids(compared));
        auto* column = new QVBoxLayout(&window);
        // Without margins the view gets the full 1000 pixels, which the pane widths of 499 in the
        // tests rely on.
        column->setContentsMargins(0, 0, 0, 0);
        view = new CompareView(*review.session, &window);
        column->addWidget(view);
        window.resize(1000, 700);
        window.show();
        // Key handling and the focus checks need the window to be the active one.
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ComparePane* pane(int i) const { return view->panes().at(i); }
    QString title() const { return view->findChild<QLabel*>(QStringLiteral("compareTitle"))->text(); }
    // Finds a button by its exact text and gives null when there is none; callers use the result
    // unchecked, so the text must match the view's.
    QAbstractButton* button(const QString& text) const {
        for (QAbstractButton* button : view->findChildren<QAbstractButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    // The picker's checked segment.
    QString picker() const { return button("Fit")->isChecked() ? "Fit" : "100%"; }
    // Waits for answers, not for pictures: a pane whose file cannot be read has answered too, with
    // a null picture. With no panes this is true at once.
    bool loaded() const {
        for (ComparePane* pane : view->panes())
            if (!pane->hasAnswered() || !pane->peakingAnswered()) return false;
        return true;
    }
    // Presses a key on the view; true when the view kept it from the window.
    bool key(char letter, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const qsizetype before = window.passed.size();
        QTest::keyClick(view, letter, modifiers);
        return window.passed.size() == before;
    }
    bool key(Qt::Key code) {
        const qsizetype before = window.passed.size();
        QTest::keyClick(view, code);
        return window.passed.size() == before;
    }

    // The order of these members matters. build() writes into the folder while review is being
    // initialised, so the folder comes first. Destruction runs backwards: the window takes the
    // view with it before the session and the files go.
    QTemporaryDir folder;
    ReviewSession review;
    Window window;
    CompareView* view = nullptr;

private:
    // Runs from the constructor's initialiser list, before the window exists, so it may use the
    // folder and its arguments only.
    ReviewShoot build(ReviewShoot shoot, const QStringList& names, const QHash<QString, QSize>& pictures) {
        for (const QString& name : names) {
            MediaItem& item = shoot.add(name);
            // A photo without a size keeps the URL that add() gave it.
            if (!pictures.contains(name)) continue;
            const QString path = folder.filePath(name + QStringLiteral(".jpg"));
            // The item count is passed along as a number that differs from picture to picture.
            EXPECT_FALSE(
                GeneratedMedia::writeJpeg(path, pictures.value(name), int(shoot.items.size())).isEmpty());
            item.url = QUrl::fromLocalFile(path);
        }
        return shoot;
    }
};

// Follows Qt's convention for mouse events: a move names no button of its own and reports the held
// ones in `buttons`, while a press, double click or release names the left one. sendEvent()
// delivers at once, so the result can be checked on the next line.
void send(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseButtonRelease ? Qt::LeftButton
                      : type == QEvent::MouseMove        ? Qt::NoButton
                                                         : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press at `from`, moves in steps to `to`, and the release there.
void drag(QWidget* pane, QPointF from, QPointF to) {
    send(pane, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(pane, QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::LeftButton);
    send(pane, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// A two-finger gesture at the middle of the pane. For a zoom, `value` is the relative change in
// scale: 0.5 means × 1.5. Begin and end carry none.
void gesture(QWidget* pane, Qt::NativeGestureType type, double value = 0) {
    const QPointF at(pane->width() / 2.0, pane->height() / 2.0);
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                              pane->mapToGlobal(at), value, QPointF());
    QApplication::sendEvent(pane, &event);
}

// An angle of 120 is one notch of an ordinary wheel. The pixel delta stays empty, so the angle is
// all the pane has to go by.
void ctrlWheel(QWidget* pane, int angle) {
    const QPointF at(pane->width() / 2.0, pane->height() / 2.0);
    QWheelEvent event(at, pane->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane, &event);
}

// Needs a loaded picture and a pane already laid out; fit() gives nothing for a size without area,
// and the result is dereferenced unchecked.
double fitOf(const ComparePane* pane) {
    return *CompareGeometry::fit(pane->size(), pane->picture().size());
}

} // namespace

TEST(CompareView, PanesFillTheGridByCountKeyedByItem) {
    Compare three({"a", "b", "c"}, {"a", "b", "c"});
    EXPECT_EQ(three.title(), "Compare 3");
    ASSERT_EQ(three.view->panes().size(), 3u);
    const QWidget* grid = three.pane(0)->parentWidget();
    // Measured from the grid, as the title row takes an unstated part of the 700 pixels. Each
    // column is 1000 / 2 − 1 = 499 wide, which leaves a gap of 2 between 499 and 501.
    const int rowHeight = grid->height() / 2 - 2;
    EXPECT_EQ(three.pane(0)->geometry(), QRect(0, 0, 499, rowHeight));
    EXPECT_EQ(three.pane(1)->geometry(), QRect(501, 0, 499, rowHeight));
    EXPECT_EQ(three.pane(2)->geometry(), QRect(0, grid->height() / 2, 499, rowHeight));
    EXPECT_TRUE(three.view->hasFocus());

    // The panes of items that stay are the same panes, in the new order.
    ComparePane* b = three.pane(1);
    ComparePane* c = three.pane(2);
    // Drops a and swaps the other two. Comparing pointers shows that a pane belongs to its item
    // and moves with it, instead of being refilled by position.
    three.review.session->setCompareIDs(three.review.shoot.ids({"c", "b"}));
    ASSERT_EQ(three.view->panes().size(), 2u);
    EXPECT_EQ(three.pane(0), c);
    EXPECT_EQ(three.pane(1), b);
    EXPECT_EQ(three.title(), "Compare 2");

    Compare one({"a", "b"}, {"b"});
    ASSERT_EQ(one.view->panes().size(), 1u);
    const QWidget* area = one.pane(0)->parentWidget();
    EXPECT_EQ(one.pane(0)->geometry(), QRect(0, 0, area->width(), area->height() - 2));
    EXPECT_EQ(one.title(), "Compare 1");
}

TEST(CompareView, IdsThatNoLongerResolveShowNoPanesPassEveryKeyOnAndDoneStillCloses) {
    Compare gone({"a"}, {});
    // Fresh random ids match no item in the shoot. The title counts the items found, not the ids
    // asked for.
    gone.review.session->setCompareIDs({QUuid::createUuid(), QUuid::createUuid()});
    EXPECT_EQ(gone.title(), "Compare 0");
    EXPECT_TRUE(gone.view->panes().empty());
    // These are keys the view acts on when it has panes; with none it has to let each of them
    // through.
    for (char letter : {'p', 'x', 'k', 'z', 'f', '1'})
        EXPECT_FALSE(gone.key(letter)) << letter;
    EXPECT_FALSE(gone.key(Qt::Key_Left));
    EXPECT_EQ(gone.review.flags(), "a-");
    // The ids are still set although nothing is shown, so Done has something to clear.
    gone.button("Done")->click();
    EXPECT_TRUE(gone.review.session->compareIDs().empty());
}

TEST(CompareView, KeysActOnTheActivePane) {
    // Each row starts afresh on a, b, c with a active; `keys` are pressed in turn.
    struct Row {
        QString keys; // letters as typed; '<' and '>' stand for the arrows, '!' for Escape
        int active;
        QString picker;
        bool peaking;
        // Each item's name followed by its flag: - for none, P for pick, R for reject.
        QString flags;
        // True only if the view kept every key of the row; one key passed on makes it false.
        bool allHandled = true;
        bool closed = false;
    };
    // The arrows stop at the ends instead of wrapping: four steps right from pane 0 end at 2, and
    // one right then two left end at 0. A 4 is kept even with three panes, but a 5 goes to the
    // window.
    const Row rows[] = {
        {">", 1, "Fit", false, "a- b- c-"},
        {">>>>", 2, "Fit", false, "a- b- c-"},
        {"><<", 0, "Fit", false, "a- b- c-"},
        {"3", 2, "Fit", false, "a- b- c-"},
        {"34", 2, "Fit", false, "a- b- c-"}, // 4 with three items: consumed, no change
        {"z", 0, "100%", false, "a- b- c-"},
        {"zz", 0, "Fit", false, "a- b- c-"},
        {"Z", 0, "100%", false, "a- b- c-"}, // shifted letters act the same
        {"f", 0, "Fit", true, "a- b- c-"},
        {"ff", 0, "Fit", false, "a- b- c-"},
        {"2p", 1, "Fit", false, "a- bP c-"},
        {"2pp", 1, "Fit", false, "a- bP c-"}, // explicit ids: no toggling off
        {"3X", 2, "Fit", false, "a- b- cR"},
        {"5", 0, "Fit", false, "a- b- c-", false},
        {"q", 0, "Fit", false, "a- b- c-", false},
        {"!", 0, "Fit", false, "a- b- c-", true, true},
    };
    for (const Row& row : rows) {
        Compare compare({"a", "b", "c"}, {"a", "b", "c"});
        // Combined with &= and not &&, which would skip the remaining key presses after the first
        // one passed on.
        bool handled = true;
        for (QChar c : row.keys) {
            if (c == u'<')
                handled &= compare.key(Qt::Key_Left);
            else if (c == u'>')
                handled &= compare.key(Qt::Key_Right);
            else if (c == u'!')
                handled &= compare.key(Qt::Key_Escape);
            else if (c.isUpper())
                handled &= compare.key(c.toLatin1(), Qt::ShiftModifier);
            else
                handled &= compare.key(c.toLatin1());
        }
        SCOPED_TRACE(row.keys.toStdString());
        EXPECT_EQ(compare.view->active(), row.active);
        EXPECT_EQ(compare.picker(), row.picker);
        EXPECT_EQ(compare.view->peaking(), row.peaking);
        EXPECT_EQ(compare.button("Focus peaking")->isChecked(), row.peaking);
        EXPECT_EQ(compare.review.flags(), row.flags);
        EXPECT_EQ(handled, row.allHandled);
        EXPECT_EQ(compare.review.session->compareIDs().empty(), row.closed);
        // Exactly one pane may show itself as active, and it has to be the one the view reports.
        for (int i = 0; i < int(compare.view->panes().size()); ++i)
            EXPECT_EQ(compare.pane(i)->isActive(), i == row.active) << i;
    }
}

TEST(CompareView, KeepThisRejectTheOthersIsTwoUndoSteps) {
    Compare compare({"a", "b", "c"}, {"a", "b", "c"});
    // c starts as a pick, so that rejecting it overwrites a flag and undo has a real value to
    // bring back, not just none.
    compare.review.session->setFlag(CullFlag::pick, compare.review.shoot.ids({"c"}));
    const size_t steps = compare.review.session->undoStack().size();
    EXPECT_TRUE(compare.key(Qt::Key_Right));
    EXPECT_TRUE(compare.key('k'));
    EXPECT_EQ(compare.review.flags(), "aR bP cR");
    EXPECT_EQ(compare.review.session->undoStack().size(), steps + 2);
    // The badges follow the session at once.
    EXPECT_TRUE(compare.pane(1)->badgeTexts().contains("Keep"));
    EXPECT_TRUE(compare.pane(0)->badgeTexts().contains("Reject"));
    // The last step undone is the rejection: a returns to none and c to its pick, while b stays
    // picked. The second undo then takes back b's pick.
    compare.review.session->undo();
    EXPECT_EQ(compare.review.flags(), "a- bP cP");
    compare.review.session->undo();
    EXPECT_EQ(compare.review.flags(), "a- b- cP");

    // One item: only the pick.
    Compare one({"a"}, {"a"});
    // With no others to reject, no second undo step may appear.
    EXPECT_TRUE(one.key('k'));
    EXPECT_EQ(one.review.flags(), "aP");
    EXPECT_EQ(one.review.session->undoStack().size(), 1u);
}

TEST(CompareView, HeldKeysActOnceAndTheirRepeatsStayInTheView) {
    Compare compare({"a", "b"}, {"a", "b"});
    QKeyEvent first(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"), false);
    QApplication::sendEvent(compare.view, &first);
    // F toggles, so repeats that acted would show: one press and three repeats make four toggles,
    // which would leave peaking off.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"), true);
        QApplication::sendEvent(compare.view, &repeat);
    }
    EXPECT_TRUE(compare.view->peaking());
    EXPECT_TRUE(compare.window.passed.isEmpty());
    // A repeat of a key that is not the view's own still goes to the window.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"), true);
    QApplication::sendEvent(compare.view, &other);
    EXPECT_EQ(compare.window.passed, QStringList{"q"});
}

TEST(CompareView, ItsKeysComeAheadOfTheWindowsShortcutsAndOthersReachThem) {
    Compare compare({"a", "b"}, {"a", "b"});
    // Qt asks the focused widget whether it wants a key before it tries shortcuts, so without
    // focus the view would have no say and P would trigger the action.
    ASSERT_TRUE(compare.view->hasFocus());
    int picks = 0, quits = 0;
    auto* pick = new QAction(&compare.window);
    pick->setShortcut(Qt::Key_P);
    QObject::connect(pick, &QAction::triggered, [&] { ++picks; });
    auto* quit = new QAction(&compare.window);
    quit->setShortcut(Qt::Key_Q);
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
    // Shortcuts work only once their actions belong to a widget in the active window.
    compare.window.addActions({pick, quit});
    QTest::keyClick(compare.view, 'p');
    EXPECT_EQ(compare.review.flags(), "aP b-");
    EXPECT_EQ(picks, 0);
    QTest::keyClick(compare.view, 'q');
    EXPECT_EQ(quits, 1);
}

TEST(CompareView, PickerButtonsSetZoomAndCentre) {
    Compare compare({"a", "b"}, {"a", "b"});
    // An off-centre position, so that the reset by Fit and the keeping by 100% can be told apart.
    compare.view->setView(1, QPointF(0.3, 0.7));
    EXPECT_EQ(compare.picker(), "100%");
    compare.button("Fit")->click();
    EXPECT_EQ(compare.view->zoom(), 0);
    EXPECT_EQ(compare.view->center(), QPointF(0.5, 0.5));
    compare.view->setView(0, QPointF(0.3, 0.7));
    compare.button("100%")->click();
    EXPECT_EQ(compare.view->zoom(), ComparePane::hundredPercent());
    EXPECT_EQ(compare.view->center(), QPointF(0.3, 0.7)); // kept
    // Nothing that is not a number reaches the shared state.
    compare.view->setView(std::nan(""), QPointF(0.1, 0.1));
    // One bad part rejects the whole call: the valid zoom of 2 is not taken over either, nor are
    // the valid centres in the calls around it.
    compare.view->setView(2, QPointF(std::nan(""), 0.1));
    compare.view->setView(INFINITY, QPointF(0.1, 0.1));
    EXPECT_EQ(compare.view->zoom(), ComparePane::hundredPercent());
    EXPECT_EQ(compare.view->center(), QPointF(0.3, 0.7));
    // Closing returns the shared state to its start for the next compare.
    compare.view->setPeaking(true);
    compare.review.session->setCompareIDs({});
    EXPECT_EQ(compare.view->zoom(), 0);
    EXPECT_FALSE(compare.view->peaking());
}

TEST(CompareView, DragsPanOnlyWhenZoomedAndDoubleClicksToggleZoom) {
    // Tall pictures leave a black border on both sides of the fitted picture.
    Compare compare({"a", "b"}, {"a", "b"}, {{"a", QSize(400, 800)}, {"b", QSize(400, 800)}});
    ASSERT_TRUE(EventLoop::waitUntil([&] { return compare.loaded(); }));
    ComparePane* pane = compare.pane(0);
    ASSERT_FALSE(pane->picture().isNull());
    const QPointF middle(pane->width() / 2.0, pane->height() / 2.0);

    drag(pane, middle, middle - QPointF(200, 0)); // at fit: nothing
    EXPECT_EQ(compare.view->center(), QPointF(0.5, 0.5));
    EXPECT_EQ(compare.view->zoom(), 0);

    compare.view->chooseHundredPercent();
    // A zoom below the fit is drawn at the fit. On a screen with two device pixels per point,
    // "100%" is 0.5 and may well be less than the fit, hence the larger of the two.
    const double drawnWidth = 400 * std::max(fitOf(pane), compare.view->zoom());
    drag(pane, middle, middle - QPointF(5, 0)); // below the drag threshold: no pan
    EXPECT_EQ(compare.view->center(), QPointF(0.5, 0.5));
    // A quarter of the drawn width to the left moves x from 0.5 to 0.75. The tight tolerance shows
    // that the distance spent reaching the drag threshold counts as well.
    drag(pane, middle, middle - QPointF(drawnWidth / 4, 0));
    EXPECT_NEAR(compare.view->center().x(), 0.75, 1e-9);
    // Half the drawn width to the left moves x up by 0.5, stopping at 1; the other pane follows.
    drag(pane, middle, middle - QPointF(drawnWidth / 2, 0));
    // 0.75 + 0.5 would be 1.25; the centre stops at the picture's edge.
    EXPECT_EQ(compare.view->center().x(), 1);
    EXPECT_EQ(compare.pane(1)->isActive(), false);
    EXPECT_EQ(compare.view->active(), 0);

    // Double click in the border right of the fitted picture: its right edge at "100%".
    compare.view->chooseFit();
    // Five pixels from the pane's right side is well inside the border, so x is held at 1. The
    // click has whole pixels, hence the looser tolerance for y.
    QTest::mouseDClick(compare.pane(1), Qt::LeftButton, Qt::NoModifier,
                       QPoint(compare.pane(1)->width() - 5, middle.y()));
    EXPECT_EQ(compare.view->center().x(), 1);
    EXPECT_NEAR(compare.view->center().y(), 0.5, 0.01);
    EXPECT_EQ(compare.view->zoom(), ComparePane::hundredPercent());
    EXPECT_EQ(compare.picker(), "100%");
    EXPECT_EQ(compare.view->active(), 1); // a click chooses the pane
    QTest::mouseDClick(compare.pane(1), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(compare.view->zoom(), 0);
    EXPECT_EQ(compare.view->center(), QPointF(0.5, 0.5));
    EXPECT_EQ(compare.picker(), "Fit");
}

TEST(CompareView, PinchesAndCtrlWheelZoomBetweenFitAndFour) {
    // Two sizes give two fits. The pinches below act on the first pane and must use its fit, about
    // 499 / 1600 = 0.31, not the other's.
    Compare compare({"a", "b"}, {"a", "b"}, {{"a", QSize(1600, 1200)}, {"b", QSize(800, 600)}});
    ASSERT_TRUE(EventLoop::waitUntil([&] { return compare.loaded(); }));
    ComparePane* pane = compare.pane(0);
    const double fit = fitOf(pane);

    gesture(pane, Qt::BeginNativeGesture);
    gesture(pane, Qt::ZoomNativeGesture, 0.5);
    gesture(pane, Qt::ZoomNativeGesture, 1.0); // magnification 1.5 × 2 = 3 from the fit
    EXPECT_NEAR(compare.view->zoom(), 3 * fit, 1e-9);
    EXPECT_EQ(compare.picker(), "100%");
    // The magnification is now 3 × 101 = 303, which takes the zoom far past the limit.
    gesture(pane, Qt::ZoomNativeGesture, 100);
    EXPECT_EQ(compare.view->zoom(), CompareGeometry::maxZoom);
    // Multiplies by 0.0001, which would put the zoom well below the fit.
    gesture(pane, Qt::ZoomNativeGesture, -0.9999);
    EXPECT_NEAR(compare.view->zoom(), fit, 1e-12); // stops at this pane's fit, not at fit mode
    EXPECT_EQ(compare.picker(), "100%");
    gesture(pane, Qt::ZoomNativeGesture, -1); // a magnification of 0 is no zoom at all
    EXPECT_NEAR(compare.view->zoom(), fit, 1e-12);
    gesture(pane, Qt::EndNativeGesture);

    // A new pinch starts from the zoom it finds.
    compare.view->setView(1, QPointF(0.5, 0.5));
    // Begin is what makes the pane read the current zoom again: 1 × 2 gives 2, with nothing left
    // over from the earlier pinch.
    gesture(pane, Qt::BeginNativeGesture);
    gesture(pane, Qt::ZoomNativeGesture, 1);
    EXPECT_NEAR(compare.view->zoom(), 2, 1e-12);
    gesture(pane, Qt::EndNativeGesture);

    // Ctrl+wheel: one notch is one pinch step from the current zoom (or the fit); a plain wheel is not.
    compare.view->chooseFit();
    ctrlWheel(pane, 120);
    EXPECT_NEAR(compare.view->zoom(), fit * 1.25, 1e-12);
    ctrlWheel(pane, -120);
    EXPECT_NEAR(compare.view->zoom(), fit, 1e-12);
    // 1.25 to the power of 40 is over 7,000, while about a dozen notches from this fit already
    // reach the limit; the rest must not move it.
    for (int i = 0; i < 40; ++i)
        ctrlWheel(pane, 120);
    EXPECT_EQ(compare.view->zoom(), CompareGeometry::maxZoom);
}

TEST(CompareView, APictureThatCannotLoadKeepsItsSpinnerAndIgnoresGestures) {
    Compare compare({"a", "b"}, {"a", "b"}, {{"b", QSize(600, 400)}});
    // A copy, changed further down and given straight to the pane. The session's own item stays as
    // it was.
    MediaItem a = *compare.review.session->item(compare.review.shoot.id("a"));
    // Returns although a has no file, because a failed load counts as an answer. The spinner check
    // below therefore looks at a finished load, not one still under way.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return compare.loaded(); }));
    ComparePane* pane = compare.pane(0);
    EXPECT_TRUE(pane->picture().isNull());
    EXPECT_TRUE(pane->showsSpinner());
    EXPECT_FALSE(compare.pane(1)->showsSpinner());
    EXPECT_EQ(pane->badgeTexts(), (QStringList{"a", "focus 0"}));

    // A non-finite focus score reads as 0; the other badge items follow the item.
    a.sharpness = std::nan("");
    a.eyesClosed = 2;
    a.flag = CullFlag::reject;
    pane->setItem(a);
    pane->setBest(true);
    // The order is fixed: crown, name, focus, eyes, flag. Two closed eyes give the same words as
    // one would, without a number.
    EXPECT_EQ(pane->badgeTexts(), (QStringList{"crown.fill", "a", "focus 0", "eyes closed", "Reject"}));

    // Without a picture there is no fit: drags, double clicks and pinches change nothing.
    compare.view->chooseHundredPercent();
    const QPointF middle(pane->width() / 2.0, pane->height() / 2.0);
    drag(pane, middle, middle - QPointF(200, 100));
    QTest::mouseDClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    gesture(pane, Qt::BeginNativeGesture);
    gesture(pane, Qt::ZoomNativeGesture, 1);
    ctrlWheel(pane, 120);
    // Setting the zoom by the picker needs no picture, so it stays where that put it; the gestures
    // after it had no effect.
    EXPECT_EQ(compare.view->zoom(), ComparePane::hundredPercent());
    EXPECT_EQ(compare.view->center(), QPointF(0.5, 0.5));
}

TEST(CompareView, TheBestOfAGroupWearsTheCrown) {
    ReviewShoot shoot;
    shoot.add("x");
    shoot.add("y");
    shoot.group(GroupKind::burst, {"x", "y"}, QStringLiteral("y"));
    // Only x and y are compared. The a is added to the same shoot after the group and stays out of
    // view.
    Compare compare({"a"}, {"x", "y"}, {}, std::move(shoot));
    EXPECT_FALSE(compare.pane(0)->isBest());
    EXPECT_TRUE(compare.pane(1)->isBest());
    EXPECT_EQ(compare.pane(1)->badgeTexts().first(), "crown.fill");
}

TEST(CompareView, PeakingMarksLieOverThePictureOnlyWhileOn) {
    // A sharp edge down the middle of a flat picture: peaking marks gather there.
    QTemporaryDir folder;
    // The flat halves differ only along x = 600, so that column is the single place with detail to
    // mark.
    QImage edge(1200, 800, QImage::Format_RGB32);
    edge.fill(QColor(30, 30, 30));
    for (int y = 0; y < edge.height(); ++y)
        for (int x = edge.width() / 2; x < edge.width(); ++x)
            edge.setPixel(x, y, qRgb(220, 220, 220));
    const QString path = folder.filePath("edge.png");
    ASSERT_TRUE(edge.save(path));
    ReviewShoot shoot;
    shoot.add("edge").url = QUrl::fromLocalFile(path);
    // No names to add: the shoot already holds the photo with its own file.
    Compare compare({}, {"edge"}, {}, std::move(shoot));
    ASSERT_TRUE(EventLoop::waitUntil([&] { return compare.loaded(); }));
    ComparePane* pane = compare.pane(0);
    // The layer is ready while peaking is still off, so turning it on below needs no second wait.
    ASSERT_TRUE(pane->hasPeaking());

    // Looks along one row for the marking colour. The picture's greys cannot pass: 30 is too dark
    // in green and 220 too bright in red.
    const auto greenColumns = [&] {
        const QImage shot = pane->grab().toImage();
        const int y = shot.height() / 3;
        QList<int> columns;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.green() > 200 && c.red() < 120 && c.blue() < 140) columns << x;
        }
        return columns;
    };
    EXPECT_TRUE(greenColumns().isEmpty());
    ASSERT_TRUE(compare.key('f'));
    const QList<int> marked = greenColumns();
    ASSERT_FALSE(marked.isEmpty());
    // Zoom 0 is fit mode, the state the pane was grabbed in. The edge halves the picture, so it
    // lies at the middle of the drawn rectangle, and marks may stray up to 4 pixels from it.
    const QRectF drawn = *CompareGeometry::drawnRect(pane->size(), QSizeF(1200, 800), 0, QPointF(0.5, 0.5));
    for (int x : marked)
        EXPECT_NEAR(x, drawn.center().x(), 4);
}

TEST(CompareView, FortyMegapixelPicturesLoadWholeWithTheirPeakingLayer) {
    // 7800 × 5200 is 40.56 million pixels.
    Compare compare({"big"}, {"big"}, {{"big", QSize(7800, 5200)}});
    ASSERT_TRUE(EventLoop::waitUntil([&] { return compare.loaded(); }));
    // The full size is expected back: a copy scaled down to the pane would have too few pixels for
    // "100%".
    EXPECT_EQ(compare.pane(0)->picture().size(), QSize(7800, 5200));
    EXPECT_TRUE(compare.pane(0)->hasPeaking());
    EXPECT_FALSE(compare.pane(0)->showsSpinner());
}
