// The cull section's root on real screens: which screen shows for the session's state, drops
// anywhere on it, and the scan progress screen.
#include "ui/cull/CullView.h"

#include "cull/CullPools.h"
#include "cull/ReviewSession.h"
#include "media/VolumeMonitor.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "ui/cull/ApplySheet.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/CullWorkspace.h"
#include "ui/cull/ScanProgressView.h"
#include "ui/cull/WelcomeDropView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

enum class Screen { progress, welcome, workspace };

struct Section {
    Section() : volumes([](const VolumeInfo&) {}) {
        session = std::make_unique<CullSession>();
        view = std::make_unique<CullView>(*session, volumes);
        view->resize(1200, 800);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ~Section() {
        // No background step of an opening may outlive the session.
        session->cancel();
        EventLoop::waitUntil([&] { return !session->isBusy(); });
        view.reset();
    }
    Screen screen() const {
        QWidget* current = view->currentWidget();
        if (current == view->progressView()) return Screen::progress;
        if (current && current == view->welcomeView()) return Screen::welcome;
        EXPECT_TRUE(current && current == view->workspace());
        return Screen::workspace;
    }
    // Drags `urls` over the section and drops them; answers whether the drop was taken.
    bool drop(const QList<QUrl>& urls, QWidget* onto = nullptr) {
        QWidget* target = onto ? onto : view.get();
        QMimeData data;
        data.setUrls(urls);
        const QPointF at(target->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view.get(), &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view.get(), &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    }
    void install(int n) {
        ReviewShoot shoot;
        for (int i = 0; i < n; ++i)
            shoot.add(QStringLiteral("a%1").arg(i));
        session->install(shoot.items, shoot.groups, false);
    }

    VolumeMonitor volumes;
    std::unique_ptr<CullSession> session;
    std::unique_ptr<CullView> view;
};

QString folderWithPictures(const TempFolder& temp, const QString& name, int pictures) {
    for (int i = 0; i < pictures; ++i)
        GeneratedMedia::writeJpeg(temp.file(QStringLiteral("%1/IMG_%2.jpg").arg(name).arg(i)), QSize(64, 48),
                                  i);
    return temp.path() + u'/' + name;
}

} // namespace

TEST(CullViewScreens, ChosenByItemsAndBusy) {
    Section section;
    const struct {
        const char* what;
        int items;
        CullSession::Phase phase;
        Screen screen;
    } rows[] = {
        {"idle, empty", 0, CullSession::Phase::idle, Screen::welcome},
        {"scanning, empty", 0, CullSession::Phase::scanning, Screen::progress},
        {"analysing, empty", 0, CullSession::Phase::analyzing, Screen::progress},
        {"ready, empty", 0, CullSession::Phase::ready, Screen::welcome},
        {"ready with items", 3, CullSession::Phase::ready, Screen::workspace},
        {"applying with items", 3, CullSession::Phase::applying, Screen::workspace},
        {"grouping with items", 3, CullSession::Phase::grouping, Screen::workspace},
        {"idle with items", 3, CullSession::Phase::idle, Screen::workspace},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        section.session->setPhase(row.phase);
        section.install(row.items);
        EXPECT_EQ(section.screen(), row.screen);
        EXPECT_EQ(section.view->toolBar() != nullptr, row.screen == Screen::workspace);
        EXPECT_EQ(section.view->windowTitle(), row.screen == Screen::workspace ? "0 folders — 3 items" : "");
    }
}

TEST(CullViewScreens, AFreshWorkspaceEachTimeTheCullComesBack) {
    Section section;
    section.install(3);
    CullWorkspace* first = section.view->workspace();
    ASSERT_NE(first, nullptr);
    first->setLoupe(true);
    QToolBar* firstBar = first->toolBar();
    QPointer<QToolBar> watched(firstBar);
    EXPECT_EQ(section.view->toolBar(), firstBar);

    // "Close This Cull" leads back to the welcome screen, and the old toolbar goes.
    first->openButton()->menu()->actions().at(1)->trigger();
    EXPECT_TRUE(section.session->items().empty());
    EXPECT_EQ(section.screen(), Screen::welcome);
    EXPECT_EQ(section.view->toolBar(), nullptr);
    EXPECT_FALSE(firstBar->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());

    section.install(3);
    EXPECT_EQ(section.screen(), Screen::workspace);
    EXPECT_FALSE(section.view->workspace()->loupe());
    EXPECT_EQ(section.view->workspace()->columns(), section.view->workspace()->grid()->columns());
}

TEST(CullViewDrops, LocalFoldersInTheOrderDroppedOthersLeftOut) {
    TempFolder temp;
    const QString first = folderWithPictures(temp, "first", 1);
    const QString second = folderWithPictures(temp, "second", 2);
    Section section;
    ASSERT_TRUE(section.drop(
        {QUrl::fromLocalFile(second), QUrl("https://example.com/a.jpg"), QUrl::fromLocalFile(first)}));
    EXPECT_EQ(section.session->roots(),
              (std::vector<QUrl>{QUrl::fromLocalFile(second), QUrl::fromLocalFile(first)}));
    EXPECT_EQ(section.screen(), Screen::progress);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return section.session->phase() == CullSession::Phase::ready; }));
    EXPECT_EQ(section.session->items().size(), 3u);
    EXPECT_EQ(section.screen(), Screen::workspace);
    EXPECT_EQ(section.view->windowTitle(), "2 folders — 3 items");
}

TEST(CullViewDrops, OnlyLinksAreRefused) {
    Section section;
    EXPECT_FALSE(section.drop({QUrl("https://example.com/a.jpg"), QUrl("mailto:someone@example.com")}));
    EXPECT_EQ(section.screen(), Screen::welcome);
    EXPECT_EQ(section.session->phase(), CullSession::Phase::idle);
    EXPECT_TRUE(section.session->roots().empty());

    section.install(2);
    EXPECT_FALSE(section.drop({QUrl("https://example.com/")}));
    EXPECT_EQ(section.screen(), Screen::workspace);
    EXPECT_EQ(section.session->items().size(), 2u);
}

TEST(CullViewDrops, ADropReplacesTheCullOnScreen) {
    TempFolder temp;
    const QString folder = folderWithPictures(temp, "next", 1);
    Section section;
    section.install(4);
    ASSERT_EQ(section.screen(), Screen::workspace);
    // Dropped on the grid, deep inside the workspace.
    ASSERT_TRUE(section.drop({QUrl::fromLocalFile(folder)}, section.view->workspace()->grid()));
    EXPECT_TRUE(section.session->items().empty());
    EXPECT_EQ(section.screen(), Screen::progress);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return section.session->phase() == CullSession::Phase::ready; }));
    EXPECT_EQ(section.session->items().size(), 1u);
}

TEST(ScanProgress, CountsAndTheIndeterminateBar) {
    Section section;
    CullSession& session = *section.session;
    session.setStatusText(QStringLiteral("Finding photos and videos…"));
    session.setPhase(CullSession::Phase::scanning);
    ASSERT_EQ(section.screen(), Screen::progress);
    ScanProgressView* progress = section.view->progressView();
    EXPECT_EQ(progress->bar()->maximum(), 0); // no value: a moving bar
    EXPECT_FALSE(progress->countLine()->isVisible());
    EXPECT_EQ(progress->status()->text(), "Finding photos and videos…");
    EXPECT_EQ(progress->bar()->width(), 420);

    const struct {
        qint64 done, total;
        int percent;
        QString line;
    } rows[] = {
        {2, 5, 40, "2 of 5"}, {1204, 3518, 34, "1,204 of 3,518"}, {0, 7, 0, "0 of 7"}, {7, 7, 100, "7 of 7"}};
    for (const auto& row : rows) {
        session.setProgressTotal(row.total);
        session.setProgressDone(row.done);
        EXPECT_TRUE(progress->countLine()->isVisible());
        EXPECT_EQ(progress->countLine()->text(), row.line);
        EXPECT_EQ(100 * (progress->bar()->value() - progress->bar()->minimum()) /
                      (progress->bar()->maximum() - progress->bar()->minimum()),
                  row.percent);
    }
    session.setProgressTotal(0);
    EXPECT_EQ(progress->bar()->maximum(), 0);
    EXPECT_FALSE(progress->countLine()->isVisible());
}

TEST(ScanProgress, CancelInTheFirstScanLeadsBackToWelcome) {
    TempFolder temp;
    const QString folder = folderWithPictures(temp, "shoot", 3);
    Section section;
    section.session->open({QUrl::fromLocalFile(folder)});
    ASSERT_EQ(section.screen(), Screen::progress);
    section.view->progressView()->cancelButton()->click();
    EXPECT_EQ(section.session->phase(), CullSession::Phase::idle);
    EXPECT_EQ(section.screen(), Screen::welcome);
    // The cancelled opening changes nothing more once its steps have come back.
    CullPools::user().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(section.session->items().empty());
    EXPECT_EQ(section.screen(), Screen::welcome);
}

namespace {

// Where the test waits in a loop of the workspace's own: a context menu or a modal chooser.
enum class Loop { cellMenu, toolbarMenu, folderChooser, sheetChooser };

// What the poller saw inside the loop once the cull had emptied.
struct Inside {
    bool emptied = false;
    bool workspaceAlive = false;
    bool loopWidgetAlive = false;
};

QWidget* loopWidget() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    return QApplication::activeModalWidget();
}

// Once the loop's widget is up, starts an apply of every reject; once the cull has emptied and the
// event loop has had its turns (deferred deletions included), records what is still there and
// closes the loop's widget.
std::unique_ptr<QTimer> emptyTheCullInside(CullSession& session, const QUrl& destination,
                                           QPointer<CullWorkspace> workspace, Inside& seen,
                                           QWidget* under = nullptr) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(10);
    auto step = std::make_shared<int>(0);
    auto shown = std::make_shared<QPointer<QWidget>>();
    QObject::connect(poll.get(), &QTimer::timeout, [=, timer = poll.get(), &session, &seen] {
        QWidget* top = loopWidget();
        if (*step == 0) {
            if (!top || top == under) return;
            *shown = top;
            session.applyRejects(CullActions::ToFolder{destination}, CullSession::WriteSidecars::No);
            *step = 1;
            return;
        }
        if (*step == 1) {
            if (!session.items().empty() || session.isBusy()) return;
            seen.emptied = true;
            *step = 2;
            return;
        }
        if (++*step < 10) return; // a few more turns of the loop
        seen.workspaceAlive = !workspace.isNull();
        seen.loopWidgetAlive = !shown->isNull() && (*shown)->isVisible();
        timer->stop();
        if (QWidget* widget = shown->data()) widget->close();
    });
    poll->start();
    return poll;
}

} // namespace

// An apply that removes every item, ending while a menu or chooser of the workspace waits in its
// own event loop, leaves the workspace in place under it; the workspace goes once the loop has
// returned, and the welcome screen shows. The toolbar's own pull-down menu is the toolkit's: its
// loop survives its button going, so the workspace goes at once and the menu closes with it.
TEST(CullViewScreens, TheCullEmptyingUnderAnOpenMenuOrChooserKeepsTheWorkspaceUntilItCloses) {
    const struct {
        Loop loop;
        bool keptUnderIt;
    } rows[] = {
        {Loop::cellMenu, true},
        {Loop::toolbarMenu, false},
        {Loop::folderChooser, true},
        {Loop::sheetChooser, true},
    };
    for (const auto& [loop, keptUnderIt] : rows) {
        SCOPED_TRACE(int(loop));
        TempFolder temp, destination;
        Section section;
        section.session->open({QUrl::fromLocalFile(folderWithPictures(temp, QStringLiteral("shoot"), 3))});
        ASSERT_TRUE(
            EventLoop::waitUntil([&] { return section.session->phase() == CullSession::Phase::ready; }));
        CullPools::saves().waitForDone();
        // A fresh cull shows its space summary first; it is closed, as the user would.
        section.session->setShowSpaceSummary(false);
        ASSERT_TRUE(EventLoop::waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
        std::vector<QUuid> ids;
        for (const MediaItem& item : section.session->items())
            ids.push_back(item.id);
        section.session->setFlag(CullFlag::reject, ids);
        QPointer<CullWorkspace> workspace = section.view->workspace();
        ASSERT_FALSE(workspace.isNull());

        Inside seen;
        QWidget* under = nullptr;
        QPointer<ApplySheet> sheet;
        if (loop == Loop::sheetChooser) {
            workspace->setShowApply(true);
            sheet = workspace->applySheet();
            ASSERT_FALSE(sheet.isNull());
            ASSERT_TRUE(EventLoop::waitUntil([&] { return sheet->isVisible(); }));
            sheet->findChild<QRadioButton*>("toFolder")->setChecked(true);
            under = sheet;
        }
        const auto poll = emptyTheCullInside(*section.session, QUrl::fromLocalFile(destination.path()),
                                             workspace, seen, under);
        switch (loop) {
        case Loop::cellMenu: {
            CullGridView* grid = workspace->grid()->view();
            const QPoint at = grid->visualRect(grid->model()->index(0, 0)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid->viewport(), &event);
            break;
        }
        case Loop::toolbarMenu:
            workspace->openButton()->showMenu();
            break;
        case Loop::folderChooser:
            workspace->openButton()->menu()->actions().at(0)->trigger();
            break;
        case Loop::sheetChooser:
            for (QPushButton* button : sheet->findChildren<QPushButton*>())
                if (button->text() == "Choose…") button->click();
            break;
        }
        // The toolbar's menu may close with its button before the poll has seen the cull empty:
        // its verdict is in only once it has stopped.
        ASSERT_TRUE(EventLoop::waitUntil([&] { return !poll->isActive(); }));
        EXPECT_TRUE(seen.emptied);
        EXPECT_EQ(seen.workspaceAlive, keptUnderIt);
        EXPECT_EQ(seen.loopWidgetAlive, keptUnderIt);
        ASSERT_TRUE(EventLoop::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return workspace.isNull();
        }));
        EXPECT_EQ(section.screen(), Screen::welcome);
        CullPools::saves().waitForDone();
    }
}
