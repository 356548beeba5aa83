// The archive screen: its frame and header, the models it follows, and what its controls do (the
// choosers, the removal confirmation, the drive format help, the start). Its sections are built in
// ArchiveViewSections.cpp and drawn in ArchiveViewDrawing.cpp.
#include "ui/archive/ArchiveView.h"
#include "ui/archive/ArchiveViewParts.h"

#include "archive/ArchiveOptions.h"
#include "core/Plural.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/archive/ArchiveNamesSection.h"
#include "ui/archive/ArchiveOptionsSection.h"
#include "ui/archive/CardGrid.h"
#include "ui/archive/DriveCard.h"
#include "ui/archive/DriveFormatHelp.h"
#include "ui/archive/NextDriveSheet.h"
#include "ui/archive/ProgressPanel.h"
#include "ui/archive/SectionBox.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/Panels.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/Presenter.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace ArchiveViewParts;

// The order matters: build() creates the widgets that the signal handlers and draw() use. The
// first draw is made directly rather than queued, so the screen is filled in by the time the
// constructor returns.
ArchiveView::ArchiveView(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive,
                         LibraryModel& library, QWidget* parent)
    : QWidget(parent), session_(session), volumes_(volumes), archive_(archive), library_(library) {
    setWindowTitle(QStringLiteral("Archive to Drive"));
    setObjectName(QStringLiteral("archiveView"));
    build();
    connectModels();
    // A screen opened while a run exists derives its form once the run's result is dismissed.
    draw(HiddenForm::left);
}

ArchiveView::~ArchiveView() = default;

// ---- building ----

void ArchiveView::build() {
    auto* outer = column(this, 0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The canvas follows the width of the viewport, which gives the stretches below something to
    // centre in.
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the viewport's width constant, so the column does not shift
    // sideways when the form grows past the window or gives way to the progress page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll, 1);

    // The column, at most 880 wide, centred in whatever width the window gives.
    auto* canvas = new QWidget(scroll);
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->setSpacing(0);
    auto* body = new QWidget(canvas);
    body->setObjectName(QStringLiteral("column"));
    body->setMaximumWidth(columnWidth);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(20);
    // No alignment on the column: an aligned item gives the scroll area no height for its width,
    // and the column would be squeezed into the window instead of scrolling.
    centring->addStretch(1);
    // The 1000 against 1 and 1 gives the body nearly all the width until it reaches its maximum;
    // what remains is then split evenly. A canvas 1280 wide gives 880 to the body and 200 to each
    // side, while one 600 wide leaves only a pixel or so beside it.
    centring->addWidget(body, 1000);
    centring->addStretch(1);
    scroll->setWidget(canvas);

    // The header is outside the stacked pages, so it stays in place when the form and the progress
    // panel are swapped.
    stack->addWidget(buildHeader());

    pages_ = new QStackedWidget(body);
    pages_->setObjectName(QStringLiteral("pages"));
    form_ = new Page(pages_);
    form_->setObjectName(QStringLiteral("form"));
    auto* form = column(form_, 20);

    auto* source =
        new SectionBox(QStringLiteral("1. What to archive"), QStringLiteral("photo.on.rectangle"), form_);
    source->setObjectName(QStringLiteral("section1"));
    buildSourceSection(source);
    form->addWidget(source);
    auto* destination =
        new SectionBox(QStringLiteral("2. Which drive"), QStringLiteral("externaldrive"), form_);
    destination->setObjectName(QStringLiteral("section2"));
    buildDestinationSection(destination);
    form->addWidget(destination);
    auto* mirror = new SectionBox(QStringLiteral("3. Second copy (recommended)"),
                                  QStringLiteral("externaldrive.badge.plus"), form_);
    mirror->setObjectName(QStringLiteral("section3"));
    buildMirrorSection(mirror);
    form->addWidget(mirror);
    namingBox_ =
        new SectionBox(QStringLiteral("4. Names & credits"), QStringLiteral("character.cursor.ibeam"), form_);
    namingBox_->setObjectName(QStringLiteral("section4"));
    // No pointer to the section is kept: the box owns it through its parent, and it follows the
    // models by itself. The same holds for the options section below.
    namingBox_->content()->addWidget(new ArchiveNamesSection(archive_, session_, namingBox_));
    form->addWidget(namingBox_);
    optionsBox_ = new SectionBox(QStringLiteral("5. Options"), QStringLiteral("slider.horizontal.3"), form_);
    optionsBox_->setObjectName(QStringLiteral("section5"));
    optionsBox_->content()->addWidget(new ArchiveOptionsSection(archive_, session_, optionsBox_));
    form->addWidget(optionsBox_);
    form->addWidget(buildStartRow());

    insideWarning_ = note(form_, "insideWarning", QStringLiteral("exclamationmark.octagon.fill"),
                          TextStyle::body, Colors::red());
    form->addWidget(insideWarning_);
    spaceWarning_ = wrapped(form_, "spaceWarning", TextStyle::body, Colors::red());
    form->addWidget(spaceWarning_);
    mirrorSpaceWarning_ = wrapped(form_, "mirrorSpaceWarning", TextStyle::body, Colors::red());
    form->addWidget(mirrorSpaceWarning_);
    // A stacked widget shows the first page added until told otherwise, so the form is current
    // before the first draw.
    pages_->addWidget(form_);

    progressPage_ = buildProgressPage();
    pages_->addWidget(progressPage_);
    stack->addWidget(pages_);
    // Takes up spare height below the pages, so that short content stays at the top of a tall
    // window.
    stack->addStretch(1);
}

QWidget* ArchiveView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* layout = column(header, 6);
    auto* title = new QLabel(QStringLiteral("Offload to an external drive"), header);
    title->setObjectName(QStringLiteral("headline"));
    QFont font = TextStyles::font(TextStyle::largeTitle);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    QLabel* subtitle = wrapped(header, "subtitle", TextStyle::body, Colors::secondary());
    subtitle->setText(QStringLiteral(
        "Every file is checksummed while it copies, then read back from the drive and compared before it "
        "counts as done. Everything archived stays searchable in Library — even with the drive unplugged."));
    layout->addWidget(subtitle);
    return header;
}

// Separates two kinds of change. Inputs of the form mark it stale and ask for a redraw; progress
// reports ask for one only when the wrong page is showing, and leave the stale mark alone.
void ArchiveView::connectModels() {
    const auto inputChanged = [this] {
        formStale_ = true;
        scheduleRefresh();
    };
    // Changes to the pattern, project name or credits are not in this list; ArchiveNamesSection
    // follows those itself. As all entries share one deduced type, they must have the same
    // signature.
    for (auto signal : {&ArchiveModel::sourceModeChanged, &ArchiveModel::includeUnflaggedChanged,
                        &ArchiveModel::folderSourceChanged, &ArchiveModel::folderIsCardChanged,
                        &ArchiveModel::folderItemsChanged, &ArchiveModel::preparingFolderChanged,
                        &ArchiveModel::destinationUUIDChanged, &ArchiveModel::customDestinationChanged,
                        &ArchiveModel::mirrorEnabledChanged, &ArchiveModel::mirrorUUIDChanged,
                        &ArchiveModel::subfolderChanged, &ArchiveModel::layoutChanged,
                        &ArchiveModel::allowSpanningChanged, &ArchiveModel::deleteAfterVerifyChanged})
        connect(&archive_, signal, this, inputChanged);
    for (auto signal :
         {&CullSession::itemsChanged, &CullSession::rootsChanged, &CullSession::photosScopeChanged,
          &CullSession::settingsChanged, &CullSession::titleChanged})
        connect(&session_, signal, this, inputChanged);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, inputChanged);
    connect(&library_, &LibraryModel::jobChanged, this, inputChanged);
    // A run reports several times a second. Its reports are the panel's business; the screen only
    // swaps the panel and the form when a run appears or its result is dismissed.
    connect(&archive_, &ArchiveModel::progressChanged, this, [this] {
        const bool panelWanted = archive_.progress().has_value();
        // Asks for a redraw only when the two sides disagree. A report from 10 to 11 percent finds
        // the panel wanted and already showing, so nothing happens; the first report of a run
        // finds the form showing and schedules the swap.
        if (panelWanted != (pages_->currentWidget() == progressPage_)) scheduleRefresh();
    });
}

// Merges a burst of changes into one draw. If choosing a folder sets off four signals in one turn
// of the loop, the first queues a call and the other three return at the flag. The call is bound
// to this view, so Qt drops it if the view is destroyed first.
void ArchiveView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A flag already cleared when the call arrives means the request was met in the
            // meantime, so a second draw is skipped.
            if (!refreshPending_) return;
            draw(HiddenForm::left);
        },
        Qt::QueuedConnection);
}

// ---- actions ----

void ArchiveView::chooseSourceFolder() {
    const std::optional<QUrl> folder =
        Panels::chooseFolder(QStringLiteral("Choose the folder or card to archive"), QStringLiteral("Choose"),
                             Panels::NewFolders::refused, this);
    // An empty result means the user cancelled; the model keeps its earlier source.
    if (!folder) return;
    archive_.chooseFolder(*folder, false);
}

// Unlike the source chooser, this one lets the user create a folder in the panel, since a
// destination need not exist beforehand. Cancelling changes nothing.
void ArchiveView::chooseOtherFolder() {
    const std::optional<QUrl> folder =
        Panels::chooseFolder(QStringLiteral("Choose where to archive"), QStringLiteral("Archive Here"),
                             Panels::NewFolders::allowed, this);
    if (!folder) return;
    archive_.setCustomDestination(*folder);
    // Clears any subfolder set for an earlier destination, so that it does not carry over to the
    // folder just picked.
    archive_.setSubfolder(QString());
}

// Only writes to the model. The screen catches up through destinationUUIDChanged, which
// connectModels() turns into a redraw; chooseMirror works the same way through mirrorUUIDChanged.
void ArchiveView::chooseDestination(const QString& uuid) {
    archive_.chooseDestinationDrive(uuid);
}

void ArchiveView::chooseMirror(const QString& uuid) {
    archive_.setMirrorUUID(uuid);
}

void ArchiveView::openFormatHelp() {
    // The flag stays up from here until the sheet's callback, so a second press cannot stack
    // another sheet on the first.
    if (showFormats_) return;
    showFormats_ = true;
    // The sheet may close after this view is gone, so the callback checks a guarded pointer
    // instead of using `this`.
    QPointer<ArchiveView> self(this);
    Presenter::of(this).present(new DriveFormatHelp, [self](int) {
        if (self) self->showFormats_ = false;
    });
}

void ArchiveView::archivePressed() {
    // The button may show a state older than the models by one turn of the loop.
    refresh();
    // Tests the state that refresh() has just derived, not the one the button was drawn with, so a
    // press on an outdated button does nothing.
    if (!state_.canStart) return;
    // With removal on, this call starts nothing: the question is put up and the start, if any,
    // comes later from its callback.
    if (archive_.deleteAfterVerify()) {
        confirmRemoval();
        return;
    }
    start(state_.items);
}

void ArchiveView::confirmRemoval() {
    // One question at a time; the callback lowers the flag whatever the answer.
    if (confirmDelete_) return;
    confirmDelete_ = true;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Brindlow"),
                        QStringLiteral("Remove originals after each verified copy?"), QMessageBox::Cancel);
    box->setObjectName(QStringLiteral("removalConfirmation"));
    // The wording depends on the two-drive rule as it stands when the question opens.
    box->setInformativeText(ArchiveForm::confirmationMessage(session_.settings().requireTwoCopies));
    QPushButton* go =
        box->addButton(QStringLiteral("Archive, then Remove Originals"), QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("archiveThenRemove"));
    // Cancel is the default, so pressing Return out of habit does not begin a run that removes
    // originals.
    box->setDefaultButton(qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
    QPointer<ArchiveView> self(this);
    QPointer<QPushButton> confirmed(go);
    // The callback ignores its int and asks the box which button was clicked, because QMessageBox
    // gives no usable result code for a custom button. It reads `box` through a plain pointer, so
    // the presenter has to call it while the box still exists.
    Presenter::of(this).present(box, [self, box, confirmed](int) {
        if (!self) return;
        self->confirmDelete_ = false;
        // Only the confirming button leads on; Cancel, Escape or closing the box ends here. The
        // flag is already down by now, so the question can be asked again even if the start is
        // refused.
        if (confirmed && box->clickedButton() == confirmed) self->startIfPossible();
    });
}

// Returns whether a run was handed to the model. It does not ask about removal, so it is the step
// to take after the confirmation and not in place of it.
bool ArchiveView::startIfPossible() {
    // Whatever changed while the question was up counts: the items, the drives, a library job.
    refresh();
    if (!state_.canStart) return false;
    // Passes the items derived by the refresh() above, not those that were current when the
    // question opened.
    start(state_.items);
    return true;
}

// Both callers pass state_.items by reference, and the refresh() at the end can rewrite state_, so
// `items` must not be read after that call.
void ArchiveView::start(const std::vector<MediaItem>& items) {
    // The callback holds only a guarded pointer to the library and nothing of this view, so it can
    // still run after the screen is closed and does nothing if the library is gone.
    QPointer<LibraryModel> library(&library_);
    archive_.start(items, volumes_, session_.settings(), [library](const ArchiveProgress&) {
        if (library) library->refresh();
    });
    // Draws at once, without waiting for a queued refresh, so the button does not go on offering a
    // start that has already been made.
    refresh();
}
