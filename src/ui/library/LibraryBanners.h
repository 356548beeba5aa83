// The status rows across the top of the library screen: the running job, the repair offer, the
// indexing and drive-check progress, the drives due for a health check and the last outcome.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class ArchiveModel;
class LibraryModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class VolumeMonitor;

// A column of rows, each shown only while the model value it follows is set, always in the order
// fallback catalog, job, repair offer, indexing, drive check, overdue drives, notice. The rows keep
// no state of their own: every model change they follow re-reads the model, and their buttons call
// the model's operations or clear its values. A drive check, a repair and a library job must not
// overlap an archive run writing to the same drives (a check would record the run's half-written
// files as damage), so the check and repair buttons also wait for the run.
//
// Main thread. The models and the volume monitor must outlive the column.
class LibraryBanners : public QWidget {
    Q_OBJECT
public:
    LibraryBanners(LibraryModel& library, VolumeMonitor& volumes, ArchiveModel& archive,
                   QWidget* parent = nullptr);

    // The status text of an overdue drive's row.
    static QString overdueText(const QString& name, bool neverChecked);
    // The texts beside the two progress bars.
    static QString indexingText(qint64 done, qint64 total, const QString& phase);
    static QString checkingText(const QString& drive, qint64 done, qint64 total);

    // Shows the first row, which warns that the library is a temporary one (the catalog's
    // isFallback()): the screen tells it once the model has opened its catalog.
    void setFallback(bool fallback);

    // Re-reads the model and the mounted drives into the rows.
    void update();

private:
    struct OverdueRow {
        QString uuid;
        QWidget* row = nullptr;
        QLabel* status = nullptr;
        QPushButton* check = nullptr;
    };
    void updateOverdue();

    LibraryModel& library_;
    VolumeMonitor& volumes_;
    ArchiveModel& archive_;

    bool isFallback_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* fallback_ = nullptr;
    QWidget* job_ = nullptr;
    QLabel* jobText_ = nullptr;
    QPushButton* jobStop_ = nullptr;
    QWidget* repair_ = nullptr;
    QPushButton* repairButton_ = nullptr;
    QWidget* indexing_ = nullptr;
    QProgressBar* indexingBar_ = nullptr;
    QLabel* indexingText_ = nullptr;
    QWidget* checking_ = nullptr;
    QProgressBar* checkingBar_ = nullptr;
    QLabel* checkingText_ = nullptr;
    QWidget* overdue_ = nullptr;
    QVBoxLayout* overdueColumn_ = nullptr;
    std::vector<OverdueRow> overdueRows_;
    QWidget* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
};
