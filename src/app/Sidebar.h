// The main window's sidebar: the workflow sections with the cull's item count, the "Free up my
// iCloud" button, and the mounted drives.
#pragma once

#include "app/AppSection.h"
#include "media/VolumeInfo.h"

#include <QWidget>

#include <optional>

class ArchiveModel;
class CountBadge;
class CullSession;
class DriveRow;
class LibraryModel;
class QListWidget;
class QPushButton;
class VolumeMonitor;

// Shows what the models publish and reports what the user picks; it changes no model itself. The
// workflow list's selection mirrors the root view's section (none: no row highlighted); the drive
// list selects nothing. Main thread; the models must outlive it.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive, LibraryModel& library,
            QWidget* parent = nullptr);

    // Highlights the section's row, or none.
    void setSection(std::optional<AppSection> section);
    // The highlighted row's section.
    std::optional<AppSection> highlighted() const;

    QListWidget* workflowList() const { return workflow_; }
    QListWidget* driveList() const { return drives_; }
    QPushButton* icloudButton() const { return icloud_; }
    // Null while the cull holds no item.
    CountBadge* cullBadge() const;
    // The rows in the monitor's order.
    std::vector<DriveRow*> driveRows() const;
    DriveRow* driveRow(const QString& uuid) const;

signals:
    // The user picked a workflow row.
    void sectionChosen(AppSection section);
    void icloudRequested();
    // A right click (or the menu key) on a drive row, at a global position.
    void driveMenuRequested(const VolumeInfo& volume, const QPoint& globalPos);

private:
    void updateBadge();
    void updateDrives();
    void updateOverdue();
    void updateICloud();

    CullSession& session_;
    VolumeMonitor& volumes_;
    ArchiveModel& archive_;
    LibraryModel& library_;
    QListWidget* workflow_ = nullptr;
    CountBadge* badge_ = nullptr;
    QPushButton* icloud_ = nullptr;
    QListWidget* drives_ = nullptr;
    bool reflecting_ = false; // the list follows setSection(), which must not echo back
};
