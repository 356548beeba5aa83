/*
 * Shows one item's details in a fixed-width pane, or a hint when there is no item, as the two
 * pages of a stacked widget. The constructor builds the rows once and connects three session
 * signals to refresh, which looks up the selected item, keeps it in item_ and has fill write its
 * values into the rows. Rows with nothing to show are hidden, not removed. The reveal and open
 * buttons act on item_, that is, on what the last refresh found.
 */
#include "ui/cull/InspectorPane.h"

#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "platform/desktop/Workspace.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/FlagButtons.h"
#include "ui/cull/FlowChips.h"
#include "ui/cull/GroupStrip.h"
#include "ui/cull/ItemTexts.h"
#include "ui/cull/QualityBlock.h"
#include "ui/cull/RoundedThumb.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The margin on all four sides of the details column; Preview::sizeHint takes it off twice to get
// the width left for the picture.
constexpr int inset = 14;
constexpr qint64 previewPixels = 1200;
constexpr int previewMinHeight = 200;
constexpr int previewMaxHeight = 340;
constexpr int maxLooksLike = 5;

// The name's label: selectable, at most two lines, the rest cut short with "…" (the whole name then
// in the tooltip). Lines break between words where they can, else anywhere, as file names often
// have no blanks.
class NameLabel : public QLabel {
public:
    explicit NameLabel(QWidget* parent) : QLabel(parent) {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Ignored across, so that a long name does not ask for a wider pane; the text is fitted to
        // the width the label gets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setName(const QString& name) {
        if (name == name_ && !text().isEmpty()) return;
        name_ = name;
        relayout();
    }
    const QString& name() const { return name_; }

protected:
    // The breaks depend on the width, so they are worked out again from name_, not from the shown
    // text, which may already be cut.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    // Runs on a new name and on a resize, not on a change of font, so the font has to be set
    // before the first name, as the constructor does.
    void relayout() {
        // At least 1, because the contents can have no width before a layout has placed the label.
        const QString lines = twoLines(std::max(1, contentsRect().width()));
        setToolTip(lines.contains(u'…') ? name_ : QString());
        // New text can make the layout resize the label, which leads back here through
        // resizeEvent; leaving equal text alone ends that round.
        if (lines != text()) setText(lines);
    }
    // Takes the first line from QTextLayout and elides the rest into the second. With room for 20
    // characters a line, an unbroken name of 50 gives characters 0 to 19 first; the second line is
    // made from the 30 that start at index 20 and is cut to the width with "…".
    QString twoLines(int width) const {
        QTextLayout layout(name_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (int i = 0; i < 2; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // The width decides where this line ends, and so where the next createLine begins.
            line.setLineWidth(width);
            if (i == 1) {
                // Takes the whole remainder, not just the part that QTextLayout would put on this
                // line: elidedText has to see the surplus to add "…". A remainder that fits comes
                // back unchanged.
                lines << QFontMetrics(font()).elidedText(name_.mid(line.textStart()), Qt::ElideRight, width);
                break;
            }
            // Trimming drops the blank at which the line was broken.
            lines << name_.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines.join(u'\n');
    }

    QString name_;
};

// The camera's name, cut short only when the row has no room for it. The kit's label asks for the
// text's width rounded down, which cuts a name that fits by a fraction of a pixel.
class CameraLabel : public ElidedLabel {
public:
    explicit CameraLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}
    QSize sizeHint() const override {
        // Rounded up: a text 101.3 wide asks for 102, where rounding down would ask for 101 and
        // cut it.
        return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))),
                ElidedLabel::sizeHint().height()};
    }
};

// A symbol beside wrapped text, both in `colour`; answers the row and sets `text`.
QWidget* symbolRow(QWidget* parent, const QString& name, const QString& symbol, TextStyle style,
                   const QColor& colour, QLabel*& text) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // One text line high, so that the symbol, aligned to the top, sits beside the first line when
    // the text wraps.
    const int side = int(QFontMetricsF(TextStyles::font(style)).height());
    layout->addWidget(SheetParts::symbolLabel(symbol, side, colour, row), 0, Qt::AlignTop);
    text = new QLabel(row);
    text->setObjectName(name + QStringLiteral("Text"));
    text->setWordWrap(true);
    SheetParts::style(text, style, colour);
    // The stretch gives the text all the width that the symbol leaves, which is the width it wraps
    // to.
    layout->addWidget(text, 1);
    return row;
}

QLabel* detail(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    SheetParts::style(label, TextStyle::callout, Colors::secondary());
    return label;
}

QPushButton* smallButton(QWidget* parent, const QString& name, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    // A click leaves the keyboard focus where it was, so the grid goes on receiving its keys.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(TextStyles::font(TextStyle::footnote));
    return button;
}

// As wide as the pane and as tall as the picture's shape asks, within the preview's bounds; 3:2
// while the shape is not known.
class Preview : public RoundedThumb {
public:
    explicit Preview(QWidget* parent) : RoundedThumb(8, parent) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Stores height over width: 6000 by 4000 gives 0.667, 4000 by 6000 gives 1.5. If either side
    // is zero or negative the shape counts as unknown, which also rules out a division by zero.
    void setShape(const MediaItem& item) {
        const double aspect = item.pixelWidth > 0 && item.pixelHeight > 0
                                  ? double(item.pixelHeight) / double(item.pixelWidth)
                                  : 2.0 / 3;
        if (aspect == aspect_) return;
        aspect_ = aspect;
        // Tells the layout that the size hints have changed; otherwise the preview would keep the
        // previous item's height until something else caused a new layout.
        updateGeometry();
    }
    // QWidget passes this question to its layout when it has one. Answering here makes sure that
    // heightForWidth below is used in either case.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // At a width of 300, a 16:9 picture asks for 168 and is raised to 200, while a 2:3
        // portrait asks for 450 and is held at 340.
        return std::clamp(int(width * aspect_), previewMinHeight, previewMaxHeight);
    }
    QSize sizeHint() const override {
        const int width = InspectorPane::paneWidth - 2 * inset;
        return {width, heightForWidth(width)};
    }
    // The width of 1 keeps the preview from setting a lower limit on the column's width; the
    // height matches the lower bound of heightForWidth.
    QSize minimumSizeHint() const override { return {1, previewMinHeight}; }

private:
    double aspect_ = 2.0 / 3;
};

// Light text roles, so the placeholder's symbol shows on the black backdrop.
QPalette onBlack(QPalette palette) {
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

} // namespace

// Builds both pages with all their rows up front. Later updates change only contents and
// visibility, so a new row needs its widget here and its values in fill.
InspectorPane::InspectorPane(CullSession& session, QWidget* parent)
    : QStackedWidget(parent), session_(session) {
    setFixedWidth(paneWidth);

    // Nothing selected.
    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    const int iconSide = int(QFontMetricsF(TextStyles::font(TextStyle::largeTitle)).height());
    QLabel* icon = SheetParts::symbolLabel(QStringLiteral("photo"), iconSide, Colors::tertiary(), empty_);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* hint = new QLabel(QStringLiteral("Select a photo"), empty_);
    hint->setObjectName(QStringLiteral("emptyText"));
    SheetParts::style(hint, TextStyle::body, Colors::secondary());
    emptyColumn->addWidget(hint, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    addWidget(empty_);

    // One item.
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("details"));
    scroller_->setFrameShape(QFrame::NoFrame);
    // Arrow keys belong to the grid, also after a click in the pane; the wheel still scrolls.
    scroller_->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, so long labels wrap instead of running out of
    // view; with the horizontal bar off there would be no bar to reach them.
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    // Filled with the window colour, which is also the colour GroupStrip assumes beneath its
    // translucent box when it works out what surrounds its tiles.
    content->setBackgroundRole(QPalette::Window);
    content->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(14);

    preview_ = new Preview(content);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setBackdrop(Colors::withOpacity(Qt::black, 0.9));
    preview_->view()->setPalette(onBlack(preview_->view()->palette()));
    column->addWidget(preview_);

    flags_ = new FlagButtons(session_, content);
    flags_->setObjectName(QStringLiteral("flagButtons"));
    column->addWidget(flags_);

    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("header"));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(4);
    name_ = new NameLabel(header);
    name_->setObjectName(QStringLiteral("name"));
    // Set before refresh gives the label its first name, since the line breaks are measured with
    // this font.
    name_->setFont(TextStyles::font(TextStyle::headline));
    headerColumn->addWidget(name_);
    date_ = new QLabel(header);
    date_->setObjectName(QStringLiteral("date"));
    SheetParts::style(date_, TextStyle::body, Colors::secondary());
    headerColumn->addWidget(date_);
    auto* details = new QHBoxLayout;
    details->setSpacing(8);
    camera_ = new CameraLabel(header);
    camera_->setObjectName(QStringLiteral("camera"));
    SheetParts::style(camera_, TextStyle::callout, Colors::secondary());
    details->addWidget(camera_, 0);
    pixelSize_ = detail(header, QStringLiteral("pixelSize"));
    details->addWidget(pixelSize_);
    size_ = detail(header, QStringLiteral("size"));
    details->addWidget(size_);
    // Takes the spare width, so that camera, pixel size and file size stay together at the left.
    details->addStretch(1);
    headerColumn->addLayout(details);
    travelsWith_ = new QLabel(header);
    travelsWith_->setObjectName(QStringLiteral("travelsWith"));
    travelsWith_->setWordWrap(true);
    SheetParts::style(travelsWith_, TextStyle::caption, Colors::secondary());
    headerColumn->addWidget(travelsWith_);
    column->addWidget(header);

    quality_ = new QualityBlock(session_, content);
    quality_->setObjectName(QStringLiteral("quality"));
    column->addWidget(quality_);

    issues_ = new FlowChips(content);
    issues_->setObjectName(QStringLiteral("issues"));
    column->addWidget(issues_);

    // The row's text label comes back through the last argument. fill writes to junkText_ but
    // shows or hides junk_, so the symbol and its text appear and vanish together.
    junk_ = symbolRow(content, QStringLiteral("junk"), QStringLiteral("tray.full"), TextStyle::callout,
                      Colors::orange(), junkText_);
    column->addWidget(junk_);
    archived_ =
        symbolRow(content, QStringLiteral("archived"), QStringLiteral("externaldrive.fill.badge.checkmark"),
                  TextStyle::callout, Colors::green(), archivedText_);
    column->addWidget(archived_);

    looksLike_ = new QLabel(content);
    looksLike_->setObjectName(QStringLiteral("looksLike"));
    looksLike_->setWordWrap(true);
    SheetParts::style(looksLike_, TextStyle::caption, Colors::secondary());
    column->addWidget(looksLike_);

    group_ = new GroupStrip(session_, content);
    group_->setObjectName(QStringLiteral("groupStrip"));
    column->addWidget(group_);

    // A local is enough, as this text is the same for every item and fill only shows or hides the
    // row.
    QLabel* inPhotosText = nullptr;
    inPhotos_ = symbolRow(content, QStringLiteral("inPhotos"), QStringLiteral("photo.on.rectangle.angled"),
                          TextStyle::caption, Colors::secondary(), inPhotosText);
    inPhotosText->setText(QStringLiteral("In your Photos library"));
    column->addWidget(inPhotos_);

    fileActions_ = new QWidget(content);
    fileActions_->setObjectName(QStringLiteral("fileActions"));
    auto* actions = new QHBoxLayout(fileActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    reveal_ = smallButton(fileActions_, QStringLiteral("reveal"),
                          PlatformWords::text(QStringLiteral("Show in Finder")));
    open_ = smallButton(fileActions_, QStringLiteral("open"), QStringLiteral("Open"));
    compare_ = smallButton(fileActions_, QStringLiteral("compare"), QStringLiteral("Compare"));
    actions->addWidget(reveal_);
    actions->addWidget(open_);
    actions->addWidget(compare_);
    actions->addStretch(1);
    column->addWidget(fileActions_);
    // Takes the spare height, so the rows stay at the top when they do not fill the pane.
    column->addStretch(1);

    scroller_->setWidget(content);
    addWidget(scroller_);

    // item_ is read when the button is clicked, so the connection made here serves each later
    // item; with no item the click does nothing.
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (item_) Workspace::reveal(revealedFiles(*item_));
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        if (item_) Workspace::open(item_->url);
    });
    connect(compare_, &QPushButton::clicked, &session_, &CullSession::startCompare);

    // The braced list needs elements of one type, so the loop works only while the three signals
    // have the same signature.
    for (auto changed :
         {&CullSession::selectionChanged, &CullSession::itemsChanged, &CullSession::groupsChanged})
        connect(&session_, changed, this, &InspectorPane::refresh);
    // The signals report later changes only; this call picks up the selection that exists already.
    refresh();
}

bool InspectorPane::showsEmptyState() const {
    return currentWidget() == empty_;
}

// Gives one local path for each URL in item.allFiles(), in the same order, so the item's companion
// files are revealed with it.
QStringList InspectorPane::revealedFiles(const MediaItem& item) {
    QStringList paths;
    for (const QUrl& url : item.allFiles())
        paths << url.toLocalFile();
    return paths;
}

void InspectorPane::refresh() {
    // A selection without a matching item leaves item_ empty, which brings up the hint page and
    // also disarms the reveal and open handlers.
    item_ = session_.item(session_.selection());
    if (!item_) {
        setCurrentWidget(empty_);
        return;
    }
    // Filled before it is brought to the front, so that coming from the hint page does not show
    // the previous item's values first.
    fill(*item_);
    setCurrentWidget(scroller_);
}

// The widgets are reused from item to item, so each optional row has to be shown or hidden on
// every call; a row skipped here would go on showing the previous item's value.
void InspectorPane::fill(const MediaItem& item) {
    static_cast<Preview*>(preview_)->setShape(item);
    preview_->setItem(item, previewPixels, ThumbView::ContentMode::fit);
    flags_->setItem(item);

    static_cast<NameLabel*>(name_)->setName(item.fileName());
    date_->setText(ItemTexts::itemDate(item, ItemTexts::FileDateMark::Show));
    camera_->setText(item.cameraModel.value_or(QString()));
    camera_->setVisible(item.cameraModel.has_value());
    // The label's width follows its text even while the pane was hidden when the text changed.
    camera_->updateGeometry();
    const QString pixels = ItemTexts::pixelSize(item);
    pixelSize_->setVisible(!pixels.isEmpty());
    pixelSize_->setText(pixels);
    size_->setText(ByteFormat::string(item.totalBytes()));
    const QString companions = ItemTexts::travelsWith(item);
    travelsWith_->setVisible(!companions.isEmpty());
    travelsWith_->setText(companions);

    quality_->setVisible(item.kind != MediaKind::video);
    // For a video the block is hidden and not updated, so it still holds the last item that was
    // not a video.
    if (item.kind != MediaKind::video) quality_->setItem(item);

    const QStringList issues = item.issues.labels();
    issues_->setVisible(!issues.isEmpty());
    issues_->setLabels(issues);

    junk_->setVisible(item.junkKind.has_value());
    junkText_->setText(item.junkKind.value_or(QString()));

    // Gathered into a QStringList for its join: drives A and B read "Already archived on A, B".
    // With no drive only the prefix is set, on a row that is hidden.
    QStringList drives;
    for (const QString& drive : item.archivedOn)
        drives << drive;
    archived_->setVisible(!drives.isEmpty());
    archivedText_->setText(QStringLiteral("Already archived on ") + drives.join(QStringLiteral(", ")));

    QStringList labels;
    for (const QString& label : item.labels) {
        // Tested before adding, so eight labels give the first five in the item's order, and five
        // or fewer give them all.
        if (labels.size() == maxLooksLike) break;
        labels << label;
    }
    looksLike_->setVisible(!labels.isEmpty());
    looksLike_->setText(QStringLiteral("Looks like: ") + labels.join(QStringLiteral(", ")));

    // Kept in a local because setGroup takes a reference, which has to stay valid for the whole
    // call; the strip makes its own copy.
    const std::optional<MediaGroup> group = session_.group(item);
    group_->setVisible(group.has_value());
    // Without a group the strip is hidden and not told, so it keeps its former group and tiles,
    // which can be used again if that group returns.
    if (group) group_->setGroup(*group, item);

    // The note and the buttons exclude each other: an item from Photos gets the note, and loses
    // Compare along with the two file buttons.
    inPhotos_->setVisible(item.isFromPhotos());
    fileActions_->setVisible(!item.isFromPhotos());
}
