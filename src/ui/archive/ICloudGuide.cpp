// The guided photo-library archive: its three steps, the search, the confirmed start and the result.
#include "ui/archive/ICloudGuide.h"

#include "archive/ArchiveOptions.h"
#include "core/Plural.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/PhotosSource.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/PhotoLibraryDialogs.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/TextStyles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int problemLinesShown = 4;
// The bar counts in whole steps, so a fraction is scaled by this: 0.25 becomes 250.
constexpr int barSteps = 1000;

// A step of the sheet. QStackedLayout takes the greatest height-for-width of all its pages, the
// hidden ones too, which would leave gaps under a short step; a hidden page asks for none.
class Page : public QWidget {
public:
    using QWidget::QWidget;
    // isHidden() rather than !isVisible(): the current page has to answer its height even while
    // the sheet itself is not on screen yet, as in the constructor's first refresh().
    int heightForWidth(int width) const override { return isHidden() ? 0 : QWidget::heightForWidth(width); }
};

QWidget* page(QWidget* parent, const char* name) {
    auto* widget = new Page(parent);
    widget->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    return widget;
}

// The page's column, made by page().
QVBoxLayout* columnOf(QWidget* page) {
    return static_cast<QVBoxLayout*>(page->layout());
}

QLabel* wrapped(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // A wrapped label guesses a minimum height of several lines; its height for the sheet's width
    // is what counts, so the guess would only leave gaps.
    label->setMinimumHeight(1);
    return label;
}

// The drive's archive root: the guide always archives into the same folder of each drive.
QUrl archiveRoot(const VolumeInfo& drive) {
    return Url::fromPath(QDir(Url::path(drive.url)).filePath(ICloudGuide::archiveFolder));
}

qint64 totalBytes(const std::vector<MediaItem>& items) {
    qint64 sum = 0;
    for (const MediaItem& item : items)
        sum += item.fileSize + item.companionSize;
    return sum;
}

} // namespace

// Builds all four pages up front and never rebuilds them; from then on refresh() only switches
// pages and updates their contents. The three models and monitors are held by reference and must
// outlive the guide, while the library may be null. reset() has to stay last, since the refresh()
// it ends with touches every widget made here.
ICloudGuide::ICloudGuide(ArchiveModel& archive, VolumeMonitor& volumes, CullSession& session,
                         LibraryModel* library, QWidget* parent)
    : QDialog(parent), archive_(archive), volumes_(volumes), session_(session), library_(library) {
    setWindowTitle(PlatformWords::text(QStringLiteral("Free up my iCloud")));
    setFixedWidth(510);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // Not SetMinimumSize: it would put the layout's own minimum width in place of the sheet's.
    column->setSizeConstraint(QLayout::SetDefaultConstraint);

    auto* title = new QLabel(PlatformWords::text(QStringLiteral("Free up my iCloud")), this);
    title->setObjectName(QStringLiteral("title"));
    SheetParts::style(title, TextStyle::title);
    column->addWidget(title);

    steps_ = new QStackedWidget(this);
    column->addWidget(steps_);

    // Step 1: the age.
    agePage_ = page(steps_, "agePage");
    auto* monthsRow = new QHBoxLayout;
    monthsRow->setSpacing(10);
    monthsLabel_ = new QLabel(agePage_);
    monthsLabel_->setObjectName(QStringLiteral("monthsLabel"));
    monthsRow->addWidget(monthsLabel_);
    monthsBox_ = new QSpinBox(agePage_);
    monthsBox_->setObjectName(QStringLiteral("months"));
    monthsBox_->setRange(1, 240);
    monthsBox_->setSingleStep(1);
    // Set before the signal is connected, so no refresh() runs while the later pages do not exist
    // yet.
    monthsBox_->setValue(initialMonths);
    monthsLabel_->setBuddy(monthsBox_);
    monthsRow->addWidget(monthsBox_);
    monthsRow->addStretch(1);
    columnOf(agePage_)->addLayout(monthsRow);
    find_ = SheetButtons::make(agePage_, QStringLiteral("Find in Photos"), QStringLiteral("findInPhotos"));
    agePage_->layout()->addWidget(find_);
    agePage_->layout()->setAlignment(find_, Qt::AlignLeft);
    reading_ = new QWidget(agePage_);
    reading_->setObjectName(QStringLiteral("reading"));
    auto* readingRow = new QHBoxLayout(reading_);
    readingRow->setContentsMargins(0, 0, 0, 0);
    readingRow->setSpacing(8);
    readingRow->addWidget(new Spinner(reading_));
    readingRow->addWidget(new QLabel(QStringLiteral("Reading Photos…"), reading_), 1);
    agePage_->layout()->addWidget(reading_);
    steps_->addWidget(agePage_);

    // Step 2: the drives.
    drivePage_ = page(steps_, "drivePage");
    summary_ = new QLabel(drivePage_);
    summary_->setObjectName(QStringLiteral("summary"));
    SheetParts::style(summary_, TextStyle::headline);
    drivePage_->layout()->addWidget(summary_);
    // Kept as a member because refresh() hides and shows the second drive's whole row, label
    // included.
    pickers_ = new QFormLayout;
    pickers_->setContentsMargins(0, 0, 0, 0);
    pickers_->setVerticalSpacing(10);
    pickers_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    drivePicker_ = new QComboBox(drivePage_);
    drivePicker_->setObjectName(QStringLiteral("drive"));
    pickers_->addRow(QStringLiteral("Archive drive"), drivePicker_);
    mirrorPicker_ = new QComboBox(drivePage_);
    mirrorPicker_->setObjectName(QStringLiteral("mirror"));
    pickers_->addRow(QStringLiteral("Second drive"), mirrorPicker_);
    columnOf(drivePage_)->addLayout(pickers_);
    auto* explanation = wrapped(
        PlatformWords::text(QStringLiteral("After verification, Photos asks to move the archived items to "
                                           "Recently Deleted. With iCloud Photos enabled this applies "
                                           "across your devices.")),
        drivePage_, "explanation");
    SheetParts::style(explanation, TextStyle::callout, Colors::secondary());
    drivePage_->layout()->addWidget(explanation);
    auto* driveButtons = new QHBoxLayout;
    driveButtons->setSpacing(8);
    back_ = SheetButtons::make(drivePage_, QStringLiteral("Back"), QStringLiteral("back"));
    driveButtons->addWidget(back_);
    archiveButton_ =
        SheetButtons::make(drivePage_, QStringLiteral("Archive and free space…"), QStringLiteral("archive"));
    driveButtons->addWidget(archiveButton_);
    driveButtons->addStretch(1);
    columnOf(drivePage_)->addLayout(driveButtons);
    steps_->addWidget(drivePage_);

    // Step 3 while the run goes.
    runningPage_ = page(steps_, "runningPage");
    phase_ = new QLabel(runningPage_);
    phase_->setObjectName(QStringLiteral("phase"));
    runningPage_->layout()->addWidget(phase_);
    bar_ = new QProgressBar(runningPage_);
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setRange(0, barSteps);
    bar_->setTextVisible(false);
    runningPage_->layout()->addWidget(bar_);
    stop_ = SheetButtons::make(runningPage_, QStringLiteral("Stop after current operation"),
                               QStringLiteral("stop"));
    runningPage_->layout()->addWidget(stop_);
    runningPage_->layout()->setAlignment(stop_, Qt::AlignLeft);
    steps_->addWidget(runningPage_);

    // Step 3 once the run has ended.
    resultPage_ = page(steps_, "resultPage");
    outcome_ = new QLabel(resultPage_);
    outcome_->setObjectName(QStringLiteral("outcome"));
    SheetParts::style(outcome_, TextStyle::headline);
    resultPage_->layout()->addWidget(outcome_);
    freed_ = wrapped(QString(), resultPage_, "freed");
    resultPage_->layout()->addWidget(freed_);
    problems_ = wrapped(QString(), resultPage_, "problems");
    problems_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    problems_->setTextFormat(Qt::PlainText);
    SheetParts::style(problems_, TextStyle::callout, Colors::secondary());
    resultPage_->layout()->addWidget(problems_);
    done_ = SheetButtons::make(resultPage_, QStringLiteral("Done"), QStringLiteral("done"));
    resultPage_->layout()->addWidget(done_);
    resultPage_->layout()->setAlignment(done_, Qt::AlignLeft);
    steps_->addWidget(resultPage_);

    errorLabel_ = wrapped(QString(), this, "error");
    errorLabel_->setTextFormat(Qt::PlainText);
    SheetParts::style(errorLabel_, TextStyle::body, Colors::orange());
    column->addWidget(errorLabel_);

    close_ = SheetButtons::make(this, QStringLiteral("Close"), QStringLiteral("close"));
    column->addWidget(close_, 0, Qt::AlignLeft);

    connect(monthsBox_, &QSpinBox::valueChanged, this, &ICloudGuide::refresh);
    connect(find_, &QPushButton::clicked, this, &ICloudGuide::findInPhotos);
    // activated is emitted only for a choice by the user, not when fillPickers() sets the index,
    // so filling a list can't overwrite drive_ or mirror_. The item data is the drive's uuid, and
    // the first row's is empty, so picking that row clears the choice.
    connect(drivePicker_, &QComboBox::activated, this, [this](int index) {
        drive_ = drivePicker_->itemData(index).toString();
        refresh();
    });
    connect(mirrorPicker_, &QComboBox::activated, this, [this](int index) {
        mirror_ = mirrorPicker_->itemData(index).toString();
        refresh();
    });
    // Only the step changes: the found items and chosen drives stay, and the next successful
    // search replaces the items.
    connect(back_, &QPushButton::clicked, this, [this] {
        step_ = 1;
        refresh();
    });
    connect(archiveButton_, &QPushButton::clicked, this, &ICloudGuide::confirmArchive);
    // Stopping only asks the model to cancel. The running page stays until the run's callback
    // delivers the final result.
    connect(stop_, &QPushButton::clicked, &archive_, &ArchiveModel::cancel);
    connect(done_, &QPushButton::clicked, this, [this] { leave(QDialog::Accepted); });
    connect(close_, &QPushButton::clicked, this, [this] { leave(QDialog::Rejected); });
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &ICloudGuide::refresh);
    connect(&archive_, &ArchiveModel::runningChanged, this, &ICloudGuide::refresh);
    connect(&archive_, &ArchiveModel::progressChanged, this, &ICloudGuide::refresh);
    connect(&session_, &CullSession::settingsChanged, this, &ICloudGuide::refresh);
    reset();
}

ICloudGuide* ICloudGuide::present(ArchiveModel& archive, VolumeMonitor& volumes, CullSession& session,
                                  LibraryModel* library, QWidget* parent) {
    auto* guide = new ICloudGuide(archive, volumes, session, library, parent);
    SheetButtons::open(guide);
    return guide;
}

// A sheet opened again starts from the first step, and the new opening number from reset() makes
// answers to the previous opening stale.
void ICloudGuide::open() {
    reset();
    QDialog::open();
}

int ICloudGuide::months() const {
    return monthsBox_->value();
}

// Decides from the stored choices alone whether the button may be pressed; begin() checks again
// that the drives are really there. With two copies required, an empty second drive or the same
// uuid twice gives false. Without that setting mirror_ is ignored, even if one was chosen earlier.
bool ICloudGuide::canArchive() const {
    if (drive_.isEmpty() || archive_.running()) return false;
    if (!session_.settings().requireTwoCopies) return true;
    return !mirror_.isEmpty() && mirror_ != drive_;
}

// False during a search and from the start of a run until its result is in; a finished run in step
// 3 may be dismissed. reject() and closeEvent() both rely on this.
bool ICloudGuide::dismissible() const {
    return !loading_ && !(step_ == 3 && !final_);
}

void ICloudGuide::findInPhotos() {
    if (loading_) return;
    loading_ = true;
    error_.clear();
    refresh();
    PhotosSource::Scope scope;
    // The age is read here on the main thread and copied into the task, because widgets must not
    // be touched from the pool.
    scope.olderThanMonths = monthsBox_->value();
    scope.includePhotos = true;
    scope.includeVideos = true;
    QPointer<ICloudGuide> guide(this);
    // Remembers which opening asked. If the sheet is reset while the search runs, opening_ moves
    // on, say from 3 to 4, and the answer for 3 is dropped instead of taking the fresh sheet to
    // step 2.
    const quint64 opening = opening_;
    // Asking for access may wait for the user's answer to the library's prompt, which the main
    // thread itself has to show, so the search runs on the pool. No items at all means access was
    // refused.
    CullPools::user().start([guide, opening, scope] {
        // Stays unset when access is refused, while a search that matches nothing gives an empty
        // vector; searchArrived() shows a different message for each.
        std::optional<std::vector<MediaItem>> found;
        if (PhotosSource::authorize()) found = PhotosSource::fetch(scope, {}, [] { return false; });
        // The answer goes back to the main thread through the application object, not the guide,
        // which may be gone by then. The pointer is tested only there, on the thread that deletes
        // widgets, so it can't vanish between the test and the call.
        QMetaObject::invokeMethod(qApp, [guide, opening, found = std::move(found)]() mutable {
            if (!guide || guide->opening_ != opening) return;
            guide->searchArrived(std::move(found));
        });
    });
}

void ICloudGuide::searchArrived(std::optional<std::vector<MediaItem>> found) {
    // Cleared before any way out, because setError() refreshes too and would otherwise leave the
    // spinner showing and the button disabled.
    loading_ = false;
    if (!found) {
        setError(PlatformWords::text(QStringLiteral("Allow Photos access in System Settings.")));
        return;
    }
    items_ = std::move(*found);
    if (items_.empty()) {
        setError(QStringLiteral("No photos or videos match this age."));
        return;
    }
    step_ = 2;
    refresh();
}

void ICloudGuide::confirmArchive() {
    if (!canArchive() || confirm_) return;
    // While the question is open this stops a second one and keeps the archive button disabled. It
    // is cleared first when the question ends, so the refresh inside begin() can enable the button
    // again after a failed check.
    confirm_ = true;
    auto* box = new QMessageBox(
        QMessageBox::Warning, PlatformWords::text(QStringLiteral("Free up my iCloud")),
        QStringLiteral("Archive, then remove the verified items from Photos?"), QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* go =
        box->addButton(QStringLiteral("Archive and remove verified items"), QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("archiveAndRemove"));
    // Return therefore cancels, and the removal needs a deliberate choice.
    box->setDefaultButton(qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
    connect(box, &QMessageBox::finished, this, [this, box, go] {
        confirm_ = false;
        // Escape or closing the box counts as Cancel. begin() refreshes on each of its ways out,
        // so only the cancelled case does it below. The box can still be read here because
        // delete-on-close takes effect later, from the event loop.
        if (box->clickedButton() == go) {
            begin();
            return;
        }
        refresh();
    });
    refresh();
    box->open();
}

// Starts the run with the drives as they are now. A drive may have been unplugged, or a setting
// changed, while the question was open, so the uuids are looked up again and the two-copy rule is
// read anew. Each failed check shows a message and returns before step_ changes, which leaves the
// user on the drive page with the choices intact.
void ICloudGuide::begin() {
    const std::optional<VolumeInfo> target = volumes_.mounted(drive_);
    if (!target || !target->isArchiveTarget() || archive_.running()) {
        setError(QStringLiteral("Reconnect the archive drive."));
        return;
    }
    ArchiveOptions options(archiveRoot(*target));
    options.requireTwoCopies = session_.settings().requireTwoCopies;
    if (options.requireTwoCopies) {
        const std::optional<VolumeInfo> second = volumes_.mounted(mirror_);
        // The uuids of the mounted volumes are compared, since two copies on one drive would not
        // be two copies.
        if (!second || !second->isArchiveTarget() || second->uuid == target->uuid) {
            setError(QStringLiteral("Connect a different second drive."));
            return;
        }
        options.mirrorRoot = archiveRoot(*second);
    }
    options.deleteOriginalsAfterVerify = true;

    // A message from an earlier failed attempt says nothing about this run.
    error_.clear();
    // Set before run(), whose signals may already call refresh(): it then shows the running page
    // and not an earlier result. It also makes dismissible() false until the callback fills
    // final_.
    step_ = 3;
    final_.reset();
    QPointer<ICloudGuide> guide(this);
    // Guarded on its own and not reached through the guide, so the callback can use it after the
    // guide is gone.
    QPointer<LibraryModel> library = library_;
    const quint64 opening = opening_;
    archive_.run(items_, options, volumes_, [guide, library, opening](const ArchiveProgress& result) {
        // The result of a run started in an earlier opening must not appear in a later one.
        if (guide && guide->opening_ == opening) {
            guide->final_ = result;
            guide->refresh();
        }
        // The catalog has the new items whether or not the guide is still open.
        if (library) library->refresh();
    });
    refresh();
}

// Escape arrives here and the window's close button in closeEvent(), so both need the same test;
// guarding only one would leave the other as a way out in the middle of a run.
void ICloudGuide::reject() {
    if (!leaving_ && !dismissible()) return;
    QDialog::reject();
}

void ICloudGuide::closeEvent(QCloseEvent* event) {
    if (!leaving_ && !dismissible()) {
        // Ignoring the event is what keeps the window open; a close event is accepted by default.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ICloudGuide::reset() {
    // Raised first: it cuts off any search or run still under way from the state cleared below.
    ++opening_;
    step_ = 1;
    drive_.clear();
    mirror_.clear();
    items_.clear();
    loading_ = false;
    error_.clear();
    confirm_ = false;
    final_.reset();
    leaving_ = false;
    {
        // Without the blocker a changed value would trigger refresh() here and again at the end.
        // The known drive names are not cleared, as they still fit.
        const QSignalBlocker quiet(monthsBox_);
        monthsBox_->setValue(initialMonths);
    }
    refresh();
}

// The way out for the Close and Done buttons, which skips dismissible(): Close works during a
// search, when Escape does not. The flag is up only while done() runs, so a close or reject it
// causes gets through. A search answer arriving afterwards changes a closed sheet at most, and
// open() resets that.
void ICloudGuide::leave(int result) {
    leaving_ = true;
    done(result);
    leaving_ = false;
}

void ICloudGuide::setError(const QString& message) {
    error_ = message;
    refresh();
}

void ICloudGuide::fillPickers() {
    const std::vector<VolumeInfo> targets = volumes_.archiveTargets();
    // Names are remembered for as long as the guide lives, because an unplugged drive is missing
    // from the targets but may still have to be named.
    for (const VolumeInfo& target : targets)
        driveNames_.insert(target.uuid, target.name);
    // Each picker offers exactly its choices; a chosen drive that is not among them (unplugged, or
    // the archive drive chosen as second drive too) stays chosen and is named in grey.
    const auto fill = [&](QComboBox* picker, const QString& none, const QString& chosen,
                          const QString& left) {
        const QSignalBlocker quiet(picker);
        std::vector<std::pair<QString, QString>> rows{{none, QString()}};
        // With drives A and B and A as archive drive, the second list holds the empty choice and
        // B. The first list leaves nothing out, as its excluded uuid is empty.
        for (const VolumeInfo& target : targets)
            if (target.uuid != left) rows.emplace_back(target.name, target.uuid);
        // Filled again only when the choices change, so an open list is not pulled away.
        bool same = picker->count() == static_cast<int>(rows.size());
        for (int i = 0; same && i < picker->count(); ++i)
            same = picker->itemText(i) == rows[i].first && picker->itemData(i).toString() == rows[i].second;
        if (!same) {
            picker->clear();
            for (const auto& [text, uuid] : rows)
                picker->addItem(text, uuid);
        }
        const int index = picker->findData(chosen);
        picker->setPlaceholderText(driveNames_.value(chosen));
        // Three cases: a chosen drive in the list is selected; no choice selects the first row; a
        // choice that is not listed gives -1, which makes the box show the placeholder, here the
        // remembered name.
        picker->setCurrentIndex(index >= 0 ? index : (chosen.isEmpty() ? 0 : -1));
    };
    fill(drivePicker_, QStringLiteral("Choose a drive"), drive_, QString());
    fill(mirrorPicker_, QStringLiteral("Choose a second drive"), mirror_, drive_);
}

// The one place where widgets follow the state: whoever changes a member calls this afterwards. It
// derives everything anew and can run any number of times. The order matters towards the end:
// texts and visibility first, then the page, then the measuring, since the height depends on all
// of them.
void ICloudGuide::refresh() {
    const bool twoCopies = session_.settings().requireTwoCopies;
    // In step 3 final_ decides: the running page until a result is there, the result page from
    // then on.
    QWidget* shown = step_ == 1 ? agePage_ : step_ == 2 ? drivePage_ : final_ ? resultPage_ : runningPage_;

    monthsLabel_->setText(QStringLiteral("Photos and videos older than %1 months").arg(monthsBox_->value()));
    find_->setEnabled(!loading_);
    reading_->setVisible(loading_);

    summary_->setText(
        Plural::of(qint64(items_.size()), QStringLiteral("%1 item · %2"), QStringLiteral("%1 items · %2"))
            .arg(Formats::grouped(static_cast<qint64>(items_.size())),
                 ByteFormat::string(totalBytes(items_))));
    // The lists matter only on their own page, and going to step 2 refreshes, so they are current
    // when it appears.
    if (step_ == 2) fillPickers();
    pickers_->setRowVisible(mirrorPicker_, twoCopies);
    archiveButton_->setEnabled(canArchive() && !confirm_);

    const std::optional<ArchiveProgress>& progress = archive_.progress();
    phase_->setText(progress ? progress->phase : QStringLiteral("Starting archive…"));
    // Before the first report the bar stands at 0. The fraction is clamped so that a value beyond
    // 0 to 1 can't leave the bar's range.
    bar_->setValue(progress ? static_cast<int>(std::clamp(progress->fraction(), 0.0, 1.0) * barSteps) : 0);

    // Read from the guide's own copy of the result, not from the model's progress, so the page
    // keeps this run's figures.
    if (final_) {
        outcome_->setText(final_->didNotComplete() ? QStringLiteral("Archive stopped")
                                                   : QStringLiteral("Archive finished"));
        freed_->setText(
            Plural::of(
                final_->removedFromPhotos,
                QStringLiteral("%1 item moved to Recently Deleted. %2 can be freed when Photos clears it."),
                QStringLiteral(
                    "%1 items moved to Recently Deleted. %2 can be freed when Photos clears them."))
                .arg(final_->removedFromPhotos)
                .arg(ByteFormat::string(final_->freedBytes)));
        // Six errors show the first four, one per line; two show both.
        problems_->setText(final_->errors.mid(0, problemLinesShown).join(QLatin1Char('\n')));
        problems_->setVisible(!final_->errors.isEmpty());
    }

    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    // Step 3 has its own buttons: Stop during the run, Done after it.
    close_->setVisible(step_ == 1 || step_ == 2);

    // Only the page on screen counts towards the sheet's height.
    for (int i = 0; i < steps_->count(); ++i) {
        QWidget* candidate = steps_->widget(i);
        candidate->setSizePolicy(QSizePolicy::Preferred,
                                 candidate == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    steps_->setCurrentWidget(shown);
    // Return presses the main button of the page on screen.
    find_->setDefault(shown == agePage_);
    archiveButton_->setDefault(shown == drivePage_);
    done_->setDefault(shown == resultPage_);
    // The height the wrapped texts need at the sheet's own width: adjustSize() would measure them at
    // the layout's narrower preferred width and leave gaps once they wrap less. Rows shown or hidden
    // just now reach the cached hints only at the next layout pass, so measure afresh.
    for (int i = 0; i < steps_->count(); ++i)
        steps_->widget(i)->layout()->invalidate();
    steps_->updateGeometry();
    layout()->invalidate();
    // The invalidated layouts are worked out now, so the height asked for next reflects the rows
    // and texts set above.
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    // The width stays as it is; only the height follows the page, shrinking as well as growing.
    resize(width(), height);
    // Sent last, so a listener finds the page, the buttons and the size already up to date.
    emit stateChanged();
}
