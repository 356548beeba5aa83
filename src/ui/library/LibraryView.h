// The library screen: the searchable library of everything archived, with its toolbar menus, the
// sheets and alerts its actions lead to, and the status banners.
#pragma once

#include "catalog/CatalogRecords.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <optional>

class ArchiveModel;
class CullSession;
class LibraryBanners;
class LibraryDetailPane;
class LibraryEmptyState;
class LibraryFilterRow;
class LibraryModel;
class LibraryResultsGrid;
class PeopleStrip;
class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QStackedWidget;
class QToolBar;
class QToolButton;
class VolumeMonitor;

// One section screen of the main window. It shows the library model's published values and calls
// its operations; every catalog job runs in the model. Its own state is what the areas of the
// screen share: the items marked for a restore, which sheet or alert is up, and the drive label and
// person name being edited. Setting a piece of that state presents its sheet or alert through the
// window's Presenter, clearing it closes that, and however the sheet or alert closes the state is
// cleared. The model's `message` is shown the same way, in the "Brindlow" alert.
//
// The screen refreshes the model each time it comes into view and on every change of the mounted
// volumes while it is shown.
//
// Main thread. The models and the volume monitor must outlive the screen.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int detailWidth = 320;
    static constexpr int minimumGridWidth = 340;

    LibraryView(LibraryModel& library, VolumeMonitor& volumes, ArchiveModel& archive, CullSession& session,
                QWidget* parent = nullptr);
    ~LibraryView() override;

    // The toolbar the main window hosts while this screen shows: the subtitle, the search field
    // and the two menus. Owned by the screen.
    QToolBar* toolBar() const;

    // "<total> items on <drives> drive(s)": the count with the locale's grouping, the drives never.
    static QString subtitle(qint64 total, qsizetype drives);
    QString subtitle() const;

    // ---- the screen's state ----
    // The marks are the results grid's: a click there marks, a confirmed rebuild empties them.
    const QSet<qint64>& marked() const;
    void setMarked(const QSet<qint64>& marked);
    // The restore sheet opens on the marked items, else on the highlighted result, else on none.
    QSet<qint64> restoreSelection() const;
    bool restoring() const { return restoring_; }
    void setRestoring(bool restoring);
    bool replicating() const { return replicating_; }
    void setReplicating(bool replicating);
    const std::optional<QUrl>& backupToLoad() const { return backupToLoad_; }
    void setBackupToLoad(const std::optional<QUrl>& folder);
    // Set the text first: the alert opens with it.
    const std::optional<CatalogVolume>& labelDrive() const { return labelDrive_; }
    void setLabelDrive(const std::optional<CatalogVolume>& drive);
    const QString& driveLabel() const { return driveLabel_; }
    void setDriveLabel(const QString& label);
    const std::optional<CatalogPerson>& naming() const { return naming_; }
    void setNaming(const std::optional<CatalogPerson>& person);
    const QString& nameText() const { return nameText_; }
    void setNameText(const QString& name);

    // ---- actions ----
    // Asks for a folder and indexes it, with checksums when `hash`; a cancelled panel does nothing.
    void indexFolder(bool hash);
    // Asks for the drive or backup folder to rebuild from; confirming it sets backupToLoad.
    void chooseBackup();
    void printLabels();
    void printInventory();

    // ---- the areas of the screen ----
    LibraryBanners* banners() const { return banners_; }
    LibraryFilterRow* filterRow() const { return filterRow_; }
    PeopleStrip* peopleStrip() const { return peopleStrip_; }
    LibraryEmptyState* emptyState() const { return emptyState_; }
    LibraryResultsGrid* resultsGrid() const { return grid_; }
    // The pane right of the grid: the selected item's details or the list of drives.
    LibraryDetailPane* detailPane() const { return detail_; }
    // Whether the empty state shows in place of the grid and the detail pane.
    bool showsEmptyState() const;

signals:
    void subtitleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildToolBar();
    QWidget* buildBody();
    void updateSubtitle();
    void updateSearchField();
    void updateMenus();
    void updateAreas();
    void showMessage();
    void presentRecovery(bool restore);
    QDialog* fieldAlert(const QString& title, const QString& message, const QString& placeholder,
                        const QString& text, const QString& name);

    LibraryModel& library_;
    VolumeMonitor& volumes_;
    ArchiveModel& archive_;

    bool restoring_ = false;
    bool replicating_ = false;
    std::optional<QUrl> backupToLoad_;
    std::optional<CatalogVolume> labelDrive_;
    QString driveLabel_;
    std::optional<CatalogPerson> naming_;
    QString nameText_;

    // The dialogs on screen for each piece of state, so that clearing the state closes them.
    QPointer<QDialog> restoreSheet_;
    QPointer<QDialog> replicateSheet_;
    QPointer<QDialog> rebuildDialog_;
    QPointer<QDialog> labelDialog_;
    QPointer<QDialog> namingDialog_;
    QPointer<QMessageBox> messageAlert_;

    QPointer<QToolBar> toolBar_; // none once its host window has deleted it
    QLabel* subtitle_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* actions_ = nullptr;
    QToolButton* addArchive_ = nullptr;

    LibraryFilterRow* filterRow_ = nullptr;
    LibraryBanners* banners_ = nullptr;
    QWidget* people_ = nullptr; // the strip and its divider
    PeopleStrip* peopleStrip_ = nullptr;
    QStackedWidget* body_ = nullptr;
    LibraryEmptyState* emptyState_ = nullptr;
    QWidget* results_ = nullptr;
    LibraryResultsGrid* grid_ = nullptr;
    LibraryDetailPane* detail_ = nullptr;
};
