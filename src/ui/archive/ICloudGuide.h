// The guided archive that frees space in the photo library: find old items, archive them to one or
// two drives with verified copies, then have the library move them to Recently Deleted.
#pragma once

#include "archive/ArchiveProgress.h"
#include "media/MediaItem.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <optional>
#include <vector>

class ArchiveModel;
class CullSession;
class LibraryModel;
class QComboBox;
class QFormLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class VolumeMonitor;

// A window-modal sheet in three steps: the age (step 1), the drives (step 2), the run and its result
// (step 3). It holds no engine of its own: it searches through PhotosSource and archives through
// ArchiveModel::run, so the archive screen shows the same run and keeps its result.
//
// Every opening (open()) starts afresh at step 1 with 24 months. Access to the library and its
// search run on the cull's user pool, since asking for access may wait for the user's answer and a
// large library takes a while to read; their result comes back to the main thread only while this
// very opening is still on screen, so a "Close" during the search drops it. The run's finish sets
// the result only for the opening that started it, and refreshes the library model whether or not
// the guide is still open.
//
// While the library is being read, and while the run goes, Escape and the window's close button do
// nothing: "Close" (steps 1 and 2) and "Done" (the result) are the ways out.
//
// Main thread. The archive model, the volume monitor and the cull session must outlive the guide;
// the library model may be null (nothing is refreshed) and may go away first.
class ICloudGuide : public QDialog {
    Q_OBJECT
public:
    static constexpr int initialMonths = 24;
    // Always this folder on each drive: the archive screen's folder setting is its own.
    static inline const QString archiveFolder = QStringLiteral("Brindlow Archive");

    ICloudGuide(ArchiveModel& archive, VolumeMonitor& volumes, CullSession& session, LibraryModel* library,
                QWidget* parent = nullptr);

    // Makes a fresh guide over `parent`, window-modal, opens it and deletes it once it is closed.
    static ICloudGuide* present(ArchiveModel& archive, VolumeMonitor& volumes, CullSession& session,
                                LibraryModel* library, QWidget* parent);

    // Starts afresh, then shows the sheet window-modal.
    void open() override;

    // ---- the guide's state ----
    int months() const;
    // 1 the age, 2 the drives, 3 the run.
    int step() const { return step_; }
    // The chosen drives' identities (VolumeInfo::uuid); empty for none.
    const QString& drive() const { return drive_; }
    const QString& mirror() const { return mirror_; }
    // The items the last search found, oldest first.
    const std::vector<MediaItem>& items() const { return items_; }
    bool loading() const { return loading_; }
    // The message under the step; empty for none.
    const QString& error() const { return error_; }
    // The confirmation is on screen.
    bool confirming() const { return confirm_; }
    // The guide's run once it has ended.
    const std::optional<ArchiveProgress>& final() const { return final_; }

    // Whether "Archive and free space…" can be pressed now.
    bool canArchive() const;
    // Whether Escape and the close button may dismiss the sheet now.
    bool dismissible() const;

    // "Find in Photos": looks for the items older than the months shown now. Does nothing while a
    // search is under way.
    void findInPhotos();
    // The confirmed start: checks the drives again, then runs the archive with the guide's fixed
    // options. A failed check leaves the guide on step 2 with its message and starts nothing.
    void begin();

signals:
    // After every change of the state above, once the sheet shows it.
    void stateChanged();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void reset();
    void searchArrived(std::optional<std::vector<MediaItem>> found);
    void confirmArchive();
    void leave(int result);
    void setError(const QString& message);
    void fillPickers();
    void refresh();

    ArchiveModel& archive_;
    VolumeMonitor& volumes_;
    CullSession& session_;
    QPointer<LibraryModel> library_;

    // Each opening has its own number, so results started by an earlier one are dropped.
    quint64 opening_ = 0;
    int step_ = 1;
    QString drive_;
    QString mirror_;
    std::vector<MediaItem> items_;
    bool loading_ = false;
    QString error_;
    bool confirm_ = false;
    std::optional<ArchiveProgress> final_;
    // Set by "Close" and "Done", which may leave when the guard of reject() would not.
    bool leaving_ = false;
    // The names of drives seen in the pickers, so a chosen drive that has been unplugged is still
    // named in its picker.
    QHash<QString, QString> driveNames_;

    QStackedWidget* steps_ = nullptr;
    QWidget* agePage_ = nullptr;
    QWidget* drivePage_ = nullptr;
    QWidget* runningPage_ = nullptr;
    QWidget* resultPage_ = nullptr;
    QLabel* monthsLabel_ = nullptr;
    QSpinBox* monthsBox_ = nullptr;
    QPushButton* find_ = nullptr;
    QWidget* reading_ = nullptr;
    QLabel* summary_ = nullptr;
    QFormLayout* pickers_ = nullptr;
    QComboBox* drivePicker_ = nullptr;
    QComboBox* mirrorPicker_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* archiveButton_ = nullptr;
    QLabel* phase_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* outcome_ = nullptr;
    QLabel* freed_ = nullptr;
    QLabel* problems_ = nullptr;
    QPushButton* done_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* close_ = nullptr;
};
