/*
 * Builds the library screen and joins the library, volume and archive models to its toolbar,
 * filter row, banners, people strip, results and detail pane. Model signals run the update
 * functions, which read the models afresh; edits and menu choices go back as calls on the library
 * model. Each sheet or question has a piece of state beside a dialog pointer: a setter stores the
 * state and hands the dialog to the Presenter, and the closing callback clears both before acting
 * on the answer. Text for a name or drive label has to be set before its dialog is requested,
 * since the field is filled when the dialog is built.
 */
#include "ui/library/LibraryView.h"

#include "catalog/Catalog.h"
#include "core/Plural.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/Panels.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/library/LibraryBanners.h"
#include "ui/library/LibraryDetailPane.h"
#include "ui/library/LibraryEmptyState.h"
#include "ui/library/LibraryFilterRow.h"
#include "ui/library/LibraryRecoveryView.h"
#include "ui/library/LibraryResultsGrid.h"
#include "ui/library/PeopleStrip.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

namespace {

// The parent owns the divider, so callers put it straight into a layout and keep no pointer.
QFrame* line(QFrame::Shape shape, QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(shape);
    divider->setFrameShadow(QFrame::Sunken);
    return divider;
}

// Closes a dialog on screen (its closing runs at once), or drops one still waiting for its turn.
void withdraw(QDialog* dialog) {
    // Null is accepted so that setters can withdraw without first checking whether a dialog
    // exists. Rejecting a visible dialog runs its closing callback before this returns, and that
    // callback clears the state kept for the dialog.
    if (!dialog) return;
    if (dialog->isVisible())
        dialog->reject();
    else
        delete dialog;
}

} // namespace

// The widgets are made first, the signals connected next and the update functions called last,
// because those functions dereference the toolbar's, the people area's and the body's widgets
// without null checks.
LibraryView::LibraryView(LibraryModel& library, VolumeMonitor& volumes, ArchiveModel& archive,
                         CullSession& session, QWidget* parent)
    : QWidget(parent), library_(library), volumes_(volumes), archive_(archive) {
    Q_UNUSED(session); // the screen reads nothing of the cull; it is taken like every section's
    setWindowTitle(QStringLiteral("Library"));
    buildToolBar();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    filterRow_ = new LibraryFilterRow(library_, volumes_, this);
    filterRow_->setObjectName(QStringLiteral("filterRow"));
    column->addWidget(filterRow_);
    column->addWidget(line(QFrame::HLine, this));
    banners_ = new LibraryBanners(library_, volumes_, archive_, this);
    column->addWidget(banners_);

    // The strip and the divider below it share one container, so hiding people_ removes both and
    // leaves no stray line.
    people_ = new QWidget(this);
    auto* peopleColumn = new QVBoxLayout(people_);
    peopleColumn->setContentsMargins(0, 0, 0, 0);
    peopleColumn->setSpacing(0);
    peopleStrip_ = new PeopleStrip(library_, people_);
    peopleStrip_->setObjectName(QStringLiteral("peopleStrip"));
    connect(peopleStrip_, &PeopleStrip::nameRequested, this,
            [this](const CatalogPerson& person, const QString& text) {
                // The text goes first: setNaming builds the dialog at once and fills its field
                // from nameText_.
                setNameText(text);
                setNaming(person);
            });
    peopleColumn->addWidget(peopleStrip_);
    peopleColumn->addWidget(line(QFrame::HLine, people_));
    column->addWidget(people_);

    // The body alone has a stretch factor, so it takes the height the rows above leave over.
    column->addWidget(buildBody(), 1);

    connect(&library_, &LibraryModel::textChanged, this, &LibraryView::updateSearchField);
    // The braced list deduces a single pointer type, so a signal added to one of these loops must
    // have the same signature as its neighbours.
    for (auto signal : {&LibraryModel::totalChanged, &LibraryModel::volumesChanged})
        connect(&library_, signal, this, &LibraryView::updateSubtitle);
    for (auto signal :
         {&LibraryModel::jobChanged, &LibraryModel::indexingChanged, &LibraryModel::checkingChanged})
        connect(&library_, signal, this, &LibraryView::updateMenus);
    connect(&archive_, &ArchiveModel::runningChanged, this, &LibraryView::updateMenus);
    for (auto signal :
         {&LibraryModel::totalChanged, &LibraryModel::indexingChanged, &LibraryModel::peopleChanged,
          &LibraryModel::selectionChanged, &LibraryModel::resultsChanged})
        connect(&library_, signal, this, &LibraryView::updateAreas);
    connect(&library_, &LibraryModel::messageChanged, this, &LibraryView::showMessage);
    // A hidden screen skips the refresh when drives come or go; showEvent refreshes when it is
    // shown again.
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, [this] {
        if (isVisible()) library_.refresh();
    });

    // Signals report only later changes, so the starting state is filled in by hand.
    updateSubtitle();
    updateSearchField();
    updateMenus();
    updateAreas();
}

LibraryView::~LibraryView() {
    // The toolbar lives in the main window while this screen shows; its buttons call into this
    // screen, so it goes with it.
    delete toolBar_.data();
}

QToolBar* LibraryView::toolBar() const {
    return toolBar_;
}

void LibraryView::buildToolBar() {
    // Created without a parent, since the toolbar is shown outside this widget; the destructor's
    // delete relies on toolBar_ still tracking it.
    toolBar_ = new QToolBar(QStringLiteral("Library"));
    toolBar_->setObjectName(QStringLiteral("libraryToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);

    subtitle_ = new QLabel(toolBar_);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    SheetParts::style(subtitle_, TextStyle::subheadline, Colors::secondary());
    subtitle_->setContentsMargins(6, 0, 12, 0);
    toolBar_->addWidget(subtitle_);

    search_ = new QLineEdit(toolBar_);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("dog, beach, Mirel, receipt, IMG_4120, 2024…"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(260);
    search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Only the user's edits reach the model: the field echoing the model must not restart its
        // delayed search.
        if (text != library_.text()) library_.setText(text);
    });
    toolBar_->addWidget(search_);

    actions_ = new QToolButton(toolBar_);
    actions_->setObjectName(QStringLiteral("libraryActions"));
    actions_->setText(QStringLiteral("Library actions"));
    actions_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    actions_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(actions_);
    // Passing this as the context ties the action's connection to the screen's lifetime as well as
    // the menu's.
    menu->addAction(QStringLiteral("Restore photos, a day, or a trip…"), this,
                    [this] { setRestoring(true); });
    menu->addAction(QStringLiteral("Make a second copy of everything at risk…"), this,
                    [this] { setReplicating(true); });
    menu->addAction(QStringLiteral("Rebuild my library from this drive…"), this, &LibraryView::chooseBackup);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Print drive labels…"), this, &LibraryView::printLabels);
    menu->addAction(QStringLiteral("Print archive inventory…"), this, &LibraryView::printInventory);
    actions_->setMenu(menu);
    toolBar_->addWidget(actions_);

    addArchive_ = new QToolButton(toolBar_);
    addArchive_->setObjectName(QStringLiteral("addExistingArchive"));
    addArchive_->setText(QStringLiteral("Add Existing Archive"));
    addArchive_->setIcon(Symbols::icon(QStringLiteral("plus.rectangle.on.folder"), Colors::primary()));
    addArchive_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addArchive_->setToolTip(
        QStringLiteral("Add media that's already on a drive to the search index, without copying it"));
    // With an instant popup a click only opens the menu, so the button needs no handler of its
    // own.
    addArchive_->setPopupMode(QToolButton::InstantPopup);
    auto* add = new QMenu(addArchive_);
    add->addAction(QStringLiteral("Index a Drive or Folder…"), this, [this] { indexFolder(false); });
    add->addAction(QStringLiteral("Index with Checksums (slower, enables health checks)…"), this,
                   [this] { indexFolder(true); });
    addArchive_->setMenu(add);
    toolBar_->addWidget(addArchive_);
}

// Both pages are built up front and stay alive; updateAreas only switches between them, so the
// grid keeps its marks while the empty state shows.
QWidget* LibraryView::buildBody() {
    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("body"));

    emptyState_ = new LibraryEmptyState(body_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    connect(emptyState_, &LibraryEmptyState::indexRequested, this, [this] { indexFolder(false); });
    body_->addWidget(emptyState_);

    results_ = new QWidget(body_);
    results_->setObjectName(QStringLiteral("results"));
    auto* row = new QHBoxLayout(results_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    grid_ = new LibraryResultsGrid(library_, volumes_, results_);
    grid_->setObjectName(QStringLiteral("resultsGrid"));
    grid_->setMinimumWidth(minimumGridWidth);
    connect(grid_, &LibraryResultsGrid::restoreRequested, this, [this] { setRestoring(true); });
    // The grid stretches while the detail pane keeps a fixed width, so widening the window adds
    // room only for results.
    row->addWidget(grid_, 1);
    row->addWidget(line(QFrame::VLine, results_));
    detail_ = new LibraryDetailPane(library_, volumes_, archive_, results_);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFixedWidth(detailWidth);
    connect(detail_, &LibraryDetailPane::labelRequested, this,
            [this](const CatalogVolume& drive, const QString& text) {
                // As with naming, the label is stored before setLabelDrive builds the field from
                // it.
                setDriveLabel(text);
                setLabelDrive(drive);
            });
    row->addWidget(detail_);
    body_->addWidget(results_);
    return body_;
}

// The two counts choose their plurals separately: a total of 1 on 2 drives reads "1 item on 2
// drives".
QString LibraryView::subtitle(qint64 total, qsizetype drives) {
    return Formats::grouped(total) +
           Plural::of(total, QStringLiteral(" item on "), QStringLiteral(" items on ")) +
           QString::number(drives) + Plural::of(drives, QStringLiteral(" drive"), QStringLiteral(" drives"));
}

QString LibraryView::subtitle() const {
    return subtitle(library_.total(), qsizetype(library_.volumes().size()));
}

bool LibraryView::showsEmptyState() const {
    // During a first index the total can still be 0; the indexing test then shows the results page
    // rather than the invitation to index.
    return library_.total() == 0 && !library_.indexing();
}

// ---- state ----

const QSet<qint64>& LibraryView::marked() const {
    return grid_->marked();
}

void LibraryView::setMarked(const QSet<qint64>& marked) {
    grid_->setMarked(marked);
}

QSet<qint64> LibraryView::restoreSelection() const {
    // Marks win outright over the highlighted item: with 4 and 7 marked and 9 highlighted the
    // result is {4, 7}. With no marks it is {9}, and with neither it is empty.
    if (!marked().isEmpty()) return marked();
    if (const std::optional<qint64>& highlighted = library_.selection()) return {*highlighted};
    return {};
}

void LibraryView::setRestoring(bool restoring) {
    // A repeated request is ignored, so a second menu click can't build another sheet while one is
    // open or waiting.
    if (restoring == restoring_) return;
    restoring_ = restoring;
    if (restoring)
        presentRecovery(true);
    else
        withdraw(restoreSheet_);
}

void LibraryView::setReplicating(bool replicating) {
    // This flag is independent of restoring_, so asking for one sheet doesn't withdraw the other.
    if (replicating == replicating_) return;
    replicating_ = replicating;
    if (replicating)
        presentRecovery(false);
    else
        withdraw(replicateSheet_);
}

void LibraryView::presentRecovery(bool restore) {
    using Mode = LibraryRecoveryView::Mode;
    // The selection is taken now, when the sheet is made; marks stay after it closes.
    auto* sheet = new LibraryRecoveryView(restore ? Mode::restore : Mode::secondCopy,
                                          restore ? restoreSelection() : QSet<qint64>{}, library_, volumes_);
    (restore ? restoreSheet_ : replicateSheet_) = sheet;
    // The result code is ignored, as only the closing matters here. Resetting the flag is
    // essential: if it stayed true after the user closed the sheet, the next request would return
    // early and nothing would open.
    Presenter::of(this).present(sheet, [this, restore](int) {
        if (restore) {
            restoring_ = false;
            restoreSheet_ = nullptr;
        } else {
            replicating_ = false;
            replicateSheet_ = nullptr;
        }
    });
}

void LibraryView::setBackupToLoad(const std::optional<QUrl>& folder) {
    // Withdraw before storing the new folder. Closing a visible question runs its callback, which
    // empties backupToLoad_; stored earlier, the new folder would be lost.
    withdraw(rebuildDialog_);
    rebuildDialog_ = nullptr;
    backupToLoad_ = folder;
    // A null folder only closes a pending question.
    if (!folder) return;

    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("rebuildConfirmation"));
    box->setWindowTitle(QStringLiteral("Rebuild the library from this snapshot?"));
    box->setText(QStringLiteral("Rebuild the library from this snapshot?"));
    box->setInformativeText(QStringLiteral("The snapshot replaces the current library. Brindlow saves a "
                                           "recovery copy of an existing catalog first."));
    box->setIcon(QMessageBox::Question);
    QPushButton* rebuild =
        box->addButton(QStringLiteral("Save existing catalog and rebuild"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Enter by reflex doesn't replace the library.
    box->setDefaultButton(QMessageBox::Cancel);
    rebuildDialog_ = box;
    Presenter::of(this).present(box, [this, box, rebuild](int) {
        // The folder is copied out before the member is cleared, because the rebuild below still
        // needs it.
        const std::optional<QUrl> folder = backupToLoad_;
        // The clicked button is compared because the result code of a custom button is not one of
        // the standard button values. Closing the box in any other way counts as a refusal.
        const bool confirmed = box->clickedButton() == rebuild;
        backupToLoad_ = std::nullopt;
        rebuildDialog_ = nullptr;
        if (!confirmed || !folder) return;
        // Marks are catalog ids, and the rebuild replaces the catalog they came from, so they are
        // dropped before it starts.
        setMarked({});
        library_.rebuild(*folder);
    });
}

void LibraryView::setLabelDrive(const std::optional<CatalogVolume>& drive) {
    // The old dialog goes first for the same reason as in setBackupToLoad: its callback would
    // otherwise wipe the newly stored drive.
    withdraw(labelDialog_);
    labelDialog_ = nullptr;
    labelDrive_ = drive;
    if (!drive) return;
    QDialog* alert = fieldAlert(QStringLiteral("Drive label"), QString(), QStringLiteral("Shelf or label"),
                                driveLabel_, QStringLiteral("driveLabelAlert"));
    // The search by type works because fieldAlert creates exactly one line edit; a second one
    // would make the choice ambiguous. The starting text needs no signal, as driveLabel_ already
    // holds it.
    connect(alert->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
            [this](const QString& text) { driveLabel_ = text; });
    labelDialog_ = alert;
    Presenter::of(this).present(alert, [this](int result) {
        // The drive is copied before the member is reset, leaving the state clear by the time the
        // catalog is written and the refresh sends out signals.
        const std::optional<CatalogVolume> drive = labelDrive_;
        labelDrive_ = std::nullopt;
        labelDialog_ = nullptr;
        if (result != QDialog::Accepted || !drive) return;
        // A failed update leaves the old label, and the refresh shows whatever the catalog holds.
        library_.catalog().labelDrive(drive->uuid, driveLabel_);
        library_.refresh();
    });
}

void LibraryView::setDriveLabel(const QString& label) {
    // This affects the next dialog only: an open one keeps its field's text, and typing there
    // overwrites the value.
    driveLabel_ = label;
}

void LibraryView::setNaming(const std::optional<CatalogPerson>& person) {
    // Same order as for the drive label: withdraw, then store, so the old callback can't clear the
    // new person.
    withdraw(namingDialog_);
    namingDialog_ = nullptr;
    naming_ = person;
    if (!person) return;
    QDialog* alert = fieldAlert(QStringLiteral("Who is this?"),
                                QStringLiteral("Give two groups the same name to merge them."),
                                QStringLiteral("Name"), nameText_, QStringLiteral("namingAlert"));
    connect(alert->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
            [this](const QString& text) { nameText_ = text; });
    namingDialog_ = alert;
    Presenter::of(this).present(alert, [this](int result) {
        const std::optional<CatalogPerson> person = naming_;
        naming_ = std::nullopt;
        namingDialog_ = nullptr;
        if (result != QDialog::Accepted || !person) return;
        // nameText_ has followed each edit, so it holds the field's final text without reading the
        // dialog.
        library_.name(*person, nameText_);
    });
}

void LibraryView::setNameText(const QString& name) {
    nameText_ = name;
}

// Builds the dialog without showing it; the caller connects the field and presents it. The title
// serves as both window title and heading, and name becomes the object name.
QDialog* LibraryView::fieldAlert(const QString& title, const QString& message, const QString& placeholder,
                                 const QString& text, const QString& name) {
    auto* alert = new QDialog(this);
    alert->setObjectName(name);
    alert->setWindowTitle(title);
    auto* column = new QVBoxLayout(alert);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(10);
    auto* heading = new QLabel(title, alert);
    SheetParts::style(heading, TextStyle::headline);
    column->addWidget(heading);
    // An empty message adds no row, as for the drive label, which needs no explanation.
    if (!message.isEmpty()) {
        auto* explanation = new QLabel(message, alert);
        explanation->setWordWrap(true);
        SheetParts::style(explanation, TextStyle::callout, Colors::secondary());
        column->addWidget(explanation);
    }
    auto* field = new QLineEdit(text, alert);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(260);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(alert);
    QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, alert, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, alert, &QDialog::reject);
    column->addWidget(buttons);
    // With the old text selected, typing replaces it, while pressing Enter keeps it.
    field->selectAll();
    return alert;
}

// Brings the alert into line with the model's message: none closes it, a new one updates or opens
// it. It runs on messageChanged and on each show event, so it must cope with being called when
// nothing changed.
void LibraryView::showMessage() {
    const std::optional<QString>& message = library_.message();
    if (!message) {
        withdraw(messageAlert_);
        messageAlert_ = nullptr;
        return;
    }
    // A newer message replaces the text of the alert already made, so alerts don't pile up.
    if (messageAlert_) {
        messageAlert_->setText(*message);
        return;
    }
    // A message set while the user is on another section waits in the model, unseen until it is
    // dismissed here; the screen shows it as soon as it comes into view.
    if (!isVisible()) return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("messageAlert"));
    alert->setWindowTitle(QStringLiteral("Brindlow"));
    alert->setText(*message);
    // Plain text keeps characters such as < and & in a message from being read as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::Warning);
    alert->addButton(QMessageBox::Ok);
    messageAlert_ = alert;
    Presenter::of(this).present(alert, [this](int) {
        // The pointer is cleared before the model's message, because that change can lead straight
        // back into showMessage, which must not find the closing alert and withdraw it again.
        messageAlert_ = nullptr;
        library_.setMessage(std::nullopt);
    });
}

// ---- actions ----

void LibraryView::indexFolder(bool hash) {
    // A cancelled chooser gives no folder and nothing is indexed. The hash flag passes through
    // unchanged: true from the checksum menu entry, false from the plain one and the empty state's
    // button.
    const std::optional<QUrl> folder = Panels::chooseFolder(
        QStringLiteral("Choose a drive or folder of photos/videos to add to the library"),
        QStringLiteral("Index"), Panels::NewFolders::refused, this);
    if (!folder) return;
    library_.index(*folder, hash);
}

void LibraryView::chooseBackup() {
    const std::optional<QUrl> folder =
        Panels::chooseFolder(QStringLiteral("Choose the drive or its Brindlow Library Backup folder"),
                             QStringLiteral("Choose"), Panels::NewFolders::refused, this);
    // A cancelled choice is passed on too; setBackupToLoad takes the null folder as nothing to
    // ask.
    setBackupToLoad(folder);
}

void LibraryView::printLabels() {
    // The true flag asks for labels rather than the inventory, so the item list is left empty.
    library_.printInventory({}, true);
}

void LibraryView::printInventory() {
    // Every item, with no row limit: the catalog is read before the print panel opens.
    library_.printInventory(library_.catalog().allAssets(CatalogQuery::Copies::any), false);
}

// ---- following the models ----

void LibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The widget already counts as visible here, so a message that arrived while the screen was
    // hidden passes showMessage's visibility test and appears now.
    showMessage();
    library_.refresh();
    // The refresh has opened the catalog: only now is it known whether it is a temporary one.
    banners_->setFallback(library_.catalog().isFallback());
}

void LibraryView::updateSubtitle() {
    subtitle_->setText(subtitle());
    // Sent on each call, even if the text came out the same, so listeners should not take it as
    // proof of a change.
    emit subtitleChanged();
}

void LibraryView::updateSearchField() {
    // The comparison ends the round trip: typing sets the model's text, its signal returns here,
    // and the texts already match. Setting the field anyway would move the cursor to the end in
    // the middle of an edit.
    if (search_->text() != library_.text()) search_->setText(library_.text());
}

void LibraryView::updateMenus() {
    const bool libraryBusy = library_.job() || archive_.running();
    // The actions have stricter conditions than adding an archive: indexing or checking disables
    // them, but by itself leaves addArchive_ enabled. A running job or archive disables both.
    actions_->setEnabled(!libraryBusy && !library_.indexing() && !library_.checking());
    addArchive_->setEnabled(!libraryBusy);
}

void LibraryView::updateAreas() {
    people_->setVisible(!library_.people().empty());
    body_->setCurrentWidget(showsEmptyState() ? emptyState_ : results_);
}
