/*
 * Builds a dialog that picks catalog entries and a destination, then hands both to the library
 * model as one transfer. The mode decides which widgets build() makes, and pointers to the other
 * mode's widgets stay null, so code that uses them must test the mode or the pointer first.
 * Opening starts one catalog read on a pool thread, whose result fills the two lists that items()
 * filters. Each setter stores a choice and ends in update(), which writes the state back into the
 * widgets; begin() checks that state again before it starts anything.
 */
#include "ui/library/LibraryRecoveryView.h"

#include "catalog/Catalog.h"
#include "library/TripSelection.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryModel.h"
#include "models/LibraryPools.h"
#include "ui/common/Colors.h"
#include "ui/common/Panels.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Spinner.h"
#include "ui/common/TextStyles.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace {

struct Loaded {
    std::vector<CatalogAsset> records;
    std::vector<CatalogAsset> tripRecords;
};

// Indexed by the button id in build(), and that id is cast straight to Scope, so the order here
// must match the enum: 0 selected, 1 day, 2 trip.
const QString scopeLabels[] = {QStringLiteral("Selection"), QStringLiteral("Day"),
                               QStringLiteral("Date range")};

} // namespace

LibraryRecoveryView::LibraryRecoveryView(Mode mode, QSet<qint64> selection, LibraryModel& library,
                                         VolumeMonitor& volumes, QWidget* parent)
    : QDialog(parent), mode_(mode), selection_(std::move(selection)), library_(library), volumes_(volumes) {
    setWindowModality(Qt::WindowModal);
    start_ = end_ = QDate::currentDate();
    build();
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, [this] {
        refill();
        update();
    });
    // A transfer asked for while another job runs would be dropped by the model, so the sheet
    // waits for the job to end rather than closing on a restore that never starts.
    connect(&library_, &LibraryModel::jobChanged, this, &LibraryRecoveryView::update);
    refill();
    update();
}

LibraryRecoveryView* LibraryRecoveryView::present(Mode mode, QSet<qint64> selection, LibraryModel& library,
                                                  VolumeMonitor& volumes, QWidget* parent) {
    auto* view = new LibraryRecoveryView(mode, std::move(selection), library, volumes, parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->open();
    return view;
}

void LibraryRecoveryView::build() {
    setWindowTitle(mode_ == Mode::secondCopy ? QStringLiteral("Second copies") : QStringLiteral("Restore"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetDefaultConstraint);

    auto* title =
        new QLabel(mode_ == Mode::secondCopy ? QStringLiteral("Make a second copy of everything at risk")
                                             : QStringLiteral("Restore from your library"));
    title->setObjectName("title");
    title->setFont(TextStyles::font(TextStyle::title2));
    title->setWordWrap(true);
    column->addWidget(title);

    form_ = new QFormLayout;
    form_->setVerticalSpacing(14);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column->addLayout(form_);

    if (mode_ == Mode::secondCopy) {
        copyTo_ = new QComboBox;
        copyTo_->setObjectName("copyTo");
        form_->addRow(QStringLiteral("Copy to"), copyTo_);
        // activated fires for a user's choice, not for setCurrentIndex(), so refill() can rebuild
        // this list without setDrive() calling it again.
        connect(copyTo_, &QComboBox::activated, this,
                [this](int index) { setDrive(copyTo_->itemData(index).toString()); });
    } else {
        scopeRow_ = new QWidget;
        auto* row = new QHBoxLayout(scopeRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        scopes_ = new QButtonGroup(this);
        for (int i = 0; i < 3; ++i) {
            auto* button = new QPushButton(scopeLabels[i]);
            button->setObjectName(QStringLiteral("scope%1").arg(i));
            button->setCheckable(true);
            button->setAutoDefault(false);
            scopes_->addButton(button, i);
            row->addWidget(button);
        }
        row->addStretch();
        scopes_->button(0)->setChecked(true);
        connect(scopes_, &QButtonGroup::idClicked, this, [this](int id) { setScope(Scope(id)); });
        form_->addRow(QStringLiteral("Restore"), scopeRow_);

        startEdit_ = new QDateEdit;
        startEdit_->setObjectName("start");
        startEdit_->setCalendarPopup(true);
        startEdit_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        startLabel_ = new QLabel(QStringLiteral("Day"));
        form_->addRow(startLabel_, startEdit_);
        // dateChanged also fires when code sets the date, unlike activated on the combo boxes,
        // which is why update() blocks the editor's signals while it writes.
        connect(startEdit_, &QDateEdit::dateChanged, this, [this](QDate date) { setStart(date); });

        endEdit_ = new QDateEdit;
        endEdit_->setObjectName("end");
        endEdit_->setCalendarPopup(true);
        endEdit_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        form_->addRow(QStringLiteral("Through"), endEdit_);
        connect(endEdit_, &QDateEdit::dateChanged, this, [this](QDate date) { setEnd(date); });

        destination_ = new QComboBox;
        destination_->setObjectName("destination");
        destination_->addItem(PlatformWords::text(QStringLiteral("Folder on Mac")), false);
        destination_->addItem(QStringLiteral("Photos library"), true);
        form_->addRow(QStringLiteral("Destination"), destination_);
        connect(destination_, &QComboBox::activated, this,
                [this](int index) { setPhotos(destination_->itemData(index).toBool()); });

        photosNote_ = new QLabel(QStringLiteral("Brindlow reads each imported resource back from Photos. A "
                                                "verified folder copy keeps the original sidecars."));
        photosNote_->setObjectName("photosNote");
        photosNote_->setFont(TextStyles::font(TextStyle::callout));
        photosNote_->setWordWrap(true);
        column->addWidget(photosNote_);
    }

    spinner_ = new Spinner(this);
    spinner_->setObjectName("spinner");
    column->addWidget(spinner_);
    count_ = new QLabel;
    count_->setObjectName("count");
    column->addWidget(count_);
    warning_ = new QLabel;
    warning_->setObjectName("warning");
    warning_->setWordWrap(true);
    QPalette palette = warning_->palette();
    palette.setColor(QPalette::WindowText, Colors::orange());
    warning_->setPalette(palette);
    column->addWidget(warning_);
    if (mode_ == Mode::secondCopy) {
        // Below the count and the warning, so in a form of its own.
        alternatePicker_ = new QComboBox;
        alternatePicker_->setObjectName("alternate");
        alternateForm_ = new QFormLayout;
        alternateForm_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        alternateForm_->addRow(QStringLiteral("For items already on this drive"), alternatePicker_);
        column->addLayout(alternateForm_);
        connect(alternatePicker_, &QComboBox::activated, this,
                [this](int index) { setAlternate(alternatePicker_->itemData(index).toString()); });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    confirm_ = new QPushButton(mode_ == Mode::secondCopy ? QStringLiteral("Make second copies")
                                                         : QStringLiteral("Restore…"));
    confirm_->setObjectName("confirm");
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &LibraryRecoveryView::begin);
}

void LibraryRecoveryView::open() {
    QDialog::open();
    if (!started_) {
        started_ = true;
        load();
    }
}

// Gathers what the worker needs on the main thread, runs the catalog queries on the reads pool and
// takes the result back through the watcher. The worker captures no `this`, so it may still be
// running when the sheet is gone; the catalog it points to has to outlive it.
void LibraryRecoveryView::load() {
    QSet<QString> mounted;
    for (const VolumeInfo& volume : volumes_.volumes())
        mounted.insert(volume.uuid);
    Catalog* catalog = &library_.catalog();
    const Mode mode = mode_;
    // The watcher is this sheet's child: a sheet closed and deleted meanwhile takes it along, and
    // the result goes nowhere.
    QPointer<QFutureWatcher<Loaded>> watcher = new QFutureWatcher<Loaded>(this);
    // Connected before setFuture() so that a read which ends at once is not missed. With `this` as
    // context the lambda runs on the main thread and is disconnected when the sheet is destroyed.
    connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher] {
        if (!watcher) return;
        Loaded loaded = watcher->result();
        watcher->deleteLater();
        records_ = std::move(loaded.records);
        tripRecords_ = std::move(loaded.tripRecords);
        loading_ = false;
        // The first selected entry in catalog order sets both dates, so Day opens on the local day
        // it was taken. The loop stops at that entry even when it has no capture date, and the
        // dates then stay as they were.
        for (const CatalogAsset& asset : records_) {
            if (!selection_.contains(asset.id)) continue;
            if (asset.captureDate) {
                const QDate day = asset.captureDate->toLocalTime().date();
                start_ = day;
                end_ = day;
            }
            break;
        }
        update();
    });
    watcher->setFuture(QtConcurrent::run(&LibraryPools::reads(), [catalog, mode, mounted] {
        Loaded loaded;
        loaded.records = catalog->allAssets(mode == Mode::secondCopy ? CatalogQuery::Copies::single
                                                                     : CatalogQuery::Copies::any);
        if (mode == Mode::restore)
            loaded.tripRecords = Recovery::tripItems(loaded.records, mounted, *catalog);
        return loaded;
    }));
}

void LibraryRecoveryView::setScope(Scope scope) {
    scope_ = scope;
    update();
}

// Keeps start_ <= end_: with 3 to 5 May stored, a start of 9 May gives 9 to 9 May. An invalid date
// changes nothing.
void LibraryRecoveryView::setStart(QDate start) {
    if (!start.isValid()) return;
    start_ = start;
    if (end_ < start_) end_ = start_;
    update();
}

void LibraryRecoveryView::setEnd(QDate end) {
    if (!end.isValid()) return;
    end_ = std::max(end, start_);
    update();
}

void LibraryRecoveryView::setPhotos(bool photos) {
    photos_ = photos;
    update();
}

void LibraryRecoveryView::setDrive(const QString& uuid) {
    drive_ = uuid;
    refill();
    update();
}

void LibraryRecoveryView::setAlternate(const QString& uuid) {
    alternate_ = uuid;
    update();
}

// The upper bound is exclusive. For 10 to 12 March it is the start of 13 March, so an entry from
// the last millisecond of the 12th still counts. startOfDay() gives the first moment that exists,
// which matters where the clocks jump over midnight.
std::pair<QDateTime, QDateTime> LibraryRecoveryView::bounds(QDate first, QDate last) {
    return {first.startOfDay(), last.addDays(1).startOfDay()};
}

// Comparing QStrings directly goes by UTF-16 units, which puts characters above U+FFFF, stored as
// surrogates from 0xD800, ahead of U+E000 to U+FFFF. UTF-8 bytes sort in code-point order.
// std::unique drops only equal neighbours, so it has to follow the sort.
QStringList LibraryRecoveryView::codePointSorted(QStringList names) {
    std::vector<QByteArray> bytes;
    for (const QString& name : names)
        bytes.push_back(name.toUtf8());
    std::sort(bytes.begin(), bytes.end());
    bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
    QStringList sorted;
    for (const QByteArray& name : bytes)
        sorted << QString::fromUtf8(name);
    return sorted;
}

// Filters the loaded lists again on each call and returns copies. Selection draws on records_ and
// ignores the dates; Day and Date range draw on tripRecords_, where an entry without a capture
// date never matches. Until the read ends both lists are empty, and so is the result.
std::vector<CatalogAsset> LibraryRecoveryView::items() const {
    if (mode_ == Mode::secondCopy) return records_;
    std::vector<CatalogAsset> items;
    if (scope_ == Scope::selected) {
        for (const CatalogAsset& asset : records_)
            if (selection_.contains(asset.id)) items.push_back(asset);
        return items;
    }
    // Day passes start_ twice, because end_ may still hold a later date chosen for Date range.
    const auto [lower, upper] = bounds(start_, scope_ == Scope::day ? start_ : end_);
    for (const CatalogAsset& asset : tripRecords_)
        if (asset.captureDate && lower <= *asset.captureDate && *asset.captureDate < upper)
            items.push_back(asset);
    return items;
}

QStringList LibraryRecoveryView::missingDrives() const {
    QStringList names;
    for (const CatalogAsset& asset : items())
        if (!volumes_.mounted(asset.volumeUUID)) names << asset.volumeName;
    return codePointSorted(names);
}

// An entry gains nothing from a second copy on the drive that already holds it. With drive A
// chosen, one entry lying on A is enough to ask for a further drive; if all of them lie on B, none
// is needed.
bool LibraryRecoveryView::needsAlternate() const {
    if (mode_ != Mode::secondCopy || drive_.isEmpty()) return false;
    const auto all = items();
    return std::any_of(all.begin(), all.end(),
                       [this](const CatalogAsset& a) { return a.volumeUUID == drive_; });
}

// Sets the confirm button's state and also guards begin(). A restore needs only entries, since its
// folder is asked for later. A second copy needs a drive, plus an alternate when some entry is
// already there. The two must differ: setDrive() can pick the very drive stored in alternate_, and
// does not clear it.
bool LibraryRecoveryView::canBegin() const {
    if (loading_ || library_.job()) return false;
    if (items().empty()) return false;
    if (mode_ == Mode::restore) return true;
    if (drive_.isEmpty()) return false;
    if (!needsAlternate()) return true;
    return !alternate_.isEmpty() && alternate_ != drive_;
}

void LibraryRecoveryView::begin() {
    if (!canBegin()) return;
    LibraryModel::Destination destination;
    if (mode_ == Mode::secondCopy) {
        const auto target = volumes_.mounted(drive_);
        // Only the uuid was remembered, and the drive may have been unplugged since. Without its
        // current VolumeInfo there is no target to pass on, so the sheet stays open.
        if (!target) return;
        std::optional<VolumeInfo> other;
        if (!alternate_.isEmpty()) other = volumes_.mounted(alternate_);
        destination = LibraryModel::SecondCopy{*target, other};
    } else if (photos_) {
        destination = LibraryModel::ToPhotos{};
    } else {
        const auto folder =
            Panels::chooseFolder(QStringLiteral("Where should the verified photos and videos go?"),
                                 QStringLiteral("Restore here"), Panels::NewFolders::allowed, this);
        if (!folder || folder->isEmpty()) return;
        destination = LibraryModel::ToFolder{*folder};
    }
    // A job may have started while the folder panel was up; the model would drop this request.
    if (library_.job()) {
        update();
        return;
    }
    library_.transfer(items(), destination, volumes_);
    accept();
}

void LibraryRecoveryView::refill() {
    if (mode_ != Mode::secondCopy) return;
    const auto targets = volumes_.archiveTargets();
    copyTo_->clear();
    copyTo_->addItem(QStringLiteral("Choose a different drive"), QString());
    for (const VolumeInfo& volume : targets)
        copyTo_->addItem(volume.name, volume.uuid);
    // findData() gives -1 when the remembered drive is not listed, which would leave the box
    // blank; max() turns that into 0, the placeholder entry. drive_ keeps its value, so the drive
    // is selected again once it is back in the list.
    copyTo_->setCurrentIndex(std::max(0, copyTo_->findData(drive_)));
    alternatePicker_->clear();
    alternatePicker_->addItem(QStringLiteral("Choose another destination"), QString());
    for (const VolumeInfo& volume : targets)
        if (volume.uuid != drive_) alternatePicker_->addItem(volume.name, volume.uuid);
    alternatePicker_->setCurrentIndex(std::max(0, alternatePicker_->findData(alternate_)));
}

// Hides QWidget::update(), so a plain update() inside this class refreshes the sheet's widgets
// from its state instead of asking for a repaint.
void LibraryRecoveryView::update() {
    if (mode_ == Mode::restore) {
        // Without the blockers, a date written below would emit dateChanged and come back here
        // through setStart() or setEnd() with only some of the widgets written.
        const QSignalBlocker blockStart(startEdit_);
        const QSignalBlocker blockEnd(endEdit_);
        scopes_->button(int(scope_))->setChecked(true);
        startEdit_->setDate(start_);
        // The minimum goes in before the date because the editor holds dates to its minimum.
        // Moving from 20 to 25 May back to 5 to 10 May, the 10th would be held at the 20th if it
        // were set first.
        endEdit_->setMinimumDate(start_);
        endEdit_->setDate(end_);
        startLabel_->setText(scope_ == Scope::trip ? QStringLiteral("From") : QStringLiteral("Day"));
        form_->setRowVisible(startEdit_, scope_ != Scope::selected);
        form_->setRowVisible(endEdit_, scope_ == Scope::trip);
        destination_->setCurrentIndex(photos_ ? 1 : 0);
        photosNote_->setVisible(photos_);
    }
    spinner_->setVisible(loading_);
    count_->setVisible(!loading_);
    const QStringList missing = loading_ ? QStringList() : missingDrives();
    warning_->setVisible(!missing.isEmpty());
    if (!loading_) {
        count_->setText(
            QStringLiteral("%1 archive entries").arg(QLocale().toString(qlonglong(items().size()))));
        warning_->setText(QStringLiteral("Connect these source drives or another complete copy: ") +
                          missing.join(QStringLiteral(", ")));
    }
    // Null for a restore. Hiding the row does not clear alternate_, so an earlier choice is still
    // in place when the row is shown again.
    if (alternatePicker_) {
        alternateForm_->setRowVisible(alternatePicker_, !loading_ && needsAlternate());
    }
    confirm_->setEnabled(canBegin());
    // Rows and labels shown or hidden above change the height needed; the width is fixed.
    adjustSize();
    emit stateChanged();
}
