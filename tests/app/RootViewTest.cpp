// The root view: the sidebar bound to the section, the drives menu, the card prompt, the open-folder
// command and the iCloud button, on real models and real mounted drives.
#include "AppFixture.h"

#include "app/CountBadge.h"
#include "app/DriveRow.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/Sidebar.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "support/FileManagerBus.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"
#include "ui/ModalAnswer.h"
#include "ui/common/Presenter.h"
#include "ui/library/LibraryView.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

namespace {

// Flattens a menu into the texts of its actions in order, with "-" for each separator, so one list
// comparison checks the wording, the order and the grouping together.
QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Matches the whole text, ellipsis included, and returns null when no action has it. Some checks
// use that null to prove an entry is absent; callers that trigger the result rely on an exact
// match.
QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Makes a volume by value, with a URL that stands for no mounted drive, for tests that only look
// at menus or at what the models record. Each call gives the same uuid, so a test that has to tell
// two drives apart must set its own.
VolumeInfo volume(bool internal, bool removable, bool image) {
    VolumeInfo v;
    v.uuid = QStringLiteral("value-only");
    v.name = QStringLiteral("Drive");
    v.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent-drive"));
    v.isInternal = internal;
    v.isRemovable = removable;
    // Root is derived, not passed in: volume(true, false, false) is the start-up disk, while
    // volume(true, true, false), a built-in card slot, is internal but not root.
    v.isRoot = internal && !removable;
    v.isDiskImage = image;
    return v;
}

TEST(RootView, SidebarAndSectionFollowEachOther) {
    // Declared before the models so that it is destroyed after them: the session opens this folder
    // near the end of the test and must not outlive it.
    QTemporaryDir folder;
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    Sidebar& sidebar = *root.sidebar();
    window.show();
    EXPECT_EQ(sidebar.highlighted(), AppSection::cull);
    EXPECT_EQ(sidebar.cullBadge(), nullptr); // no badge on an empty cull
    EXPECT_GE(sidebar.width(), 210);

    // Changes the row in the list itself, so the choice has to travel from the sidebar to the root
    // view. The setSection calls below check the opposite direction.
    sidebar.workflowList()->setCurrentRow(2);
    EXPECT_EQ(root.section(), AppSection::library);
    EXPECT_NE(qobject_cast<LibraryView*>(root.screen()), nullptr);
    root.setSection(AppSection::archive);
    EXPECT_EQ(sidebar.highlighted(), AppSection::archive);
    // Having no section is a state of its own: the sidebar highlights nothing, yet the screen
    // falls back to the cull view, so code must not take the visible screen as proof of the
    // section.
    root.setSection(std::nullopt);
    EXPECT_EQ(sidebar.highlighted(), std::nullopt);
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("cullView"));

    ASSERT_TRUE(models.openShoot(folder.path()));
    // Asserted because the next line dereferences it. The badge was null while the cull was empty,
    // so it has to be fetched again after the shoot opens rather than kept from the start.
    ASSERT_TRUE(sidebar.cullBadge());
    EXPECT_EQ(sidebar.cullBadge()->text(), QStringLiteral("9"));
}

TEST(RootView, FreeUpICloudWaitsForLibraryJobsAndOpensTheGuideOnce) {
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    QPushButton* button = root.sidebar()->icloudButton();
    window.show();
    // Named for what it frees here: Brindlow's own photo library, not a service this desktop lacks.
    EXPECT_EQ(button->text(), QStringLiteral("Free up my Photos library"));
    EXPECT_TRUE(button->isEnabled());
    // Nothing but the library model is touched here and no event loop runs before the check, so
    // the button has to follow the model's change at once.
    models.library.setJob(QStringLiteral("Rebuilding"));
    EXPECT_FALSE(button->isEnabled());
    models.library.setJob(std::nullopt);
    EXPECT_TRUE(button->isEnabled());

    button->click();
    // The flag is already set when click() returns. That is what lets a second request be ignored
    // before the dialog has been answered.
    EXPECT_TRUE(root.guideShown());
    QDialog* guide = Presenter::of(&window).current();
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->windowTitle(), QStringLiteral("Free up my Photos library"));
    // The member names speak of iCloud, but the text the user reads must not.
    EXPECT_FALSE(guide->findChild<QLabel*>(QStringLiteral("explanation"))->text().contains(u"iCloud"));
    // waiting() counts the sheets queued behind the current one. A second guide would make it 1,
    // and the user would have to close the same guide twice.
    root.showICloudGuide(); // a second press while it shows changes nothing
    EXPECT_EQ(Presenter::of(&window).waiting(), 0);
    // Closing the dialog need not clear the flag within the call, so the check below lets the
    // event loop run until it does.
    guide->done(QDialog::Rejected);
    EXPECT_TRUE(EventLoop::waitUntil([&] { return !root.guideShown(); }));
}

TEST(RootView, OpenFolderShowsTheCullBeforeThePickerAndACancelChangesNothing) {
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    window.show();
    // Qt delivers a window's keyboard shortcuts only while that window is active, so without this
    // wait the Ctrl+O below could go nowhere.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Starts away from the cull, so that finding the cull behind the picker can only be the work
    // of the open command.
    root.setSection(AppSection::archive);

    // Two layers of optional: the outer one stays empty if the picker never opened, while the
    // inner one is the root view's own "no section".
    std::optional<std::optional<AppSection>> whilePicking;
    // Registered before the key press because the picker opens and is answered during it. The
    // callback notes the section while the picker is still up, then cancels.
    ModalAnswer::next([&](QWidget* picker) {
        whilePicking = root.section();
        static_cast<QDialog*>(picker)->reject();
    });
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(whilePicking);
    EXPECT_EQ(*whilePicking, AppSection::cull);
    // A cancel leaves the roots and the phase alone but does not undo the switch: the user stays
    // on the cull and is not sent back to the archive.
    EXPECT_EQ(root.section(), AppSection::cull);
    EXPECT_TRUE(models.session.roots().empty());
    EXPECT_EQ(models.session.phase(), CullSession::Phase::idle);
}

// The menus are built from the volume's flags alone, so invented volumes are enough here. The
// separator belongs to Eject: where ejecting is not offered, both are missing and the menu ends
// with the reveal entry.
TEST(RootView, DriveMenusOfferWhatEachKindOfVolumeAllows) {
    AppModels models;
    RootView root(models.session, models.volumes, models.archive, models.library);
    const QString reveal = QStringLiteral("Show in File Manager");
    struct Case {
        const char* name;
        VolumeInfo volume;
        QStringList entries;
        bool archive;
    };
    // The middle two rows are the ones that mislead. A disk image is removable and not root, yet
    // can be neither ejected nor archived to; a card slot is internal, yet allows both because it
    // is removable. The archive entry is listed in each case and only disabled where it does not
    // apply.
    const Case cases[] = {
        {"start-up disk",
         volume(true, false, false),
         {"Cull This Drive", "Archive to This Drive", reveal},
         false},
        {"removable disk image",
         volume(false, true, true),
         {"Cull This Drive", "Archive to This Drive", reveal},
         false},
        {"built-in card slot",
         volume(true, true, false),
         {"Cull This Drive", "Archive to This Drive", reveal, "-", "Eject"},
         true},
        {"external drive",
         volume(false, false, false),
         {"Cull This Drive", "Archive to This Drive", reveal, "-", "Eject"},
         true},
    };
    for (const Case& c : cases) {
        // driveMenu hands the menu over to its caller, so each one is held by a unique_ptr.
        std::unique_ptr<QMenu> menu(root.driveMenu(c.volume));
        EXPECT_EQ(entries(menu.get()), c.entries) << c.name;
        EXPECT_EQ(entry(menu.get(), QStringLiteral("Archive to This Drive"))->isEnabled(), c.archive)
            << c.name;
    }
    // Has the same flags as the table's external drive, where archiving was enabled, so the
    // read-only flag alone accounts for the disabled entry.
    VolumeInfo readOnly = volume(false, false, false);
    readOnly.isReadOnly = true;
    std::unique_ptr<QMenu> menu(root.driveMenu(readOnly));
    EXPECT_FALSE(entry(menu.get(), QStringLiteral("Archive to This Drive"))->isEnabled());
}

// "Archive to This Drive" on the drive chosen for the second copy makes it the destination and
// drops it as the second copy, as choosing it on the archive screen does; another drive leaves the
// second copy as chosen.
TEST(RootView, ArchivingToTheSecondCopysDriveDropsItAsTheSecondCopy) {
    AppModels models;
    RootView root(models.session, models.volumes, models.archive, models.library);
    // The two drives differ only in uuid, which is what the archive model records for both the
    // destination and the second copy.
    VolumeInfo first = volume(false, false, false);
    first.uuid = QStringLiteral("first-drive");
    VolumeInfo second = volume(false, false, false);
    second.uuid = QStringLiteral("second-drive");
    // A custom folder is set first so that choosing a drive has something to clear; otherwise the
    // check for an empty custom destination would pass without proving anything.
    models.archive.setCustomDestination(QUrl::fromLocalFile(QStringLiteral("/somewhere")));
    models.archive.setMirrorEnabled(true);
    models.archive.setMirrorUUID(second.uuid);

    std::unique_ptr<QMenu> firstMenu(root.driveMenu(first));
    // This drive is not the second copy, so the destination changes and the custom folder goes
    // while the mirror's uuid stays.
    entry(firstMenu.get(), QStringLiteral("Archive to This Drive"))->trigger();
    EXPECT_EQ(models.archive.destinationUUID(), first.uuid);
    EXPECT_EQ(models.archive.customDestination(), std::nullopt);
    EXPECT_EQ(models.archive.mirrorUUID(), second.uuid);

    std::unique_ptr<QMenu> secondMenu(root.driveMenu(second));
    entry(secondMenu.get(), QStringLiteral("Archive to This Drive"))->trigger();
    EXPECT_EQ(models.archive.destinationUUID(), second.uuid);
    EXPECT_EQ(models.archive.mirrorUUID(), std::nullopt);
    EXPECT_TRUE(models.archive.mirrorEnabled()) << "the user's choice to make a second copy stays";
    EXPECT_EQ(root.section(), AppSection::archive);
}

// Runs the entries one after another on the same models, and their order matters. Archive moves to
// the archive section, Cull moves back and Offload moves to the archive again, so each section
// check sees a real change and not what the step before it left behind.
TEST(RootView, RealDrivesAreListedAndTheirMenusAct) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4, TestDrives::Kind::ExfatCard, TestDrives::Kind::Fat32);
    QString whyNoBus;
    FileManagerBus* bus = FileManagerBus::shared(&whyNoBus);
    if (!bus) GTEST_SKIP() << whyNoBus.toStdString();
    // Mounted before the models are built, so the drives are already there when the monitor first
    // looks and are not arrivals during the test.
    TestDrive ext4 = TestDrives::ext4(QStringLiteral("Backup"), 64);
    TestDrive card = TestDrives::exfatCard(QStringLiteral("CARD"), 64);
    TestDrive fat = TestDrives::fat32(QStringLiteral("STICK"), 64);
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    window.show();
    // looksLikeCard has no value until the question is answered, and the answer comes through the
    // event loop. An empty result means "not known yet", which is different from "not a card".
    ASSERT_TRUE(EventLoop::waitUntil(
        [&] { return root.looksLikeCard(models.volumes.volumes().front().uuid).has_value(); }));

    // The uuid of a freshly made drive is not known to the test, so drives are matched by mount
    // URL. The volume is returned as a copy, which stays valid when the monitor reads its list
    // again.
    const auto find = [&](const TestDrive& drive) -> std::optional<VolumeInfo> {
        for (const VolumeInfo& v : models.volumes.volumes())
            if (v.url == drive.url()) return v;
        return std::nullopt;
    };
    const std::optional<VolumeInfo> backup = find(ext4), cardVolume = find(card), stick = find(fat);
    ASSERT_TRUE(backup && cardVolume && stick);
    Sidebar& sidebar = *root.sidebar();
    // Compared with the monitor's list and not with 3, because the machine running the test may
    // have other drives mounted.
    EXPECT_EQ(sidebar.driveRows().size(), models.volumes.volumes().size());
    // The mark is for FAT32 alone: the exFAT card, though a close relative, must not carry it.
    EXPECT_TRUE(sidebar.driveRow(stick->uuid)->showsFAT32());
    EXPECT_FALSE(sidebar.driveRow(cardVolume->uuid)->showsFAT32());
    EXPECT_TRUE(sidebar.driveRow(backup->uuid)->showsBar());

    // Only the card offers an offload.
    std::unique_ptr<QMenu> backupMenu(root.driveMenu(*backup));
    EXPECT_FALSE(entry(backupMenu.get(), QStringLiteral("Offload This Card…")));
    std::unique_ptr<QMenu> cardMenu(root.driveMenu(*cardVolume));
    // Asserted, not just expected, because the entry is triggered further down.
    ASSERT_TRUE(entry(cardMenu.get(), QStringLiteral("Offload This Card…")));

    entry(backupMenu.get(), QStringLiteral("Archive to This Drive"))->trigger();
    EXPECT_EQ(models.archive.destinationUUID(), backup->uuid);
    EXPECT_EQ(models.archive.customDestination(), std::nullopt);
    EXPECT_EQ(root.section(), AppSection::archive);

    entry(backupMenu.get(), QStringLiteral("Cull This Drive"))->trigger();
    EXPECT_EQ(models.session.roots(), std::vector<QUrl>{backup->url});
    EXPECT_EQ(root.section(), AppSection::cull);

    entry(cardMenu.get(), QStringLiteral("Offload This Card…"))->trigger();
    EXPECT_EQ(models.archive.folderSource(), cardVolume->url);
    EXPECT_TRUE(models.archive.folderIsCard());
    EXPECT_EQ(root.section(), AppSection::archive);

    // The bus object is shared, so anything it recorded earlier is dropped first. Otherwise the
    // wait below could end on an old request.
    bus->clear();
    entry(cardMenu.get(), QStringLiteral("Show in File Manager"))->trigger();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !bus->shown().isEmpty(); }));
    EXPECT_EQ(bus->shown(), QStringList{cardVolume->url.toString(QUrl::FullyEncoded)});

    // No udisks daemon answers here: the eject fails, the list is read again, the row stays, and a
    // sheet tells the user why, as the archive panel does.
    int changes = 0;
    // Connected before Eject is triggered, so that the new reading of the list cannot be missed
    // however soon it comes.
    QObject::connect(&models.volumes, &VolumeMonitor::volumesChanged, [&] { ++changes; });
    std::unique_ptr<QMenu> stickMenu(root.driveMenu(*stick));
    entry(stickMenu.get(), QStringLiteral("Eject"))->trigger();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return changes > 0; }));
    EXPECT_TRUE(find(fat));
    EXPECT_TRUE(sidebar.driveRow(stick->uuid));
    QMessageBox* failure = nullptr;
    // The sheet may appear later than the list change, so it gets its own wait. The cast gives
    // null while no message box is up, and the object name tells this one from the card prompt,
    // which is a QMessageBox too.
    ASSERT_TRUE(EventLoop::waitUntil([&] {
        failure = qobject_cast<QMessageBox*>(Presenter::of(&window).current());
        return failure && failure->objectName() == QStringLiteral("ejectFailure");
    }));
    EXPECT_TRUE(failure->text().startsWith(QStringLiteral("Couldn't eject ") + stick->name + u':'))
        << failure->text().toStdString();
    // A FUSE stick has no block device for udisks2 to eject; nothing the user closes would help.
    EXPECT_TRUE(failure->text().endsWith(QStringLiteral("is not on a drive that can be ejected.")))
        << failure->text().toStdString();
    failure->done(QDialog::Accepted);
}

// Waits until the card prompt is the presenter's current sheet and visible; being queued behind
// another sheet is not enough. If no message box is up when the wait ends the result is null,
// which callers assert on before they use it.
QMessageBox* promptOnScreen(QWidget& window) {
    QMessageBox* prompt = nullptr;
    EventLoop::waitUntil([&] {
        prompt = qobject_cast<QMessageBox*>(Presenter::of(&window).current());
        return prompt && prompt->objectName() == QStringLiteral("cardPrompt") && prompt->isVisible();
    });
    return prompt;
}

// Takes the card out and, once the monitor has seen it go, plugs it in again.
void replug(TestDrive& card, const VolumeMonitor& volumes) {
    const auto listed = [&] {
        for (const VolumeInfo& v : volumes.volumes())
            if (v.url == card.url()) return true;
        return false;
    };
    // The wait between the two mounts is what makes this a new arrival: remounted too soon, the
    // card might never be missing from the monitor's list. A failed ASSERT leaves only this
    // helper, so the card then stays out and the caller fails at its own check for the prompt.
    card.unmount();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !listed(); }));
    card.mountAgain();
}

// Compares the raw button text, which would include any "&" that marks a shortcut letter. Returns
// null when no button matches.
QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// One card goes through four rounds: Not Now, Cull It First, Offload, and cleared from outside.
// Each answer uses the announcement up, so each later round has to start with a replug.
TEST(RootView, ACardPluggedInIsOfferedAndEachAnswerClearsIt) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::ExfatCard);
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    window.show();

    // The card arrives while another sheet is up: its prompt waits for that sheet.
    auto* other = new QDialog;
    Presenter::of(&window).present(other);
    TestDrive card = TestDrives::exfatCard(QStringLiteral("EOS_DIGITAL"), 64);
    // The presenter shows one sheet at a time, so the prompt is counted as waiting. The root view
    // already reports a card prompt while it is only queued.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return Presenter::of(&window).waiting() == 1; }));
    EXPECT_TRUE(root.cardPrompt());
    other->reject();

    QMessageBox* prompt = promptOnScreen(window);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Offload \u201CEOS_DIGITAL\u201D?"));
    EXPECT_EQ(prompt->text(), QStringLiteral("<b>Offload \u201CEOS_DIGITAL\u201D?</b>"));
    EXPECT_TRUE(prompt->informativeText().startsWith(QStringLiteral("A camera card was plugged in.")));
    // Window modality blocks only the window the prompt belongs to and leaves the application's
    // other windows usable.
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    button(prompt, QStringLiteral("Not Now"))->click();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !Presenter::of(&window).current(); }));
    // An answer has to clear both places, the monitor's pending card and the root view's prompt,
    // and "Not Now" must open nothing.
    EXPECT_FALSE(models.volumes.cardInserted());
    EXPECT_FALSE(root.cardPrompt());
    EXPECT_TRUE(models.session.roots().empty());

    // Only a new mount announces the card again.
    replug(card, models.volumes);
    prompt = promptOnScreen(window);
    ASSERT_TRUE(prompt);
    button(prompt, QStringLiteral("Cull It First"))->click();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !Presenter::of(&window).current(); }));
    EXPECT_FALSE(models.volumes.cardInserted());
    EXPECT_EQ(models.session.roots(), std::vector<QUrl>{card.url()});
    EXPECT_EQ(root.section(), AppSection::cull);

    replug(card, models.volumes);
    prompt = promptOnScreen(window);
    ASSERT_TRUE(prompt);
    button(prompt, QStringLiteral("Offload to a Drive…"))->click();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !Presenter::of(&window).current(); }));
    EXPECT_FALSE(models.volumes.cardInserted());
    EXPECT_EQ(models.archive.folderSource(), card.url());
    EXPECT_EQ(root.section(), AppSection::archive);

    // Cleared elsewhere while it shows, the prompt goes away without acting.
    replug(card, models.volumes);
    prompt = promptOnScreen(window);
    ASSERT_TRUE(prompt);
    // Neither acting answer leads to the library: one goes to the cull, the other to the archive.
    // Still being there after the prompt closes shows that neither of them ran.
    root.setSection(AppSection::library);
    models.volumes.clearCardInserted();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !Presenter::of(&window).current(); }));
    EXPECT_EQ(root.section(), AppSection::library);
}

// A run that has ended leaves its result on the archive screen until "Done"; a card offloaded from
// the prompt then is new work, and the screen shows the card's form at once.
TEST(RootView, OffloadingACardAfterAFinishedRunShowsTheCardsForm) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs, TestDrives::Kind::ExfatCard);
    AppModels models;
    MainWindow window(models.session, models.volumes, models.archive, models.library);
    RootView& root = *window.rootView();
    window.show();

    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Archive A"), 32);
    const TempFolder source;
    std::vector<MediaItem> items;
    // The items are built by hand, without a cull session. Size is read from the written file so
    // that it agrees with what is copied, and the capture time is fixed in UTC so that it is the
    // same moment in any time zone.
    for (int i = 1; i <= 2; ++i) {
        const QString path = GeneratedMedia::writeNoisyJpeg(
            source.path() + QStringLiteral("/IMG_%1.JPG").arg(i), QSize(320, 240));
        items.emplace_back(Url::fromPath(path), std::vector<QUrl>{}, MediaKind::photo, QFileInfo(path).size(),
                           0, std::nullopt, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC),
                           Url::fromPath(source.path()));
    }
    ArchiveOptions options(Url::fromPath(drive.path(QStringLiteral("Brindlow Archive"))));
    // Turns off the extra output, leaving the run with little more than the two copies that are
    // counted below.
    options.makePreviews = false;
    options.writeDriveIndex = false;
    models.archive.run(items, options, models.volumes, {});
    // The run goes on after run() returns and reports back through the event loop, so the result
    // is read only once running() is false.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !models.archive.running(); }));
    // If there is no progress at all, value_or supplies a blank one, so the comparison fails
    // cleanly instead of reading an empty optional.
    ASSERT_EQ(models.archive.progress().value_or(ArchiveProgress{}).copied, 2);
    root.setSection(AppSection::archive);
    // Checks the starting point: the form exists but the finished result hides it. Without this,
    // the last check could pass even if no result had ever been on screen.
    auto* form = root.screen()->findChild<QWidget*>(QStringLiteral("form"));
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->isVisible()) << "the result is on screen";
    // Leaves the archive so that the prompt's answer has to bring it back.
    root.setSection(AppSection::cull);

    TestDrive card = TestDrives::exfatCard(QStringLiteral("EOS_DIGITAL"), 64);
    QMessageBox* prompt = promptOnScreen(window);
    ASSERT_TRUE(prompt);
    button(prompt, QStringLiteral("Offload to a Drive…"))->click();
    // Read straight after the click with no wait in between, because the switch to the card's form
    // has to be complete when the click returns.
    ASSERT_EQ(root.section(), AppSection::archive);
    EXPECT_EQ(models.archive.folderSource(), card.url());
    EXPECT_FALSE(models.archive.progress()) << "the finished run's result is cleared";
    // Looked up again because the section has changed twice since the first lookup, and the
    // earlier pointer may belong to a screen that is gone.
    form = root.screen()->findChild<QWidget*>(QStringLiteral("form"));
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible()) << "the card's form shows at once, not the last run's result";
}

} // namespace

namespace {

// Dates the drive's archive back to 2001 in the catalog file itself, as a drive archived long ago
// and never checked would be.
void archiveLongAgo(const QString& catalogFile, const QString& uuid) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(catalogFile).constData(), &db), SQLITE_OK);
    // The catalog object has the same file open. With a timeout, SQLite retries for up to 10
    // seconds when it meets a lock, where it would otherwise give up at once with a busy error.
    sqlite3_busy_timeout(db, 10'000);
    // The time is in seconds since 1970, and the update covers every asset recorded for that
    // volume.
    const QByteArray sql =
        "UPDATE assets SET archived_at = 1000000000 WHERE volume_uuid = '" + uuid.toUtf8() + "';";
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Only the uuid varies. Path, size and dimensions are the same for each drive, so the archive
// dates set afterwards are what sets the drives apart.
Catalog::NewAsset photoOn(const QString& uuid) {
    return Catalog::NewAsset{uuid,
                             QStringLiteral("2001/a.jpg"),
                             MediaKind::photo,
                             1000,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             40,
                             30,
                             std::nullopt,
                             {},
                             0,
                             std::nullopt,
                             QString(),
                             std::nullopt,
                             std::nullopt};
}

TEST(RootView, OnlyADriveTheLibraryHoldsOverdueIsMarked) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive shelf = TestDrives::tmpfs(QStringLiteral("Shelf"), 8);
    TestDrive fresh = TestDrives::tmpfs(QStringLiteral("Fresh"), 8);
    QTemporaryDir data;
    // The models are built one by one here, not taken from AppModels, so that the test knows the
    // catalog's path and can edit the file directly. The order of declaration also counts: the
    // library and the root view are destroyed before the catalog, and the catalog before its
    // folder.
    const QString file = data.filePath(QStringLiteral("Catalog.sqlite"));
    Catalog catalog(QUrl::fromLocalFile(file));
    CullSession session;
    VolumeMonitor volumes([](const VolumeInfo&) {});
    ArchiveModel archive;
    LibraryModel library(catalog);
    RootView root(session, volumes, archive, library);

    // Gives an empty string for a drive the monitor does not list. No event loop has run yet, so
    // this relies on the monitor having its list as soon as it is built.
    const auto uuidOf = [&](const TestDrive& drive) {
        for (const VolumeInfo& v : volumes.volumes())
            if (v.url == drive.url()) return v.uuid;
        return QString();
    };
    const QString shelfID = uuidOf(shelf), freshID = uuidOf(fresh);
    // An empty id would make the update below match none of the intended photos, and the test
    // would go on with nothing overdue on the shelf.
    ASSERT_FALSE(shelfID.isEmpty() || freshID.isEmpty());
    // Overdue: the mounted shelf drive and a drive that is not plugged in. Recent: the fresh drive.
    for (const QString& uuid : {shelfID, freshID, QStringLiteral("elsewhere")}) {
        catalog.upsertVolume(uuid, uuid, 0, 0);
        ASSERT_GT(catalog.insert(photoOn(uuid)), 0);
    }
    // Edited after the inserts and past the catalog object, so the library can learn of the old
    // dates only by reading them in refresh().
    archiveLongAgo(file, shelfID);
    archiveLongAgo(file, QStringLiteral("elsewhere"));

    bool refreshed = false;
    QObject::connect(&library, &LibraryModel::volumesChanged, [&] { refreshed = true; });
    library.refresh();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return refreshed; }));
    // Two drives are overdue but only one of them has a row: "elsewhere" is known to the library
    // and not mounted. The count shows that it was found; the loop below then expects a mark on
    // the shelf drive alone.
    ASSERT_EQ(library.overdueDrives().size(), 2u);
    // Goes over every row, including drives that belong to the machine, which the library knows
    // nothing about and which must stay unmarked.
    for (DriveRow* row : root.sidebar()->driveRows())
        EXPECT_EQ(row->overdue(), row->volume().uuid == shelfID) << row->volume().name;
    EventLoop::run(100); // the refresh's search ends before the catalog goes
}

} // namespace
