/*
 * Paints the dark backdrop and keeps a large picture and an information bar in step with the
 * session's selection. The constructor builds the widgets once; the session's signals then lead to
 * refresh(), which looks the selection up again, stores the result in item_ and fills or hides the
 * parts from it. Picture and bar sit in no layout, so resizing goes through place(). Requests to
 * close only leave as a signal, and nothing here hides the loupe itself.
 */
#include "ui/cull/LoupeView.h"

#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"
#include "ui/common/ThumbView.h"
#include "ui/cull/ItemTexts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// The bottom inset is larger than the others to leave room for the bar along the lower edge.
constexpr int pictureInset = 20;
constexpr int pictureBottomInset = 70;
constexpr int barInset = 16;

// White at the secondary colour's strength, for text on the loupe's black.
QColor secondaryOnBlack() {
    return Colors::withOpacity(Qt::white, 0.6);
}

// A capsule in the group kind's colour holding white text.
class GroupChip : public QLabel {
public:
    explicit GroupChip(QWidget* parent) : QLabel(parent) {
        setContentsMargins(6, 2, 6, 2);
        SheetParts::style(this, TextStyle::callout, Qt::white);
    }
    void setColour(const QColor& colour) {
        colour_ = colour;
        // A changed member repaints nothing by itself, so the new colour needs an explicit update.
        update();
    }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        const QRectF capsule(rect());
        // A radius of half the height turns the short sides into half circles: a chip 20 high gets
        // radius 10.
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        // Must end before QLabel paints, because QLabel opens its own painter on this widget and
        // Qt allows only one active painter per device. The label's text then lands on top of the
        // capsule.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor colour_;
};

// A symbol and its text in one colour; the text label is named `name`.
QWidget* status(QWidget* parent, const QString& name, const QString& symbol, const QString& text,
                const QColor& colour) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // The symbol is as tall as a line of body text, cut to whole pixels, so it grows with the
    // font.
    const int side = int(QFontMetricsF(TextStyles::font(TextStyle::body)).height());
    QLabel* symbolLabel = SheetParts::symbolLabel(symbol, side, colour, row);
    symbolLabel->setObjectName(name + QStringLiteral("Symbol"));
    // The label's pixmap does not reveal which symbol it shows, so the name is kept as a property.
    symbolLabel->setProperty("symbol", symbol);
    layout->addWidget(symbolLabel);
    auto* label = new QLabel(text, row);
    label->setObjectName(name + QStringLiteral("Text"));
    SheetParts::style(label, TextStyle::body, colour);
    layout->addWidget(label);
    return row;
}

} // namespace

LoupeView::LoupeView(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("loupe"));
    setFocusPolicy(Qt::NoFocus);

    picture_ = new ThumbView(this);
    picture_->setObjectName(QStringLiteral("picture"));
    // Lets mouse events over the picture fall through to the loupe, so a double click there
    // reaches mouseDoubleClickEvent().
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("bar"));
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(barInset, barInset, barInset, barInset);
    row->setSpacing(14);

    name_ = new ElidedLabel(QString(), bar_, Qt::ElideMiddle);
    name_->setObjectName(QStringLiteral("name"));
    SheetParts::style(name_, TextStyle::headline, Qt::white);
    row->addWidget(name_, 0);
    date_ = new QLabel(bar_);
    date_->setObjectName(QStringLiteral("date"));
    SheetParts::style(date_, TextStyle::body, secondaryOnBlack());
    row->addWidget(date_);
    chip_ = new GroupChip(bar_);
    chip_->setObjectName(QStringLiteral("groupChip"));
    row->addWidget(chip_);
    best_ = status(bar_, QStringLiteral("best"), QStringLiteral("crown.fill"), QStringLiteral("Best"),
                   Colors::best());
    row->addWidget(best_);
    // Takes the spare width, which holds the name and group details at the left and the flag, key
    // hints and button at the right.
    row->addStretch(1);

    keep_ = status(bar_, QStringLiteral("keep"), QStringLiteral("checkmark.circle.fill"),
                   QStringLiteral("Keep"), Colors::pick());
    row->addWidget(keep_);
    reject_ = status(bar_, QStringLiteral("reject"), QStringLiteral("xmark.circle.fill"),
                     QStringLiteral("Reject"), Colors::reject());
    row->addWidget(reject_);
    keys_ = new QLabel(QStringLiteral("P keep · X reject · ←/→ next · Esc close"), bar_);
    keys_->setObjectName(QStringLiteral("keys"));
    SheetParts::style(keys_, TextStyle::body, secondaryOnBlack());
    row->addWidget(keys_);

    // No Escape shortcut here: the workspace's key map closes the loupe on Esc, and a second binding
    // would close it and then act on the next thing in line with the same press.
    close_ = new QPushButton(QStringLiteral("Close"), bar_);
    close_->setObjectName(QStringLiteral("close"));
    close_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(close_);
    connect(close_, &QPushButton::clicked, this, &LoupeView::closeRequested);

    // The three signals must share one signature, since the loop takes them from a single
    // initializer list. Groups are watched too because the chip's text depends on the group's kind
    // and member list.
    for (auto changed :
         {&CullSession::selectionChanged, &CullSession::itemsChanged, &CullSession::groupsChanged})
        connect(&session_, changed, this, &LoupeView::refresh);
    // The signals report only later changes, so the selection that already exists is read here.
    refresh();
}

QString LoupeView::groupChipText(const MediaItem& item, const MediaGroup& group) {
    const auto found = std::find(group.memberIDs.begin(), group.memberIDs.end(), item.id);
    // The offset from the start is zero-based, hence the added 1: in a list of five ids the third
    // has offset 2 and gives "3/5".
    const qsizetype position = found == group.memberIDs.end() ? 1 : (found - group.memberIDs.begin()) + 1;
    return QStringLiteral("%1 %2/%3")
        .arg(GroupKinds::label(group.kind))
        .arg(position)
        .arg(qsizetype(group.memberIDs.size()));
}

void LoupeView::refresh() {
    item_ = session_.item(session_.selection());
    bar_->setVisible(item_.has_value());
    picture_->setVisible(item_.has_value());
    // The hidden widgets keep their old contents; the next selected item overwrites them before
    // they are seen again.
    if (!item_) return;
    const MediaItem& item = *item_;
    picture_->setItem(item, picturePixels, ThumbView::ContentMode::fit);
    name_->setText(item.fileName());
    date_->setText(ItemTexts::itemDate(item, ItemTexts::FileDateMark::Hide));

    const std::optional<MediaGroup> group = session_.group(item);
    chip_->setVisible(group.has_value());
    if (group) {
        chip_->setText(groupChipText(item, *group));
        // The cast holds because chip_ is only ever set to the GroupChip made in the constructor.
        // The member is a plain QLabel since GroupChip is local to this file.
        static_cast<GroupChip*>(chip_)->setColour(Colors::group(group->kind));
    }
    // Both conditions count: an item marked best but without a group id shows no crown.
    best_->setVisible(item.isBestInGroup && item.groupID.has_value());

    keep_->setVisible(item.flag == CullFlag::pick);
    reject_->setVisible(item.flag == CullFlag::reject);
    // The key hints appear only while the item is unflagged; once it is picked or rejected, the
    // flag's own status appears instead.
    keys_->setVisible(item.flag == CullFlag::none);
}

void LoupeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Colors::withOpacity(Qt::black, 0.96));
    // The parent paints before its children, so this band lies behind the bar's labels. It adds to
    // the backdrop: together the two layers leave 0.04 × 0.4 = 0.016 of what is underneath, an
    // opacity of 0.984.
    if (bar_->isVisible()) painter.fillRect(bar_->geometry(), Colors::withOpacity(Qt::black, 0.6));
}

void LoupeView::resizeEvent(QResizeEvent*) {
    place();
}

// Sets both geometries by hand. At 1000×800 the picture gets 960×710 starting at (20, 20), while
// the bar takes the full width at the bottom with the height its contents ask for.
void LoupeView::place() {
    const int barHeight = bar_->sizeHint().height();
    bar_->setGeometry(0, height() - barHeight, width(), barHeight);
    picture_->setGeometry(rect().adjusted(pictureInset, pictureInset, -pictureInset, -pictureBottomInset));
}

void LoupeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Other buttons keep QWidget's default handling and do not close the loupe.
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    emit closeRequested();
}
