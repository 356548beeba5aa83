// The cull section: the scan progress, the welcome screen or the workspace, as the session stands,
// and files and folders dropped anywhere on it.
#pragma once

#include <QList>
#include <QStackedWidget>
#include <QUrl>

#include <vector>

class CullSession;
class CullWorkspace;
class QToolBar;
class ScanProgressView;
class VolumeMonitor;
class WelcomeDropView;

// Keeps no state of its own. On every change of the session's items or busy state it shows the
// workspace (items), else the progress screen (busy) or the welcome screen. The workspace and the
// welcome screen are made afresh each time they come on screen, so they start from their initial
// view state and take their sheets with them when they go. The title is the shown screen's ("Cull"
// for the progress and welcome screens).
//
// Drops: the local files and folders among the dropped URLs, in the order dropped, open a new cull;
// a drop with none is refused and changes nothing. Nothing is highlighted during the drag.
//
// Main thread; the session and the monitor must outlive the view.
class CullView : public QStackedWidget {
    Q_OBJECT
public:
    CullView(CullSession& session, VolumeMonitor& volumes, QWidget* parent = nullptr);

    // The current workspace's toolbar, for the window to host; null on the other screens.
    QToolBar* toolBar() const;

    // The local file URLs among `urls`, in their order.
    static std::vector<QUrl> localFiles(const QList<QUrl>& urls);

    ScanProgressView* progressView() const { return progress_; }
    WelcomeDropView* welcomeView() const { return welcome_; }
    CullWorkspace* workspace() const { return workspace_; }

signals:
    // Another screen came on: the toolbar to host is now toolBar() (maybe none).
    void toolBarChanged(QToolBar* toolBar);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void choose();
    void followTitle();

    CullSession& session_;
    VolumeMonitor& volumes_;
    ScanProgressView* progress_ = nullptr;
    WelcomeDropView* welcome_ = nullptr;
    CullWorkspace* workspace_ = nullptr;
};
