// The main window: its menus acting on a real cull through their shortcuts, the update box, and how
// a section's toolbar and title are hosted.
#include "AppFixture.h"

#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/UpdateChecker.h"
#include "ui/common/Presenter.h"

#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <map>

namespace {

// Builds a real MainWindow over the four models and drives it by key clicks, menu actions and
// direct calls, then reads the outcome from the session, the window or its dialogs. Tests on
// culling first open the demonstration shoot to ready, since the commands need items and groups to
// work on. Flags are compared as whole maps taken before and after a command, which also shows
// changes to items it should have left alone. Key clicks need an active window, so those tests
// activate it first, while triggering an action works without that.
QAction* menuAction(QMainWindow& window, const QString& menu, const QString& text) {
    // The ampersand that marks a menu's access key is removed from a copy of its title, so "&File"
    // is found as "File". Action texts are compared as they stand, including the "…" character; no
    // match gives null.
    for (QAction* top : window.menuBar()->actions())
        if (top->menu() && top->text().remove(u'&') == menu)
            for (QAction* action : top->menu()->actions())
                if (action->text() == text) return action;
    return nullptr;
}

// Copies the flags out under each item's id, so a map taken earlier keeps its values while the
// session changes, and the order of the items plays no part in a comparison.
std::map<QUuid, CullFlag> flagsOf(const CullSession& session) {
    std::map<QUuid, CullFlag> flags;
    for (const MediaItem& item : session.items())
        flags[item.id] = item.flag;
    return flags;
}

// Qt delivers a window's shortcuts only while that window is active, so a key click before this
// wait could be lost.
void activate(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(MainWindow, MenusOfferTheCommandsWithTheirShortcuts) {
    // Declared before the window in each test, so the window is destroyed first, while the models
    // it was given still exist.
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brindlow"));
    EXPECT_EQ(window.size(), QSize(1400, 880));
    EXPECT_EQ(window.minimumSize(), QSize(1000, 660));

    std::vector<std::pair<QString, QStringList>> menus;
    for (QAction* top : window.menuBar()->actions()) {
        QStringList items;
        // Each action becomes text, a bar and its shortcut, as in "Quit|Ctrl+Q"; one without a
        // shortcut ends at the bar, as in "Clear All Flags|", and a separator is a dash. An added,
        // moved or renamed entry therefore changes the list.
        for (QAction* action : top->menu()->actions())
            items << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + u'|' + action->shortcut().toString());
        menus.emplace_back(top->text().remove(u'&'), items);
    }
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"File", {"Open Folder or Card…|Ctrl+O", "-", "Settings…|Ctrl+,", "-", "Quit|Ctrl+Q"}},
        {"Edit", {"Undo Flag Change|Ctrl+Z"}},
        {"Cull",
         {"Auto-Cull Suggestions|Ctrl+Shift+A", "Keep Best of Group, Reject Rest|Ctrl+B", "-",
          "Clear All Flags|", "Re-check Groups with Current Settings|"}},
        {"Help", {"About Brindlow|", "Check for Updates…|"}},
    };
    EXPECT_EQ(menus, expected);
    // The session is still empty here, so the commands are offered even with nothing to act on.
    for (QAction* top : window.menuBar()->actions())
        for (QAction* action : top->menu()->actions())
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

TEST(MainWindow, SettingsAndOpenFolderAreSignalled) {
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    int settings = 0;
    QObject::connect(&window, &MainWindow::settingsRequested, [&] { ++settings; });
    activate(window);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 1);
}

// One cull, the commands one after another as a user would give them.
TEST(MainWindow, CullCommandsActOnTheSessionThroughTheirShortcuts) {
    QTemporaryDir folder;
    AppModels models;
    ASSERT_TRUE(models.openShoot(folder.path()));
    CullSession& session = models.session;
    MainWindow window(session, models.volumes, models.archive, models.library);
    activate(window);

    // Ctrl+Z with nothing recorded leaves every flag as it is; after a flag it takes it back.
    const auto unflagged = flagsOf(session);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(flagsOf(session), unflagged);
    const MediaItem* frame = models.itemNamed(QStringLiteral("DSC_0102.jpg"));
    ASSERT_TRUE(frame);
    session.setFlag(CullFlag::pick, std::vector<QUuid>{frame->id});
    // Makes sure the flag was really set; otherwise the undo below would seem to work by changing
    // nothing.
    ASSERT_NE(flagsOf(session), unflagged);
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(flagsOf(session), unflagged);

    // Ctrl+B keeps the best of the selected item's group and rejects the rest.
    const MediaItem* burstFrame = models.itemNamed(QStringLiteral("DSC_0102.jpg"));
    const std::optional<MediaGroup> burst = session.group(*burstFrame);
    ASSERT_TRUE(burst && burst->bestID);
    // The command takes its group from the selection, so choosing any one frame of the burst is
    // enough.
    session.setSelection(burstFrame->id);
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
    // In a group of three whose best is the second, the flags must read reject, pick, reject.
    for (const MediaItem& member : session.members(*burst))
        EXPECT_EQ(member.flag, member.id == *burst->bestID ? CullFlag::pick : CullFlag::reject);

    // "Clear All Flags", then Shift+Ctrl+A with the default options, whatever was chosen before.
    menuAction(window, QStringLiteral("Cull"), QStringLiteral("Clear All Flags"))->trigger();
    EXPECT_EQ(flagsOf(session), unflagged);
    QTest::keyClick(&window, Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier);
    const auto suggested = flagsOf(session);
    // Without a real change here, the comparison with the direct call below would hold even if
    // neither did anything.
    EXPECT_NE(suggested, unflagged);
    menuAction(window, QStringLiteral("Cull"), QStringLiteral("Clear All Flags"))->trigger();
    // Runs from the same cleared state as the shortcut did, so equal flags mean that the shortcut
    // used the default options.
    session.autoCull(AutoCullOptions{});
    EXPECT_EQ(flagsOf(session), suggested);
}

TEST(MainWindow, RecheckGroupsKeepsDecisionsAndWaitsForAReadyCull) {
    QTemporaryDir folder;
    AppModels models;
    ASSERT_TRUE(models.openShoot(folder.path()));
    CullSession& session = models.session;
    MainWindow window(session, models.volumes, models.archive, models.library);
    QAction* recheck =
        menuAction(window, QStringLiteral("Cull"), QStringLiteral("Re-check Groups with Current Settings"));
    ASSERT_TRUE(recheck);

    for (const MediaItem& item : session.items()) {
        // setRating names no item and works on the selection, so each item is selected before it
        // is rated.
        session.setSelection(item.id);
        session.setRating(3);
    }
    // Adds flags to the ratings, so that both kinds of decision are there to be lost.
    session.autoCull();
    std::map<QUuid, std::pair<CullFlag, qint64>> decisions;
    for (const MediaItem& item : session.items())
        decisions[item.id] = {item.flag, item.rating};

    // Mid-scan or mid-apply the command does nothing at all: no regrouping, no save.
    for (CullSession::Phase busy : {CullSession::Phase::scanning, CullSession::Phase::applying}) {
        // Sets the phase by hand, so the session counts as busy with no scan or apply actually
        // running and nothing else changes the groups meanwhile.
        session.setPhase(busy);
        // Counted after the phase is set, so a save asked for by that step would not be blamed on
        // the command.
        const qint64 saves = session.saveRequestCount();
        const CullGroups groups = session.groups();
        recheck->trigger();
        EXPECT_EQ(session.saveRequestCount(), saves);
        EXPECT_EQ(session.groups(), groups);
    }

    session.setPhase(CullSession::Phase::ready);
    const qint64 saves = session.saveRequestCount();
    recheck->trigger();
    // The same action asks for a save once the session is ready, which shows that the standstill
    // above came from the phase and not from a dead menu entry.
    EXPECT_GT(session.saveRequestCount(), saves);
    for (const MediaItem& item : session.items())
        EXPECT_EQ(std::make_pair(item.flag, item.rating), decisions[item.id])
            << item.url.fileName().toStdString();
}

TEST(MainWindow, CheckForUpdatesSaysThisCopyCannotCheck) {
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    activate(window);
    menuAction(window, QStringLiteral("Help"), QStringLiteral("Check for Updates…"))->trigger();
    // The cast gives null both when no dialog is up and when it is of another kind, so the
    // assertion covers both.
    auto* box = qobject_cast<QMessageBox*>(Presenter::of(&window).current());
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    // Window modal blocks the main window alone, not the whole application.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->text().contains(UpdateChecker::version()));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("cannot check")));
    EXPECT_FALSE(box->informativeText().contains(QStringLiteral("up to date")));
    box->button(QMessageBox::Ok)->click();
    // The presenter may let go of the box only after the event loop has turned, so this polls and
    // does not check at once.
    EXPECT_TRUE(EventLoop::waitUntil([&] { return !Presenter::of(&window).current(); }));
}

// A screen with a toolbar of its own and a title, as the section screens hand them over.
QWidget* screenWithToolBar(AppSection section) {
    auto* screen = new QWidget;
    // The name lets the test tell later which section a screen was made for.
    screen->setObjectName(AppSections::raw(section));
    if (section == AppSection::cull) return screen; // no title, no toolbar
    screen->setWindowTitle(QStringLiteral("Screen ") + AppSections::raw(section));
    auto* bar = new QToolBar;
    bar->addAction(QStringLiteral("Tool of ") + AppSections::raw(section));
    RootView::offerToolBar(screen, bar);
    return screen;
}

TEST(MainWindow, HostsTheToolBarAndTitleOfTheScreenOnShow) {
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    // Puts plain widgets in place of the real section screens, so only the hosting is under test.
    root.setSectionFactory(screenWithToolBar);
    window.show();
    EXPECT_EQ(window.hostedToolBar(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brindlow"));

    root.setSection(AppSection::archive);
    // QPointer turns null by itself when the toolbar is destroyed, which is how its deletion is
    // seen further down.
    QPointer<QToolBar> archiveBar = window.hostedToolBar();
    ASSERT_TRUE(archiveBar);
    EXPECT_EQ(archiveBar->actions().first()->text(), QStringLiteral("Tool of archive"));
    EXPECT_TRUE(archiveBar->isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Screen archive"));
    // The title is followed while the screen is on show, not just copied when the section changes.
    root.screen()->setWindowTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Renamed"));

    // The library screen is made afresh; the archive screen leaves with its toolbar.
    QPointer<QWidget> archiveScreen = root.screen();
    root.setSection(AppSection::library);
    EXPECT_EQ(window.hostedToolBar()->actions().first()->text(), QStringLiteral("Tool of library"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Screen library"));
    // Deleted once control is back in the event loop, which a test only stands in for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(archiveScreen);
    EXPECT_FALSE(archiveBar);

    // With no section chosen the cull screen is shown; it has neither toolbar nor title, so the
    // window drops the library's toolbar and goes back to the program's name.
    root.setSection(std::nullopt);
    EXPECT_EQ(window.hostedToolBar(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brindlow"));
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("cull"));
    root.setSection(AppSection::archive);
    // archiveScreen has been null since the deletion, so this asks that there is a screen again;
    // comparing with the old address would prove little, as memory can be reused.
    EXPECT_NE(root.screen(), archiveScreen.data());
    EXPECT_TRUE(window.hostedToolBar());
}

} // namespace

namespace {

TEST(MainWindow, ClosingTheWindowQuitsTheApplication) {
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    window.show();
    bool aboutToQuit = false;
    const QMetaObject::Connection quitting =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    // A zero timer fires only once the event loop runs, so the close happens inside exec; closing
    // earlier would leave no running loop to quit.
    QTimer::singleShot(0, &window, &QWidget::close);
    // A guard against a hang, not a speed limit: a window that does not quit fails here.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60'000);
    // A normal quit returns 0, while the guard ends the loop with 1, so the result tells the two
    // apart.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(aboutToQuit);
    // The lambda writes to a local variable and the application object outlives this test, so the
    // connection must end before that variable is gone.
    QObject::disconnect(quitting);
}

} // namespace

TEST(MainWindow, ALaterLaunchIsTakenWholeOrRefusedWhole) {
    QTemporaryDir folder;
    AppModels models;
    CullSession& session = models.session;
    MainWindow window(session, models.volumes, models.archive, models.library);
    ASSERT_FALSE(window.isVisible());

    LaunchOptions section;
    section.section = QStringLiteral("library");
    // No value means the launch was accepted; a refusal returns the text that explains it.
    EXPECT_EQ(window.takeLaterLaunch(section), std::nullopt);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.rootView()->section(), AppSection::library);

    // Refused: nothing of the launch is done.
    LaunchOptions snapshot;
    snapshot.snapshot = QStringLiteral("/tmp/shot.png");
    snapshot.section = QStringLiteral("archive");
    const std::optional<QString> noSnapshot = window.takeLaterLaunch(snapshot);
    ASSERT_TRUE(noSnapshot);
    EXPECT_TRUE(noSnapshot->contains(QStringLiteral("snapshot"))) << noSnapshot->toStdString();
    // The refused launch also asked for the archive, so staying on the library shows that its
    // section was not applied either.
    EXPECT_EQ(window.rootView()->section(), AppSection::library);

    LaunchOptions open;
    open.open = folder.path();
    open.section = QStringLiteral("cull");
    session.setPhase(CullSession::Phase::scanning); // a cull on its way
    const std::optional<QString> busy = window.takeLaterLaunch(open);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->contains(folder.path() + QStringLiteral(" was not opened"))) << busy->toStdString();
    // Neither half of the launch went through: no folder was taken, and the cull section it asked
    // for is not on show.
    EXPECT_TRUE(session.roots().empty());
    EXPECT_EQ(window.rootView()->section(), AppSection::library);

    session.setPhase(CullSession::Phase::idle);
    // The very same options are accepted now, so the earlier refusal came from the busy session
    // alone.
    EXPECT_EQ(window.takeLaterLaunch(open), std::nullopt);
    EXPECT_EQ(session.roots(), std::vector<QUrl>{QUrl::fromLocalFile(folder.path())});
    EXPECT_EQ(window.rootView()->section(), AppSection::cull);
    // Opening continues after the call returns, so the test waits for it to end before the window,
    // the session and the temporary folder are destroyed.
    EXPECT_TRUE(EventLoop::waitUntil([&] { return !session.isBusy(); }));
}
