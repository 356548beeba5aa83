// The main window: the root view, the menus and their shortcuts, and the current section's toolbar
// and title.
#pragma once

#include "app/LaunchOptions.h"

#include <QMainWindow>
#include <QPointer>
#include <QToolBar>

class ArchiveModel;
class CullSession;
class LibraryModel;
class RootView;
class VolumeMonitor;

// "Brindlow", 1400×880, at least 1000×660. Every menu item is always enabled: a command with
// nothing to act on leaves the session as it is. The section screen on show lends the window its
// toolbar (RootView::toolBarOf) and its title (its windowTitle; "Brindlow" while it has none); the
// toolbar goes back to the screen when another one shows. Main thread; the models outlive it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive, LibraryModel& library,
               LaunchOptions options = {}, QWidget* parent = nullptr);

    RootView* rootView() const { return root_; }
    // The toolbar of the screen on show, hosted at the window's top; null when it has none.
    QToolBar* hostedToolBar() const { return hosted_; }

    // Groups the cull again with the current settings, keeping every flag and rating, and schedules
    // a save; only while the cull is ready (mid-scan it would group a partial list, mid-apply it
    // would bring back rejects on their way out), otherwise nothing.
    static void recheckGroups(CullSession& session);

    // Options handed over by a later launch on the same library: none once the window came forward
    // and opened the folder and showed the section asked for, else why it did nothing at all (see
    // LaunchOptions::refusalByRunningWindow). The snapshot-only options ask nothing of a window
    // that takes no snapshot.
    std::optional<QString> takeLaterLaunch(const LaunchOptions& options);

signals:
    // "Open Folder or Card…": the root view answers with the folder picker.
    void bdOpenFolder();
    // "Settings…".
    void settingsRequested();

private:
    void buildMenus();
    void host(QWidget* screen, QWidget* previous);
    void showTitle(const QString& screenTitle);
    void showAbout();

    CullSession& session_;
    RootView* root_ = nullptr;
    QPointer<QToolBar> hosted_;
    QMetaObject::Connection titleWatch_;
};
