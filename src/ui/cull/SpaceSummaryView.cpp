// The space summary sheet: a figure that counts up to the bytes of the ticked rows, the rows with
// their bars, and the footer that marks the ticked items as rejects.
#include "ui/cull/SpaceSummaryView.h"

#include "core/Plural.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace SpaceSummaryParts {

// The big figure: bytes as text in a teal-to-blue gradient, counting to each new value.
class BigFigure : public QWidget {
public:
    explicit BigFigure(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("bigFigure"));
        // The font is set on the widget itself because sizeHint() and paintEvent() both measure
        // with its fontMetrics().
        QFont big = QApplication::font();
        big.setPointSize(52);
        big.setBold(true);
        setFont(big);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        animation_.setDuration(450);
        animation_.setEasingCurve(QEasingCurve::OutCubic);
        // The animation runs over a fraction from 0 to 1, since QVariantAnimation has no built-in
        // interpolation for qint64. Going from 1000 to 3000 bytes, an eased value of 0.25 shows
        // 1500.
        connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            shown_ = from_ + qint64((to_ - from_) * value.toDouble());
            update();
        });
    }

    // Starts from the figure on screen, not from the previous target, so a tick made in the middle
    // of a count carries on without a jump. The running animation is stopped first, or its next
    // step would overwrite shown_ with a value from the old count.
    void setBytes(qint64 bytes) {
        animation_.stop();
        from_ = shown_;
        to_ = bytes;
        if (!Animations::enabled() || from_ == to_) {
            shown_ = to_;
            update();
            return;
        }
        animation_.setStartValue(0.0);
        animation_.setEndValue(1.0);
        animation_.start();
    }
    qint64 shown() const { return shown_; }

    QSize sizeHint() const override { return {200, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString text = ByteFormat::string(shown_);
        const int width = fontMetrics().horizontalAdvance(text);
        // The gradient spans the text and not the widget, so a short figure still runs through
        // both colours. The minimum of 1 keeps its two ends apart.
        QLinearGradient gradient(0, 0, std::max(width, 1), 0);
        gradient.setColorAt(0, Colors::teal());
        gradient.setColorAt(1, Colors::blue());
        painter.setPen(QPen(QBrush(gradient), 1));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

private:
    QVariantAnimation animation_;
    qint64 shown_ = 0;
    qint64 from_ = 0;
    qint64 to_ = 0;
};

// A capsule track with the row's share of the largest row, never under 4 points.
class Bar : public QWidget {
public:
    Bar(qint64 bytes, qint64 maxBytes, QWidget* parent)
        : QWidget(parent), bytes_(bytes), maxBytes_(maxBytes) {
        setObjectName(QStringLiteral("bar"));
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setTicked(bool ticked) {
        ticked_ = ticked;
        update();
    }
    double fillWidth() const {
        // In a bar 400 wide, 250 bytes of a largest 1000 fill 100, while 1 byte would fill 0.4 and
        // is raised to 4. The inner maximum keeps a largest size of 0 from dividing by zero.
        return std::max(4.0, double(bytes_) / double(std::max<qint64>(maxBytes_, 1)) * width());
    }
    bool ticked() const { return ticked_; }

protected:
    // Tests read the fill the bar draws at its current width.
    void resizeEvent(QResizeEvent*) override { setProperty("fillWidth", fillWidth()); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor track = Colors::secondary();
        track.setAlphaF(0.12f);
        painter.setBrush(track);
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        QColor fill = Colors::secondary();
        fill.setAlphaF(0.4f);
        painter.setBrush(ticked_ ? Colors::accent() : fill);
        // The 4-point minimum can exceed the width of a very narrow bar, so the fill is cut off at
        // the track's end.
        painter.drawRoundedRect(QRectF(0, 0, std::min<double>(fillWidth(), width()), height()), radius,
                                radius);
    }

private:
    qint64 bytes_;
    qint64 maxBytes_;
    bool ticked_ = false;
};

// One category: tick, symbol, title, count, bytes, bar, detail and its buttons.
class CategoryRow : public QWidget {
public:
    // Builds the widgets but connects nothing; SpaceSummaryView::build() wires the tick and the
    // buttons. The object name carries the category id, and setTicked() and refresh() find a row's
    // state by it, so it must stay equal to the id in the report.
    CategoryRow(const SpaceCategory& category, qint64 maxBytes, QWidget* parent) : QWidget(parent) {
        setObjectName(category.id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(12);
        tick = new QCheckBox(this);
        tick->setObjectName(QStringLiteral("tick"));
        tick->setAccessibleName(category.title);
        row->addWidget(tick);
        QLabel* icon = SheetParts::symbolLabel(category.symbol, 22, Colors::accent(), this);
        row->addWidget(icon);

        auto* stack = new QVBoxLayout;
        stack->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        auto* title = new QLabel(category.title, this);
        QFont semibold = title->font();
        semibold.setWeight(QFont::DemiBold);
        title->setFont(semibold);
        top->addWidget(title);
        auto* count = new QLabel(Formats::grouped(qint64(category.ids.size())), this);
        count->setObjectName(QStringLiteral("count"));
        SheetParts::style(count, TextStyle::body, Colors::secondary());
        top->addWidget(count);
        top->addStretch(1);
        auto* bytes = new QLabel(ByteFormat::string(category.bytes), this);
        bytes->setObjectName(QStringLiteral("bytes"));
        // Digits of one width, so the sizes of the rows read as a column.
        bytes->setFont(TextStyles::monospacedDigits(semibold));
        top->addWidget(bytes);
        stack->addLayout(top);

        bar = new Bar(category.bytes, maxBytes, this);
        stack->addWidget(bar);

        auto* bottom = new QHBoxLayout;
        bottom->setSpacing(6);
        auto* detail = new QLabel(category.detail, this);
        SheetParts::style(detail, TextStyle::caption, Colors::secondary());
        bottom->addWidget(detail);
        bottom->addStretch(1);
        // For other categories shrink stays null, which build() tests before it connects the
        // button.
        if (category.canShrink) {
            shrink = smallButton(QStringLiteral("Shrink to HEVC…"), QStringLiteral("shrink"));
            shrink->setToolTip(QStringLiteral(
                "Makes a half-size copy next to each video; the original stays until you remove it"));
            bottom->addWidget(shrink);
        }
        show = smallButton(QStringLiteral("Show"), QStringLiteral("show"));
        bottom->addWidget(show);
        stack->addLayout(bottom);
        row->addLayout(stack, 1);
    }

    QCheckBox* tick = nullptr;
    Bar* bar = nullptr;
    QPushButton* shrink = nullptr;
    QPushButton* show = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = Colors::secondary();
        fill.setAlphaF(0.06f);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QPushButton* smallButton(const QString& text, const QString& name) {
        QPushButton* button = SheetButtons::make(this, text, name);
        button->setFont(TextStyles::font(TextStyle::caption));
        return button;
    }
};

} // namespace SpaceSummaryParts

using namespace SpaceSummaryParts;

// Sets up only the outer layout and the closing signal; the contents wait for the first
// setVisible(true), so that the report is taken at that moment.
SpaceSummaryView::SpaceSummaryView(CullSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setWindowTitle(QStringLiteral("Space summary"));
    setFixedWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // QDialog emits finished for both accept() and reject(), so every way of closing through them
    // clears the flag. The handler captures the session and not the sheet, and the session as
    // receiver ends the connection if it is destroyed.
    connect(this, &QDialog::finished, &session_,
            [session = &session_] { session->setShowSpaceSummary(false); });
}

// show() and open() both end up here. The built_ flag stops a second showing from adding another
// set of rows and another footer to the same layout.
void SpaceSummaryView::setVisible(bool visible) {
    // Before the window shows, so that it is sized for the rows and shows them with itself.
    if (visible && !built_) {
        built_ = true;
        build();
    }
    QDialog::setVisible(visible);
}

// The order matters: the report and the default ticks come first because the rows are made from
// them, and refresh() comes last because it needs mark_, the rows and the figure to exist. With an
// empty report there are no rows and figure_ stays null, but the footer is still made, with its
// mark button disabled.
void SpaceSummaryView::build() {
    report_ = session_.spaceReport();
    for (const SpaceCategory& category : report_)
        if (category.defaultOn) on_.insert(category.id);
    // The constructor installed a QVBoxLayout, which is what makes this cast valid.
    auto* column = static_cast<QVBoxLayout*>(layout());

    if (!report_.empty()) {
        auto* header = new QVBoxLayout;
        header->setSpacing(4);
        auto* canFree = new QLabel(QStringLiteral("You can free"), this);
        SheetParts::style(canFree, TextStyle::title3, Colors::secondary());
        header->addWidget(canFree);
        figure_ = new BigFigure(this);
        header->addWidget(figure_);
        // Both values go into a single arg() call, so a title that itself contains a marker such
        // as %1 is left as it is. Two chained calls would substitute into the title.
        auto* from = new QLabel(
            Plural::of(
                qint64(session_.items().size()),
                QStringLiteral("from %1 item in %2. Tick what you want gone — they're marked as rejects "
                               "for you to review first. Nothing is deleted yet."),
                QStringLiteral("from %1 items in %2. Tick what you want gone — they're marked as rejects "
                               "for you to review first. Nothing is deleted yet."))
                .arg(Formats::grouped(qint64(session_.items().size())), session_.title()),
            this);
        from->setObjectName(QStringLiteral("from"));
        from->setWordWrap(true);
        SheetParts::style(from, TextStyle::callout, Colors::secondary());
        header->addWidget(from);
        column->addLayout(header);

        // Every bar is measured against the largest category, whether or not that one is ticked,
        // so ticking changes a bar's colour but not its length. Starting at 1 keeps the divisor
        // positive when all categories hold 0 bytes.
        qint64 maxBytes = 1;
        for (const SpaceCategory& category : report_)
            maxBytes = std::max(maxBytes, category.bytes);
        // Made without a parent because QScrollArea::setWidget() takes ownership of it below.
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        for (const SpaceCategory& category : report_) {
            auto* row = new CategoryRow(category, maxBytes, list);
            // Checked before toggled is connected; the other way round, each preset tick would
            // call setTicked() and refresh() while the sheet is still half built.
            row->tick->setChecked(on_.contains(category.id));
            // The handlers run long after this loop has ended, so they capture their own copy of
            // the id.
            const QString id = category.id;
            connect(row->tick, &QCheckBox::toggled, this, [this, id](bool on) { setTicked(id, on); });
            connect(row->show, &QPushButton::clicked, this, [this, id] {
                // The filter is set before the sheet closes, so the grid already has it when
                // finished is emitted. The ticks are not applied: looking at a category marks
                // nothing.
                session_.setFilter(filterFor(id));
                accept();
            });
            if (row->shrink) {
                // Copied for the handler, which passes on the ids as the report had them, whatever
                // the ticks say.
                const std::vector<QUuid> ids = category.ids;
                connect(row->shrink, &QPushButton::clicked, this, [this, ids] {
                    session_.shrinkVideos(ids);
                    accept();
                });
            }
            rows->addWidget(row);
            rows_.push_back(row);
        }
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("rows"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list);
        // The list takes its natural height up to 420 and scrolls beyond that: rows needing 300
        // get 300, rows needing 700 get 420.
        scroll->setFixedHeight(std::min(list->sizeHint().height(), 420));
        column->addWidget(scroll);
    } else {
        auto* tidy = new QVBoxLayout;
        tidy->setContentsMargins(30, 30, 30, 30);
        tidy->setSpacing(10);
        tidy->addWidget(SheetParts::symbolLabel(QStringLiteral("checkmark.seal"), 44, Colors::green(), this),
                        0, Qt::AlignHCenter);
        auto* heading = new QLabel(QStringLiteral("This library is already tidy"), this);
        QFont headingFont = TextStyles::font(TextStyle::title2);
        headingFont.setWeight(QFont::DemiBold);
        heading->setFont(headingFont);
        tidy->addWidget(heading, 0, Qt::AlignHCenter);
        auto* none = new QLabel(QStringLiteral("No duplicates, blurry shots or junk found."), this);
        SheetParts::style(none, TextStyle::body, Colors::secondary());
        tidy->addWidget(none, 0, Qt::AlignHCenter);
        column->addLayout(tidy);
    }

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    if (session_.photosScope()) {
        auto* note = new QLabel(
            QStringLiteral(
                "Photos you remove sit in Recently Deleted for 30 days before the space comes back in "
                "iCloud."),
            this);
        note->setObjectName(QStringLiteral("photosNote"));
        note->setWordWrap(true);
        SheetParts::style(note, TextStyle::caption, Colors::secondary());
        footer->addWidget(note, 1);
    } else {
        footer->addStretch(1);
    }
    QPushButton* notNow = SheetButtons::make(this, QStringLiteral("Not Now"), QStringLiteral("notNow"));
    footer->addWidget(notNow);
    // Made without text, because refresh() writes the label with the current number and decides
    // whether the button is enabled.
    mark_ = SheetButtons::make(this, QString(), QStringLiteral("mark"), SheetButtons::Role::Default);
    footer->addWidget(mark_);
    column->addLayout(footer);

    connect(notNow, &QPushButton::clicked, this, &QDialog::reject);
    connect(mark_, &QPushButton::clicked, this, &SpaceSummaryView::markAsRejects);
    refresh();
}

// The sheet is deleted once it closes, so a caller must not keep the returned pointer beyond that.
SpaceSummaryView* SpaceSummaryView::present(CullSession& session, QWidget* parent) {
    auto* sheet = new SpaceSummaryView(session, parent);
    SheetButtons::open(sheet);
    return sheet;
}

// The keys must match the category ids of the space report. A category added there without an
// entry here would still get a Show button, but one that opens the unfiltered grid.
CullFilter SpaceSummaryView::filterFor(const QString& categoryID) {
    static const QHash<QString, CullFilter> filters{
        {QStringLiteral("dups"), CullFilter::duplicates},
        {QStringLiteral("resized"), CullFilter::resized},
        {QStringLiteral("burst"), CullFilter::groups},
        {QStringLiteral("similar"), CullFilter::groups},
        {QStringLiteral("blurry"), CullFilter::blurry},
        {QStringLiteral("eyes"), CullFilter::eyesClosed},
        {QStringLiteral("clips"), CullFilter::clips},
        {QStringLiteral("screens"), CullFilter::screenshots},
        {QStringLiteral("junk"), CullFilter::junk},
        {QStringLiteral("backed"), CullFilter::backedUp},
        {QStringLiteral("bigvid"), CullFilter::largeVideos},
    };
    return filters.value(categoryID, CullFilter::all);
}

// Serves both a click on a row's tick and a call from code. From code, setChecked() emits toggled
// and enters this method a second time; by then the box agrees with the argument, so the recursion
// ends there. After a click the box has already changed and the loop does nothing. An id that is
// not in the report is stored in on_, but it selects no items.
void SpaceSummaryView::setTicked(const QString& categoryID, bool ticked) {
    if (ticked)
        on_.insert(categoryID);
    else
        on_.remove(categoryID);
    for (CategoryRow* row : rows_)
        if (row->objectName() == categoryID && row->tick->isChecked() != ticked)
            row->tick->setChecked(ticked);
    refresh();
}

// A set, because one item can belong to several categories. With {A, B} in one ticked row and {B,
// C} in another, the result is three items, not four.
QSet<QUuid> SpaceSummaryView::selectedIDs() const {
    QSet<QUuid> ids;
    for (const SpaceCategory& category : report_)
        if (on_.contains(category.id))
            for (const QUuid& id : category.ids)
                ids.insert(id);
    return ids;
}

// Adds up the items themselves and not the categories' own byte counts, which would count a shared
// item twice. If A, B and C take 10, 20 and 30 bytes, rows {A, B} and {B, C} show 30 and 50, yet
// the figure is 60. The sizes come from the session's present items, so an id it no longer holds
// adds nothing.
qint64 SpaceSummaryView::selectedBytes() const {
    const QSet<QUuid> ids = selectedIDs();
    qint64 bytes = 0;
    for (const MediaItem& item : session_.items())
        if (ids.contains(item.id)) bytes += item.totalBytes();
    return bytes;
}

qint64 SpaceSummaryView::shownBytes() const {
    // There is no figure before the first showing or when the report is empty.
    return figure_ ? figure_->shown() : 0;
}

// Brings the figure, the bars and the button in line with on_; it must run after every change of
// that set. Before build() has made the button there is nothing to update, so it returns at once.
void SpaceSummaryView::refresh() {
    if (!mark_) return;
    // Counts distinct items, so the number on the button can be smaller than the sum of the counts
    // in the ticked rows.
    const qsizetype k = selectedIDs().size();
    if (figure_) figure_->setBytes(selectedBytes());
    for (CategoryRow* row : rows_)
        row->bar->setTicked(on_.contains(row->objectName()));
    mark_->setText(QStringLiteral("Mark %1 as Rejects").arg(Formats::grouped(qint64(k))));
    mark_->setEnabled(k > 0);
}

// The ids are worked out afresh from the ticks at the moment of the press. They go to the session
// before accept() closes the sheet, and an empty selection leaves the sheet open and the session
// untouched.
void SpaceSummaryView::markAsRejects() {
    const QSet<QUuid> ids = selectedIDs();
    if (ids.isEmpty()) return;
    session_.rejectFromReport(ids);
    accept();
}
