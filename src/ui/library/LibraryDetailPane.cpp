/*
 * Fills and switches the two pages of a fixed-width pane as the library's selection, drives and
 * jobs change. showContent picks the page, buildItem and buildDrives each replace one page's
 * widgets with new ones, and enableDriveButtons updates the check buttons in place. item_ and
 * rows_ mirror the details last built, and entries_ points at the drive rows now in the list, so
 * they must change together with the widgets. A drive row works out its own health line;
 * buildDrives gives it its symbol, title, size and button connections.
 */
#include "ui/library/LibraryDetailPane.h"

#include "catalog/Catalog.h"
#include "core/Plural.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/PreviewFileView.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Both pages use this as their margin, and buildItem subtracts it twice from the pane's width to
// size the picture, so the two uses must stay equal.
constexpr int padding = 14;
// Counted in characters of the recognised text; the value kept in rows_ is cut to it as well.
constexpr int recognisedTextLimit = 240;

// Starts from the label's own palette so that its other colours stay as they were; QLabel draws
// its text in WindowText.
void tint(QLabel* label, const QColor& color) {
    QPalette ink = label->palette();
    ink.setColor(QPalette::WindowText, color);
    label->setPalette(ink);
}

// The symbol is as high as a line of `font`, so it lines up with the text beside it. The image is
// drawn for the screen's pixel ratio, while the label's fixed size stays in layout units.
QLabel* symbolLabel(const QString& name, const QColor& color, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    const int side = QFontMetrics(font).height();
    label->setPixmap(QPixmap::fromImage(Symbols::image(name, side, label->devicePixelRatioF(), color)));
    label->setFixedSize(side, side);
    return label;
}

// A long unbroken word (a pasted URL in the recognised text, a file name) would otherwise widen
// the page past the pane and push the picture and buttons out of sight: such a word is cut at the
// pane's edge instead, and stays whole for selecting and copying.
void wrapWithinPane(QLabel* label) {
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// A scrolling page whose content is replaced on each build.
QScrollArea* page(QWidget* parent) {
    // The content follows the viewport's width because the area is resizable, and with the
    // horizontal bar off anything wider would be out of reach. That is why long texts in the pages
    // go through wrapWithinPane.
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Puts `content` in the page; the old content goes once control returns to the event loop, since
// a build may run from a signal of one of its own buttons.
void replaceContent(QScrollArea* scroll, QWidget* content) {
    // The old widget must be taken out first: setWidget deletes at once whatever widget the area
    // still holds, which could be the parent of the button whose click is being handled.
    if (QWidget* old = scroll->takeWidget()) old->deleteLater();
    scroll->setWidget(content);
}

} // namespace

// ---- drive entry ----

QString LibraryDriveEntry::healthText(const CatalogVolume& drive, const QDateTime& now) {
    // A drive without a check date has no outcome to report, so the problem count is read only
    // past this line.
    if (!drive.lastChecked) return QStringLiteral("Never health-checked");
    // A count of 0 gives “ — healthy” and a count of 3 gives “ — 3 problems”.
    const QString outcome = drive.lastCheckBad == 0
                                ? QStringLiteral(" — healthy")
                                : QStringLiteral(" — %1 problems").arg(drive.lastCheckBad); // for 1 too
    // The check date is turned to local time to match `now`, which the constructor takes from the
    // local clock.
    return QStringLiteral("Last checked ") + Formats::relativeDate(drive.lastChecked->toLocalTime(), now) +
           outcome;
}

// The first match wins: a last check that found problems is red even when the drive is also due
// for another, and orange is left for a drive that is due without such a count. With 2 problems
// the due date isn't looked at. Here `now` is passed on in UTC, unlike in healthText.
QColor LibraryDriveEntry::healthColor(const CatalogVolume& drive, const QDateTime& now,
                                      const QPalette& palette) {
    if (drive.lastCheckBad >= 1) return Colors::red();
    if (drive.needsHealthCheck(now.toUTC())) return Colors::orange();
    return Colors::secondary(palette);
}

// Makes the widgets and fills in what the record alone decides, the health line and its colour.
// Both are judged at the moment of construction and don't age by themselves; a rebuilt list brings
// them up to date. The symbol, title and detail stay blank until buildDrives, which reaches them
// as a friend, sets them.
LibraryDriveEntry::LibraryDriveEntry(const CatalogVolume& drive, QWidget* parent)
    : QFrame(parent), drive_(drive) {
    setObjectName(QStringLiteral("drive:") + drive.uuid);
    symbolLabel_ = new QLabel(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    title_->setFont(semibold);
    title_->setWordWrap(true);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFont(TextStyles::font(TextStyle::caption));
    tint(detail_, Colors::secondary(palette()));
    health_ = new QLabel(this);
    health_->setObjectName(QStringLiteral("health"));
    health_->setFont(TextStyles::font(TextStyle::caption));
    health_->setWordWrap(true);
    // One reading of the clock serves both the text and the colour, so they can't be judged at
    // different times.
    const QDateTime now = QDateTime::currentDateTime();
    health_->setText(healthText(drive, now));
    tint(health_, healthColor(drive, now, palette()));

    label_ = new QPushButton(QStringLiteral("Label…"), this);
    label_->setObjectName(QStringLiteral("label"));
    check_ = new QPushButton(QStringLiteral("Check Health"), this);
    check_->setObjectName(QStringLiteral("checkHealth"));
    indexPage_ = new QPushButton(QStringLiteral("Index Page"), this);
    indexPage_->setObjectName(QStringLiteral("indexPage"));
    indexPage_->setToolTip(QStringLiteral("Write a page on the drive that opens in any browser"));
    const QFont small = TextStyles::font(TextStyle::footnote);
    for (QPushButton* button : {label_, check_, indexPage_})
        button->setFont(small);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(symbolLabel_, 0, Qt::AlignTop);
    titleRow->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(label_);
    buttons->addWidget(check_);
    buttons->addWidget(indexPage_);
    buttons->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    column->addLayout(titleRow);
    column->addWidget(health_);
    column->addLayout(buttons);
}

// Replaces the frame's own drawing with a faint rounded ground; the labels and buttons are child
// widgets and paint themselves on top.
void LibraryDriveEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, Colors::withOpacity(Colors::secondary(palette()), 0.06));
}

// ---- pane ----

LibraryDetailPane::LibraryDetailPane(LibraryModel& library, VolumeMonitor& volumes, ArchiveModel& archive,
                                     QWidget* parent)
    : QWidget(parent), library_(library), volumes_(volumes), archive_(archive) {
    setObjectName(QStringLiteral("detailPane"));
    setFixedWidth(paneWidth);
    stack_ = new QStackedWidget(this);
    itemScroll_ = page(stack_);
    itemScroll_->setObjectName(QStringLiteral("itemDetails"));
    drivesScroll_ = page(stack_);
    drivesScroll_->setObjectName(QStringLiteral("driveList"));
    stack_->addWidget(itemScroll_);
    stack_->addWidget(drivesScroll_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    connect(&library_, &LibraryModel::selectionChanged, this, &LibraryDetailPane::showContent);
    connect(&library_, &LibraryModel::resultsChanged, this, [this] {
        // A search that keeps the selected item as it was changes nothing here.
        if (library_.selected() != item_) showContent();
    });
    // Whether a drive is plugged in decides the details' Drive row and buttons as well as the
    // list's symbols and buttons. The list is rebuilt even while hidden, because showContent turns
    // to it without building it.
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, [this] {
        if (showsItem()) buildItem();
        buildDrives();
    });
    for (auto signal : {&LibraryModel::volumesChanged, &LibraryModel::driveLabelsChanged})
        connect(&library_, signal, this, &LibraryDetailPane::buildDrives);
    // Work starting or ending affects just whether a check may start, so the rows stay and their
    // check buttons are updated in place.
    for (auto signal : {&LibraryModel::checkingChanged, &LibraryModel::jobChanged})
        connect(&library_, signal, this, &LibraryDetailPane::enableDriveButtons);
    connect(&archive_, &ArchiveModel::runningChanged, this, &LibraryDetailPane::enableDriveButtons);

    // The list has to be built here: with nothing selected, showContent merely turns to its page.
    buildDrives();
    showContent();
}

bool LibraryDetailPane::showsItem() const {
    return stack_->currentWidget() == itemScroll_;
}

// Searches the rows of the last build. A row left out for want of a value gives none, while the
// Folder row of a path without a slash gives an empty string.
std::optional<QString> LibraryDetailPane::row(const QString& label) const {
    for (const auto& [name, value] : rows_)
        if (name == label) return value;
    return std::nullopt;
}

// Brings the pane in line with the selection. Without one, item_ and rows_ are emptied so that the
// accessors report nothing, though the old widgets stay in the hidden page until the next build.
// With one, the details are built before the page is turned to, so the previous item's don't flash
// up.
void LibraryDetailPane::showContent() {
    if (!library_.selected()) {
        item_.reset();
        rows_.clear();
        stack_->setCurrentWidget(drivesScroll_);
        return;
    }
    buildItem();
    stack_->setCurrentWidget(itemScroll_);
}

// Records the pair in rows_ and adds its two labels to the grid, so the accessors and the screen
// agree. The labels are made without a parent and get one when buildItem adds the grid to the
// page's column.
void LibraryDetailPane::addRow(QGridLayout* grid, const QString& label, const QString& value) {
    rows_.emplace_back(label, value);
    // Read once before either label is added, since adding the first raises the count and would
    // put the second a row lower.
    const int at = grid->rowCount();
    auto* name = new QLabel(label);
    name->setFont(TextStyles::font(TextStyle::callout));
    name->setFixedWidth(82);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tint(name, Colors::secondary(palette()));
    auto* text = new QLabel(value);
    text->setObjectName(QStringLiteral("value:") + label);
    text->setFont(TextStyles::font(TextStyle::callout));
    wrapWithinPane(text);
    // Values come from file names, folders and recognised text, so characters that look like
    // markup, such as “<b>”, must show as they are.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(name, at, 0, Qt::AlignTop);
    grid->addWidget(text, at, 1, Qt::AlignTop);
}

// Assembles a whole new details page under `content` and swaps it in at the end, so the old page
// stays up until then. Whether the drive is plugged in is read once here, which is why a mount
// change calls for another build.
void LibraryDetailPane::buildItem() {
    const std::optional<CatalogAsset> selected = library_.selected();
    if (!selected) return;
    // Counted after the guard, so a call with nothing selected doesn't add to it.
    ++itemBuilds_;
    item_ = selected;
    rows_.clear();
    const CatalogAsset& item = *selected;
    const bool online = library_.isOnline(item, volumes_);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);

    auto* picture = new PreviewFileView(content);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setFrame({PreviewFileView::ContentMode::fit, 8, QColor(0, 0, 0, int(0.9 * 255))});
    // The frame follows the picture's shape, within 180–300 points high.
    const int inner = paneWidth - 2 * padding;
    // With 14 of padding on both sides the picture is 292 wide. A 4000×3000 item gives 292 × 3000
    // / 4000 = 219 high; a 1920×1080 one gives 164, raised to 180; a 3000×4000 one gives 389,
    // lowered to 300. Unknown dimensions get 220, which also avoids dividing by zero. The product
    // is taken in 64 bits so that a large height can't overflow int.
    const int height = item.width > 0 && item.height > 0
                           ? std::clamp(int(qint64(inner) * item.height / item.width), 180, 300)
                           : 220;
    picture->setFixedHeight(height);
    // An explicit minimum takes the place of the view's minimum size hint, so the picture can't
    // force the page wider than the pane.
    picture->setMinimumWidth(1);
    QPalette light = picture->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    picture->setPalette(light);
    picture->setUrl(library_.catalog().previewURL(item.thumbName));
    column->addWidget(picture);

    auto* name = new QLabel(item.fileName, content);
    name->setObjectName(QStringLiteral("fileName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(TextStyles::font(TextStyle::headline));
    wrapWithinPane(name);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(name);

    if (item.captureDate) {
        auto* date = new QLabel(Formats::abbreviatedDateTime(*item.captureDate), content);
        date->setObjectName(QStringLiteral("captureDate"));
        tint(date, Colors::secondary(palette()));
        column->addWidget(date);
    }

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    addRow(grid, QStringLiteral("Drive"),
           online ? item.volumeName : item.volumeName + QStringLiteral(" — not plugged in"));
    // Without a checksum there is nothing to match another copy by.
    const std::vector<QString> others =
        item.sha256 ? library_.catalog().otherDrives(item) : std::vector<QString>{};
    addRow(grid, QStringLiteral("Copies"),
           others.empty()
               ? QStringLiteral("Only this one")
               : QStringLiteral("Also on ") + QStringList(others.begin(), others.end()).join(u", "));
    // “2023/May/a.jpg” has its last slash at 8, which leaves “2023/May”. Without a slash the index
    // is −1 and the row stays, with an empty value.
    const qsizetype slash = item.relPath.lastIndexOf(u'/');
    addRow(grid, QStringLiteral("Folder"), slash < 0 ? QString() : item.relPath.left(slash));
    addRow(grid, QStringLiteral("Size"), ByteFormat::string(item.size));
    if (item.width > 0)
        addRow(grid, QStringLiteral("Dimensions"), QStringLiteral("%1×%2").arg(item.width).arg(item.height));
    if (item.camera) addRow(grid, QStringLiteral("Camera"), *item.camera);
    if (!item.people.isEmpty()) addRow(grid, QStringLiteral("People"), item.people);
    if (!item.labels.isEmpty()) addRow(grid, QStringLiteral("Labels"), item.labels);
    if (!item.text.isEmpty()) addRow(grid, QStringLiteral("Text"), item.text.left(recognisedTextLimit));
    addRow(grid, QStringLiteral("Archived"), Formats::abbreviatedDateTime(item.archivedAt));
    column->addLayout(grid);

    if (online) {
        auto* buttons = new QHBoxLayout;
        auto* reveal = new QPushButton(PlatformWords::text(QStringLiteral("Show in Finder")), content);
        reveal->setObjectName(QStringLiteral("reveal"));
        auto* open = new QPushButton(QStringLiteral("Open"), content);
        open->setObjectName(QStringLiteral("open"));
        // The lambdas copy the whole record: `item` refers into a local that is gone once the
        // build returns, and the buttons must act on the item they were built for.
        connect(reveal, &QPushButton::clicked, this, [this, item] { library_.reveal(item, volumes_); });
        connect(open, &QPushButton::clicked, this, [this, item] { library_.open(item, volumes_); });
        buttons->addWidget(reveal);
        buttons->addWidget(open);
        buttons->addStretch(1);
        column->addLayout(buttons);
    } else {
        auto* note = new QHBoxLayout;
        note->setSpacing(6);
        note->addWidget(symbolLabel(QStringLiteral("externaldrive.badge.questionmark"), Colors::orange(),
                                    font(), content),
                        0, Qt::AlignTop);
        auto* text =
            new QLabel(QStringLiteral("Plug in “%1” to open this file.").arg(item.volumeName), content);
        text->setObjectName(QStringLiteral("plugIn"));
        wrapWithinPane(text);
        tint(text, Colors::orange());
        note->addWidget(text, 1);
        column->addLayout(note);
    }
    // Takes up the spare height, so a short page keeps its content at the top.
    column->addStretch(1);
    replaceContent(itemScroll_, content);
}

// Makes a row for each drive the model lists and wires its buttons to the model. The check buttons
// are left to enableDriveButtons at the end, so the rule for them lives in one place.
void LibraryDetailPane::buildDrives() {
    // The old rows are about to be scheduled for deletion, so their pointers must not stay where
    // enableDriveButtons would follow them.
    entries_.clear();
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("Drives in the library"), content);
    heading->setFont(TextStyles::font(TextStyle::headline));
    column->addWidget(heading);

    const DriveLabels& labels = library_.driveLabels();
    for (const CatalogVolume& drive : library_.volumes()) {
        auto* entry = new LibraryDriveEntry(drive, content);
        const bool plugged = volumes_.mounted(drive.uuid).has_value();
        entry->symbol_ = plugged ? QStringLiteral("externaldrive.fill.badge.checkmark")
                                 : QStringLiteral("externaldrive.badge.xmark");
        const int side = QFontMetrics(font()).height() + 4;
        entry->symbolLabel_->setPixmap(
            QPixmap::fromImage(Symbols::image(entry->symbol_, side, devicePixelRatioF(),
                                              plugged ? Colors::green() : Colors::secondary(palette()))));
        entry->symbolLabel_->setFixedSize(side, side);
        // A missing label and an empty one both fall back to the drive's name. A drive named
        // “Photos” with the label “Shelf 2” reads “Shelf 2 · Photos”.
        const auto label = labels.find(drive.uuid);
        const bool labelled = label != labels.end() && !label->second.isEmpty();
        entry->title_->setText(labelled ? label->second + QStringLiteral(" · ") + drive.name : drive.name);
        // Both forms hold the two markers, which a single arg call fills together, so the count
        // and the size can't be mistaken for markers themselves.
        entry->detail_->setText(
            Plural::of(drive.assetCount, QStringLiteral("%1 item · %2"), QStringLiteral("%1 items · %2"))
                .arg(Formats::grouped(drive.assetCount), ByteFormat::string(drive.assetBytes)));
        // Writing the page needs just the mounted drive, not an idle model, so this is settled at
        // build time and a mount change rebuilds the row.
        entry->indexPage_->setEnabled(plugged);

        // The click handlers hold a copy of the drive's record, independent of the model's list.
        // The label is looked up again at the click, so the field starts with the current one.
        connect(entry->label_, &QPushButton::clicked, this, [this, drive] {
            const auto found = library_.driveLabels().find(drive.uuid);
            emit labelRequested(drive, found == library_.driveLabels().end() ? QString() : found->second);
        });
        connect(entry->check_, &QPushButton::clicked, this,
                [this, drive] { library_.checkDrive(drive, volumes_); });
        connect(entry->indexPage_, &QPushButton::clicked, this,
                [this, drive] { library_.writeIndexPage(drive, volumes_); });
        entry->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(entry, &QWidget::customContextMenuRequested, this, [this, entry](const QPoint& at) {
            // The menu belongs to the pane and not to the row, so a rebuild of the list while it
            // is open doesn't take it away. popup returns at once, hence the deletion on closing.
            QMenu* menu = menuFor(entry->drive(), this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(entry->mapToGlobal(at));
        });
        column->addWidget(entry);
        entries_.push_back(entry);
    }
    column->addStretch(1);
    replaceContent(drivesScroll_, content);
    enableDriveButtons();
}

// A check needs the drive mounted and nothing else at work: a running check, a library job or an
// archive run disables the button on every row, not just on the drive concerned.
void LibraryDetailPane::enableDriveButtons() {
    const bool busy = library_.checking() || library_.job() || archive_.running();
    for (LibraryDriveEntry* entry : entries_)
        entry->check_->setEnabled(!busy && volumes_.mounted(entry->drive().uuid).has_value());
}

// The action copies the uuid, so it still works if the row and its record are replaced while the
// menu is open.
QMenu* LibraryDetailPane::menuFor(const CatalogVolume& drive, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Asks nothing: the files on the drive stay, and indexing the drive again brings it back.
    menu->addAction(QStringLiteral("Remove from Library (keeps files)"), this,
                    [this, uuid = drive.uuid] { library_.forget(uuid); });
    return menu;
}
