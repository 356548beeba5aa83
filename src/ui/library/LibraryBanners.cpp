/*
 * Stacks the library's status rows in one column and shows each of them only while its state
 * holds. The rows are built once in the constructor, except those for overdue drives, which are
 * rebuilt when the list of drives changes. Signals from the library, the volume monitor and the
 * archive all lead to update(), which reads the whole state afresh instead of tracking what
 * changed. The buttons act on the models and leave the rows alone; a row changes when a signal
 * brings update() round again. The fallback flag is the exception, as it is handed in through
 * setFallback() and kept here.
 */
#include "ui/library/LibraryBanners.h"

#include "catalog/Catalog.h"
#include "core/Plural.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace {

// Both progress rows use this width with the same left margin and spacing, so their texts start at
// the same place, 14 + 220 + 8 = 242 points in.
constexpr int barWidth = 220;

// One banner row: its content in a row with the given margins, over a tint when given.
class BannerRow : public QWidget {
public:
    // The layout is left empty and public for the caller to fill. Without a tint the row paints
    // nothing, and the background behind it shows through.
    BannerRow(const QString& name, QMargins margins, std::optional<QColor> tint, QWidget* parent)
        : QWidget(parent), tint_(std::move(tint)) {
        setObjectName(name);
        row = new QHBoxLayout(this);
        row->setContentsMargins(margins);
        row->setSpacing(8);
    }
    QHBoxLayout* row;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!tint_) return;
        // The painter is a temporary, so painting has ended before the event returns.
        QPainter(this).fillRect(rect(), *tint_);
    }

private:
    std::optional<QColor> tint_;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A row and the divider line below it, shown and hidden together.
QWidget* withDivider(QWidget* row, QWidget* parent) {
    // Callers must keep and hide the returned box, not the row, or the line would stay behind. The
    // box becomes the row's parent, so deleting the box also deletes the row and everything in it,
    // which updateOverdue() relies on.
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->setParent(box);
    column->addWidget(row);
    column->addWidget(divider(box));
    return box;
}

// The text may be empty at first; the overdue rows' button gets its words later, in
// updateOverdue().
QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QLabel* progressText(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    SheetParts::style(label, TextStyle::body, Colors::secondary());
    // Applied after the style, as it starts from the font the style has set. Digits of equal width
    // keep the text from shifting while the counts run.
    label->setFont(TextStyles::monospacedDigits(label->font()));
    return label;
}

QProgressBar* progressBar(const QString& name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setFixedWidth(barWidth);
    // The label beside the bar tells the counts, so the bar shows no percentage.
    bar->setTextVisible(false);
    return bar;
}

} // namespace

// Rows appear on screen in the order they are added to the column here. Everything update()
// touches must exist before the signals are connected and the first refresh runs at the end.
LibraryBanners::LibraryBanners(LibraryModel& library, VolumeMonitor& volumes, ArchiveModel& archive,
                               QWidget* parent)
    : QWidget(parent), library_(library), volumes_(volumes), archive_(archive) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    // What is recorded in a temporary catalog is gone at quit, and no drive gets a backup of it: a
    // user who is not told would trust an archive the library forgets.
    auto* fallback = new BannerRow(QStringLiteral("fallbackBanner"), {14, 7, 14, 7},
                                   Colors::withOpacity(Colors::orange(), 0.14), this);
    fallback->row->addWidget(
        SheetParts::symbolLabel(QStringLiteral("exclamationmark.triangle"), 16, Colors::orange(), fallback));
    auto* fallbackText = new QLabel(
        QStringLiteral("Brindlow couldn't open its library and is using a temporary one. Whatever you "
                       "index or archive now is forgotten when Brindlow quits, and no library backup is "
                       "written to your drives."),
        fallback);
    fallbackText->setObjectName(QStringLiteral("fallbackText"));
    fallbackText->setWordWrap(true);
    SheetParts::style(fallbackText, TextStyle::callout);
    // The stretch gives the wrapping text all the width the symbol leaves.
    fallback->row->addWidget(fallbackText, 1);
    fallback_ = withDivider(fallback, this);
    column_->addWidget(fallback_);

    auto* job = new BannerRow(QStringLiteral("jobBanner"), {8, 8, 8, 8}, std::nullopt, this);
    job->row->addWidget(new Spinner(job, 12));
    jobText_ = new QLabel(job);
    jobText_->setObjectName(QStringLiteral("jobText"));
    job->row->addWidget(jobText_);
    job->row->addStretch(1);
    jobStop_ = button(QStringLiteral("Stop"), QStringLiteral("jobStop"), job);
    // The transfer is looked up at the click and not captured, since the row is built long before
    // any transfer exists and outlives each one. With none running the click does nothing.
    connect(jobStop_, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<Archiver>& transfer = library_.transferArchiver()) transfer->cancel();
    });
    job->row->addWidget(jobStop_);
    job_ = job;
    column_->addWidget(job_);

    auto* repair = new BannerRow(QStringLiteral("repairBanner"), {8, 8, 8, 8}, std::nullopt, this);
    repair->row->addWidget(
        new QLabel(QStringLiteral("The health check found damaged or missing files."), repair));
    repairButton_ =
        button(QStringLiteral("Repair from another drive…"), QStringLiteral("repairButton"), repair);
    // Repairing uses the connected drives, so the monitor is passed along. This button is disabled
    // while a drive is busy, whereas Dismiss, which only withdraws the offer, stays usable.
    connect(repairButton_, &QPushButton::clicked, this, [this] { library_.repair(volumes_); });
    repair->row->addWidget(repairButton_);
    auto* dismiss = button(QStringLiteral("Dismiss"), QStringLiteral("dismissRepair"), repair);
    connect(dismiss, &QPushButton::clicked, this, [this] { library_.setRepairOffer(std::nullopt); });
    repair->row->addWidget(dismiss);
    repair->row->addStretch(1);
    repair_ = repair;
    column_->addWidget(repair_);

    auto* indexing = new BannerRow(QStringLiteral("indexingBanner"), {14, 8, 14, 8}, std::nullopt, this);
    indexingBar_ = progressBar(QStringLiteral("indexingBar"), indexing);
    indexing->row->addWidget(indexingBar_);
    indexingText_ = progressText(QStringLiteral("indexingText"), indexing);
    indexing->row->addWidget(indexingText_);
    indexing->row->addStretch(1);
    auto* stopIndexing = button(QStringLiteral("Stop"), QStringLiteral("indexingStop"), indexing);
    connect(stopIndexing, &QPushButton::clicked, this, [this] { library_.cancelIndexing(); });
    indexing->row->addWidget(stopIndexing);
    // The kept pointer is the box around row and divider, unlike the job and repair rows, which
    // have no divider and are kept directly.
    indexing_ = withDivider(indexing, this);
    column_->addWidget(indexing_);

    auto* checking = new BannerRow(QStringLiteral("checkingBanner"), {14, 8, 14, 8}, std::nullopt, this);
    checkingBar_ = progressBar(QStringLiteral("checkingBar"), checking);
    checking->row->addWidget(checkingBar_);
    checkingText_ = progressText(QStringLiteral("checkingText"), checking);
    checking->row->addWidget(checkingText_);
    checking->row->addStretch(1);
    auto* stopCheck = button(QStringLiteral("Stop"), QStringLiteral("checkingStop"), checking);
    connect(stopCheck, &QPushButton::clicked, this, [this] { library_.cancelCheck(); });
    checking->row->addWidget(stopCheck);
    checking_ = withDivider(checking, this);
    column_->addWidget(checking_);

    // The overdue rows get a container of their own, so rebuilding them cannot move them from
    // their place between the check and the notice.
    overdue_ = new QWidget(this);
    overdueColumn_ = new QVBoxLayout(overdue_);
    overdueColumn_->setContentsMargins(0, 0, 0, 0);
    overdueColumn_->setSpacing(0);
    column_->addWidget(overdue_);

    auto* notice = new BannerRow(QStringLiteral("noticeBanner"), {14, 7, 14, 7},
                                 Colors::withOpacity(Colors::blue(), 0.07), this);
    // Aligned to the top, like the close button, so both stay beside the first line when a long
    // notice wraps.
    notice->row->addWidget(SheetParts::symbolLabel(QStringLiteral("info.circle"), 16, Colors::blue(), notice),
                           0, Qt::AlignTop);
    noticeText_ = new QLabel(notice);
    noticeText_->setObjectName(QStringLiteral("noticeText"));
    noticeText_->setWordWrap(true);
    // Shown literally, so characters in a notice that look like markup are not interpreted; the
    // user can also select the text to copy it.
    noticeText_->setTextFormat(Qt::PlainText);
    noticeText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SheetParts::style(noticeText_, TextStyle::callout);
    notice->row->addWidget(noticeText_, 1);
    auto* close = new QToolButton(notice);
    close->setObjectName(QStringLiteral("closeNotice"));
    close->setAutoRaise(true);
    close->setIcon(Symbols::icon(QStringLiteral("xmark"), Colors::secondary()));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, [this] { library_.setNotice(std::nullopt); });
    notice->row->addWidget(close, 0, Qt::AlignTop);
    notice_ = withDivider(notice, this);
    column_->addWidget(notice_);

    // The list compiles only while these signals share one signature. State that update() starts
    // to read needs its signal added here, or its row goes stale until something else changes.
    for (auto signal :
         {&LibraryModel::jobChanged, &LibraryModel::transferArchiverChanged,
          &LibraryModel::repairOfferChanged, &LibraryModel::indexingChanged, &LibraryModel::checkingChanged,
          &LibraryModel::volumesChanged, &LibraryModel::noticeChanged})
        connect(&library_, signal, this, &LibraryBanners::update);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &LibraryBanners::update);
    connect(&archive_, &ArchiveModel::runningChanged, this, &LibraryBanners::update);
    // Until this call the rows have not been matched to the state, so it hides those with nothing
    // to tell.
    update();
}

// The flag is stored because update() sets this row's visibility again at every signal; changing
// only the widget would last until the next one.
void LibraryBanners::setFallback(bool fallback) {
    isFallback_ = fallback;
    fallback_->setVisible(fallback);
}

// For a drive named Card the two results are "Card has never been health-checked." and "Card
// hasn't been checked in over 6 months."
QString LibraryBanners::overdueText(const QString& name, bool neverChecked) {
    return name + (neverChecked ? QStringLiteral(" has never been health-checked.")
                                : QStringLiteral(" hasn't been checked in over 6 months."));
}

// A phase of "Reading" with 3 done of 12 gives "Reading 3 of 12".
QString LibraryBanners::indexingText(qint64 done, qint64 total, const QString& phase) {
    return phase + u' ' + Formats::grouped(done) + QStringLiteral(" of ") + Formats::grouped(total);
}

// The plural follows the total and not the number done, so 1 done of 12 still ends in "files".
QString LibraryBanners::checkingText(const QString& drive, qint64 done, qint64 total) {
    return QStringLiteral("Checking ") + drive + QStringLiteral(": ") + Formats::grouped(done) +
           QStringLiteral(" of ") + Formats::grouped(total) +
           Plural::of(total, QStringLiteral(" file"), QStringLiteral(" files"));
}

// Hides QWidget::update() within this class, so calling it refreshes the rows and is not a request
// to repaint. It can run at any time and as often as signals arrive, since it sets each row from
// the current state.
void LibraryBanners::update() {
    fallback_->setVisible(isFallback_);

    const std::optional<QString>& job = library_.job();
    job_->setVisible(job.has_value());
    jobText_->setText(job.value_or(QString()));
    // A job without a transfer archiver has nothing this button could cancel, so it is shown
    // without Stop.
    jobStop_->setVisible(library_.transferArchiver() != nullptr);

    const bool checkRunning = library_.checking().has_value();
    // A job, a health check or an archive run each counts as busy. The repair offer then stays
    // visible with its button disabled, so the user does not lose it.
    const bool driveBusy = job.has_value() || checkRunning || archive_.running();
    repair_->setVisible(library_.repairOffer().has_value());
    repairButton_->setEnabled(!driveBusy);

    const std::optional<IndexingProgress>& indexing = library_.indexing();
    indexing_->setVisible(indexing.has_value());
    if (indexing) {
        // A bar with no range is Qt's moving, indeterminate bar.
        indexingBar_->setRange(0, indexing->total > 0 ? int(std::min<qint64>(indexing->total, INT_MAX)) : 0);
        // QProgressBar ignores a value outside its range, so the count is held at the total: 12
        // done of 10 fills the bar to 10. With no total yet the value is 0, to match the empty
        // range.
        indexingBar_->setValue(indexing->total > 0 ? int(std::min(indexing->done, indexing->total)) : 0);
        indexingText_->setText(indexingText(indexing->done, indexing->total, indexing->phase));
    }

    const std::optional<CheckingProgress>& checking = library_.checking();
    checking_->setVisible(checking.has_value());
    if (checking) {
        // Raising the total to at least 1 makes an unknown or empty check a still, empty bar from
        // 0 to 1, not the moving one used for indexing. The text below still tells the true total.
        const qint64 total = std::max<qint64>(checking->total, 1);
        checkingBar_->setRange(0, int(std::min<qint64>(total, INT_MAX)));
        checkingBar_->setValue(int(std::clamp<qint64>(checking->done, 0, total)));
        checkingText_->setText(checkingText(checking->drive, checking->done, checking->total));
    }

    updateOverdue();

    notice_->setVisible(library_.notice().has_value());
    noticeText_->setText(library_.notice().value_or(QString()));
}

// Keeps the existing widgets while the same drives are due in the same order, so a button is not
// replaced under the pointer by every signal. Texts and enabled states are renewed on each call
// either way.
void LibraryBanners::updateOverdue() {
    const std::vector<CatalogVolume> drives = library_.overdueDrives();
    // Lists of different length or order count as different: A, B against B, A causes a rebuild.
    // Names are not compared, as the loop at the end sets them anyway.
    const bool same =
        std::ranges::equal(drives, overdueRows_, [](const CatalogVolume& drive, const OverdueRow& row) {
            return drive.uuid == row.uuid;
        });
    if (!same) {
        // Each entry's widget is the box from withDivider(), so deleting it takes the status label
        // and the button too. The entries hold pointers to those, hence the clear right after.
        for (OverdueRow& row : overdueRows_)
            delete row.row;
        overdueRows_.clear();
        for (const CatalogVolume& drive : drives) {
            auto* row = new BannerRow(QStringLiteral("overdue:") + drive.uuid, {14, 7, 14, 7},
                                      Colors::withOpacity(Colors::orange(), 0.08), overdue_);
            row->row->addWidget(
                SheetParts::symbolLabel(QStringLiteral("stethoscope"), 16, Colors::orange(), row));
            auto* status = new QLabel(row);
            status->setObjectName(QStringLiteral("overdueStatus"));
            SheetParts::style(status, TextStyle::callout);
            row->row->addWidget(status);
            auto* why =
                new QLabel(QStringLiteral("Drives can silently go bad; a check re-reads every file."), row);
            SheetParts::style(why, TextStyle::callout, Colors::secondary());
            row->row->addWidget(why);
            row->row->addStretch(1);
            auto* check = button(QString(), QStringLiteral("checkNow"), row);
            SheetParts::style(check, TextStyle::callout);
            const QString uuid = drive.uuid;
            // The drive is looked up again by its uuid at the click, so the check gets the current
            // record and not the one from when the row was built. A drive that is no longer due is
            // not found, and nothing happens.
            connect(check, &QPushButton::clicked, this, [this, uuid] {
                for (const CatalogVolume& due : library_.overdueDrives())
                    if (due.uuid == uuid) library_.checkDrive(due, volumes_);
            });
            row->row->addWidget(check);
            QWidget* box = withDivider(row, overdue_);
            overdueColumn_->addWidget(box);
            overdueRows_.push_back({drive.uuid, box, status, check});
        }
    }
    // A check while a job replaces the catalog or a run writes to the drive would record the
    // files in flux as damage.
    const bool driveBusy = library_.checking() || library_.job() || archive_.running();
    // Pairing by index holds because the rows either matched the drives one for one or were just
    // rebuilt from them in the same order.
    for (size_t i = 0; i < drives.size(); ++i) {
        const CatalogVolume& drive = drives[i];
        OverdueRow& row = overdueRows_[i];
        const bool mounted = volumes_.mounted(drive.uuid).has_value();
        // A drive without a last check date counts as never checked.
        row.status->setText(overdueText(drive.name, !drive.lastChecked));
        row.check->setText(mounted ? QStringLiteral("Check Now") : QStringLiteral("Plug it in to check"));
        // An unmounted drive has a disabled button that says what to do. A mounted one keeps the
        // words "Check Now" while something else is busy and is only disabled.
        row.check->setEnabled(mounted && !driveBusy);
    }
    // With no drive due the container is hidden as a whole.
    overdue_->setVisible(!drives.empty());
}
