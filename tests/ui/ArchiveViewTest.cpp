// The archive screen on the demonstration shoot and real drives: the source, the drive cards and
// their choices, the other-folder chooser, the second copy, room on real full drives, a FAT32 stick
// with a 4 GB video, a camera card offered as its own second copy, the removal confirmation, a real
// run, and the form following its inputs, also those that changed while a run hid it.
#include "ArchiveViewTestSupport.h"

#include "media/ByteFormat.h"
#include "support/GeneratedMedia.h"
#include "ui/archive/ArchiveForm.h"
#include "ui/archive/DriveFormatHelp.h"
#include "ui/common/Colors.h"
#include "ui/common/Formats.h"

#include <QDir>
#include <QStackedWidget>

#include <unistd.h>

using EventLoop::waitUntil;

namespace {

// Google Test builds a fresh fixture for each test, so each one starts with its own models, an
// empty shoot folder, an ArchiveView already on show and no cull open. The helpers here add what
// the bench lacks: changing the two-copies rule, the expected count text, and whether a run has
// begun.
class ArchiveViewTest : public ArchiveViewFixture {
protected:
    // Changes one field in a copy of the current settings, so the others keep their values. The
    // bench's destructor sets the defaults again, so a test needn't undo this for the sake of the
    // next one.
    void setTwoCopies(bool on) {
        CullSettings settings = session.settings();
        settings.requireTwoCopies = on;
        session.setSettings(settings);
    }
    // Builds the expected text from the form's own state, after state() has redrawn the view.
    // Comparing a label with it proves the wording and the number format, not that the count is
    // right; tests compare the items with the session or a fixed number for that.
    QString countLine() {
        const ArchiveForm::State& s = state();
        return QStringLiteral("%1 items · %2")
            .arg(Formats::grouped(qint64(s.items.size())), ByteFormat::string(s.bytes));
    }
    // Progress outlives the run and goes only when the result is dismissed, so this stays true
    // after the run has ended. Use archive.running() to learn whether work is still going on.
    bool started() { return archive.progress().has_value(); }
};

} // namespace

// Goes through both sources in turn, first the cull and then a folder, and never chooses a
// destination. The archive button therefore has to stay disabled to the end, even once the folder
// has been read and has items.
TEST_F(ArchiveViewTest, WithoutACullOrAFolderThereIsNothingToArchive) {
    EXPECT_EQ(view->windowTitle(), "Archive to Drive");
    EXPECT_TRUE(shown("noCull"));
    EXPECT_EQ(
        text("noCull"),
        "No cull open. Cull a folder or your Photos library first, or switch to “A whole folder or card”.");
    EXPECT_FALSE(shown("includeUnflagged"));
    EXPECT_FALSE(shown("sessionSummary"));
    EXPECT_EQ(archiveButton()->text(), "Archive 0 items · " + ByteFormat::string(0));
    EXPECT_FALSE(archiveButton()->isEnabled());

    click("source_folder");
    EXPECT_EQ(archive.sourceMode(), ArchiveModel::SourceMode::folder);
    EXPECT_FALSE(shown("sessionSource"));
    EXPECT_EQ(elided("folderPath"), "No folder chosen");
    EXPECT_EQ(find("folderPath")->palette().color(QPalette::WindowText), Colors::secondary());
    EXPECT_FALSE(shown("folderSummary"));
    EXPECT_FALSE(shown("reading"));
    EXPECT_FALSE(archiveButton()->isEnabled());

    // A cancelled chooser changes nothing; a chosen folder is read, never as a card.
    answerChooser({}, "Choose");
    // The answer is arranged before the click because the chooser is modal: once it is open, the
    // test can act on it only through the handler that is already waiting. The same order holds at
    // the other choosers below.
    click("chooseFolder");
    EXPECT_FALSE(archive.folderSource());
    // Only writes the shoot to disk. openShoot() would cull it too, and this test needs the
    // session to stay without a cull.
    ASSERT_EQ(SelfTest::buildShoot(Url::fromPath(shoot.path())), 0);
    QString title;
    answerChooser(shoot.path(), "Choose", &title);
    click("chooseFolder");
    EXPECT_EQ(title, "Choose the folder or card to archive");
    ASSERT_EQ(archive.folderSource(), Url::fromPath(shoot.path()));
    // Calls refresh() directly instead of settled(), which would also process events. The reading
    // could finish in between, and the label would then be compared with a newer answer from
    // preparingFolder(). The button below is fetched with find() for the same reason.
    view->refresh();
    EXPECT_EQ(find("reading")->isVisibleTo(view.get()), archive.preparingFolder());
    EXPECT_EQ(find<QPushButton>("archive")->isEnabled(), false) << "no destination, and maybe still reading";
    ASSERT_TRUE(waitUntil([&] { return !archive.preparingFolder(); }));
    EXPECT_EQ(elided("folderPath"), shoot.path());
    EXPECT_EQ(find("folderPath")->palette().color(QPalette::WindowText), Colors::primary());
    EXPECT_FALSE(shown("reading"));
    EXPECT_TRUE(shown("folderSummary"));
    // Without this check, a scan that found nothing would pass the next one, since the label and
    // countLine() would both say 0 items.
    EXPECT_FALSE(state().items.empty());
    EXPECT_EQ(text("folderSummary"), countLine());
    EXPECT_FALSE(shown("cardNote"));
}

// A folder whose every picture has a name that isn't valid UTF-8 holds nothing the scan can take:
// the source says which files were left out and why, the first five of them, then how many more.
TEST_F(ArchiveViewTest, AFolderWhoseFilesWereAllLeftOutNamesThem) {
    // Writes one picture and gives it seven names that aren't valid UTF-8, then expects seven
    // files left out, none taken, and a note with five lines and a count of the rest.
    const TempFolder folder;
    const QString picture =
        GeneratedMedia::writeJpeg(folder.path() + QStringLiteral("/seed.jpg"), QSize(64, 48), 1);
    QStringList lines;
    for (int i = 1; i <= 7; ++i) {
        // The byte 0xE9 opens a three-byte sequence in UTF-8 and must be followed by two
        // continuation bytes. Here a digit follows, as in "caf", 0xE9, "1.JPG", so the name can't
        // be decoded.
        const QByteArray bad = QFile::encodeName(folder.path()) + "/caf\xe9" + QByteArray::number(i) + ".JPG";
        // Uses the system call because QFile takes its names as QString, which would not pass a
        // lone 0xE9 byte on to the file system. Hard links also spare writing the picture seven
        // times.
        ASSERT_EQ(::link(QFile::encodeName(picture).constData(), bad.constData()), 0);
        // The doubled backslash is deliberate: the note is expected to show the bad byte as the
        // four visible characters \xE9.
        lines << folder.path() +
                     QStringLiteral("/caf\\xE9%1.JPG: left out, as its name isn't valid UTF-8.").arg(i);
    }
    // The seed has a valid name, so the scan would take it and the folder would no longer be one
    // left out entirely. The links keep the picture's data after this name is gone.
    ASSERT_TRUE(QFile::remove(picture));
    archive.chooseFolder(Url::fromPath(folder.path()), false);
    ASSERT_TRUE(waitUntil([&] { return !archive.preparingFolder(); }));
    ASSERT_EQ(archive.folderLeftOut().size(), 7);
    ASSERT_TRUE(archive.folderItems().empty());

    ASSERT_NE(find("leftOutNoteRow"), nullptr);
    EXPECT_TRUE(shown("leftOutNoteRow"));
    // Seven files less the five named leaves the 2 in the last line.
    EXPECT_EQ(text("leftOutNote"), archive.folderLeftOut().mid(0, 5).join('\n') + "\n2 more left out.");
    // Looks each line up in the expected ones instead of comparing by position, because the order
    // in which a folder lists its files isn't fixed.
    for (const QString& line : archive.folderLeftOut())
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    EXPECT_EQ(find("leftOutNote")->palette().color(QPalette::WindowText), Colors::orange());

    // A folder the scan takes whole has no such note.
    ASSERT_EQ(SelfTest::buildShoot(Url::fromPath(shoot.path())), 0);
    archive.chooseFolder(Url::fromPath(shoot.path()), false);
    ASSERT_TRUE(waitUntil([&] { return !archive.preparingFolder(); }));
    EXPECT_FALSE(shown("leftOutNoteRow"));
}

// Follows two drives, A on ext4 and B on tmpfs, through both roles: each is the destination and
// the second copy at some point. The steps build on each other, so a change to one choice affects
// the checks after it.
TEST_F(ArchiveViewTest, TheCullsItemsAndTheDriveCardsChooseDestinationAndSecondCopy) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::Tmpfs);
    ASSERT_TRUE(openShoot());
    // The machine running the test may have real drives attached. The hints for "no drives" and
    // "nothing for the second copy" can be expected only when the monitor lists no target before
    // the test mounts its own.
    const bool otherTargets = !monitor.archiveTargets().empty();
    if (!otherTargets) {
        EXPECT_TRUE(shown("noDrives"));
    }

    EXPECT_EQ(text("sessionSummary"),
              countLine() + " from " + session.title() + " · rejects are never archived");
    // Unflagged items are included at first, so the form offers the session's keepers. Switching
    // them off narrows this to the picks.
    EXPECT_EQ(state().items.size(), session.keepers().size());
    toggle("includeUnflagged", false);
    EXPECT_FALSE(archive.includeUnflagged());
    EXPECT_EQ(state().items.size(), session.picks().size());
    toggle("includeUnflagged", true);

    TestDrive a = TestDrives::ext4("Archive A", 64);
    // The view draws what the monitor last read, so each mount or unmount in these tests is
    // followed by a refresh before the form is checked.
    monitor.refresh();
    EXPECT_FALSE(shown("noDrives"));
    ASSERT_NE(card("destinationCards", a), nullptr);
    EXPECT_FALSE(card("destinationCards", a)->selected());
    EXPECT_FALSE(archiveButton()->isEnabled()) << "no destination yet";
    EXPECT_FALSE(shown("destinationText"));

    pressCard("destinationCards", a);
    EXPECT_EQ(archive.destinationUUID(), uuidOf(a));
    EXPECT_TRUE(card("destinationCards", a)->selected());
    EXPECT_EQ(elided("destinationText"), "Files go to " + a.mountPoint() + "/Brindlow Archive");
    EXPECT_TRUE(archiveButton()->isEnabled());
    EXPECT_FALSE(shown("destinationFatWarning")) << "ext4 is no FAT32";

    // The only drive is the destination: nothing to offer for the second copy.
    toggle("mirror", true);
    EXPECT_EQ(card("mirrorCards", a), nullptr);
    if (!otherTargets) {
        EXPECT_TRUE(shown("noMirror"));
    }
    EXPECT_FALSE(archiveButton()->isEnabled()) << "second copy on without its drive";
    EXPECT_FALSE(shown("mirrorSpaceWarning"));

    TestDrive b = TestDrives::tmpfs("Archive B", 64);
    monitor.refresh();
    EXPECT_FALSE(shown("noMirror"));
    pressCard("mirrorCards", b);
    EXPECT_EQ(archive.mirrorUUID(), uuidOf(b));
    EXPECT_TRUE(card("mirrorCards", b)->selected());
    EXPECT_TRUE(archiveButton()->isEnabled());
    EXPECT_EQ(elided("destinationText"), "Files go to " + a.mountPoint() + "/Brindlow Archive and Archive B");

    // The second drive chosen as destination stops being the second copy.
    pressCard("destinationCards", b);
    EXPECT_EQ(archive.destinationUUID(), uuidOf(b));
    // One drive can't hold both copies, so B gives up its role as second copy. The drives don't
    // swap: A is offered in the second grid, but it stays unselected and the button disabled until
    // A is pressed.
    EXPECT_FALSE(archive.mirrorUUID());
    EXPECT_EQ(card("mirrorCards", b), nullptr);
    ASSERT_NE(card("mirrorCards", a), nullptr);
    EXPECT_FALSE(card("mirrorCards", a)->selected());
    EXPECT_FALSE(archiveButton()->isEnabled());
    pressCard("mirrorCards", a);
    EXPECT_TRUE(archiveButton()->isEnabled());

    // The second drive unplugged: disabled, without a text of its own; its choice stays.
    a.unmount();
    monitor.refresh();
    // The choice is held as the drive's UUID, not as a mounted volume. That is why it can outlast
    // the unplugging and match again once the drive is back.
    EXPECT_TRUE(archive.mirrorUUID().has_value()) << "the choice stays";
    EXPECT_FALSE(archiveButton()->isEnabled());
    EXPECT_FALSE(shown("mirrorSpaceWarning"));
    EXPECT_FALSE(shown("insideWarningRow"));
    toggle("mirror", false);
    EXPECT_FALSE(shown("mirrorBody"));
    // With the second copy off, its missing drive no longer counts, and the destination B is
    // enough for a run.
    EXPECT_TRUE(archiveButton()->isEnabled());
    a.mountAgain();
    monitor.refresh();
    toggle("mirror", true);
    ASSERT_NE(card("mirrorCards", a), nullptr);
    EXPECT_TRUE(card("mirrorCards", a)->selected()) << "the earlier choice shows again";
    toggle("mirror", false);

    // A library job disables the start while it runs.
    libraryModel.setJob(QStringLiteral("Rebuilding library…"));
    EXPECT_FALSE(archiveButton()->isEnabled());
    libraryModel.setJob(std::nullopt);
    EXPECT_TRUE(archiveButton()->isEnabled());

    // Spanning shows its explanation only while on.
    EXPECT_FALSE(shown("spanningNote"));
    toggle("spanning", true);
    EXPECT_TRUE(archive.allowSpanning());
    EXPECT_TRUE(shown("spanningNote"));
    toggle("spanning", false);
    EXPECT_FALSE(shown("spanningNote"));
}

TEST_F(ArchiveViewTest, FullDrivesRefuseTheRunUnlessItMaySpan) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    ASSERT_TRUE(openShoot());
    // Two sizes are in play: free space is measured against needed, while the warning quotes
    // bytes. The drive below is filled by the first and its text checked by the second.
    const qint64 needed = state().needed;
    ASSERT_GT(needed, 0);

    TestDrive small = TestDrives::tmpfs("Small", 32);
    // Leaves at most half of what the run needs. fill() writes at least 4096 bytes at a time, so
    // the free space may end a little below the half, never above it unless a write fails.
    fill(small, needed / 2);
    monitor.refresh();
    pressCard("destinationCards", small);
    // Confirms that the drive really is too small before the warning is read, so a failed setup
    // isn't taken for a fault in the form.
    ASSERT_LT(state().destVol->freeBytes, needed);
    EXPECT_TRUE(shown("spaceWarning"));
    EXPECT_EQ(text("spaceWarning"), "Not enough free space on Small for " +
                                        ByteFormat::string(state().bytes) +
                                        ". Turn on “Continue onto another drive” or pick a bigger drive.");
    EXPECT_EQ(find("spaceWarning")->palette().color(QPalette::WindowText), Colors::red());
    EXPECT_FALSE(archiveButton()->isEnabled());
    toggle("spanning", true);
    EXPECT_FALSE(shown("spaceWarning"));
    EXPECT_TRUE(archiveButton()->isEnabled());
    toggle("spanning", false);

    // A drive with nothing left reports a measured 0: full, not unknown.
    TestDrive full = TestDrives::tmpfs("Full", 8);
    fill(full, 0);
    monitor.refresh();
    pressCard("destinationCards", full);
    ASSERT_EQ(state().destVol->freeBytes, 0);
    EXPECT_TRUE(shown("spaceWarning"));
    EXPECT_FALSE(archiveButton()->isEnabled());

    // The same full drive as second copy.
    pressCard("destinationCards", small);
    // Spanning lifts the refusal for the destination, which is still too small. What disables the
    // button at the end is therefore the full second drive alone, and spanning doesn't excuse that
    // one.
    toggle("spanning", true);
    toggle("mirror", true);
    pressCard("mirrorCards", full);
    EXPECT_FALSE(shown("spaceWarning"));
    EXPECT_EQ(text("mirrorSpaceWarning"), "Not enough free space on Full for the second copy.");
    EXPECT_FALSE(archiveButton()->isEnabled());
}

// Covers three ways to say where the files go: a drive with a subfolder, a drive with no
// subfolder, and a folder chosen freely. A chosen folder takes precedence over the drive until a
// card is pressed again.
TEST_F(ArchiveViewTest, AnotherFolderTheFolderFieldAndTheInsideSourceRule) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    ASSERT_TRUE(openShoot());
    TestDrive a = TestDrives::ext4("Archive A", 64);
    monitor.refresh();
    pressCard("destinationCards", a);

    // Typing keeps the cursor where the user put it while the screen redraws.
    auto* field = find<QLineEdit>("subfolder");
    EXPECT_EQ(field->placeholderText(), "Brindlow Archive");
    field->setFocus();
    // Typing X at position 3 turns "Brindlow Archive" into "BriXndlow Archive" with the cursor at
    // 4. QLineEdit::setText() moves the cursor to the end, so a redraw that always set the text
    // again would show here.
    field->setCursorPosition(3);
    QTest::keyClicks(field, "X");
    settled();
    EXPECT_EQ(archive.subfolder(), "BriXndlow Archive");
    EXPECT_EQ(field->cursorPosition(), 4);
    // Blanks only: the drive itself is the archive root.
    field->selectAll();
    QTest::keyClicks(field, "   ");
    settled();
    EXPECT_EQ(elided("destinationText"), "Files go to " + a.mountPoint());
    field->selectAll();
    QTest::keyClicks(field, "Brindlow Archive");

    answerChooser({}, "Archive Here");
    click("otherFolder");
    // A cancelled chooser must leave both the destination and the subfolder alone. The accepted
    // one below sets the first and empties the second.
    EXPECT_FALSE(archive.customDestination());
    EXPECT_EQ(archive.subfolder(), "Brindlow Archive");

    TempFolder elsewhere;
    QString title;
    answerChooser(elsewhere.path(), "Archive Here", &title);
    click("otherFolder");
    EXPECT_EQ(title, "Choose where to archive");
    ASSERT_EQ(archive.customDestination(), Url::fromPath(elsewhere.path()));
    // The chosen folder is used exactly as it is, so no subfolder name may be left to be added to
    // it.
    EXPECT_EQ(archive.subfolder(), "");
    EXPECT_EQ(archive.destinationUUID(), uuidOf(a)) << "the drive's choice is kept behind the folder";
    EXPECT_TRUE(shown("customPath"));
    EXPECT_EQ(elided("customPath"), elsewhere.path());
    EXPECT_FALSE(shown("subfolderRow"));
    EXPECT_FALSE(card("destinationCards", a)->selected());
    EXPECT_EQ(elided("destinationText"), "Files go to " + elsewhere.path());
    EXPECT_TRUE(archiveButton()->isEnabled());
    toggle("mirror", true);
    EXPECT_NE(card("mirrorCards", a), nullptr) << "with a folder chosen every drive may hold the second copy";
    toggle("mirror", false);

    // The shoot itself, then a sibling whose name only starts the same.
    answerChooser(shoot.path(), "Archive Here");
    click("otherFolder");
    EXPECT_TRUE(shown("insideWarningRow"));
    EXPECT_EQ(
        text("insideWarning"),
        "That destination is inside the folder you're archiving from. Pick a folder on another drive (or at "
        "least outside the source folder) so the backup is a real second copy.");
    EXPECT_FALSE(archiveButton()->isEnabled());
    // With a source such as /tmp/shoot, the sibling is /tmp/shoot2. A bare comparison of how the
    // two paths begin would call it inside; the rule has to compare whole folder names.
    const QString sibling = shoot.path() + "2";
    ASSERT_TRUE(QDir().mkpath(sibling));
    answerChooser(sibling, "Archive Here");
    click("otherFolder");
    EXPECT_FALSE(shown("insideWarningRow"));
    EXPECT_TRUE(archiveButton()->isEnabled());
    // The sibling lies next to the temporary shoot folder, not within it, so it is removed by
    // hand.
    QDir(sibling).removeRecursively();

    // A card forgets the folder; the field comes back empty, showing its placeholder.
    pressCard("destinationCards", a);
    EXPECT_FALSE(archive.customDestination());
    EXPECT_TRUE(card("destinationCards", a)->selected());
    EXPECT_TRUE(shown("subfolderRow"));
    // The subfolder was emptied when a folder was chosen, and going back to a drive doesn't
    // restore it. The placeholder is only a hint: the files go to the top of the drive, as the
    // next line shows.
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(elided("destinationText"), "Files go to " + a.mountPoint());
}

TEST_F(ArchiveViewTest, AFat32StickWarnsAboutTheVideoItCannotHold) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Fat32);
    // A 4,294,967,295-byte clip whose first MiB holds data, so it is no cloud placeholder.
    TempFolder clips;
    {
        // The inner block closes the file before the scan gets to read it.
        QFile clip(clips.file("CLIP0001.MOV"));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        ASSERT_EQ(clip.write(patternBytes(1 << 20)), 1 << 20);
        // Growing the file sets its length without writing 4 GB of data, so on a file system with
        // sparse files the clip takes little more than its first MiB.
        ASSERT_TRUE(clip.resize(ArchiveForm::fat32Limit));
    }
    TestDrive stick = TestDrives::fat32("STICK", 32);
    monitor.refresh();
    click("source_folder");
    answerChooser(clips.path(), "Choose");
    click("chooseFolder");
    ASSERT_TRUE(waitUntil([&] { return !archive.preparingFolder(); }));
    ASSERT_EQ(state().items.size(), 1u);
    // The clip is exactly as long as the limit and is still expected to count as one that won't
    // fit, so the form's comparison takes in the limit itself.
    EXPECT_EQ(state().items.front().fileSize, ArchiveForm::fat32Limit);
    EXPECT_FALSE(state().items.front().isCloudOnly);
    EXPECT_FALSE(shown("placeholdersNoteRow"));

    ASSERT_NE(card("destinationCards", stick), nullptr);
    EXPECT_EQ(card("destinationCards", stick)->volume().formatShort(), "FAT32");
    pressCard("destinationCards", stick);
    EXPECT_TRUE(shown("destinationFatWarning"));
    EXPECT_EQ(text("destinationFat"),
              "STICK is formatted FAT32, which can't hold any file over 4 GB — 1 of your videos won't fit.");

    // Its link opens the format help; "Got It" closes it.
    click("destinationFatHelp");
    // The click has already returned while the help is open, unlike with the modal folder
    // choosers. So the dialog can be awaited and used here in plain order.
    auto* help = SheetDriving::waitForDialog<DriveFormatHelp>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(view->showFormats());
    QTest::mouseClick(help->findChild<QPushButton*>("gotIt"), Qt::LeftButton);
    // showFormats() is the view's own record that the help is open. It falls once the closing has
    // reached the view, hence the wait instead of a direct check.
    ASSERT_TRUE(waitUntil([&] { return !view->showFormats(); }));
}

TEST_F(ArchiveViewTest, ACardBeingOffloadedIsNoSecondCopyOfItself) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard, Kind::Ext4);
    TestDrive cardDrive = TestDrives::exfatCard("CARD", 64);
    // Gives the drive the DCIM folder of a camera card, with two pictures that become the two
    // items counted below.
    ASSERT_TRUE(QDir().mkpath(cardDrive.path("DCIM/100TEST")));
    for (int i = 1; i <= 2; ++i)
        GeneratedMedia::writeJpeg(cardDrive.path(QStringLiteral("DCIM/100TEST/IMG_%1.JPG").arg(i)),
                                  QSize(160, 120), i);
    TestDrive a = TestDrives::ext4("Archive A", 64);
    monitor.refresh();
    // What "Offload This Card…" does.
    archive.chooseFolder(cardDrive.url(), true);
    ASSERT_TRUE(waitUntil([&] { return !archive.preparingFolder(); }));
    // The note comes from the second argument of chooseFolder(). The folders read with false
    // elsewhere in these tests are not treated as cards.
    EXPECT_TRUE(shown("cardNoteRow"));
    EXPECT_EQ(state().items.size(), 2u);

    pressCard("destinationCards", a);
    EXPECT_TRUE(archiveButton()->isEnabled());
    toggle("mirror", true);
    ASSERT_NE(card("mirrorCards", cardDrive), nullptr) << "a card is removable and writable";
    pressCard("mirrorCards", cardDrive);
    // The card's own grid entry can be pressed, and the refusal comes only afterwards: the second
    // copy would lie inside the folder being archived, so the same rule applies as for a
    // destination there.
    EXPECT_TRUE(shown("insideWarningRow"));
    EXPECT_FALSE(archiveButton()->isEnabled());
}

// The archive button only opens a question here. Whether a run starts is decided when the question
// is confirmed, so the test changes the conditions while the box is up.
TEST_F(ArchiveViewTest, RemovalIsConfirmedAndStartsOnlyIfTheRunIsStillPossible) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    ASSERT_TRUE(openShoot());
    TestDrive a = TestDrives::ext4("Archive A", 128);
    monitor.refresh();
    pressCard("destinationCards", a);
    // The four setters share one signature, which lets a list of member pointers switch them all
    // off. The run then skips this optional work and is done sooner.
    for (auto set : {&ArchiveModel::setMakePreviews, &ArchiveModel::setReadText, &ArchiveModel::setFindFaces,
                     &ArchiveModel::setWriteDriveIndex})
        (archive.*set)(false);
    // This setting is what puts the question between the click and the run. Without it the click
    // starts the run at once, as in the next test.
    archive.setDeleteAfterVerify(true);

    // Asks first, with or without the two-drive rule; Cancel starts nothing.
    const auto ask = [&]() -> QMessageBox* {
        click("archive");
        auto* box = SheetDriving::waitForDialog<QMessageBox>();
        // Hands null back for the caller to assert on, since Google Test's ASSERT macros can't be
        // used in a function that returns a value.
        if (!box) return nullptr;
        EXPECT_TRUE(view->confirmDelete());
        EXPECT_EQ(box->text(), "Remove originals after each verified copy?");
        EXPECT_EQ(box->findChild<QPushButton*>("archiveThenRemove")->text(),
                  "Archive, then Remove Originals");
        return box;
    };
    for (bool twoCopies : {false, true}) {
        setTwoCopies(twoCopies);
        QMessageBox* box = ask();
        ASSERT_NE(box, nullptr);
        // The question and its button are the same either way; only the explanation below them
        // depends on the two-copies rule.
        EXPECT_EQ(box->informativeText(), ArchiveForm::confirmationMessage(twoCopies));
        QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !view->confirmDelete(); }));
        EXPECT_FALSE(started());
    }
    // The loop ends with the rule on, so it is switched off again for the runs tried below.
    setTwoCopies(false);

    // What changed while the question was up counts: a library job, an unplugged drive.
    QMessageBox* box = ask();
    ASSERT_NE(box, nullptr);
    libraryModel.setJob(QStringLiteral("Rebuilding library…"));
    QTest::mouseClick(box->findChild<QPushButton*>("archiveThenRemove"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->confirmDelete(); }));
    EXPECT_FALSE(started());
    // Clears the first obstacle before the second is tried, so each refusal has a single cause.
    libraryModel.setJob(std::nullopt);
    box = ask();
    ASSERT_NE(box, nullptr);
    a.unmount();
    monitor.refresh();
    QTest::mouseClick(box->findChild<QPushButton*>("archiveThenRemove"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view->confirmDelete(); }));
    EXPECT_FALSE(started());
    a.mountAgain();
    monitor.refresh();

    // Confirmed with everything in place: the run starts with the items of this moment.
    const size_t items = state().items.size();
    box = ask();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->findChild<QPushButton*>("archiveThenRemove"), Qt::LeftButton);
    // Waiting for the start must come first. Before the run begins, running() is false too, so the
    // next wait alone would end at once and progress() could still be empty.
    ASSERT_TRUE(waitUntil([&] { return started(); }));
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));
    EXPECT_EQ(archive.progress()->itemsTotal, int(items));
    EXPECT_EQ(archive.progress()->failed, 0) << archive.progress()->errors.join('\n').toStdString();
}

TEST_F(ArchiveViewTest, ARunReplacesTheFormUntilItsResultIsDismissed) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    ASSERT_TRUE(openShoot());
    TestDrive a = TestDrives::ext4("Archive A", 128);
    monitor.refresh();
    pressCard("destinationCards", a);
    for (auto set : {&ArchiveModel::setMakePreviews, &ArchiveModel::setReadText, &ArchiveModel::setFindFaces,
                     &ArchiveModel::setWriteDriveIndex})
        (archive.*set)(false);
    // Both numbers are taken before the run, as the run changes the library's total and hides the
    // form.
    const int items = int(state().items.size());
    const qint64 catalogued = libraryModel.total();

    click("archive");
    // Nothing is asked when originals are kept, so the run has begun by the time the click returns
    // and no wait is needed.
    ASSERT_TRUE(started());
    EXPECT_FALSE(shown("form"));
    EXPECT_TRUE(shown("progressPage"));
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));
    // Refers to the progress held inside the model. Pressing "done" empties it, so the reference
    // must not be used after that click.
    const ArchiveProgress& result = *archive.progress();
    EXPECT_EQ(result.failed, 0) << result.errors.join('\n').toStdString();
    EXPECT_GT(result.copied, 0);
    // An item counts either as copied or as skipped. The shoot holds a duplicate, which ends up
    // among the skipped, so copied alone would fall short of the item count.
    EXPECT_EQ(result.copied + result.skipped, items) << "the shoot's duplicate is there once copied";
    // The finish refreshes the library, which then counts what was archived.
    EXPECT_TRUE(waitUntil([&] { return libraryModel.total() > catalogued; }));
    EXPECT_TRUE(shown("progressPage")) << "the result stays until it is dismissed";

    click("done");
    EXPECT_FALSE(archive.progress());
    EXPECT_TRUE(shown("form"));
    EXPECT_TRUE(card("destinationCards", a)->selected()) << "the choices are as they were";
}

// The form follows its inputs by itself, with no one asking it to draw: a change of the archive
// model, of the cull or of the library shows after the next turn of the event loop. A run hides the
// form behind the progress panel; what changed meanwhile shows once its result is dismissed.
TEST_F(ArchiveViewTest, TheFormFollowsItsInputsAlsoThoseThatChangedBehindARun) {
    // Five keepers, two of them picks, and a reject; from one folder, none of it read from disk.
    const TempFolder source;
    const QUrl root = Url::fromPath(source.path());
    std::vector<MediaItem> items;
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    // With sizes of 1000 to 6000 in this order, the picks are 1000 and 4000, the reject is 3000,
    // and the unflagged are 2000, 5000 and 6000. The sums in the checks below follow from this
    // table.
    const CullFlag flags[] = {CullFlag::pick, CullFlag::none, CullFlag::reject,
                              CullFlag::pick, CullFlag::none, CullFlag::none};
    for (int i = 0; i < 6; ++i) {
        // The items exist only in memory; no picture is written at these paths. The sizes differ
        // so that the total on the button also tells something about which items were counted.
        items.emplace_back(Url::fromPath(source.file(QStringLiteral("IMG_%1.JPG").arg(i))),
                           std::vector<QUrl>{}, MediaKind::photo, 1000 * (i + 1), 0, taken.addSecs(i),
                           taken.addSecs(i), root);
        items.back().flag = flags[i];
    }
    session.install(items, {}, false);
    session.setRoots({root});
    const TempFolder destination;
    // A plain folder as destination needs no mounted test drive, so this test has no reason to be
    // skipped.
    archive.setCustomDestination(Url::fromPath(destination.path()));
    archive.setSubfolder(QString());

    // Only the event loop runs here: the view's own refresh() would hide a change it missed.
    const auto drawn = [] { EventLoop::run(30); };
    // These small readers take the widgets as they stand. The bench's text(), shown() and
    // archiveButton() go through settled(), which calls refresh() and would defeat the test.
    // Without a screen they look at the bench's own view.
    const auto label = [&](const char* name, QWidget* screen = nullptr) {
        return SheetDriving::child<QLabel>(screen ? screen : view.get(), name)->text().toStdString();
    };
    const auto on = [&](const char* name, QWidget* screen = nullptr) {
        screen = screen ? screen : view.get();
        return SheetDriving::child<QWidget>(screen, name)->isVisibleTo(screen);
    };
    const auto button = [&](QWidget* screen = nullptr) {
        return SheetDriving::child<QPushButton>(screen ? screen : view.get(), "archive");
    };
    const auto buttonText = [&](QWidget* screen = nullptr) { return button(screen)->text().toStdString(); };
    const auto archiving = [](int count, qint64 bytes) {
        return QStringLiteral("Archive %1 items · %2")
            .arg(count)
            .arg(ByteFormat::string(bytes))
            .toStdString();
    };
    drawn();
    // All but the reject: 21000 bytes less 3000 gives 18000 for five items.
    EXPECT_EQ(buttonText(), archiving(5, 1000 + 2000 + 4000 + 5000 + 6000));
    EXPECT_TRUE(button()->isEnabled());

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    // The changes add up, each starting from what the one before it left. The last one turns the
    // unflagged item of 2000 into a pick while only picks are shown, so two items of 5000 become
    // three of 7000. The array's name hides the bench's shown() from here on.
    const Change shown[] = {
        {"the picks alone", [&] { archive.setIncludeUnflagged(false); },
         [&] {
             EXPECT_EQ(buttonText(), archiving(2, 1000 + 4000));
             EXPECT_TRUE(label("sessionSummary").starts_with("2 items · "));
         }},
        {"a library job", [&] { libraryModel.setJob(QStringLiteral("Rebuilding library…")); },
         [&] { EXPECT_FALSE(button()->isEnabled()); }},
        {"the job over", [&] { libraryModel.setJob(std::nullopt); },
         [&] { EXPECT_TRUE(button()->isEnabled()); }},
        {"one more pick", [&] { session.setFlag(CullFlag::pick, std::vector<QUuid>{items[1].id}); },
         [&] { EXPECT_EQ(buttonText(), archiving(3, 1000 + 2000 + 4000)); }},
    };
    for (const Change& change : shown) {
        SCOPED_TRACE(change.what);
        change.make();
        drawn();
        change.check();
    }

    // A run that waits for a next drive (its one item is bigger than its simulated drive) holds the
    // panel in place of the form while the inputs change.
    const TempFolder runFolder;
    const QString file = runFolder.write(QStringLiteral("RUN_0001.JPG"), QByteArray(5000, 'x'));
    ArchiveOptions options(Url::fromPath(runFolder.file(QStringLiteral("First/Archive"))));
    options.allowSpanning = true;
    // The item has 5000 bytes and the simulated drive holds 1000, so nothing fits. With spanning
    // on, the run asks for another drive and waits, which keeps it in progress for as long as the
    // test needs.
    options.debugCapacity = 1000;
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    options.writeDriveIndex = false;
    // Starts the run on the model directly, with an item that isn't part of the cull. The form's
    // inputs are thus free to change without touching what is being archived.
    archive.run({MediaItem(Url::fromPath(file), {}, MediaKind::photo, 5000, 0, taken, taken,
                           Url::fromPath(runFolder.path()))},
                options, monitor, {});
    ASSERT_TRUE(waitUntil([&] { return archive.nextDriveRequest().has_value(); }));
    drawn();
    EXPECT_FALSE(on("form"));
    EXPECT_TRUE(on("progressPage"));

    // Three inputs change while the form is hidden: the unflagged come back, the item of 6000
    // bytes becomes a reject, and the destination moves inside the source. None of this may bring
    // the form out early.
    archive.setIncludeUnflagged(true);
    session.setFlag(CullFlag::reject, std::vector<QUuid>{items[5].id});
    archive.setCustomDestination(Url::fromPath(source.path() + "/Inside"));
    // Feeds in a copy of the progress with one item more done, so the screen also has to cope with
    // a report arriving after the inputs have changed.
    ArchiveProgress report = *archive.progress();
    report.itemsDone = 1;
    archive.takeReport(report);
    // The archive section left and chosen again while the run goes: a new screen, made behind the
    // panel.
    ArchiveView reopened(session, monitor, archive, libraryModel);
    // The second screen shares the models with the first but has never shown its form, so it must
    // be filled correctly without having followed the changes one by one.
    reopened.resize(900, 1100);
    reopened.show();
    drawn();
    EXPECT_FALSE(on("form"));
    EXPECT_FALSE(on("form", &reopened));
    EXPECT_TRUE(on("progressPage", &reopened));

    // The run is waiting for a drive that won't come, so it is cancelled to end it. Its progress
    // stays, and the panel with it.
    archive.cancel();
    ASSERT_TRUE(waitUntil([&] { return !archive.running(); }));
    drawn();
    EXPECT_FALSE(on("form")) << "the result stays until it is dismissed";
    // Clicks directly, as the bench's click() would refresh the view. The result belongs to the
    // shared model, so dismissing it on one screen has to bring the form back on both.
    QTest::mouseClick(find<QPushButton>("done"), Qt::LeftButton);
    drawn();
    for (QWidget* screen : {static_cast<QWidget*>(view.get()), static_cast<QWidget*>(&reopened)}) {
        SCOPED_TRACE(screen == view.get() ? "the screen the run hid" : "the screen opened during the run");
        ASSERT_TRUE(on("form", screen));
        // Without the old reject of 3000 and the new one of 6000, four items with 12000 bytes are
        // left.
        EXPECT_EQ(buttonText(screen), archiving(4, 1000 + 2000 + 4000 + 5000));
        EXPECT_TRUE(label("sessionSummary", screen).starts_with("4 items · "));
        EXPECT_TRUE(on("insideWarningRow", screen));
        // There are items and a destination, so the destination's place inside the source is what
        // keeps the button disabled.
        EXPECT_FALSE(button(screen)->isEnabled());
        EXPECT_EQ(SheetDriving::child<ElidedLabel>(screen, "destinationText")->text().toStdString(),
                  ("Files go to " + source.path() + "/Inside").toStdString());
    }
}
