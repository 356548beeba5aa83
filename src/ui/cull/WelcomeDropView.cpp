// The welcome screen of the cull section, built once; its sections follow the published lists.
#include "ui/cull/WelcomeDropView.h"

#include "core/Plural.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/Panels.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/PhotosScopeSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds a centred, wrapping label. Plain text keeps markup characters in the session's message
// literal. The maximum width set here is a request that addCentered() later reads, not the limit
// the label ends up with.
QLabel* wrapped(const QString& text, TextStyle style, std::optional<QColor> colour, int maxWidth,
                QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(maxWidth);
    SheetParts::style(label, style, colour);
    return label;
}

// Centres a wrapping label's text in a block at most its maximum width wide. The label itself spans
// the column, so the column lays it out at the height of its lines (a label placed with an alignment
// would get the height of a guessed width); fitLabels() narrows the block with side margins.
void addCentered(QBoxLayout* column, QLabel* label, std::vector<QLabel*>& wrapping) {
    // The order matters: the wanted text width is read from the maximum width before that limit is
    // lifted, and fitLabels() finds it again in the property. A label that reaches this point
    // without a maximum width of its own would get no side margins.
    wrapping.push_back(label);
    label->setProperty("textWidth", label->maximumWidth());
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    column->addWidget(label);
}

// A bordered button whose label is `content`, `width` points wide, padded 8 points at the sides and
// 4 above and below; the labels inside let clicks through to the button.
QPushButton* rowButton(QWidget* content, int width, QWidget* parent) {
    // The content may come without a parent, since adding it to the button's layout makes the
    // button its parent. It must be complete by then, because its children are made click-through
    // and its size is measured here, once.
    auto* button = new QPushButton(parent);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(8 + 2, 4 + 2, 8 + 2, 4 + 2); // the padding plus the bevel
    content->setFixedWidth(width);
    layout->addWidget(content);
    for (QWidget* w : content->findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The button takes its size from the layout, because a push button's own hint looks at its
    // text and icon, not at a layout inside it. A content width of 380 gives a button 380 + 10 +
    // 10 = 400 wide.
    button->setFixedSize(layout->sizeHint());
    return button;
}

// Makes a titled box and hands back, through `rows`, the empty layout below the heading. Refreshes
// empty and refill that layout alone, so the heading and the box live as long as the page.
QWidget* section(const QString& heading, QVBoxLayout*& rows, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(heading, box);
    SheetParts::style(title, TextStyle::headline);
    column->addWidget(title, 0, Qt::AlignLeft);
    rows = new QVBoxLayout;
    rows->setSpacing(8);
    column->addLayout(rows);
    return box;
}

// Empties a row layout, including rows that are themselves a layout of widgets, one level deep.
// Widgets are hidden at once but deleted only from the event loop, since the button whose click
// led here may still be on the call stack. The layout items are not widgets and are deleted
// directly.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* innerItem = inner->takeAt(0)) {
                if (QWidget* widget = innerItem->widget()) {
                    widget->hide();
                    widget->deleteLater();
                }
                delete innerItem;
            }
        }
        // For a nested row the item is the inner layout itself, so this also frees that layout,
        // after its widgets have been dealt with above.
        delete item;
    }
}

} // namespace

// Builds the fixed parts of the page once, from top to bottom, then connects the three signals and
// runs each refresh once. The refreshes write into the row layouts and the message label, so those
// must exist first.
WelcomeDropView::WelcomeDropView(CullSession& session, VolumeMonitor& volumes, QWidget* parent)
    : QScrollArea(parent), session_(session), volumes_(volumes) {
    setObjectName(QStringLiteral("welcome"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(22);

    column->addSpacing(30);
    column->addWidget(
        SheetParts::symbolLabel(QStringLiteral("photo.stack"), 60, Colors::accent(palette()), page), 0,
        Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    auto* title = wrapped(QStringLiteral("Drop a folder, SD card or Photos export here"), TextStyle::title2,
                          std::nullopt, 900, page);
    // Only the weight changes; the size and family stay as the title style set them.
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    addCentered(heading, title, wrapping_);
    QLabel* about =
        wrapped(PlatformWords::text(QStringLiteral(
                    "Brindlow groups bursts and look-alikes, flags blurry, eyes-closed and duplicate shots, "
                    "and picks the best frame — all on this Mac. Nothing is deleted until you say so.")),
                TextStyle::body, Colors::secondary(palette()), 580, page);
    addCentered(heading, about, wrapping_);
    column->addLayout(heading);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    const QSize large(20, 20);
    choose_ =
        new QPushButton(Symbols::icon(QStringLiteral("folder"), palette().color(QPalette::HighlightedText)),
                        QStringLiteral("Choose Folder or Card…"), page);
    choose_->setObjectName(QStringLiteral("chooseFolder"));
    // Prominent: filled with the accent colour.
    QPalette filled = choose_->palette();
    // The label and the folder icon both use the highlighted text colour, so they stay readable
    // together on the accent fill.
    filled.setColor(QPalette::Button, Colors::accent(palette()));
    filled.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    choose_->setPalette(filled);
    photos_ =
        new QPushButton(Symbols::icon(QStringLiteral("photo.on.rectangle.angled"), Colors::accent(palette())),
                        PlatformWords::text(QStringLiteral("Photos Library / iCloud…")), page);
    photos_->setObjectName(QStringLiteral("choosePhotos"));
    for (QPushButton* button : {choose_, photos_}) {
        // Icon size and text style come before the minimum sizes, because the size hint depends on
        // both. A hint of 140 by 30 becomes a minimum of 156 by 38.
        button->setIconSize(large);
        SheetParts::style(button, TextStyle::body);
        button->setMinimumHeight(button->sizeHint().height() + 8);
        button->setMinimumWidth(button->sizeHint().width() + 16);
    }
    buttons->addStretch(1);
    buttons->addWidget(choose_);
    buttons->addWidget(photos_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(choose_, &QPushButton::clicked, this, [this] { chooseFoldersToCull(session_, this); });
    connect(photos_, &QPushButton::clicked, this, &WelcomeDropView::showPhotos);
    // Default buttons answer Return only inside dialogs; a shortcut of the view does it here.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    returnKey->setContext(Qt::WindowShortcut);
    // Goes through the button's click, so the key and the mouse run the same handler.
    connect(returnKey, &QShortcut::activated, choose_, &QPushButton::click);
    // Qt reports the number pad's Enter as a different key from Return, so it needs a shortcut of
    // its own.
    auto* enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    enterKey->setContext(Qt::WindowShortcut);
    connect(enterKey, &QShortcut::activated, choose_, &QPushButton::click);

    // The call also sets driveRows_, through the reference parameter; refreshDrives() relies on
    // it.
    drives_ = section(QStringLiteral("Connected drives & cards"), driveRows_, page);
    drives_->setObjectName(QStringLiteral("drives"));
    column->addWidget(drives_, 0, Qt::AlignHCenter);
    saved_ = section(QStringLiteral("Pick up where you left off"), savedRows_, page);
    saved_->setObjectName(QStringLiteral("savedCulls"));
    column->addWidget(saved_, 0, Qt::AlignHCenter);

    auto* keys = new QLabel(PlatformWords::text(QStringLiteral(
                                "Keys: P keep · X reject · U clear · 1–5 stars · B keep best of group · "
                                "C compare · ⌘-click to select several · Space full view · ⌘Z undo")),
                            page);
    keys->setObjectName(QStringLiteral("keysHint"));
    keys->setTextFormat(Qt::PlainText);
    keys->setWordWrap(true);
    // Unlike the labels from wrapped(), the lines here start at the left while the block as a
    // whole is centred by its margins.
    keys->setAlignment(Qt::AlignLeft);
    keys->setMaximumWidth(760);
    SheetParts::style(keys, TextStyle::callout, Colors::secondary(palette()));
    addCentered(column, keys, wrapping_);

    message_ = wrapped({}, TextStyle::body, Colors::orange(), 560, page);
    message_->setObjectName(QStringLiteral("lastMessage"));
    addCentered(column, message_, wrapping_);
    column->addStretch(1);
    // The page goes in with its layout complete, and the scroll area owns it from here on.
    setWidget(page);

    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &WelcomeDropView::refreshDrives);
    connect(&session_, &CullSession::recentSessionsChanged, this, &WelcomeDropView::refreshSaved);
    connect(&session_, &CullSession::lastMessageChanged, this, &WelcomeDropView::refreshMessage);
    // The signals tell only of later changes, so these calls show what is already known.
    refreshDrives();
    refreshSaved();
    refreshMessage();
}

void WelcomeDropView::chooseFoldersToCull(CullSession& session, QWidget* parent) {
    // An empty result means the user cancelled, and the session is then left as it is.
    const auto chosen = Panels::chooseFolders(
        QStringLiteral("Choose folders, an SD card or a Photos export to cull"), true, parent);
    if (!chosen) return;
    session.open(*chosen);
}

// With a capacity of 64,000,000,000 bytes and 24,000,000,000 free, the formatter is given
// 40,000,000,000.
QString WelcomeDropView::usedText(const VolumeInfo& volume) {
    return ByteFormat::string(volume.totalBytes - volume.freeBytes) + QStringLiteral(" used");
}

// The count alone picks the singular or plural pattern, whatever the number reviewed. The three
// values go in with one arg() call, so a percent sign inside one of them is not taken for a
// placeholder.
QString WelcomeDropView::summaryDetail(const SessionStore::Summary& summary, const QDateTime& now) {
    return Plural::of(summary.count, QStringLiteral("%1 item · %2 reviewed · %3"),
                      QStringLiteral("%1 items · %2 reviewed · %3"))
        .arg(Formats::grouped(summary.count), Formats::grouped(summary.reviewed),
             Formats::relativeDate(summary.savedAt, now));
}

void WelcomeDropView::showPhotos() {
    // One sheet at a time; it is a child of this view, so it goes when the section moves on.
    if (photosShown_) return;
    // Raised before the sheet is presented and lowered by the callback whatever its result code,
    // so the button works again after either outcome.
    photosShown_ = true;
    Presenter::of(this).present(new PhotosScopeSheet(session_, this), [this](int) { photosShown_ = false; });
}

// Rebuilds every drive row from the monitor's present list. The button pointers are dropped
// together with the widgets, so driveButtons_ never holds one that is waiting to be deleted.
void WelcomeDropView::refreshDrives() {
    clear(driveRows_);
    driveButtons_.clear();
    const std::vector<VolumeInfo> external = volumes_.external();
    drives_->setVisible(!external.empty());
    for (const VolumeInfo& volume : external) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(SheetParts::symbolLabel(volume.symbol(), 18, Colors::primary(palette()), content));
        auto* name = new ElidedLabel(QStringLiteral("Cull “%1”").arg(volume.name), content);
        name->setObjectName(QStringLiteral("driveName"));
        // The stretch gives the name whatever the symbol and the used space leave of the 380
        // points, so a long name is elided instead of widening the row.
        row->addWidget(name, 1);
        auto* used = new QLabel(usedText(volume), content);
        used->setObjectName(QStringLiteral("driveUsed"));
        SheetParts::style(used, TextStyle::body, Colors::secondary(palette()));
        row->addWidget(used);
        QPushButton* button = rowButton(content, 380, drives_);
        button->setProperty("symbol", volume.symbol());
        // The handler keeps its own copy of the URL, because the volume list it comes from ends
        // with this function.
        const QUrl root = volume.url;
        connect(button, &QPushButton::clicked, this, [this, root] { session_.open({root}); });
        driveRows_->addWidget(button, 0, Qt::AlignLeft);
        driveButtons_.push_back(button);
    }
}

// Rebuilds the saved rows from the session. The old rows go first, so the early return below
// leaves both the section and its button lists empty.
void WelcomeDropView::refreshSaved() {
    clear(savedRows_);
    resumeButtons_.clear();
    forgetButtons_.clear();
    // The first list is read in the background when the session is made; until it is announced
    // the section stays hidden rather than the window waiting for it.
    if (!session_.recentSessionsRead()) {
        saved_->setVisible(false);
        return;
    }
    // The store picks the newest saved culls by their files' times, which a copy or a restore of the
    // folder can reorder; each row tells its savedAt, so that is the order the rows follow.
    std::vector<SessionStore::Summary> recent = session_.recentSessions();
    // Newest first, on a local copy, so the session's own list keeps its order. Culls with the
    // same savedAt stay in the order the store gave.
    std::stable_sort(
        recent.begin(), recent.end(),
        [](const SessionStore::Summary& a, const SessionStore::Summary& b) { return a.savedAt > b.savedAt; });
    saved_->setVisible(!recent.empty());
    // Taken once, so that every row tells its age from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const SessionStore::Summary& summary : recent) {
        const QString symbol =
            summary.photosScope ? QStringLiteral("photo.on.rectangle.angled") : QStringLiteral("folder");
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(SheetParts::symbolLabel(symbol, 18, Colors::accent(palette()), content));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        auto* title = new ElidedLabel(summary.title, content);
        title->setObjectName(QStringLiteral("savedTitle"));
        lines->addWidget(title);
        auto* detail = new QLabel(summaryDetail(summary, now), content);
        detail->setObjectName(QStringLiteral("savedDetail"));
        SheetParts::style(detail, TextStyle::caption, Colors::secondary(palette()));
        lines->addWidget(detail);
        row->addLayout(lines, 1);
        // The width of 352 makes this button 372 wide with its padding, leaving room beside it for
        // the forget button.
        QPushButton* resume = rowButton(content, 352, saved_);
        resume->setProperty("symbol", symbol);
        // The summary is captured by value, since the sorted copy is gone by the time of a click.
        connect(resume, &QPushButton::clicked, this, [this, summary] { session_.resume(summary); });

        auto* forget =
            new QPushButton(Symbols::icon(QStringLiteral("xmark"), Colors::secondary(palette())), {}, saved_);
        forget->setFlat(true);
        forget->setToolTip(QStringLiteral("Forget this cull (files aren't touched)"));
        forget->setObjectName(QStringLiteral("forget"));
        // Forgetting rebuilds this list; the old buttons are deleted later, so the click ends first.
        connect(forget, &QPushButton::clicked, this, [this, summary] { session_.forget(summary); });

        // The two buttons share a nested layout, which is why clear() looks inside layouts as well
        // as at widgets. They are also appended to their lists together, so the same index in both
        // means the same cull.
        auto* pair = new QHBoxLayout;
        pair->setSpacing(4);
        pair->addWidget(resume);
        pair->addWidget(forget);
        savedRows_->addLayout(pair);
        resumeButtons_.push_back(resume);
        forgetButtons_.push_back(forget);
    }
}

// Shows the session's last message, or hides the label when there is none. The text is emptied as
// well, so no old message stays behind in the hidden label.
void WelcomeDropView::refreshMessage() {
    const std::optional<QString>& message = session_.lastMessage();
    message_->setText(message.value_or(QString()));
    message_->setVisible(message.has_value());
    fitLabels();
}

void WelcomeDropView::fitLabels() {
    // The 2 * 30 is the page's left and right margin from the constructor; the two must change
    // together or the blocks no longer match their widths.
    const int room = viewport()->width() - 2 * 30;
    for (QLabel* label : wrapping_) {
        // With a viewport 1000 wide the room is 940, so the 580 wide text gets (940 - 580) / 2 =
        // 180 on each side. At 600 the room is 540 and the result would be negative, so the margin
        // stops at 0 and the text uses the full room.
        const int side = std::max(0, (room - label->property("textWidth").toInt()) / 2);
        label->setContentsMargins(side, 0, side, 0);
    }
}

// The viewport already has its new width when the event arrives, so the margins are right before
// the base class resizes the page and lays it out.
bool WelcomeDropView::viewportEvent(QEvent* event) {
    // The viewport narrows without the view itself changing size when a scroll bar comes.
    if (event->type() == QEvent::Resize) fitLabels();
    return QScrollArea::viewportEvent(event);
}
