/*
 * Builds one column of workflow rows, an iCloud button and a drive list, and keeps them in step
 * with the session, the volume monitor and the two models through their change signals. What the
 * user picks leaves as signals, while setSection() and the update functions work the other way and
 * only change what is shown. The constructor connects the signals and then calls the updates once,
 * so the first state comes from the same code as later ones. A change of volumes rebuilds the
 * drive rows, and a second pass then marks the overdue ones.
 */
#include "app/Sidebar.h"

#include "app/CountBadge.h"
#include "app/DriveRow.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <set>

namespace {

struct WorkflowRow {
    AppSection section;
    const char* text;
    const char* symbol;
};
// In the order shown on screen. Cull has to stay first, because the constructor puts the badge on
// item 0 without looking at its section.
constexpr WorkflowRow workflowRows[] = {
    {AppSection::cull, "Cull", "square.grid.3x3.square"},
    {AppSection::archive, "Archive to Drive", "externaldrive.badge.plus"},
    {AppSection::library, "Library Search", "magnifyingglass"},
};

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = TextStyles::font(TextStyle::caption, label->font());
    font.setBold(true);
    label->setFont(font);
    QPalette quiet = label->palette();
    quiet.setColor(QPalette::WindowText, Colors::secondary(quiet));
    label->setPalette(quiet);
    label->setContentsMargins(10, 8, 0, 2);
    return label;
}

// The row's symbol in the accent, and in the highlighted text's colour while the row is selected
// (the accent would vanish into the selection).
QIcon rowIcon(const QString& symbol, const QPalette& palette) {
    const QIcon normal = Symbols::icon(symbol, Colors::accent(palette));
    const QIcon selected = Symbols::icon(symbol, palette.color(QPalette::HighlightedText));
    QIcon icon;
    // The workflow list and the button draw icons at 18, and 36 is the same size on a screen with
    // a device pixel ratio of 2.
    for (int side : {16, 18, 32, 36}) {
        icon.addPixmap(normal.pixmap(side, side), QIcon::Normal);
        icon.addPixmap(selected.pixmap(side, side), QIcon::Selected);
    }
    return icon;
}

// Lists in the sidebar sit on its own background, as one column.
void blendIntoSidebar(QListWidget* list) {
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    list->setPalette(palette);
    list->setFrameShape(QFrame::NoFrame);
}

// A list that is as tall as its rows and never scrolls: the sidebar scrolls as a whole.
void fitToRows(QListWidget* list) {
    // The height is fixed once, so this has to run after the last row is added. Three workflow
    // rows of 30 without a frame come to 90.
    int height = 2 * list->frameWidth();
    for (int i = 0; i < list->count(); ++i)
        height += list->sizeHintForRow(i);
    list->setFixedHeight(height);
}

} // namespace

Sidebar::Sidebar(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive, LibraryModel& library,
                 QWidget* parent)
    : QWidget(parent), session_(session), volumes_(volumes), archive_(archive), library_(library) {
    setMinimumWidth(210);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);

    column->addWidget(heading(QStringLiteral("Workflow"), this));
    workflow_ = new QListWidget(this);
    workflow_->setObjectName(QStringLiteral("workflow"));
    blendIntoSidebar(workflow_);
    workflow_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    workflow_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    workflow_->setIconSize(QSize(18, 18));
    workflow_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const WorkflowRow& row : workflowRows) {
        auto* item = new QListWidgetItem(rowIcon(QString::fromLatin1(row.symbol), palette()),
                                         QString::fromLatin1(row.text), workflow_);
        item->setSizeHint(QSize(0, 30));
        // The section travels with the item as an int, so the click handler, setSection() and
        // highlighted() read it back from there and do not depend on the row's position.
        item->setData(Qt::UserRole, int(row.section));
    }
    // The badge rides on the Cull row, pushed to its trailing edge; the row's text stays the list's.
    auto* badgeHolder = new QWidget;
    // The holder lies over the Cull row, so clicks pass through it to the list, which does the
    // selecting.
    badgeHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* badgeRow = new QHBoxLayout(badgeHolder);
    badgeRow->setContentsMargins(0, 0, 8, 0);
    badgeRow->addStretch(1);
    badge_ = new CountBadge(0, badgeHolder);
    badgeRow->addWidget(badge_);
    // The holder was made without a parent; the list takes ownership of it here, and the badge
    // goes with it.
    workflow_->setItemWidget(workflow_->item(0), badgeHolder);
    fitToRows(workflow_);
    column->addWidget(workflow_);
    // Connected after the rows are in, so filling the list reports no choice. The signal comes
    // only when the current row changes: a click on the row that is already current emits nothing.
    connect(workflow_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (reflecting_ || row < 0) return;
        emit sectionChosen(AppSection(workflow_->item(row)->data(Qt::UserRole).toInt()));
    });

    icloud_ =
        new QPushButton(Symbols::icon(QStringLiteral("icloud.and.arrow.down"), Colors::accent(palette())),
                        PlatformWords::text(QStringLiteral("Free up my iCloud")), this);
    icloud_->setObjectName(QStringLiteral("freeUpICloud"));
    icloud_->setFlat(true);
    icloud_->setIconSize(QSize(18, 18));
    icloud_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 4px; }"));
    column->addWidget(icloud_);
    connect(icloud_, &QPushButton::clicked, this, &Sidebar::icloudRequested);

    column->addSpacing(6);
    column->addWidget(heading(QStringLiteral("Drives"), this));
    drives_ = new QListWidget(this);
    drives_->setObjectName(QStringLiteral("drives"));
    blendIntoSidebar(drives_);
    drives_->setSelectionMode(QAbstractItemView::NoSelection);
    drives_->setFocusPolicy(Qt::NoFocus);
    drives_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    drives_->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(drives_, 1);
    connect(drives_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is in the viewport's coordinates, which itemAt() expects, and so the
        // viewport also maps it to the screen. Below the last row there is no item and no menu is
        // asked for.
        QListWidgetItem* item = drives_->itemAt(at);
        if (!item) return;
        if (auto* row = qobject_cast<DriveRow*>(drives_->itemWidget(item)))
            emit driveMenuRequested(row->volume(), drives_->viewport()->mapToGlobal(at));
    });

    // The two volumesChanged signals lead to different work: the monitor's rebuilds the drive
    // rows, the library's only sets the marks again on the rows already there.
    connect(&session_, &CullSession::itemsChanged, this, &Sidebar::updateBadge);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &Sidebar::updateDrives);
    connect(&library_, &LibraryModel::volumesChanged, this, &Sidebar::updateOverdue);
    connect(&archive_, &ArchiveModel::runningChanged, this, &Sidebar::updateICloud);
    connect(&library_, &LibraryModel::jobChanged, this, &Sidebar::updateICloud);
    updateBadge();
    updateDrives();
    updateICloud();
}

void Sidebar::setSection(std::optional<AppSection> section) {
    // setCurrentRow() emits currentRowChanged before it returns, so raising the flag around the
    // call is enough to keep sectionChosen from being emitted for a change the user did not make.
    reflecting_ = true;
    int row = -1;
    for (int i = 0; i < workflow_->count(); ++i)
        if (section && workflow_->item(i)->data(Qt::UserRole).toInt() == int(*section)) row = i;
    workflow_->setCurrentRow(row);
    // highlighted() reads the selection and not the current row, so with no section the selection
    // is emptied as well.
    if (row < 0) workflow_->clearSelection();
    reflecting_ = false;
}

std::optional<AppSection> Sidebar::highlighted() const {
    const QList<QListWidgetItem*> selected = workflow_->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    return AppSection(selected.first()->data(Qt::UserRole).toInt());
}

CountBadge* Sidebar::cullBadge() const {
    // Asks whether the badge would show if the list did, so the answer is right even before the
    // window is on screen, when isVisible() would still be false.
    return badge_->isVisibleTo(workflow_) ? badge_ : nullptr;
}

void Sidebar::updateBadge() {
    const qint64 n = qint64(session_.items().size());
    badge_->setCount(n);
    // cullBadge() relies on this: hidden at zero items is what makes it return null.
    badge_->setVisible(n > 0);
}

void Sidebar::updateICloud() {
    // Either signal checks both conditions again, so the end of an archive run does not enable the
    // button while a library job is still there.
    icloud_->setEnabled(!archive_.running() && !library_.job());
}

// Collected from the list on every call, so there is no second record to keep in step. The list
// owns the rows and updateDrives() replaces them, so no pointer may be kept across a change of
// volumes.
std::vector<DriveRow*> Sidebar::driveRows() const {
    std::vector<DriveRow*> rows;
    for (int i = 0; i < drives_->count(); ++i)
        if (auto* row = qobject_cast<DriveRow*>(drives_->itemWidget(drives_->item(i)))) rows.push_back(row);
    return rows;
}

DriveRow* Sidebar::driveRow(const QString& uuid) const {
    for (DriveRow* row : driveRows())
        if (row->volume().uuid == uuid) return row;
    return nullptr;
}

void Sidebar::updateDrives() {
    drives_->clear();
    for (const VolumeInfo& volume : volumes_.volumes()) {
        auto* item = new QListWidgetItem(drives_);
        // Starts with false; updateOverdue() after the loop passes the real mark.
        auto* row = new DriveRow(volume, false);
        row->setContentsMargins(10, 2, 8, 2);
        // Read after the margins are set, since the item's height is taken from the row's hint
        // just once, with 4 added: a hint of 36 gives 40.
        item->setSizeHint(QSize(0, row->sizeHint().height() + 4));
        drives_->setItemWidget(item, row);
    }
    updateOverdue();
}

void Sidebar::updateOverdue() {
    std::set<QString> overdue;
    for (const CatalogVolume& drive : library_.overdueDrives())
        overdue.insert(drive.uuid);
    // Each row is set, not just the overdue ones, so a mark also goes away again. An overdue drive
    // that is not mounted has no row and is passed over.
    for (DriveRow* row : driveRows())
        row->set(row->volume(), overdue.count(row->volume().uuid) > 0);
}
