// The cull workspace's bottom bar, read from the session's published state.
#include "ui/cull/BottomBar.h"

#include "core/Plural.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <limits>

namespace {

QLabel* text(QWidget* parent, const QString& name, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    SheetParts::style(label, TextStyle::callout, colour);
    return label;
}

// A symbol and its text, both in `colour`; answers the text label.
QLabel* labelled(QHBoxLayout* row, QWidget* parent, const QString& symbolName, const QString& name,
                 const QColor& colour) {
    // A nested layout lets symbol and text sit 5 apart while the bar's own elements keep their
    // wider spacing.
    auto* pair = new QHBoxLayout;
    pair->setSpacing(5);
    pair->addWidget(SheetParts::symbolLabel(symbolName, 14, colour, parent));
    QLabel* label = text(parent, name, colour);
    pair->addWidget(label);
    row->addLayout(pair);
    return label;
}

// Leaves the range to the caller: the shrink bar gets a fixed one in the constructor, the apply
// bar a new one at each refresh().
QProgressBar* bar(QWidget* parent, const QString& name, int width) {
    auto* progress = new QProgressBar(parent);
    progress->setObjectName(name);
    progress->setTextVisible(false);
    progress->setFixedSize(width, 8);
    return progress;
}

// QProgressBar works in int while the session counts in qint64. A plain cast of 3,000,000,000
// could turn negative; this gives 2,147,483,647, and -1 becomes 0.
int clamped(qint64 value) {
    return int(std::clamp<qint64>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

// Adds the elements from left to right and connects the session last, because refresh() uses all
// of them.
BottomBar::BottomBar(CullSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setFont(TextStyles::font(TextStyle::callout));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(14);

    keepers_ = labelled(row, this, QStringLiteral("checkmark.circle.fill"), QStringLiteral("keepers"),
                        Colors::green());
    rejects_ =
        labelled(row, this, QStringLiteral("xmark.circle.fill"), QStringLiteral("rejects"), Colors::red());
    unreviewed_ = text(this, QStringLiteral("unreviewed"), Colors::secondary());
    row->addWidget(unreviewed_);
    markedHint_ = text(this, QStringLiteral("markedHint"), Colors::orange());
    row->addWidget(markedHint_);

    messageDivider_ = new QFrame(this);
    messageDivider_->setFrameShape(QFrame::VLine);
    messageDivider_->setFrameShadow(QFrame::Plain);
    messageDivider_->setFixedHeight(14);
    row->addWidget(messageDivider_);
    message_ = new ElidedLabel(QString(), this, Qt::ElideRight, ElidedLabel::WholeTextTip::always);
    message_->setObjectName(QStringLiteral("message"));
    SheetParts::style(message_, TextStyle::callout, Colors::secondary());
    // The message gets no stretch of its own. The stretch after it takes the spare room and pushes
    // progress and buttons to the right edge.
    row->addWidget(message_, 0);
    row->addStretch(1);

    shrinkText_ = text(this, QStringLiteral("shrinkText"), Colors::secondary());
    row->addWidget(shrinkText_);
    shrinkProgress_ = bar(this, QStringLiteral("shrinkProgress"), 100);
    // The session reports a fraction from 0 to 1 and the bar takes whole numbers, so it counts in
    // thousandths.
    shrinkProgress_->setRange(0, 1000);
    row->addWidget(shrinkProgress_);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("stop"));
    // Keys belong to the workspace's key map and the compare view: a clicked button must not keep
    // the focus and take Space and Esc from them.
    stop_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(stop_);

    applyStatus_ = text(this, QStringLiteral("applyStatus"), Colors::secondary());
    row->addWidget(applyStatus_);
    applyProgress_ = bar(this, QStringLiteral("applyProgress"), 140);
    row->addWidget(applyProgress_);

    apply_ = new QPushButton(QStringLiteral("Apply…"), this);
    apply_->setObjectName(QStringLiteral("apply"));
    apply_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(apply_);

    connect(stop_, &QPushButton::clicked, &session_, &CullSession::cancelShrink);
    connect(apply_, &QPushButton::clicked, this, &BottomBar::applyRequested);
    // Any of these signals redraws the whole bar. An element added to refresh() needs the signal
    // of its property in this list, or it will show an old value.
    for (auto changed :
         {&CullSession::countsChanged, &CullSession::rejectBytesChanged, &CullSession::markedChanged,
          &CullSession::lastMessageChanged, &CullSession::shrinkProgressChanged, &CullSession::phaseChanged,
          &CullSession::statusTextChanged, &CullSession::progressDoneChanged,
          &CullSession::progressTotalChanged})
        connect(&session_, changed, this, &BottomBar::refresh);
    refresh();
}

// Sets every element again from the session's current state, keeping nothing between calls, so the
// order in which signals arrive doesn't matter.
void BottomBar::refresh() {
    const qint64 picks = session_.count(CullFilter::picks);
    const qint64 rejects = session_.count(CullFilter::rejects);
    // The raw count selects the singular or plural pattern; the grouped text is filled in
    // afterwards.
    keepers_->setText(Plural::of(picks, QStringLiteral("%1 keeper"), QStringLiteral("%1 keepers"))
                          .arg(Formats::grouped(picks)));
    rejects_->setText(Plural::of(rejects, QStringLiteral("%1 reject · %2 to free"),
                                 QStringLiteral("%1 rejects · %2 to free"))
                          .arg(Formats::grouped(rejects), ByteFormat::string(session_.rejectBytes())));
    unreviewed_->setText(
        QStringLiteral("%1 unreviewed").arg(Formats::grouped(session_.count(CullFilter::unreviewed))));

    const qsizetype marked = session_.marked().size();
    // A single marked item shows no hint; it appears from two upwards.
    markedHint_->setVisible(marked >= 2);
    markedHint_->setText(QStringLiteral("%1 selected — P/X applies to all, C compares").arg(marked));

    const std::optional<QString>& message = session_.lastMessage();
    messageDivider_->setVisible(message.has_value());
    message_->setVisible(message.has_value());
    message_->setText(message.value_or(QString()));

    const std::optional<ShrinkProgress>& shrink = session_.shrinkProgress();
    // The casts give the three different widget classes the one pointer type a braced list needs.
    for (QWidget* widget : {static_cast<QWidget*>(shrinkText_), static_cast<QWidget*>(shrinkProgress_),
                            static_cast<QWidget*>(stop_)})
        widget->setVisible(shrink.has_value());
    if (shrink) {
        // The index counts from 0, so index 0 of 3 reads "video 1 of 3".
        shrinkText_->setText(
            QStringLiteral("Shrinking video %1 of %2").arg(shrink->index + 1).arg(shrink->total));
        // 0.375 becomes 375. Clamping first keeps a fraction slightly outside 0 to 1 within the
        // bar's range.
        shrinkProgress_->setValue(int(std::clamp(shrink->fraction, 0.0, 1.0) * 1000));
    }

    const bool applying = session_.phase() == CullSession::Phase::applying;
    applyStatus_->setVisible(applying);
    applyProgress_->setVisible(applying);
    applyStatus_->setText(session_.statusText());
    // The maximum is at least 1 because QProgressBar shows a busy animation for the range 0 to 0.
    // With no total yet the bar simply stands empty.
    applyProgress_->setRange(0, clamped(std::max<qint64>(session_.progressTotal(), 1)));
    // Set after the range, because QProgressBar ignores a value outside its current one. For the
    // same reason the count is capped: 12 done of 10 shows a full bar instead of leaving the
    // previous value.
    applyProgress_->setValue(
        clamped(std::min(session_.progressDone(), std::max<qint64>(session_.progressTotal(), 1))));

    apply_->setEnabled(session_.canApply());
}

// A bar material: the window colour, a shade darker, under a hairline.
void BottomBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor base = palette().color(QPalette::Window);
    base.setAlphaF(0.92f);
    // Painted before the child widgets, which draw on top. The darker shade keeps the alpha set
    // above.
    painter.fillRect(rect(), base.darker(104));
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    painter.setPen(line);
    // Runs along the top edge, where the bar meets the content above it.
    painter.drawLine(rect().topLeft(), rect().topRight());
}
