/*
 * Draws a rounded panel with a heading of symbol and title, and gives callers a column below it to
 * fill. The symbol is rendered into a pixmap in the accent colour, so it is made anew when its
 * name or the palette changes, while the background reads the palette at each paint.
 */
#include "ui/archive/SectionBox.h"

#include "ui/common/Colors.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int padding = 18;
constexpr qreal radius = 12;
} // namespace

SectionBox::SectionBox(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    QFont font = TextStyles::font(TextStyle::title3);
    font.setWeight(QFont::DemiBold);
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setObjectName(QStringLiteral("sectionSymbol"));
    heading->addWidget(symbolLabel_);
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setObjectName(QStringLiteral("sectionTitle"));
    titleLabel_->setFont(font);
    heading->addWidget(titleLabel_, 1);
    content_->addLayout(heading);
    // Comes last because it measures the title's font and fills the symbol's label, so both labels
    // must exist.
    showSymbol();
}

QString SectionBox::title() const {
    return titleLabel_->text();
}

void SectionBox::setTitle(const QString& title) {
    titleLabel_->setText(title);
}

void SectionBox::setSymbol(const QString& symbol) {
    // ProgressPanel passes a name with each report, so an unchanged one returns before any
    // rendering.
    if (symbol == symbol_) return;
    symbol_ = symbol;
    showSymbol();
}

void SectionBox::showSymbol() {
    // As tall as the title's capital letters and a little more, as a symbol beside a title reads.
    const int side = QFontMetrics(titleLabel_->font()).height();
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(symbol_, side, ratio, Colors::accent(palette())));
    // Marks the pixmap as high-resolution, so that the label draws it at its logical size rather
    // than enlarged by the ratio.
    pixmap.setDevicePixelRatio(ratio);
    symbolLabel_->setPixmap(pixmap);
    symbolLabel_->setFixedSize(side, side);
}

void SectionBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    // The secondary colour is already at 0.55 of the text's alpha, so for opaque text the fill
    // ends up at 0.55 * 0.06 = 0.033.
    p.fillPath(shape, Colors::withOpacity(Colors::secondary(palette()), 0.06));
}

void SectionBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) showSymbol();
    QWidget::changeEvent(event);
}
