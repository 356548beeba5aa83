// The cull section's root: one of three screens by the session's state, and the section's drops.
#include "ui/cull/CullView.h"

#include "cull/CullSession.h"
#include "ui/common/NestedLoops.h"
#include "ui/cull/CullWorkspace.h"
#include "ui/cull/ScanProgressView.h"
#include "ui/cull/WelcomeDropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QToolBar>

CullView::CullView(CullSession& session, VolumeMonitor& volumes, QWidget* parent)
    : QStackedWidget(parent), session_(session), volumes_(volumes) {
    setObjectName(QStringLiteral("cullView"));
    setAcceptDrops(true);
    progress_ = new ScanProgressView(session_, this);
    addWidget(progress_);
    connect(&session_, &CullSession::itemsChanged, this, &CullView::choose);
    connect(&session_, &CullSession::phaseChanged, this, &CullView::choose);
    choose();
}

QToolBar* CullView::toolBar() const {
    return workspace_ && currentWidget() == workspace_ ? workspace_->toolBar() : nullptr;
}

void CullView::choose() {
    enum class Screen { progress, welcome, workspace };
    const Screen wanted = !session_.items().empty() ? Screen::workspace
                          : session_.isBusy()       ? Screen::progress
                                                    : Screen::welcome;
    const Screen shown = currentWidget() == workspace_ && workspace_ ? Screen::workspace
                         : currentWidget() == welcome_ && welcome_   ? Screen::welcome
                                                                     : Screen::progress;
    if (wanted == shown && currentWidget()) return;

    QWidget* leaving = currentWidget() == progress_ ? nullptr : currentWidget();
    switch (wanted) {
    case Screen::workspace:
        workspace_ = new CullWorkspace(session_, this);
        addWidget(workspace_);
        setCurrentWidget(workspace_);
        connect(workspace_, &QWidget::windowTitleChanged, this, &CullView::followTitle);
        break;
    case Screen::welcome:
        welcome_ = new WelcomeDropView(session_, volumes_, this);
        addWidget(welcome_);
        setCurrentWidget(welcome_);
        break;
    case Screen::progress:
        setCurrentWidget(progress_);
        break;
    }
    // The screen that went takes its sheets and toolbar with it.
    if (leaving) {
        removeWidget(leaving);
        leaving->hide();
        if (leaving == workspace_) {
            // Deleted later (this may run inside one of its own menu actions); its toolbar leaves
            // the window now.
            if (QToolBar* bar = workspace_->toolBar()) bar->hide();
            workspace_ = nullptr;
        }
        if (leaving == welcome_) welcome_ = nullptr;
        // The cull can empty while a chooser or menu of the leaving screen waits in its own event
        // loop (an apply that removed every item ends meanwhile): the screen then stays, hidden,
        // until that loop has returned.
        NestedLoops::deleteWhenIdle(leaving);
    }
    followTitle();
    emit toolBarChanged(toolBar());
}

void CullView::followTitle() {
    // Without a cull the section has no title of its own, and the window shows the program's name.
    setWindowTitle(workspace_ && currentWidget() == workspace_ ? workspace_->windowTitle() : QString());
}

std::vector<QUrl> CullView::localFiles(const QList<QUrl>& urls) {
    std::vector<QUrl> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) files.push_back(url);
    return files;
}

void CullView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !localFiles(event->mimeData()->urls()).empty())
        event->acceptProposedAction();
}

void CullView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && !localFiles(event->mimeData()->urls()).empty())
        event->acceptProposedAction();
}

void CullView::dropEvent(QDropEvent* event) {
    const std::vector<QUrl> files = localFiles(event->mimeData()->urls());
    if (files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    session_.open(files);
}
