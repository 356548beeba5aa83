/*
 * Shows one item's focus, exposure, faces, eyes and analysis error as rows that are filled in
 * place. setItem() and the session's signals both lead to refresh(), which fetches the current
 * copy of the item by its id. focus(), exposure() and faces() turn measurements into a Meter of
 * fraction, word and colour, and showMeter() puts that on a row's bar and text. The exposure, face
 * and eye rows are hidden when their measurement is absent. Focus is drawn relative to the item's
 * group, so a change to another member can move this item's bar.
 */
#include "ui/cull/QualityBlock.h"

#include "cull/CullSession.h"
#include "ui/common/Colors.h"
#include "ui/common/MeterBar.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/ItemTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Fixed widths for the label and text columns make the bars start and end at the same places in
// every meter row.
constexpr int labelWidth = 82;
constexpr int textWidth = 64;
constexpr int symbolSide = 14;
// The bar's resolution: a fraction is shown as thousandths of the track.
constexpr qint64 barSteps = 1000;

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(labelWidth);
    SheetParts::style(label, TextStyle::callout, Colors::secondary());
    return label;
}

// A row of label, bar and text; answers the row.
QWidget* meterRow(QWidget* parent, const QString& name, QLabel*& label, MeterBar*& bar, QLabel*& text) {
    // The label, bar and text are handed back through the reference parameters, so callers may
    // pass pointers not yet set. The widgets belong to the row, and the pointers are valid as long
    // as it lives.
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    label = rowLabel(QString(), row);
    label->setObjectName(name + QStringLiteral("Label"));
    layout->addWidget(label);
    bar = new MeterBar(row);
    bar->setObjectName(name + QStringLiteral("Bar"));
    // The only stretching part, so the bar takes the width the two fixed columns leave.
    layout->addWidget(bar, 1, Qt::AlignVCenter);
    text = new QLabel(row);
    text->setObjectName(name + QStringLiteral("Text"));
    text->setFixedWidth(textWidth);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of equal width keep a percentage steady as its value changes.
    text->setFont(TextStyles::monospacedDigits(TextStyles::font(TextStyle::caption)));
    layout->addWidget(text);
    return row;
}

void showMeter(MeterBar* bar, QLabel* text, const QualityBlock::Meter& meter) {
    // Turns the fraction into whole steps: 0.4567 becomes 457 of 1000, and 1.25 is limited to
    // 1000. The clamp would let NaN through, which is why the meters pass their measurements
    // through ItemTexts::finite() first.
    bar->setValue(std::llround(std::clamp(meter.value, 0.0, 1.0) * barSteps), barSteps);
    bar->setTint(meter.colour);
    text->setText(meter.text);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, meter.colour);
    text->setPalette(palette);
}

void setSymbol(QLabel* label, const QString& name, const QColor& colour) {
    const qreal ratio = label->devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(name, symbolSide, ratio, colour));
    // Tells Qt the image is already scaled for the screen: at a ratio of 2, an image 28 pixels
    // wide takes up 14 logical pixels, the label's size.
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setProperty("symbol", name);
}

} // namespace

QualityBlock::QualityBlock(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setFont(TextStyles::font(TextStyle::callout));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Quality"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = TextStyles::font(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    // The focus and exposure captions never change, so their labels are kept only in locals. The
    // faces label is a member because refresh() writes the face count into it.
    QLabel* focusLabel = nullptr;
    column->addWidget(meterRow(this, QStringLiteral("focus"), focusLabel, focusBar_, focusText_));
    focusLabel->setText(QStringLiteral("Focus"));
    QLabel* exposureLabel = nullptr;
    exposureRow_ = meterRow(this, QStringLiteral("exposure"), exposureLabel, exposureBar_, exposureText_);
    exposureLabel->setText(QStringLiteral("Exposure"));
    column->addWidget(exposureRow_);
    facesRow_ = meterRow(this, QStringLiteral("faces"), facesLabel_, facesBar_, facesText_);
    column->addWidget(facesRow_);

    eyesRow_ = new QWidget(this);
    eyesRow_->setObjectName(QStringLiteral("eyes"));
    auto* eyes = new QHBoxLayout(eyesRow_);
    eyes->setContentsMargins(0, 0, 0, 0);
    eyes->addWidget(rowLabel(QStringLiteral("Eyes"), eyesRow_));
    eyesSymbol_ = new QLabel(eyesRow_);
    eyesSymbol_->setObjectName(QStringLiteral("eyesSymbol"));
    // The fixed size keeps the text beside it in place when the open and closed symbols are
    // swapped.
    eyesSymbol_->setFixedSize(symbolSide, symbolSide);
    eyes->addWidget(eyesSymbol_);
    eyesText_ = new QLabel(eyesRow_);
    eyesText_->setObjectName(QStringLiteral("eyesText"));
    eyes->addWidget(eyesText_);
    eyes->addStretch(1);
    column->addWidget(eyesRow_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("analysisError"));
    error_->setWordWrap(true);
    SheetParts::style(error_, TextStyle::caption, Colors::orange());
    column->addWidget(error_);

    // Settings matter because the blur threshold comes from them, and groups because focus()
    // compares the item with its group's members.
    for (auto changed :
         {&CullSession::itemsChanged, &CullSession::groupsChanged, &CullSession::settingsChanged})
        connect(&session_, changed, this, &QualityBlock::refresh);
    refresh();
}

void QualityBlock::setItem(const MediaItem& item) {
    item_ = item;
    refresh();
}

// The threshold itself already counts as soft. With a threshold of 100, 99 is "Blurry", 100 and
// 219 are "Soft", and 221 is "Sharp".
QString QualityBlock::focusWord(double sharpness, double threshold) {
    if (sharpness < threshold) return QStringLiteral("Blurry");
    if (sharpness < 2.2 * threshold) return QStringLiteral("Soft");
    return QStringLiteral("Sharp");
}

double QualityBlock::focusScale(double best, double threshold) {
    // A full bar stands for the best sharpness or four times the threshold, whichever is larger:
    // with a threshold of 100, a best of 250 gives 400 and a best of 900 gives 900. The floor of 1
    // keeps focus() from dividing by zero when both are 0.
    return std::max(1.0, std::max(best, 4 * threshold));
}

QualityBlock::Meter QualityBlock::focus(const MediaItem& item) const {
    const double s = ItemTexts::finite(item.sharpness).value_or(0);
    const double t = session_.settings().blurThreshold;
    // Stays 0 for an item without a group, so the scale then rests on the threshold alone:
    // sharpness 300 at threshold 100 fills 300 / 400 = 0.75. In a group whose best is 600 the same
    // item fills only half.
    double best = 0;
    if (const std::optional<MediaGroup> group = session_.group(item))
        for (const MediaItem& member : session_.members(*group))
            best = std::max(best, ItemTexts::finite(member.sharpness).value_or(0));
    // Orange goes exactly with "Blurry"; soft and sharp items are both green.
    return {s / focusScale(best, t), focusWord(s, t), s < t ? Colors::orange() : Colors::green()};
}

// The bar shows the mean luma, but the word and colour come from the item's issues, with no limits
// applied here. Dark is tested first and wins if both issues are present.
std::optional<QualityBlock::Meter> QualityBlock::exposure(const MediaItem& item) {
    const std::optional<double> luma = ItemTexts::finite(item.meanLuma);
    if (!luma) return std::nullopt;
    if (item.issues.contains(MediaIssues::dark))
        return Meter{*luma, QStringLiteral("Dark"), Colors::orange()};
    if (item.issues.contains(MediaIssues::overexposed))
        return Meter{*luma, QStringLiteral("Blown"), Colors::orange()};
    return Meter{*luma, QStringLiteral("OK"), Colors::green()};
}

std::optional<QualityBlock::Meter> QualityBlock::faces(const MediaItem& item) {
    if (item.faceCount < 1) return std::nullopt;
    const std::optional<double> quality =
        ItemTexts::finite(item.faceQuality ? std::optional<double>(*item.faceQuality) : std::nullopt);
    const double value = quality.value_or(0);
    // The percentage is rounded to a whole number, so 0.826 reads "83%".
    return Meter{value, QString::asprintf("%.0f%%", 100 * value), Colors::blue()};
}

void QualityBlock::refresh() {
    // A session signal may arrive before an item has been set; there is nothing to fill in then.
    if (!item_) return;
    // The session's copy, so a sharpness or flag changed since setItem shows at once.
    const MediaItem item = session_.item(item_->id).value_or(*item_);
    showMeter(focusBar_, focusText_, focus(item));

    const std::optional<Meter> exposed = exposure(item);
    exposureRow_->setVisible(exposed.has_value());
    if (exposed) showMeter(exposureBar_, exposureText_, *exposed);

    const std::optional<Meter> faced = faces(item);
    facesRow_->setVisible(faced.has_value());
    // Eyes are counted out of the faces found, so this row comes and goes with the faces row.
    eyesRow_->setVisible(faced.has_value());
    if (faced) {
        facesLabel_->setText(QStringLiteral("Faces (%1)").arg(item.faceCount));
        showMeter(facesBar_, facesText_, *faced);
        // One closed pair is enough to turn the row orange: 1 with three faces reads "1 of 3
        // closed", and 0 reads "All open".
        const bool closed = item.eyesClosed > 0;
        const QColor colour = closed ? Colors::orange() : Colors::green();
        setSymbol(eyesSymbol_, closed ? QStringLiteral("eye.slash") : QStringLiteral("eye"), colour);
        eyesText_->setText(closed ? QStringLiteral("%1 of %2 closed").arg(item.eyesClosed).arg(item.faceCount)
                                  : QStringLiteral("All open"));
        SheetParts::style(eyesText_, TextStyle::callout, colour);
    }

    error_->setVisible(item.analysisError.has_value());
    // Without an error the text is cleared as well as hidden, so a message from an earlier item
    // does not linger.
    error_->setText(item.analysisError.value_or(QString()));
}
