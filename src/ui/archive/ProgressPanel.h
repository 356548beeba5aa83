// The archive run's panel: live progress while a run goes, then its result with the drives to eject,
// until the user closes it with "Done".
#pragma once

#include "archive/ArchiveProgress.h"
#include "ui/archive/SectionBox.h"

#include <optional>
#include <utility>
#include <vector>

class ArchiveModel;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class VolumeMonitor;

// Shows the archive model's progress (the archive screen's runs and the photo-library guide's
// alike) and follows it: each republished report redraws it. It keeps no state beyond whether the
// problem list is open, which closes again when a run starts afresh. "Stop" cancels the run,
// "Done" resets the model (which clears the progress, so the host shows its form again), "Search
// Library" emits openLibrary(). Eject buttons go through the model's eject, which runs off the main
// thread; each is enabled only while the monitor finds its drive mounted. Main thread; the models
// must outlive the panel.
class ProgressPanel : public SectionBox {
    Q_OBJECT
public:
    // At most this many problem lines are listed; the title counts them all.
    static constexpr int problemLinesShown = 200;

    // A duration as the platform's abbreviated style writes it: hours and minutes above 3600
    // seconds, else minutes and seconds; truncated, zero units left out ("1h", "60m", "3m 20s"), "0s"
    // under a second; empty for a value that is not a finite number of seconds.
    static QString durationText(double seconds);

    ProgressPanel(ArchiveModel& archive, VolumeMonitor& volumes, QWidget* parent = nullptr);

    // Shows `progress` as the live state of a run (`running`) or its result. Called with the model's
    // values on each of its changes; with no progress the panel shows an empty live run.
    void display(const ArchiveProgress& progress, bool running);

    // The name of the symbol beside the title now.
    const QString& symbol() const { return symbol_; }

signals:
    void openLibrary();

private:
    void follow();
    void refreshDrives();
    void setProblemsOpen(bool open);

    ArchiveModel& archive_;
    VolumeMonitor& volumes_;
    ArchiveProgress progress_;
    bool running_ = false;

    QString symbol_;
    QProgressBar* bar_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* rate_ = nullptr;
    ElidedLabel* currentFile_ = nullptr;
    QWidget* tally_ = nullptr;
    QLabel* fromCard_ = nullptr;
    QLabel* frees_ = nullptr;
    QToolButton* problemsToggle_ = nullptr;
    QPlainTextEdit* problems_ = nullptr;
    QWidget* driveSection_ = nullptr;
    QHBoxLayout* ejectRow_ = nullptr;
    // The eject buttons shown, one per removable drive of the run, and the drives they stand for.
    std::vector<std::pair<DriveRef, QPushButton*>> ejects_;
    struct Stat {
        QWidget* block = nullptr;
        QLabel* value = nullptr;
    };
    Stat copied_, skipped_, failed_, trashed_, removedFromPhotos_, keptForSafety_;
    QLabel* ejectMessage_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* searchLibrary_ = nullptr;
    QPushButton* done_ = nullptr;
};
