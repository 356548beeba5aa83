/*
 * Builds the main window around the root view and connects it to the menus, to later launches and
 * to the screen on show. Menu commands act on the session directly or go out as signals, of which
 * bdOpenFolder leads back to the root view. Each time the root view changes its screen, host swaps
 * the toolbar and follows the new screen's title.
 */
#include "app/MainWindow.h"

#include "app/RootView.h"
#include "app/UpdateChecker.h"
#include "cull/CullSession.h"
#include "ui/common/Presenter.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolBar>

namespace {
const QString appTitle = QStringLiteral("Brindlow");
} // namespace

MainWindow::MainWindow(CullSession& session, VolumeMonitor& volumes, ArchiveModel& archive,
                       LibraryModel& library, LaunchOptions options, QWidget* parent)
    : QMainWindow(parent), session_(session) {
    setWindowTitle(appTitle);
    setMinimumSize(1000, 660);
    resize(1400, 880);
    setUnifiedTitleAndToolBarOnMac(true);
    root_ = new RootView(session, volumes, archive, library, std::move(options), this);
    setCentralWidget(root_);
    connect(this, &MainWindow::bdOpenFolder, root_, &RootView::openFolder);
    connect(root_, &RootView::screenChanged, this, &MainWindow::host);
    buildMenus();
    // A screen that the root view set up during its own construction came before the connection
    // above, so it is hosted by hand. No toolbar is hosted yet, hence no previous screen.
    host(root_->screen(), nullptr);
}

void MainWindow::recheckGroups(CullSession& session) {
    if (session.phase() != CullSession::Phase::ready) return;
    session.regroup(); // installs with flags kept and schedules the save
}

std::optional<QString> MainWindow::takeLaterLaunch(const LaunchOptions& options) {
    // A cull counts as in use while the session works or holds items. The check comes before
    // everything else, so a refused launch does not even raise the window.
    if (std::optional<QString> refusal =
            options.refusalByRunningWindow(session_.isBusy() || !session_.items().empty()))
        return refusal;
    // Clears the minimized bit alone, so a window that was maximized before it was minimized comes
    // back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (options.open) session_.open({QUrl::fromLocalFile(*options.open)});
    if (options.section) root_->setSection(AppSections::fromRaw(*options.section));
    return std::nullopt;
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Open Folder or Card…"), QKeySequence(Qt::CTRL | Qt::Key_O), this,
                    &MainWindow::bdOpenFolder);
    file->addSeparator();
    QAction* settings = file->addAction(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                                        this, &MainWindow::settingsRequested);
    // On macOS, Qt moves an item with this role into the application menu; the same goes for the
    // Quit and About roles below.
    settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    // Quit closes this window instead of ending the application directly, so it passes through the
    // same close event as the window's own close button.
    QAction* quit =
        file->addAction(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, &QWidget::close);
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("Undo Flag Change"), QKeySequence(Qt::CTRL | Qt::Key_Z), this,
                    [this] { session_.undo(); });

    QMenu* cull = menuBar()->addMenu(QStringLiteral("&Cull"));
    cull->addAction(QStringLiteral("Auto-Cull Suggestions"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_A),
                    this, [this] { session_.autoCull(AutoCullOptions{}); });
    cull->addAction(QStringLiteral("Keep Best of Group, Reject Rest"), QKeySequence(Qt::CTRL | Qt::Key_B),
                    this, [this] { session_.keepBestRejectRest(); });
    cull->addSeparator();
    cull->addAction(QStringLiteral("Clear All Flags"), this, [this] { session_.clearAllFlags(); });
    cull->addAction(QStringLiteral("Re-check Groups with Current Settings"), this,
                    [this] { recheckGroups(session_); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("About Brindlow"), this, &MainWindow::showAbout);
    about->setMenuRole(QAction::AboutRole);
    help->addAction(QStringLiteral("Check for Updates…"), this,
                    [this] { UpdateChecker::checkForUpdates(this); });
}

void MainWindow::showAbout() {
    // The window is the box's parent, so the box is deleted with the window at the latest.
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setWindowTitle(QStringLiteral("About Brindlow"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setText(QStringLiteral("Brindlow %1").arg(UpdateChecker::version()));
    box->setInformativeText(
        QStringLiteral("Cull, archive and catalogue photos and videos.\n"
                       "Licensed under the GNU General Public License, version 3 or later."));
    box->setStandardButtons(QMessageBox::Ok);
    Presenter::of(this).present(box);
}

// Runs for a change of screen and also when one screen replaces its own toolbar, in which case
// `previous` equals `screen`. The old toolbar is let go first: hidden in that second case, offered
// back to a different previous screen, or deleted when there is no screen to return it to.
// `hosted_` is a QPointer, so a toolbar destroyed in the meantime reads as null and is skipped.
void MainWindow::host(QWidget* screen, QWidget* previous) {
    // The toolbar goes back to the screen that lent it, so it leaves with that screen.
    if (hosted_) {
        // Takes the toolbar out of the layout and hides it without deleting it, so the branches
        // below still have to settle what becomes of it.
        removeToolBar(hosted_);
        if (previous == screen)
            hosted_->hide(); // the screen replaced its toolbar; the old one leaves with its owner
        else if (previous)
            RootView::offerToolBar(previous, hosted_);
        else
            hosted_->deleteLater();
        hosted_ = nullptr;
    }
    if (QToolBar* bar = RootView::toolBarOf(screen)) {
        hosted_ = bar;
        addToolBar(Qt::TopToolBarArea, bar);
        bar->setMovable(false);
        // A toolbar that was hosted before was hidden by removeToolBar and would stay hidden
        // without this call.
        bar->show();
    }
    // Without this, a screen no longer on show could still change the window's title. On the first
    // call the connection is empty and nothing happens.
    disconnect(titleWatch_);
    if (screen) titleWatch_ = connect(screen, &QWidget::windowTitleChanged, this, &MainWindow::showTitle);
    // The signal reports only later changes, so the current title is applied once here; a null
    // screen gives an empty title, which showTitle replaces with the program's name.
    showTitle(screen ? screen->windowTitle() : QString());
}

void MainWindow::showTitle(const QString& screenTitle) {
    setWindowTitle(screenTitle.isEmpty() ? appTitle : screenTitle);
}
