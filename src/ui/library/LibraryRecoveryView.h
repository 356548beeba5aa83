// The sheet that restores catalogued items from the archive drives (into a folder or the photo
// library) or makes a second copy of everything held on one drive only.
#pragma once

#include "catalog/CatalogRecords.h"

#include <QDate>
#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class LibraryModel;
class QButtonGroup;
class QComboBox;
class QDateEdit;
class QFormLayout;
class QLabel;
class QPushButton;
class Spinner;
class VolumeMonitor;

// A window-modal sheet over the library screen. It gathers what to transfer and where to, shows
// how many catalog entries that is and which unplugged drives they need, and hands the work to
// LibraryModel::transfer; the transfer's progress and outcome are the model's.
//
// The catalog is read once per opening on a pool thread (the whole catalog for a restore, with
// duplicate copies folded for Day and Date range); the result comes back to the main thread only
// while this sheet still exists. Everything else (items, the drive warning, the pickers, the
// confirm button) is derived afresh from those lists and the mounted drives.
//
// Main thread. The library model and the volume monitor must outlive the sheet.
class LibraryRecoveryView : public QDialog {
    Q_OBJECT
public:
    enum class Mode { restore, secondCopy };
    enum class Scope { selected, day, trip };
    static constexpr int width = 530;

    LibraryRecoveryView(Mode mode, QSet<qint64> selection, LibraryModel& library, VolumeMonitor& volumes,
                        QWidget* parent = nullptr);

    // Makes a fresh sheet over `parent`, opens it and deletes it once it is closed.
    static LibraryRecoveryView* present(Mode mode, QSet<qint64> selection, LibraryModel& library,
                                        VolumeMonitor& volumes, QWidget* parent);

    // Shows the sheet window-modal and starts loading the catalog (once per sheet).
    void open() override;

    // ---- state ----
    Mode mode() const { return mode_; }
    bool loading() const { return loading_; }
    Scope scope() const { return scope_; }
    void setScope(Scope scope);
    QDate start() const { return start_; }
    // A later start moves the end along.
    void setStart(QDate start);
    QDate end() const { return end_; }
    void setEnd(QDate end);
    bool photos() const { return photos_; }
    void setPhotos(bool photos);
    const QString& drive() const { return drive_; }
    void setDrive(const QString& uuid);
    const QString& alternate() const { return alternate_; }
    void setAlternate(const QString& uuid);
    const std::vector<CatalogAsset>& records() const { return records_; }
    const std::vector<CatalogAsset>& tripRecords() const { return tripRecords_; }

    // ---- derived afresh on each call ----
    // The entries the sheet would transfer now.
    std::vector<CatalogAsset> items() const;
    // The distinct drive names of `items` whose drive is not mounted, in code-point order.
    QStringList missingDrives() const;
    // Whether some entry of `items` lies on the second-copy drive (the alternate is then needed).
    bool needsAlternate() const;
    bool canBegin() const;

    // The confirm action: builds the destination (asking for a folder when restoring into one),
    // hands the items to the library model and closes. Stays open when nothing was started.
    void begin();

    // The local start of `day` and of the day after `last`: the bounds of a day or a range, whole
    // even on a 23- or 25-hour day.
    static std::pair<QDateTime, QDateTime> bounds(QDate first, QDate last);
    // `names` distinct and sorted by their UTF-8 bytes (code-point order, case-sensitive).
    static QStringList codePointSorted(QStringList names);

signals:
    // Emitted whenever the derived state may have changed (load finished, a choice, a drive).
    void stateChanged();

private:
    void build();
    void load();
    void refill();
    void update();

    const Mode mode_;
    const QSet<qint64> selection_;
    LibraryModel& library_;
    VolumeMonitor& volumes_;

    bool started_ = false;
    bool loading_ = true;
    Scope scope_ = Scope::selected;
    QDate start_;
    QDate end_;
    bool photos_ = false;
    QString drive_;
    QString alternate_;
    std::vector<CatalogAsset> records_;
    std::vector<CatalogAsset> tripRecords_;

    QFormLayout* form_ = nullptr;
    QComboBox* copyTo_ = nullptr;
    QButtonGroup* scopes_ = nullptr;
    QWidget* scopeRow_ = nullptr;
    QDateEdit* startEdit_ = nullptr;
    QLabel* startLabel_ = nullptr;
    QDateEdit* endEdit_ = nullptr;
    QComboBox* destination_ = nullptr;
    QLabel* photosNote_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* warning_ = nullptr;
    QComboBox* alternatePicker_ = nullptr;
    QFormLayout* alternateForm_ = nullptr;
    QPushButton* confirm_ = nullptr;
};
