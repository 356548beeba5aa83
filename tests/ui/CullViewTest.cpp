// The cull section's root on real screens: which screen shows for the session's state, drops
// anywhere on it, and the scan progress screen.
#include "ui/cull/CullView.h"

#include "cull/CullPools.h"
#include "cull/ReviewSession.h"
#include "media/VolumeMonitor.h"
#include "support/EventLoop.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/CullWorkspace.h"
#include "ui/cull/ScanProgressView.h"
#include "ui/cull/WelcomeDropView.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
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
        EXPECT_EQ(section.view->windowTitle(),
                  row.screen == Screen::workspace ? "0 folders — 3 items" : "");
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
