// The cull workspace: its layout, overlays, toolbar, sheets and the routing of keys to the key map.
#include "ui/cull/CullWorkspace.h"

#include "core/Plural.h"
#include "cull/CullSession.h"
#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/ApplySheet.h"
#include "ui/cull/BottomBar.h"
#include "ui/cull/CompareView.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/FilterBar.h"
#include "ui/cull/InspectorPane.h"
#include "ui/cull/LoupeView.h"
#include "ui/cull/SpaceSummaryView.h"
#include "ui/cull/WelcomeDropView.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame is drawn in its foreground role, so Mid gives a muted line that follows the
    // palette.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Shows or hides an overlay with a short fade; at once with animations off.
void fade(QWidget* widget, bool show) {
    // The animation is found again by this name among the widget's direct children, so a later
    // call can replace a fade still under way without the workspace keeping a pointer to it.
    const QString name = QStringLiteral("fade");
    auto* running = widget->findChild<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly);
    if (running) {
        // Stopping short of the end does not emit finished, so an interrupted fade-out cannot hide
        // a widget that has just been asked to show.
        running->stop();
        delete running;
    }
    if (!Animations::enabled()) {
        widget->setGraphicsEffect(nullptr);
        widget->setVisible(show);
        return;
    }
    // Skipped after an interrupted fade: a widget halfway through fading out still counts as
    // visible, and returning here would leave it stuck at that opacity.
    if (!running && widget->isVisible() == show) return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    // The animation below sets no start value and so begins from this opacity: 0 rising to 1 when
    // showing, 1 falling to 0 when hiding.
    effect->setOpacity(show ? 0 : 1);
    widget->setGraphicsEffect(effect);
    // Needed before a fade-in can be seen. A widget fading out also stays visible until the
    // finished handler hides it.
    widget->show();
    widget->raise();
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(name);
    animation->setDuration(180);
    animation->setEndValue(show ? 1.0 : 0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, animation, show] {
        if (!show) widget->hide();
        animation->deleteLater();
        // Painting through an effect costs a pixmap per frame; a still overlay does without.
        widget->setGraphicsEffect(nullptr);
    });
    animation->start();
}

} // namespace

// Builds the parts first, then connects the signals, then runs the refresh methods once by hand,
// because the session may already hold a title, a compare or an open space summary whose change
// signals came before these connections.
CullWorkspace::CullWorkspace(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("cullWorkspace"));
    setFocusPolicy(Qt::StrongFocus);

    filterBar_ = new FilterBar(session_, this);
    mainArea_ = new QWidget(this);
    mainArea_->setObjectName(QStringLiteral("cullMainArea"));
    grid_ = new CullGrid(session_, 8, mainArea_);
    grid_->setMinimumWidth(340);
    inspector_ = new InspectorPane(session_, mainArea_);
    inspector_->setFixedWidth(InspectorPane::paneWidth);

    auto* row = new QHBoxLayout(mainArea_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(grid_, 1);
    row->addWidget(divider(Qt::Vertical, mainArea_));
    row->addWidget(inspector_);

    // The loupe and the compare lie over the whole main area; the workspace decides when.
    loupe_ = new LoupeView(session_, mainArea_);
    // Hidden explicitly, or the overlay would appear together with its parent; the first
    // syncOverlays then finds it already as wanted and starts no fade.
    loupe_->hide();
    connect(loupe_, &LoupeView::closeRequested, this, [this] { setLoupe(false); });

    compare_ = new CompareView(session_, mainArea_);
    // A child widget paints no background of its own by default, so the grid and inspector would
    // show through the compare.
    compare_->setAutoFillBackground(true);
    compare_->hide();

    bottomBar_ = new BottomBar(session_, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(filterBar_);
    column->addWidget(divider(Qt::Horizontal, this));
    column->addWidget(mainArea_, 1);
    column->addWidget(divider(Qt::Horizontal, this));
    column->addWidget(bottomBar_);

    buildToolBar();

    connect(grid_, &CullGrid::columnsChanged, this, [this](int columns) { view_.columns = columns; });
    // The grid may have measured itself in its constructor, before the connection above existed.
    // Without a positive count the default of 5 columns stays.
    if (grid_->columns() > 0) view_.columns = grid_->columns();
    connect(grid_, &CullGrid::openLoupe, this, [this] { setLoupe(true); });
    connect(bottomBar_, &BottomBar::applyRequested, this, [this] { setShowApply(true); });
    connect(&session_, &CullSession::selectionChanged, this, &CullWorkspace::syncOverlays);
    connect(&session_, &CullSession::itemsChanged, this, &CullWorkspace::syncOverlays);
    connect(&session_, &CullSession::compareIDsChanged, this, &CullWorkspace::compareChanged);
    connect(&session_, &CullSession::showSpaceSummaryChanged, this, &CullWorkspace::followSpaceSummary);
    connect(&session_, &CullSession::titleChanged, this, &CullWorkspace::refreshTitle);
    connect(&session_, &CullSession::itemsChanged, this, &CullWorkspace::refreshTitle);
    // These four signals share one signature, so their member pointers fit in one list and lead to
    // the same refresh.
    for (auto changed : {&CullSession::phaseChanged, &CullSession::statusTextChanged,
                         &CullSession::countsChanged, &CullSession::thumbSizeChanged})
        connect(&session_, changed, this, &CullWorkspace::refreshToolBar);

    // Runs after the child widgets are built so that one walk reaches them; widgets added later
    // are picked up by eventFilter through ChildAdded. The toolbar has no parent here, so its keys
    // are not routed.
    routeKeys(this);
    refreshTitle();
    refreshToolBar();
    compareChanged();
    syncOverlays();
    followSpaceSummary();
}

// The toolbar is held through a QPointer, which turns null if its host deleted it first, and
// deleting null does nothing.
CullWorkspace::~CullWorkspace() {
    // The window hosts the toolbar but it is this screen's: it goes with it.
    delete toolBar_.data();
}

QToolBar* CullWorkspace::toolBar() const {
    return toolBar_;
}

ApplySheet* CullWorkspace::applySheet() const {
    return applySheet_;
}

SpaceSummaryView* CullWorkspace::spaceSummarySheet() const {
    return spaceSheet_;
}

QString CullWorkspace::windowTitleFor(const CullSession& session) {
    // The count picks the singular or plural pattern. The two-argument arg then fills both places
    // in one pass, so a title that itself contains "%2" is not filled in again.
    return Plural::of(qint64(session.items().size()), QStringLiteral("%1 — %2 item"),
                      QStringLiteral("%1 — %2 items"))
        .arg(session.title(), Formats::grouped(qint64(session.items().size())));
}

// ---- toolbar ----

void CullWorkspace::buildToolBar() {
    // Created without a parent, since the window that hosts it takes it in later; until then only
    // toolBar_ refers to it, and the destructor deletes it.
    toolBar_ = new QToolBar(QStringLiteral("Cull"));
    toolBar_->setObjectName(QStringLiteral("cullToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const QColor tint = Colors::primary(toolBar_->palette());

    open_ = new QToolButton(toolBar_);
    open_->setObjectName(QStringLiteral("openMenu"));
    open_->setText(QStringLiteral("Open"));
    open_->setIcon(Symbols::icon(QStringLiteral("folder"), tint));
    open_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open_->setToolTip(PlatformWords::text(QStringLiteral("Open another folder or card (⌘O)")));
    open_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(open_);
    menu->addAction(QStringLiteral("Folder or Card…"), this,
                    [this] { WelcomeDropView::chooseFoldersToCull(session_, this); });
    menu->addAction(QStringLiteral("Close This Cull"), this, [this] { session_.close(); });
    open_->setMenu(menu);
    toolBar_->addWidget(open_);

    auto* gap = new QWidget(toolBar_);
    // An empty expanding widget takes up the spare width and pushes what follows to the far end of
    // the toolbar.
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(gap);

    busy_ = new QWidget(toolBar_);
    busy_->setObjectName(QStringLiteral("busy"));
    auto* busyRow = new QHBoxLayout(busy_);
    busyRow->setContentsMargins(0, 0, 8, 0);
    busyRow->setSpacing(6);
    busyRow->addWidget(new Spinner(busy_));
    busyText_ = new QLabel(busy_);
    busyText_->setObjectName(QStringLiteral("busyStatus"));
    SheetParts::style(busyText_, TextStyle::caption, Colors::secondary(toolBar_->palette()));
    busyRow->addWidget(busyText_);
    // A widget placed in a toolbar is shown and hidden through the action addWidget returns, not
    // through the widget itself, so refreshToolBar works on this action.
    busyAction_ = toolBar_->addWidget(busy_);

    slider_ = new QSlider(Qt::Horizontal, toolBar_);
    slider_->setObjectName(QStringLiteral("thumbSize"));
    slider_->setFixedWidth(110);
    slider_->setRange(110, 320);
    slider_->setTracking(true);
    slider_->setToolTip(QStringLiteral("Thumbnail size"));
    // Arrows belong to the grid, not the slider.
    slider_->setFocusPolicy(Qt::NoFocus);
    // The slider writes straight to the session. The way back, from session to slider, is in
    // refreshToolBar, which blocks this signal.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { session_.setThumbSize(value); });
    toolBar_->addWidget(slider_);

    const auto action = [&](const QString& text, const QString& symbol, const QString& tip) {
        QAction* a = toolBar_->addAction(Symbols::icon(symbol, tint), text);
        a->setToolTip(PlatformWords::text(tip));
        return a;
    };
    freeUp_ = action(QStringLiteral("Free Up Space"), QStringLiteral("gauge.with.dots.needle.33percent"),
                     QStringLiteral("See how much space you can free, by category"));
    compareAction_ = action(QStringLiteral("Compare"), QStringLiteral("rectangle.split.2x2"),
                            QStringLiteral("Compare 2–4 shots side by side at 100% with focus peaking (C)"));
    autoCull_ =
        action(QStringLiteral("Auto-Cull"), QStringLiteral("wand.and.stars"),
               QStringLiteral("Suggest keepers and rejects (⇧⌘A). You review before anything moves."));
    apply_ = action(QStringLiteral("Apply…"), QStringLiteral("trash"),
                    QStringLiteral("Move rejects to the Trash, a folder, or Photos' Recently Deleted"));
    // Only sets the session's flag; the sheet itself is opened by followSpaceSummary when the
    // session signals the change.
    connect(freeUp_, &QAction::triggered, this, [this] { session_.setShowSpaceSummary(true); });
    connect(compareAction_, &QAction::triggered, this, [this] { session_.startCompare(); });
    connect(autoCull_, &QAction::triggered, this, [this] { session_.autoCull(AutoCullOptions{}); });
    connect(apply_, &QAction::triggered, this, [this] { setShowApply(true); });
    // Comes after the actions are added, because the toolbar makes a button for each of them at
    // that moment. Without focus on these buttons, a click leaves the keyboard with the workspace.
    for (QToolButton* button : toolBar_->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::NoFocus);
}

void CullWorkspace::refreshToolBar() {
    busyAction_->setVisible(session_.isBusy());
    busyText_->setText(session_.statusText());
    {
        // Without the blocker the rounded and clamped slider value would be written back to the
        // session. A size of 150.6 puts the slider at 151 while the session keeps 150.6; a size
        // above 320 shows as 320.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(int(std::lround(session_.thumbSize())));
    }
    apply_->setEnabled(session_.canApply());
}

void CullWorkspace::refreshTitle() {
    setWindowTitle(windowTitleFor(session_));
}

// ---- view state and overlays ----

void CullWorkspace::setLoupe(bool loupe) {
    // Stops here when nothing changes, so loupeChanged goes out only on a real change. The flag
    // may be set with nothing selected; loupeShown then stays false until there is an item to
    // show.
    if (view_.loupe == loupe) return;
    view_.loupe = loupe;
    syncOverlays();
    emit loupeChanged(loupe);
}

bool CullWorkspace::loupeShown() const {
    return view_.loupe && session_.item(session_.selection()).has_value();
}

bool CullWorkspace::compareShown() const {
    return !session_.compareIDs().empty();
}

bool CullWorkspace::focused() const {
    QWidget* focus = QApplication::focusWidget();
    // isAncestorOf answers true only within the same window, so focus in a sheet that is a window
    // of its own, or in the toolbar hosted elsewhere, does not count.
    return focus && (focus == this || isAncestorOf(focus));
}

void CullWorkspace::syncOverlays() {
    // The flag and the picture differ: with the loupe asked for and nothing selected nothing shows,
    // and the loupe comes as soon as an item is selected again.
    fade(loupe_, loupeShown());
    fade(compare_, compareShown());
    // Has to follow both fades, because each fade that starts raises its own widget and could put
    // the loupe above the compare.
    layOverlays();
}

void CullWorkspace::layOverlays() {
    // The overlays are children of the main area but not in its row layout, so nothing else sizes
    // them; this has to run again whenever the workspace is resized.
    loupe_->setGeometry(mainArea_->rect());
    compare_->setGeometry(mainArea_->rect());
    // The compare lies over the loupe.
    loupe_->raise();
    compare_->raise();
}

void CullWorkspace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOverlays();
}

void CullWorkspace::compareChanged() {
    // compareWasOpen_ holds the state from the previous call, so focus returns only on the step
    // from open to closed. Going from two compared shots to three leaves the focus alone.
    const bool open = compareShown();
    syncOverlays();
    // The compare view holds focus while it is up; when it closes the keys come back here.
    if (compareWasOpen_ && !open) setFocus(Qt::OtherFocusReason);
    compareWasOpen_ = open;
}

void CullWorkspace::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layOverlays();
    // Later shows, such as a window restored from minimized, leave the focus where it was.
    if (shownOnce_) return;
    shownOnce_ = true;
    if (!compareShown()) setFocus(Qt::OtherFocusReason);
}

void CullWorkspace::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // A click on the bottom bar or the filter bar lands the focus here, the nearest widget that
    // takes it; while the compare is open its keys (Space, Esc) are the compare's.
    if (compareShown()) compare_->setFocus(Qt::OtherFocusReason);
}

// ---- sheets ----

void CullWorkspace::setShowApply(bool show) {
    // showApply_ turns true before the sheet exists, so a second request while it is up stops here
    // instead of stacking another sheet.
    if (showApply_ == show) return;
    showApply_ = show;
    // Closing only rejects the sheet; applySheet_ is cleared by the callback given to the
    // Presenter, the same path as when the user closes it.
    if (!show) {
        if (applySheet_) applySheet_->reject();
        return;
    }
    // A fresh sheet each time, with its own initial state.
    applySheet_ = new ApplySheet(session_, this);
    Presenter::of(this).present(applySheet_, [this](int) {
        // The closed sheet is deleted later; a new request before then gets a new sheet.
        applySheet_ = nullptr;
        showApply_ = false;
    });
}

// Makes the sheet follow the session's flag in both directions: a cleared flag rejects an open
// sheet, a set flag opens one unless it is already up. The constructor calls it too, so a flag set
// earlier still brings up the sheet.
void CullWorkspace::followSpaceSummary() {
    if (!session_.showSpaceSummary()) {
        if (spaceSheet_) spaceSheet_->reject();
        return;
    }
    if (spaceSheet_) return;
    spaceSheet_ = new SpaceSummaryView(session_, this);
    // However the sheet closes, the session hears that it is no longer shown.
    Presenter::of(this).present(spaceSheet_, [this](int) {
        // Cleared before the session is told: the flag's change signal can lead straight back into
        // followSpaceSummary, which would otherwise reject a sheet that is already closing.
        spaceSheet_ = nullptr;
        session_.setShowSpaceSummary(false);
    });
}

// ---- keys ----

void CullWorkspace::routeKeys(QWidget* widget) {
    // The workspace itself is exempt from the window test, so routing also works when it has no
    // parent and is a window of its own. Installing the filter again on the same widget does not
    // make it run twice.
    if (widget != this && (widget->isWindow() || widget == compare_)) return;
    widget->installEventFilter(this);
    for (QObject* child : widget->children())
        if (child->isWidgetType()) routeKeys(static_cast<QWidget*>(child));
}

// Decided anew for each event, because a widget keeps the filter after being moved elsewhere or
// after becoming a text input.
bool CullWorkspace::routesKeysFrom(QObject* watched) const {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Text fields type their letters.
    if (widget->testAttribute(Qt::WA_InputMethodEnabled)) return false;
    // The workspace is tested before the window check, so a top-level workspace still answers
    // true. Meeting the compare view or another window first means the keys are not ours.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == this) return true;
        if (w->isWindow() || w == compare_) return false;
    }
    return false;
}

bool CullWorkspace::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ChildAdded) {
        // Widgets made later (rows of a pane) route their keys too.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // The filter goes on the new child at once, so widgets later added inside that child
        // announce themselves here in turn.
        if (child->isWidgetType() && routesKeysFrom(watched)) routeKeys(static_cast<QWidget*>(child));
        return false;
    }
    // Qt first offers a key as ShortcutOverride, and only then either triggers a shortcut or
    // delivers it as KeyPress, so both have to be answered alike.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (compareShown() || !routesKeysFrom(watched)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const CullKeyMap::Press press = CullKeyMap::Press::from(*key);
    const CullKeyMap::Action action = CullKeyMap::decide(press, view_, session_);
    if (action == CullKeyMap::Action::none) return false;
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress instead of
    // triggering a shortcut bound to it; returning true alone would not claim it.
    key->accept();
    // Claimed ahead of the window's shortcuts; then acted on as the press arrives, once per press.
    if (type == QEvent::ShortcutOverride || key->isAutoRepeat()) return true;
    // perform writes view_.loupe directly rather than through setLoupe, so the change is detected
    // here and the overlays and signal are brought up to date afterwards.
    const bool loupeBefore = view_.loupe;
    CullKeyMap::perform(action, press, view_, session_);
    if (view_.loupe != loupeBefore) {
        syncOverlays();
        emit loupeChanged(view_.loupe);
    }
    // Keeps the press from the watched widget, so a list does not also act on an arrow key.
    return true;
}
