// The pane beside the library's results grid: the selected item's details (where it lives, its
// other copies, what the catalog knows, open and reveal), or with nothing selected the list of
// drives in the library with their health and maintenance buttons.
#pragma once

#include "catalog/CatalogRecords.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class ArchiveModel;
class LibraryModel;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class VolumeMonitor;

// One drive of the drive list: title, size, health line and its three buttons.
class LibraryDriveEntry : public QFrame {
    Q_OBJECT
public:
    LibraryDriveEntry(const CatalogVolume& drive, QWidget* parent = nullptr);

    const CatalogVolume& drive() const { return drive_; }
    QString symbol() const { return symbol_; }
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QLabel* health() const { return health_; }
    QPushButton* labelButton() const { return label_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* indexPageButton() const { return indexPage_; }

    // The health line and its colour at `now`.
    static QString healthText(const CatalogVolume& drive, const QDateTime& now);
    static QColor healthColor(const CatalogVolume& drive, const QDateTime& now, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class LibraryDetailPane;
    CatalogVolume drive_;
    QString symbol_;
    QLabel* symbolLabel_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* health_;
    QPushButton* label_;
    QPushButton* check_;
    QPushButton* indexPage_;
};

// 320 points wide. Which content shows follows the model's selected result. The item details are
// built anew when the selection, the results or the mounted drives change (asking the catalog
// for the item's other drives once per build, on the main thread); the drive list when the
// model's drives, labels or jobs, the archive run or the mounted drives change.
//
// Main thread. The models and the monitor must outlive the pane.
class LibraryDetailPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int paneWidth = 320;

    LibraryDetailPane(LibraryModel& library, VolumeMonitor& volumes, ArchiveModel& archive,
                      QWidget* parent = nullptr);

    // Whether the item details show (else the drive list).
    bool showsItem() const;
    // The item shown in the details, if any.
    const std::optional<CatalogAsset>& item() const { return item_; }
    // The detail rows shown, label and value, in order.
    const std::vector<std::pair<QString, QString>>& rows() const { return rows_; }
    // The value of the row labelled `label`, none when the row is absent.
    std::optional<QString> row(const QString& label) const;
    // How many times the item details were built.
    int itemBuilds() const { return itemBuilds_; }

    const std::vector<LibraryDriveEntry*>& driveEntries() const { return entries_; }
    // The entry's menu: "Remove from Library (keeps files)". Owned by the caller.
    QMenu* menuFor(const CatalogVolume& drive, QWidget* parent = nullptr);

signals:
    // "Label…": the screen's label field starts with `text` (the drive's label or empty).
    void labelRequested(const CatalogVolume& drive, const QString& text);

private:
    void showContent();
    void buildItem();
    void buildDrives();
    void enableDriveButtons();
    void addRow(class QGridLayout* grid, const QString& label, const QString& value);

    LibraryModel& library_;
    VolumeMonitor& volumes_;
    ArchiveModel& archive_;
    QStackedWidget* stack_;
    QScrollArea* itemScroll_;
    QScrollArea* drivesScroll_;
    std::optional<CatalogAsset> item_;
    std::vector<std::pair<QString, QString>> rows_;
    std::vector<LibraryDriveEntry*> entries_;
    int itemBuilds_ = 0;
};
