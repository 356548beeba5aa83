/*
 * Paints the Keep and Reject buttons and wires them, with five star buttons, to the cull session.
 * Data comes in through setItem(), which stores the item's id and updates the highlights and star
 * icons. Clicks go out through flag() and rate(), which call the session and leave the row's own
 * display alone, so a change shows here once setItem() is called with the updated item. Until a
 * first item is set the id is null and clicks do nothing.
 */
#include "ui/cull/FlagButtons.h"

#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int verticalInset = 4;
constexpr int symbolGap = 5;
constexpr qreal cornerRadius = 6;
constexpr int starSide = 16;
} // namespace

FlagButton::FlagButton(const QString& title, const QString& symbol, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), colour_(colour) {
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Returning early on an unchanged state lets setItem() call this for every item without causing a
// repaint.
void FlagButton::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

QColor FlagButton::labelColour() const {
    return highlighted_ ? QColor(Qt::white) : colour_;
}

QColor FlagButton::fillColour() const {
    // Swaps together with labelColour(): the flag's colour is either the fill or the label, never
    // both at full strength.
    return highlighted_ ? colour_ : Colors::withOpacity(colour_, 0.12);
}

QSize FlagButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    // Wider than what paintEvent() draws: the symbol there is 2 less than the line height, so at
    // this width 13 points stay free on each side.
    return {line + symbolGap + metrics.horizontalAdvance(text()) + 24, line + 2 * verticalInset + 2};
}

QSize FlagButton::minimumSizeHint() const {
    return sizeHint();
}

void FlagButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = fillColour();
    // A press shows through a slightly stronger fill.
    if (isDown()) fill = highlighted_ ? fill.darker(115) : Colors::withOpacity(colour_, 0.22);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);

    const QFontMetrics metrics(font());
    const int side = metrics.height() - 2;
    const int width = side + symbolGap + metrics.horizontalAdvance(text());
    // Symbol, gap and title are centred as one block. In a button narrower than the block, left
    // goes negative and both ends are clipped.
    const int left = (this->width() - width) / 2;
    const int top = (height() - side) / 2;
    Symbols::paint(painter, QRectF(left, top, side, side), symbol_, labelColour());
    painter.setPen(labelColour());
    painter.drawText(QRect(left + side + symbolGap, 0, width - side - symbolGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

FlagButtons::FlagButtons(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* flags = new QHBoxLayout;
    flags->setSpacing(8);
    keep_ = new FlagButton(QStringLiteral("Keep"), QStringLiteral("checkmark"), Colors::pick(), this);
    keep_->setObjectName(QStringLiteral("keep"));
    keep_->setToolTip(QStringLiteral("P"));
    reject_ = new FlagButton(QStringLiteral("Reject"), QStringLiteral("xmark"), Colors::reject(), this);
    reject_->setObjectName(QStringLiteral("reject"));
    reject_->setToolTip(QStringLiteral("X"));
    flags->addWidget(keep_, 1);
    flags->addWidget(reject_, 1);
    column->addLayout(flags);

    auto* stars = new QHBoxLayout;
    stars->setSpacing(2);
    for (int n = 1; n <= 5; ++n) {
        auto* star = new QToolButton(this);
        star->setObjectName(QStringLiteral("star%1").arg(n));
        star->setAutoRaise(true);
        star->setFocusPolicy(Qt::NoFocus);
        star->setToolTip(QString::number(n));
        star->setIconSize(QSize(starSide, starSide));
        star->setCursor(Qt::PointingHandCursor);
        // n is captured by value, so each star keeps its own number after the loop variable is
        // gone.
        connect(star, &QToolButton::clicked, this, [this, n] { rate(n); });
        stars->addWidget(star);
        stars_[size_t(n - 1)] = star;
    }
    // The stretch takes the spare width, keeping the stars together at the left.
    stars->addStretch(1);
    column->addLayout(stars);

    connect(keep_, &QAbstractButton::clicked, this, [this] { flag(CullFlag::pick); });
    connect(reject_, &QAbstractButton::clicked, this, [this] { flag(CullFlag::reject); });
}

// Star icons are rebuilt only when the rating differs from the one drawn. rating_ starts at -1, so
// a first item rated 0 still gets its five outlines.
void FlagButtons::setItem(const MediaItem& item) {
    id_ = item.id;
    keep_->setHighlighted(item.flag == CullFlag::pick);
    reject_->setHighlighted(item.flag == CullFlag::reject);
    if (rating_ == item.rating) return;
    // Must be stored before the loop, as starFilled() compares against it: with 3, stars 1 to 3
    // are filled and 4 and 5 are outlines.
    rating_ = item.rating;
    for (int n = 1; n <= 5; ++n)
        stars_[size_t(n - 1)]->setIcon(starFilled(n)
                                           ? Symbols::icon(QStringLiteral("star.fill"), Colors::yellow())
                                           : Symbols::icon(QStringLiteral("star"), Colors::secondary()));
}

// Names the item by id, so the flag doesn't depend on what is selected in the session.
void FlagButtons::flag(CullFlag flag) {
    if (id_.isNull()) return;
    session_.setFlag(flag, std::vector<QUuid>{id_}, false);
}

void FlagButtons::rate(int stars) {
    if (id_.isNull()) return;
    // setRating() takes no id, so the item has to be selected first or the stars could land on
    // another one.
    session_.setSelection(id_);
    session_.setRating(stars);
}
