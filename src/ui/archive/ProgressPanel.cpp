// The archive run's panel: title, bar, counts, tally, notes, problems, drives to eject and buttons.
#include "ui/archive/ProgressPanel.h"

#include "core/Plural.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/SheetParts.h"
#include "ui/common/Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// QProgressBar counts in whole numbers, so the run's fraction is scaled to this many steps, each a
// tenth of a percent.
constexpr int barSteps = 1000;

// The format is fixed to plain because a QLabel otherwise guesses it, and text that looks like
// markup would be drawn as rich text. The parent owns the label; the caller places it in a layout.
QLabel* secondaryLabel(QWidget* parent, const char* name, TextStyle style = TextStyle::body) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    SheetParts::style(label, style, Colors::secondary());
    return label;
}

void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

QString ProgressPanel::durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return {};
    // Beyond this the count of hours is no longer a useful figure, but stays a number.
    constexpr double largest = double(std::numeric_limits<qint64>::max() / 2);
    // As a double, largest rounds to 2 to the power 62, still inside qint64, so the cast can't
    // overflow. The floor truncates: 200.9 becomes 200, which reads "3m 20s".
    const qint64 whole = static_cast<qint64>(std::min(std::floor(seconds), largest));
    QStringList parts;
    // The test is on the untruncated value: exactly 3600 takes the other branch and reads "60m",
    // while 3600.5 comes here and reads "1h". Seconds are dropped here, so 3725 reads "1h 2m".
    if (seconds > 3600) {
        const qint64 hours = whole / 3600;
        const qint64 minutes = whole % 3600 / 60;
        if (hours > 0) parts << QStringLiteral("%1h").arg(hours);
        if (minutes > 0) parts << QStringLiteral("%1m").arg(minutes);
    } else {
        const qint64 minutes = whole / 60;
        const qint64 rest = whole % 60;
        if (minutes > 0) parts << QStringLiteral("%1m").arg(minutes);
        if (rest > 0) parts << QStringLiteral("%1s").arg(rest);
    }
    if (parts.isEmpty()) return QStringLiteral("0s");
    return parts.join(u' ');
}

// Builds the fixed widgets once, in the order they stand from top to bottom; display() then fills,
// shows and hides them, and refreshDrives() adds the eject buttons. The title starts empty because
// the first display() sets it.
ProgressPanel::ProgressPanel(ArchiveModel& archive, VolumeMonitor& volumes, QWidget* parent)
    : SectionBox(QString(), QStringLiteral("arrow.triangle.2.circlepath"), parent), archive_(archive),
      volumes_(volumes) {
    setObjectName(QStringLiteral("progressPanel"));
    QVBoxLayout* column = content();

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setRange(0, barSteps);
    bar_->setTextVisible(false);
    column->addWidget(bar_);

    auto* countsRow = new QHBoxLayout;
    counts_ = secondaryLabel(this, "counts");
    // Digits of equal width keep the line from shifting as the figures change during a run.
    counts_->setFont(TextStyles::monospacedDigits(counts_->font()));
    countsRow->addWidget(counts_);
    countsRow->addStretch(1);
    rate_ = secondaryLabel(this, "rate");
    rate_->setFont(TextStyles::monospacedDigits(rate_->font()));
    countsRow->addWidget(rate_);
    column->addLayout(countsRow);

    currentFile_ = new ElidedLabel(QString(), this, Qt::ElideMiddle);
    currentFile_->setObjectName(QStringLiteral("currentFile"));
    SheetParts::style(currentFile_, TextStyle::caption, Colors::secondary());
    column->addWidget(currentFile_);

    tally_ = new QWidget(this);
    tally_->setObjectName(QStringLiteral("tally"));
    auto* tallyRow = new QHBoxLayout(tally_);
    tallyRow->setContentsMargins(0, 0, 0, 0);
    tallyRow->setSpacing(18);
    // Makes one figure with its caption and appends it to the row, so the calls below set the
    // order from left to right. Both sit in one block so that display() can hide them together.
    // The value's object name comes from the block's: "failed" gives "failedValue".
    const auto stat = [&](const QString& label, const char* name) {
        Stat made;
        made.block = new QWidget(tally_);
        made.block->setObjectName(QString::fromLatin1(name));
        auto* blockColumn = new QVBoxLayout(made.block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(2);
        made.value = new QLabel(made.block);
        made.value->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
        QFont valueFont = TextStyles::monospacedDigits(TextStyles::font(TextStyle::title2));
        valueFont.setWeight(QFont::DemiBold);
        made.value->setFont(valueFont);
        blockColumn->addWidget(made.value);
        auto* caption = new QLabel(label, made.block);
        SheetParts::style(caption, TextStyle::caption, Colors::secondary());
        blockColumn->addWidget(caption);
        tallyRow->addWidget(made.block);
        return made;
    };
    copied_ = stat(QStringLiteral("Copied & verified"), "copied");
    skipped_ = stat(QStringLiteral("Already there"), "skipped");
    failed_ = stat(QStringLiteral("Failed"), "failed");
    trashed_ = stat(QStringLiteral("Originals to Trash"), "trashed");
    removedFromPhotos_ = stat(QStringLiteral("Removed from Photos"), "removedFromPhotos");
    keptForSafety_ = stat(QStringLiteral("Originals kept for safety"), "keptForSafety");
    tallyRow->addStretch(1);
    column->addWidget(tally_);

    fromCard_ = secondaryLabel(this, "fromCard");
    fromCard_->setWordWrap(true);
    column->addWidget(fromCard_);
    frees_ = secondaryLabel(this, "frees");
    frees_->setWordWrap(true);
    column->addWidget(frees_);

    problemsToggle_ = new QToolButton(this);
    problemsToggle_->setObjectName(QStringLiteral("problemsToggle"));
    problemsToggle_->setCheckable(true);
    problemsToggle_->setAutoRaise(true);
    problemsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    problemsToggle_->setArrowType(Qt::RightArrow);
    column->addWidget(problemsToggle_, 0, Qt::AlignLeft);
    problems_ = new QPlainTextEdit(this);
    problems_->setObjectName(QStringLiteral("problems"));
    // Read-only but selectable, so the user can copy the lines into a message.
    problems_->setReadOnly(true);
    // Set after setReadOnly(), which replaces the interaction flags with its own; the other way
    // round, selecting by keyboard would be lost.
    problems_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Without wrapping, a long problem stays on one row, which the height worked out in display()
    // relies on.
    problems_->setLineWrapMode(QPlainTextEdit::NoWrap);
    problems_->setFont(TextStyles::font(TextStyle::caption));
    column->addWidget(problems_);
    connect(problemsToggle_, &QToolButton::toggled, this, &ProgressPanel::setProblemsOpen);

    driveSection_ = new QWidget(this);
    driveSection_->setObjectName(QStringLiteral("driveSection"));
    auto* driveColumn = new QVBoxLayout(driveSection_);
    driveColumn->setContentsMargins(0, 0, 0, 0);
    driveColumn->setSpacing(8);
    auto* divider = new QFrame(driveSection_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    driveColumn->addWidget(divider);
    // Starts with a label and a stretch; refreshDrives() puts its buttons between them and counts
    // on the stretch staying last.
    ejectRow_ = new QHBoxLayout;
    ejectRow_->setSpacing(8);
    auto* doneWithDrive = secondaryLabel(driveSection_, "doneWithDrive");
    doneWithDrive->setText(QStringLiteral("Done with the drive?"));
    ejectRow_->addWidget(doneWithDrive);
    ejectRow_->addStretch(1);
    driveColumn->addLayout(ejectRow_);
    ejectMessage_ = secondaryLabel(driveSection_, "ejectMessage", TextStyle::callout);
    ejectMessage_->setWordWrap(true);
    driveColumn->addWidget(ejectMessage_);
    column->addWidget(driveSection_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("stop"));
    // Destructive: it ends the run; what was verified so far stays.
    QPalette red = stop_->palette();
    red.setColor(QPalette::ButtonText, Colors::red());
    stop_->setPalette(red);
    buttons->addWidget(stop_);
    searchLibrary_ = new QPushButton(QStringLiteral("Search Library"), this);
    searchLibrary_->setObjectName(QStringLiteral("searchLibrary"));
    buttons->addWidget(searchLibrary_);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setObjectName(QStringLiteral("done"));
    done_->setDefault(true);
    buttons->addWidget(done_);
    column->addLayout(buttons);

    // Stop and Done change nothing in the panel directly: the model acts, and its change signals
    // bring the panel up to date through follow().
    connect(stop_, &QPushButton::clicked, &archive_, &ArchiveModel::cancel);
    connect(done_, &QPushButton::clicked, &archive_, &ArchiveModel::reset);
    connect(searchLibrary_, &QPushButton::clicked, this, &ProgressPanel::openLibrary);
    connect(&archive_, &ArchiveModel::progressChanged, this, &ProgressPanel::follow);
    connect(&archive_, &ArchiveModel::runningChanged, this, &ProgressPanel::follow);
    connect(&archive_, &ArchiveModel::ejectMessageChanged, this, &ProgressPanel::refreshDrives);
    connect(&volumes_, &VolumeMonitor::volumesChanged, this, &ProgressPanel::refreshDrives);
    // The toggle starts unchecked and has sent no signal, so the closed state is applied directly.
    setProblemsOpen(false);
    // Draws the model's present state, since the signals announce just later changes. It comes
    // last because display() uses the widgets made above.
    follow();
}

void ProgressPanel::follow() {
    // Without a report the run counts as live; otherwise an idle model would be drawn as a
    // finished result with its Done button.
    display(archive_.progress().value_or(ArchiveProgress{}), archive_.running() || !archive_.progress());
}

// Settles the problem toggle against the previous report, stores the new one, then sets the
// widgets from it. refreshDrives() comes at the end because it reads the stored values.
void ProgressPanel::display(const ArchiveProgress& progress, bool running) {
    // A run starting afresh (nothing counted, no problems) closes the list the last one left open.
    if (progress.errors.isEmpty()) problemsToggle_->setChecked(false);
    // A refused run did not complete, though nothing in it counts as failed: its reason is the one
    // thing to read, so the list opens as the result comes in (and stays as the user leaves it).
    const bool refusedNow = !running && progress.refused && (running_ || progress != progress_);
    // Stored after refusedNow has compared the new report with the old one, and before the toggle
    // may open, since setProblemsOpen() reads progress_. When the same refused result comes in
    // twice, the second call finds running_ false and an equal report, so a list the user has
    // closed stays closed.
    progress_ = progress;
    running_ = running;

    if (running) {
        setTitle(progress.phase + QStringLiteral("…"));
        symbol_ = QStringLiteral("arrow.triangle.2.circlepath");
    } else {
        setTitle(progress.didNotComplete() ? QStringLiteral("Stopped") : QStringLiteral("Archive complete"));
        symbol_ = progress.failed != 0 || progress.refused ? QStringLiteral("exclamationmark.triangle.fill")
                                                           : QStringLiteral("checkmark.seal.fill");
        if (refusedNow) problemsToggle_->setChecked(true);
    }
    setSymbol(symbol_);

    // Rounded to the nearest step: a fraction of 0.4567 gives 456.7 and sets the bar to 457.
    bar_->setValue(static_cast<int>(std::lround(progress.fraction() * barSteps)));
    // The total picks the wording, not the count done, so 1 of 3 still gets the plural. One arg()
    // call fills the four places together, so inserted text isn't searched again for place
    // markers.
    counts_->setText(Plural::of(progress.itemsTotal, QStringLiteral("%1 of %2 item · %3 of %4"),
                                QStringLiteral("%1 of %2 items · %3 of %4"))
                         .arg(Formats::grouped(progress.itemsDone), Formats::grouped(progress.itemsTotal),
                              ByteFormat::string(progress.bytesDone),
                              ByteFormat::string(progress.bytesTotal)));
    QString rate;
    // A finished run or a rate of zero leaves the text empty, which hides the label below.
    if (running && progress.bytesPerSecond > 0) {
        rate = ByteFormat::string(static_cast<qint64>(progress.bytesPerSecond)) + QStringLiteral("/s");
        if (const std::optional<double> eta = progress.eta())
            rate += QStringLiteral(" · ") + durationText(*eta) + QStringLiteral(" left");
    }
    rate_->setText(rate);
    rate_->setVisible(!rate.isEmpty());
    currentFile_->setText(progress.currentFile);
    currentFile_->setVisible(running && !progress.currentFile.isEmpty());

    const auto count = [](Stat& stat, int value, bool shown, const QColor& color) {
        stat.value->setText(Formats::grouped(value));
        setColor(stat.value, color);
        stat.block->setVisible(shown);
    };
    // The first three figures stay visible at zero, so the row is never empty; the other three
    // appear from 1 on.
    count(copied_, progress.copied, true, Colors::green());
    count(skipped_, progress.skipped, true, Colors::secondary());
    count(failed_, progress.failed, true, progress.failed >= 1 ? Colors::red() : Colors::secondary());
    count(trashed_, progress.trashed, progress.trashed >= 1, Colors::orange());
    count(removedFromPhotos_, progress.removedFromPhotos, progress.removedFromPhotos >= 1, Colors::orange());
    count(keptForSafety_, progress.keptForSafety, progress.keptForSafety >= 1, Colors::blue());

    fromCard_->setText(
        QStringLiteral("%1 were offloaded from this card before and skipped.").arg(progress.skippedFromCard));
    fromCard_->setVisible(progress.skippedFromCard >= 1);
    // The Photos wording wins when a run both trashed files and removed items from Photos.
    frees_->setText(QStringLiteral("Frees ") + ByteFormat::string(progress.freedBytes) +
                    (progress.removedFromPhotos >= 1
                         ? QStringLiteral(" once Photos' Recently Deleted is emptied (or after 30 days).")
                         : QStringLiteral(" once you empty the Trash.")));
    frees_->setVisible(progress.freedBytes >= 1);

    problemsToggle_->setText(QStringLiteral("%1 problems").arg(progress.errors.size())); // for 1 too
    problemsToggle_->setVisible(!progress.errors.isEmpty());
    const QString listed = progress.errors.mid(0, problemLinesShown).join(u'\n');
    // Setting the text drops the selection and scroll position, so it is replaced just when the
    // listed lines differ. Reports that repeat the same problems leave the user's selection alone.
    if (problems_->toPlainText() != listed) {
        problems_->setPlainText(listed);
        // As tall as the lines, up to ten; longer lists scroll.
        const int rows =
            std::clamp(int(std::min<qsizetype>(progress.errors.size(), problemLinesShown)), 2, 10);
        // rows lies between 2 and 10: one problem gets 2, six get 6 and 350 get 10. With a line
        // spacing of 16, six rows make 16 * 6 + 14 = 110 pixels.
        problems_->setFixedHeight(problems_->fontMetrics().lineSpacing() * rows + 14);
    }
    // Set here as well because the errors can change while the toggle does not, and then
    // setProblemsOpen() has not run.
    problems_->setVisible(!progress.errors.isEmpty() && problemsToggle_->isChecked());

    stop_->setVisible(running);
    searchLibrary_->setVisible(!running);
    done_->setVisible(!running);
    refreshDrives();
}

void ProgressPanel::refreshDrives() {
    std::vector<DriveRef> candidates;
    for (const DriveRef& drive : progress_.drivesUsed)
        if (drive.isRemovable) candidates.push_back(drive);
    // The buttons are rebuilt when the removable drives or their order differ. Any other refresh,
    // such as a new eject message, keeps the existing buttons with their focus and pressed state.
    bool same = candidates.size() == ejects_.size();
    for (size_t i = 0; same && i < candidates.size(); ++i)
        same = candidates[i] == ejects_[i].first;
    if (!same) {
        // Deleting a button also takes it out of the row's layout. The pairs are cleared right
        // after, so no dangling pointer is left.
        for (auto& [drive, button] : ejects_)
            delete button;
        ejects_.clear();
        for (const DriveRef& drive : candidates) {
            auto* button = new QPushButton(Symbols::icon(QStringLiteral("eject"), Colors::primary(palette())),
                                           QStringLiteral("Eject ") + drive.name, driveSection_);
            button->setObjectName(QStringLiteral("eject"));
            // Before the stretch at the row's end.
            ejectRow_->insertWidget(ejectRow_->count() - 1, button);
            // The drive is captured by value because the loop variable refers to a local vector
            // that is gone by the time of the click.
            connect(button, &QPushButton::clicked, this, [this, drive] { archive_.eject(drive, volumes_); });
            ejects_.emplace_back(drive, button);
        }
    }
    // Done on each refresh, rebuilt or not, so a button goes grey when its drive is unmounted and
    // comes back when it is mounted again.
    for (auto& [drive, button] : ejects_)
        button->setEnabled(volumes_.mounted(drive.uuid).has_value());
    const std::optional<QString>& message = archive_.ejectMessage();
    ejectMessage_->setText(message.value_or(QString()));
    ejectMessage_->setVisible(message.has_value());
    // Hidden while a run goes on, so a drive in use can't be ejected from here.
    driveSection_->setVisible(!running_ && !progress_.drivesUsed.empty());
}

// Leaves the toggle's checked flag alone, so it can't set off the signal that calls it. An empty
// list stays hidden even when open.
void ProgressPanel::setProblemsOpen(bool open) {
    problemsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    problems_->setVisible(open && !progress_.errors.isEmpty());
}
