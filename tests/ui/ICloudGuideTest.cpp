// The guided photo-library archive on a real temp library and real drives: the search by age,
// access, the drive pickers and their rules, the checks before a run, whole runs to one and two
// drives with the library's deletion answered yes and no, stopping, problems, and dismissal.
#include "ICloudGuideTestSupport.h"

#include "archive/ArchiveOptions.h"
#include "media/ByteFormat.h"

#include <QProgressBar>
#include <QStackedWidget>

using EventLoop::waitUntil;

namespace {

class ICloudGuideTest : public GuideFixture {
protected:
    void SetUp() override {
        GuideFixture::SetUp();
        fillLibrary();
    }

    // The sheet's step as the user sees it.
    QString page() { return guide->findChild<QStackedWidget*>()->currentWidget()->objectName(); }

    // Reaches step 2 with the old items found.
    void toDrives() {
        // The drives a test just made, known before the pickers are filled: the mount watcher's
        // own report may come late on a busy machine.
        monitor.refresh();
        open();
        ASSERT_TRUE(search(24));
        ASSERT_EQ(guide->step(), 2) << guide->error().toStdString();
    }

    QString freedLine(const ArchiveProgress& result) {
        return QStringLiteral("%1 items moved to Recently Deleted. %2 can be freed when Photos clears them.")
            .arg(result.removedFromPhotos)
            .arg(ByteFormat::string(result.freedBytes));
    }
};

} // namespace

TEST_F(ICloudGuideTest, TheStepperStopsAtItsEndsAndTheSearchUsesTheMonthsShown) {
    open();
    EXPECT_EQ(page(), "agePage");
    EXPECT_EQ(guide->months(), 24);
    EXPECT_EQ(text("monthsLabel"), "Photos and videos older than 24 months");
    EXPECT_TRUE(shown("close"));
    EXPECT_FALSE(shown("reading"));
    EXPECT_FALSE(shown("error"));

    auto* months = find<QSpinBox>("months");
    months->setValue(240);
    QTest::keyClick(months, Qt::Key_Up);
    EXPECT_EQ(guide->months(), 240);
    EXPECT_EQ(text("monthsLabel"), "Photos and videos older than 240 months");
    months->setValue(1);
    QTest::keyClick(months, Qt::Key_Down);
    EXPECT_EQ(guide->months(), 1);

    // Nothing is 31 months old; five items are older than 24 months; all seven are older than 1.
    ASSERT_TRUE(search(31));
    EXPECT_EQ(guide->step(), 1);
    EXPECT_EQ(text("error"), "No photos or videos match this age.");
    EXPECT_TRUE(shown("error"));

    ASSERT_TRUE(search(24));
    ASSERT_EQ(guide->step(), 2);
    EXPECT_EQ(page(), "drivePage");
    EXPECT_TRUE(guide->error().isEmpty()) << "a search clears the message when it starts";
    EXPECT_FALSE(shown("error"));
    QSet<QString> found;
    for (const MediaItem& item : guide->items())
        found << item.photosID.value_or(QString());
    EXPECT_EQ(found, oldIDs());
    EXPECT_EQ(text("summary"), QStringLiteral("5 items · %1").arg(ByteFormat::string(oldBytes())));

    click("back");
    EXPECT_EQ(guide->step(), 1);
    EXPECT_EQ(guide->items().size(), 5u) << "the items stay as found until the next search";
    ASSERT_TRUE(search(1));
    EXPECT_EQ(guide->step(), 2);
    EXPECT_EQ(guide->items().size(), 7u);
}

TEST_F(ICloudGuideTest, RefusedAccessShowsItsMessageAndAGrantedPromptGoesOn) {
    struct Case {
        PhotoAuthorization status;
        const char* prompt; // the button that answers the access prompt, when one comes
        int step;
        QString error;
    };
    const Case cases[] = {
        {PhotoAuthorization::denied, nullptr, 1, "Allow Photos access in Settings."},
        {PhotoAuthorization::notDetermined, "deny", 1, "Allow Photos access in Settings."},
        {PhotoAuthorization::notDetermined, "allow", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt ? c.prompt : "no prompt");
        library.library().setAuthorizationStatus(c.status);
        open();
        find<QSpinBox>("months")->setValue(24);
        click("findInPhotos");
        EXPECT_TRUE(guide->loading());
        if (c.prompt) {
            auto* prompt = SheetDriving::waitForDialog<PhotoLibraryDialogs::AuthorizationDialog>();
            ASSERT_NE(prompt, nullptr);
            QTest::mouseClick(prompt->findChild<QPushButton*>(c.prompt), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return !guide->loading(); }));
        EXPECT_EQ(guide->step(), c.step);
        EXPECT_EQ(guide->error(), c.error);
        EXPECT_EQ(shown("error"), !c.error.isEmpty());
        click("close");
        ASSERT_TRUE(waitUntil([&] { return gone(); }));
    }
}

TEST_F(ICloudGuideTest, ThePickersOfferTheArchiveTargetsAndKeepTheTwoDrivesApart) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    const bool otherTargets = !monitor.archiveTargets().empty();
    toDrives();
    if (!otherTargets) {
        EXPECT_EQ(rows("drive"), QStringList{"Choose a drive"});
        EXPECT_FALSE(archiveEnabled());
    }
    EXPECT_FALSE(shown("mirror")) << "no second picker while the rule is off";

    TestDrive a = TestDrives::ext4("Archive A", 64);
    TestDrive b = TestDrives::tmpfs("Archive B", 64);
    monitor.refresh();
    ASSERT_TRUE(rows("drive").contains("Archive A") && rows("drive").contains("Archive B"));
    QStringList expected{"Choose a drive"};
    for (const VolumeInfo& target : monitor.archiveTargets())
        expected << target.name;
    EXPECT_EQ(rows("drive"), expected) << "the targets in the monitor's order";
    EXPECT_FALSE(archiveEnabled());

    choose("drive", "Archive A");
    EXPECT_EQ(guide->drive(), uuidOf(a));
    EXPECT_TRUE(archiveEnabled());

    // The rule on: a second drive is needed, and never the archive drive.
    setTwoCopies(true);
    EXPECT_TRUE(shown("mirror"));
    EXPECT_EQ(rows("mirror").first(), "Choose a second drive");
    EXPECT_FALSE(rows("mirror").contains("Archive A"));
    EXPECT_TRUE(rows("mirror").contains("Archive B"));
    EXPECT_FALSE(archiveEnabled());
    choose("mirror", "Archive B");
    EXPECT_TRUE(archiveEnabled());
    // The second drive chosen as archive drive too: disabled until one of them changes.
    choose("drive", "Archive B");
    EXPECT_EQ(guide->mirror(), uuidOf(b));
    EXPECT_FALSE(rows("mirror").contains("Archive B"));
    EXPECT_FALSE(archiveEnabled());
    choose("mirror", "Archive A");
    EXPECT_TRUE(archiveEnabled());
    choose("mirror", "Choose a second drive");
    EXPECT_FALSE(archiveEnabled());

    // The rule off again: the second picker goes and its choice no longer counts.
    setTwoCopies(false);
    EXPECT_FALSE(shown("mirror"));
    EXPECT_TRUE(archiveEnabled());

    // A run already going, started from the archive screen, disables the action; begin() refuses.
    TempFolder elsewhere;
    ArchiveOptions options(Url::fromPath(elsewhere.path()));
    options.makePreviews = options.readText = options.findFaces = options.writeDriveIndex = false;
    archive.run({guide->items().front()}, options, monitor, {});
    ASSERT_TRUE(archive.running());
    EXPECT_FALSE(archiveEnabled());
    guide->begin();
    EXPECT_EQ(guide->error(), "Reconnect the archive drive.");
    EXPECT_EQ(guide->step(), 2);
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));
    EXPECT_TRUE(archiveEnabled());
    EXPECT_EQ(guide->step(), 2);
}

TEST_F(ICloudGuideTest, DrivesGoneBeforeConfirmingStartNothingAndALaterStartClearsTheMessage) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    TestDrive b = TestDrives::tmpfs("Archive B", 64);
    toDrives();
    choose("drive", "Archive A");
    const QString uuidA = uuidOf(a);

    a.unmount();
    monitor.refresh();
    ASSERT_FALSE(monitor.mounted(uuidA));
    EXPECT_EQ(guide->drive(), uuidA) << "the choice stays";
    EXPECT_FALSE(rows("drive").contains("Archive A"));
    EXPECT_EQ(find<QComboBox>("drive")->placeholderText(), "Archive A") << "the choice is still named";
    ASSERT_TRUE(archiveEnabled());
    confirm(true);
    EXPECT_EQ(guide->error(), "Reconnect the archive drive.");
    EXPECT_TRUE(shown("error"));
    EXPECT_EQ(guide->step(), 2);
    EXPECT_FALSE(archive.running());
    EXPECT_FALSE(archive.progress().has_value());

    // Two copies required: a second drive that is gone, or the archive drive itself.
    setTwoCopies(true);
    choose("drive", "Archive B");
    a.mountAgain();
    monitor.refresh();
    ASSERT_TRUE(rows("mirror").contains("Archive A"));
    choose("mirror", "Archive A");
    a.unmount();
    monitor.refresh();
    ASSERT_FALSE(monitor.mounted(uuidA));
    confirm(true);
    EXPECT_EQ(guide->error(), "Connect a different second drive.");
    a.mountAgain();
    monitor.refresh();
    ASSERT_TRUE(monitor.mounted(uuidA).has_value());
    choose("drive", "Archive A"); // now both are Archive A
    guide->begin();
    EXPECT_EQ(guide->error(), "Connect a different second drive.");
    EXPECT_FALSE(archive.running());

    // A start that goes ahead clears the earlier message.
    setTwoCopies(false);
    confirm(true);
    EXPECT_EQ(guide->step(), 3);
    EXPECT_TRUE(guide->error().isEmpty());
    EXPECT_FALSE(shown("error"));
    ASSERT_TRUE(finish(false));
}

TEST_F(ICloudGuideTest, ArchivesTheOldItemsThenMovesThemToRecentlyDeleted) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    toDrives();
    choose("drive", "Archive A");
    const QString uuidA = uuidOf(a);
    confirm(true);

    ASSERT_EQ(guide->step(), 3);
    EXPECT_EQ(page(), "runningPage");
    EXPECT_FALSE(shown("close"));
    // Escape and the window's close button do nothing while the run goes.
    QTest::keyClick(guide, Qt::Key_Escape);
    guide->close();
    EXPECT_TRUE(guide->isVisible());

    auto* asked = SheetDriving::waitForDialog<PhotoLibraryDialogs::DeletionDialog>();
    ASSERT_NE(asked, nullptr) << "the library asks before removing";
    EXPECT_EQ(text("phase"), "Removing archived photos from Photos");
    EXPECT_EQ(find<QProgressBar>("bar")->value(), find<QProgressBar>("bar")->maximum());
    EXPECT_TRUE(shown("stop"));
    ASSERT_TRUE(finish(true));

    const ArchiveProgress result = *guide->final();
    EXPECT_EQ(page(), "resultPage");
    EXPECT_EQ(text("outcome"), "Archive finished");
    EXPECT_EQ(result.removedFromPhotos, 5) << result.errors.join('\n').toStdString();
    EXPECT_EQ(result.freedBytes, oldBytes());
    EXPECT_EQ(text("freed"), freedLine(result));
    EXPECT_TRUE(text("freed").startsWith("5 items moved to Recently Deleted. "));
    EXPECT_FALSE(shown("problems"));
    EXPECT_TRUE(shown("done"));
    EXPECT_FALSE(shown("close"));

    EXPECT_EQ(recentlyDeletedIDs(), oldIDs());
    EXPECT_EQ(liveIDs().size(), 2u) << "the recent items stay";
    EXPECT_TRUE(holdsTheOldItems(a.path("Brindlow Archive")));
    EXPECT_EQ(archive.progress(), result) << "the archive screen keeps the same result";

    // The library lists what the run put on the drive.
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(libraryModel.results().begin(), libraryModel.results().end(),
                             [&](const CatalogAsset& asset) { return asset.volumeUUID == uuidA; }) == 5;
    }));

    // The result is shown: Escape dismisses again.
    QTest::keyClick(guide, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return gone(); }));
}

TEST_F(ICloudGuideTest, DecliningTheDeletionRemovesNothingAndSaysSo) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    toDrives();
    choose("drive", "Archive A");
    confirm(true);
    ASSERT_TRUE(finish(false));

    const ArchiveProgress result = *guide->final();
    EXPECT_EQ(text("outcome"), "Archive finished");
    EXPECT_EQ(result.removedFromPhotos, 0);
    EXPECT_EQ(text("freed"),
              "0 items moved to Recently Deleted. 0 bytes can be freed when Photos clears them.");
    ASSERT_TRUE(shown("problems"));
    EXPECT_TRUE(text("problems").startsWith("Photos didn't remove the archived items ("))
        << text("problems").toStdString();
    EXPECT_TRUE(recentlyDeletedIDs().isEmpty());
    EXPECT_EQ(liveIDs().size(), 7u);
    EXPECT_TRUE(holdsTheOldItems(a.path("Brindlow Archive")));
    click("done");
    EXPECT_TRUE(waitUntil([&] { return gone(); }));
}

TEST_F(ICloudGuideTest, WithTheTwoDriveRuleBothDrivesGetTheCopies) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    TestDrive b = TestDrives::tmpfs("Archive B", 64);
    setTwoCopies(true);
    toDrives();
    choose("drive", "Archive A");
    choose("mirror", "Archive B");
    confirm(true);
    ASSERT_TRUE(finish(true));

    const ArchiveProgress result = *guide->final();
    EXPECT_EQ(result.removedFromPhotos, 5) << result.errors.join('\n').toStdString();
    EXPECT_TRUE(holdsTheOldItems(a.path("Brindlow Archive")));
    EXPECT_TRUE(holdsTheOldItems(b.path("Brindlow Archive")));
    EXPECT_EQ(recentlyDeletedIDs(), oldIDs());
}

TEST_F(ICloudGuideTest, StoppingMidRunEndsStopped) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    toDrives();
    choose("drive", "Archive A");
    // The library streams nothing until the test lets it, so the run is surely under way at "Stop".
    std::promise<void> gate;
    library.library().enqueue([opened = gate.get_future().share()] { opened.wait(); });
    confirm(true);
    ASSERT_TRUE(archive.running());
    EXPECT_EQ(page(), "runningPage");
    EXPECT_FALSE(text("phase").isEmpty());
    click("stop");
    gate.set_value();
    ASSERT_TRUE(finish(true));

    EXPECT_TRUE(guide->final()->cancelled);
    EXPECT_EQ(text("outcome"), "Archive stopped");
    EXPECT_EQ(text("freed"), freedLine(*guide->final()));
    EXPECT_LT(guide->final()->removedFromPhotos, 5);
}

// A drive on which the archive folder can't be made (a file holds its name) refuses the run before
// anything is copied: the guide says it stopped and why, and nothing leaves the library.
TEST_F(ICloudGuideTest, ARunTheDriveRefusesEndsStoppedWithItsReason) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    QFile blocker(a.path("Brindlow Archive"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    toDrives();
    choose("drive", "Archive A");
    confirm(true);
    ASSERT_TRUE(finish(true));

    const ArchiveProgress result = *guide->final();
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(text("outcome"), "Archive stopped");
    EXPECT_TRUE(text("problems").startsWith("Can't create " + a.path("Brindlow Archive")))
        << text("problems").toStdString();
    EXPECT_EQ(result.removedFromPhotos, 0);
    EXPECT_TRUE(recentlyDeletedIDs().isEmpty());
}

TEST_F(ICloudGuideTest, OnlyTheFirstFourProblemsAreShown) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    // Five more old items whose files have gone from the library behind its back.
    const QString in = library.scratch("broken");
    for (int i = 1; i <= 5; ++i)
        add({{PhotoResourceType::photo,
              GeneratedMedia::writeJpeg(in + QStringLiteral("/BROKEN_%1.JPG").arg(i), QSize(64, 48), 40 + i),
              {}}},
            QDateTime::currentDateTimeUtc().addMonths(-30));
    QSet<QByteArray> broken;
    for (const Imported& asset : imported)
        if (asset.files.first().contains("BROKEN_")) broken << digest(asset.files.first());
    int removed = 0;
    for (const QString& stored : library.storedFiles())
        if (broken.contains(digest(stored))) removed += QFile::remove(stored) ? 1 : 0;
    ASSERT_EQ(removed, 5);
    toDrives();
    choose("drive", "Archive A");
    confirm(true);
    ASSERT_TRUE(finish(true));

    const QStringList errors = guide->final()->errors;
    ASSERT_GT(errors.size(), 4) << errors.join('\n').toStdString();
    EXPECT_EQ(text("problems"), errors.mid(0, 4).join('\n'));
}

TEST_F(ICloudGuideTest, ClosingDuringTheSearchDropsItsResultAndReopeningStartsAfresh) {
    // Made here without deletion on close, so the same sheet opens twice.
    guide = new ICloudGuide(archive, monitor, session, &libraryModel, &window);
    guide->open();
    ASSERT_TRUE(search(31));
    EXPECT_FALSE(guide->error().isEmpty());
    click("close");
    EXPECT_FALSE(guide->isVisible());
    guide->open();
    EXPECT_EQ(guide->step(), 1);
    EXPECT_EQ(guide->months(), 24);
    EXPECT_TRUE(guide->error().isEmpty());

    // The library answers nothing until the test lets it: the search stays under way.
    std::promise<void> gate;
    library.library().enqueue([opened = gate.get_future().share()] { opened.wait(); });
    click("findInPhotos");
    ASSERT_TRUE(guide->loading());
    EXPECT_TRUE(shown("reading"));
    EXPECT_FALSE(find<QPushButton>("findInPhotos")->isEnabled());
    QTest::keyClick(guide, Qt::Key_Escape);
    guide->close();
    EXPECT_TRUE(guide->isVisible()) << "no dismissal while Photos is read";
    click("close");
    EXPECT_FALSE(guide->isVisible());

    guide->open();
    EXPECT_FALSE(guide->loading());
    gate.set_value();
    CullPools::user().waitForDone();
    EventLoop::run(50);
    EXPECT_EQ(guide->step(), 1) << "the earlier search's result goes nowhere";
    EXPECT_TRUE(guide->items().empty());
    EXPECT_FALSE(guide->loading());
    EXPECT_FALSE(shown("reading"));
}
