// The compare overlay: header, pane grid, shared view state and keys.
#include "ui/cull/CompareView.h"

#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/CompareGeometry.h"
#include "ui/cull/ComparePane.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString hint = QStringLiteral("Click a picture to choose it · Z zoom · F peaking · P keep · X reject · "
                                    "K keep this, reject the others · Esc close");

// The area below the header: the panes, laid out by CompareGeometry::paneRects.
class PaneGrid : public QWidget {
public:
    // Keeps a reference to the view's own list, not a copy, so the list that sync() swaps in is
    // the one the next layout places.
    PaneGrid(const std::vector<ComparePane*>& panes, QWidget* parent) : QWidget(parent), panes_(panes) {}

    // Relies on paneRects giving one rectangle for each pane, in the same order. Three panes in a
    // 1002 × 602 area get two columns and two rows, each pane (1002 − 2) / 2 = 500 wide and 602 /
    // 2 − 2 = 299 tall.
    void relayout() {
        const std::vector<QRectF> rects = CompareGeometry::paneRects(size(), int(panes_.size()));
        for (size_t i = 0; i < panes_.size(); ++i) {
            const QRectF& r = rects[i];
            panes_[i]->setGeometry(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    const std::vector<ComparePane*>& panes_;
};

// The buttons refuse focus so that a click on one leaves the keyboard with the view, where the
// letter keys are handled.
QPushButton* headerButton(const QString& text, QWidget* parent, bool checkable) {
    auto* button = new QPushButton(text, parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCheckable(checkable);
    return button;
}

} // namespace

CompareView::CompareView(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("compareHeader"));
    QPalette bar = header->palette();
    bar.setColor(QPalette::Window, QColor(38, 38, 40));
    bar.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(bar);
    header->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(14);

    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("compareTitle"));
    title_->setFont(TextStyles::font(TextStyle::headline));
    row->addWidget(title_);

    auto* picker = new QWidget(header);
    picker->setFixedWidth(130);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    fit_ = headerButton(QStringLiteral("Fit"), picker, true);
    hundred_ = headerButton(QStringLiteral("100%"), picker, true);
    auto* group = new QButtonGroup(picker);
    // Checking one segment unchecks the other, which is why syncHeader() only has to check the
    // right one.
    group->setExclusive(true);
    for (QAbstractButton* segment : {fit_, hundred_}) {
        group->addButton(segment);
        segments->addWidget(segment);
    }
    // Listens to clicked, which setChecked() does not emit, so syncHeader() can update the
    // segments without changing the zoom. A click on a segment already checked still counts: after
    // a pinch to 2.5, "100%" goes back to the exact scale.
    connect(fit_, &QAbstractButton::clicked, this, &CompareView::chooseFit);
    connect(hundred_, &QAbstractButton::clicked, this, &CompareView::chooseHundredPercent);
    row->addWidget(picker);

    peakingButton_ = headerButton(QStringLiteral("Focus peaking"), header, true);
    peakingButton_->setIcon(
        Symbols::icon(QStringLiteral("scope"), peakingButton_->palette().color(QPalette::ButtonText)));
    connect(peakingButton_, &QAbstractButton::toggled, this, &CompareView::setPeaking);
    row->addWidget(peakingButton_);

    row->addStretch(1);
    auto* hintLabel = new ElidedLabel(hint, header);
    hintLabel->setObjectName(QStringLiteral("compareHint"));
    hintLabel->setFont(TextStyles::font(TextStyle::caption));
    QPalette secondary = hintLabel->palette();
    secondary.setColor(QPalette::WindowText, Colors::secondary(bar));
    hintLabel->setPalette(secondary);
    hintLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(hintLabel);

    done_ = headerButton(QStringLiteral("Done"), header, false);
    done_->setToolTip(QStringLiteral("Esc"));
    connect(done_, &QAbstractButton::clicked, this, &CompareView::close);
    row->addWidget(done_);

    grid_ = new PaneGrid(panes_, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(grid_, 1);

    // All three signals lead to the same full comparison with the session; panes whose picture
    // stays are reused, so repeated calls load nothing again.
    connect(&session_, &CullSession::compareIDsChanged, this, &CompareView::sync);
    connect(&session_, &CullSession::itemsChanged, this, &CompareView::sync);
    connect(&session_, &CullSession::groupsChanged, this, &CompareView::sync);
    // Comes last because it writes to the title, the buttons and the grid, and it picks up the
    // pictures the session already holds for comparison.
    sync();
}

CompareView::~CompareView() = default;

// In the order of the session's ids, leaving out those it has no item for. The active index counts
// in this list, which may therefore be shorter than compareIDs().
std::vector<MediaItem> CompareView::items() const {
    std::vector<MediaItem> out;
    for (const QUuid& id : session_.compareIDs())
        if (std::optional<MediaItem> item = session_.item(id)) out.push_back(std::move(*item));
    return out;
}

// ---- view state ----

void CompareView::setView(double zoom, QPointF center) {
    // A request with a NaN or an infinity is dropped whole. std::clamp would let a NaN centre
    // through, and every pane would receive it.
    if (!std::isfinite(zoom) || !std::isfinite(center.x()) || !std::isfinite(center.y())) return;
    zoom_ = std::max(0.0, zoom);
    center_ = QPointF(std::clamp(center.x(), 0.0, 1.0), std::clamp(center.y(), 0.0, 1.0));
    syncPanes();
    syncHeader();
}

void CompareView::setPeaking(bool on) {
    peaking_ = on;
    syncPanes();
    syncHeader();
}

// Only the lower end is limited here; code that picks an item by this index limits it to the
// current count itself.
void CompareView::setActive(int index) {
    active_ = std::max(0, index);
    syncPanes();
}

void CompareView::chooseFit() {
    setView(0, CompareGeometry::middle);
}

// Keeps the centre, unlike chooseFit(). On a primary screen with two device pixels a point the
// zoom becomes 0.5.
void CompareView::chooseHundredPercent() {
    setView(ComparePane::hundredPercent(), center_);
}

// Only empties the session's list; sync() then drops the panes and resets the view state when it
// finds no ids.
void CompareView::close() {
    session_.setCompareIDs({});
}

// ---- keys ----

bool CompareView::event(QEvent* event) {
    // The window's shortcuts would take letters such as P or X first; claiming the keys this view
    // handles makes them arrive here as presses instead.
    if (event->type() == QEvent::ShortcutOverride && handleKey(*static_cast<QKeyEvent*>(event), false)) {
        // Accepting the override makes Qt deliver the key as an ordinary press. The key was only
        // asked about, with act false, so it is not carried out twice.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void CompareView::keyPressEvent(QKeyEvent* event) {
    // A held key acts once: its repeats are swallowed, so they cannot reach the grid behind either.
    if (handleKey(*event, !event->isAutoRepeat())) return event->accept();
    event->ignore();
}

// Answers whether the key belongs to this view and, with act true, also carries it out. The answer
// must not depend on act, or a key could be claimed from the shortcuts and then not handled, or
// the reverse.
bool CompareView::handleKey(const QKeyEvent& event, bool act) {
    // Escape closes also with no panes, as the Done button's own shortcut does.
    if (event.key() == Qt::Key_Escape) {
        if (act) close();
        return true;
    }
    const std::vector<MediaItem> shown = items();
    const int n = int(shown.size());
    if (n == 0) return false;
    // The index can lie past the end once the comparison has shrunk: index 3 with two pictures
    // left means the last one, 1.
    const MediaItem& current = shown[std::min(active_, n - 1)];

    if (event.key() == Qt::Key_Left || event.key() == Qt::Key_Right) {
        if (act)
            setActive(event.key() == Qt::Key_Left ? std::max(active_ - 1, 0) : std::min(active_ + 1, n - 1));
        return true;
    }
    // Goes by the typed character, so capitals work too; keys that type nothing, such as Shift
    // alone, are left to others.
    const QString text = event.text().toLower();
    if (text.size() != 1) return false;
    const QChar key = text.front();
    if (key >= u'1' && key <= u'4') {
        // "3" means index 2. With only two pictures it changes nothing but is still claimed.
        const int index = key.digitValue() - 1;
        if (act && index < n) setActive(index);
        return true;
    }
    if (key != u'z' && key != u'f' && key != u'p' && key != u'x' && key != u'k') return false;
    if (!act) return true;
    // Any zoom other than fit, also one reached by a pinch, goes back to fit.
    if (key == u'z') zoom_ != 0 ? chooseFit() : chooseHundredPercent();
    if (key == u'f') setPeaking(!peaking_);
    if (key == u'p') flag(CullFlag::pick, {current.id});
    if (key == u'x') flag(CullFlag::reject, {current.id});
    if (key == u'k') keepActiveRejectOthers();
    return true;
}

void CompareView::flag(CullFlag flag, const std::vector<QUuid>& ids) {
    session_.setFlag(flag, ids, false);
}

void CompareView::keepActiveRejectOthers() {
    const std::vector<MediaItem> shown = items();
    if (shown.empty()) return;
    const QUuid keep = shown[std::min(active_, int(shown.size()) - 1)].id;
    std::vector<QUuid> others;
    for (const MediaItem& item : shown)
        if (item.id != keep) others.push_back(item.id);
    // Two changes, so that undo takes back the rejects first and then the pick.
    flag(CullFlag::pick, {keep});
    // A single picture is only picked, without an empty second change.
    if (!others.empty()) flag(CullFlag::reject, others);
}

void CompareView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setActive(0);
    // Panes and header buttons take no focus, so without this the keys would not arrive here.
    setFocus(Qt::OtherFocusReason);
}

// ---- following the session ----

void CompareView::sync() {
    if (session_.compareIDs().empty()) {
        // The next compare starts as a new view would.
        zoom_ = 0;
        center_ = CompareGeometry::middle;
        peaking_ = false;
        active_ = 0;
    }
    const std::vector<MediaItem> shown = items();
    // Starts with every present pane and loses those reused below; what remains is removed. From
    // A, B, C to C, A, D, the panes C and A move, D is new and B goes. Reuse matters because a new
    // pane decodes its picture afresh.
    QHash<QUuid, ComparePane*> kept;
    for (ComparePane* pane : panes_)
        kept.insert(pane->item().id, pane);

    std::vector<ComparePane*> next;
    for (const MediaItem& item : shown) {
        ComparePane* pane = nullptr;
        if (ComparePane* found = kept.take(item.id)) {
            pane = found;
            pane->setItem(item);
        } else {
            pane = new ComparePane(item, grid_);
            connect(pane, &ComparePane::viewRequested, this, &CompareView::setView);
            // The position is looked up at the click, since each sync() may move the pane; one no
            // longer listed is not made active.
            connect(pane, &ComparePane::chosen, this, [this, pane] {
                const auto at = std::find(panes_.begin(), panes_.end(), pane);
                if (at != panes_.end()) setActive(int(at - panes_.begin()));
                setFocus(Qt::MouseFocusReason);
            });
            // A child added to a visible parent stays hidden until shown, and the pane starts
            // loading only when shown.
            pane->show();
        }
        const std::optional<MediaGroup> group = session_.group(item);
        pane->setBest(group && group->bestID == item.id);
        next.push_back(pane);
    }
    for (ComparePane* pane : std::as_const(kept)) {
        pane->hide();
        // Deletion waits for the event loop, so a pane whose own handler led here is not destroyed
        // while it still runs.
        pane->deleteLater();
    }
    // Must precede relayout() and syncPanes(), which both read this list.
    panes_ = std::move(next);
    static_cast<PaneGrid*>(grid_)->relayout();
    syncPanes();
    syncHeader();
}

// Can be called after any change: a pane that already has these values returns without repainting.
void CompareView::syncPanes() {
    for (size_t i = 0; i < panes_.size(); ++i)
        panes_[i]->setView(zoom_, center_, peaking_, int(i) == active_);
}

void CompareView::syncHeader() {
    title_->setText(QStringLiteral("Compare %1").arg(items().size()));
    (zoom_ == 0 ? fit_ : hundred_)->setChecked(true);
    // setChecked() would otherwise emit toggled and call setPeaking() again from within its own
    // update.
    const QSignalBlocker quiet(peakingButton_);
    peakingButton_->setChecked(peaking_);
}
