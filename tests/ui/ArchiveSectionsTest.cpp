// Sections 4 and 5 of the archive screen on the real models: the renaming pattern and its example,
// the credits fields, the switches and their greying, the removal wording, the single-copy warning
// and the two-drive rule shared with the saved settings.
#include "PhotoLibraryDialogsTestSupport.h"

#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/CullSettings.h"
#include "models/ArchiveModel.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "ui/archive/ArchiveNamesSection.h"
#include "ui/archive/ArchiveOptionsSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

using SheetDriving::child;

namespace {

// An item over a file at `path` (which need not exist), captured at 2024-05-01 12:34:56 local time.
MediaItem itemAt(const QString& path, std::optional<QString> photosID = std::nullopt) {
    // Both dates are the same moment, so an expected name doesn't depend on which one a pattern
    // reads. Local time keeps the digits at 2024-05-01 and 12:34:56 in whatever time zone the test
    // runs.
    MediaItem item(Url::fromPath(path), {}, MediaKind::photo, 1000, 0,
                   QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::LocalTime),
                   QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::LocalTime),
                   Url::fromPath("/media/card"));
    // With an ID the item counts as one from Photos; without one it is a plain file. The removal
    // wording depends on this difference.
    item.photosID = std::move(photosID);
    return item;
}

// Gives a test the real models and an empty window. A test builds the section it needs inside that
// window and then shows it, and afterwards drives it from either side: through the widgets, or
// through the models' setters.
class ArchiveSectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SheetDriving::settle();
        window.resize(900, 700);
    }
    void TearDown() override {
        // The settings are saved for the next session; leave the defaults behind.
        session.setSettings(CullSettings{});
    }

    // The cull holds these items, none rejected, so they are what a start would archive.
    void cullOf(std::vector<MediaItem> items) { session.install(std::move(items), {}, false); }

    // Looks a widget up by its object name below the window, so these names are part of what the
    // tests rely on; renaming one in a section breaks them.
    template <typename T = QWidget> T* find(const char* name) {
        return child<T>(&window, QString::fromLatin1(name));
    }
    // Asks whether the widget would show once the window does, so a widget inside a hidden
    // container counts as hidden even if it was never hidden itself.
    bool shown(const char* name) { return find(name)->isVisibleTo(&window); }

    // The order of these three matters. Members are destroyed in reverse, so the window goes first
    // and takes its sections along while the two models they follow still exist.
    CullSession session;
    ArchiveModel archive;
    QWidget window;
};

TEST_F(ArchiveSectionsTest, TheExampleRendersThePatternForTheFirstItem) {
    struct Case {
        QString pattern;
        QString project;
        QString file;
        QString expected;
    };
    // The rows cover one rule or fallback at a time. An empty project becomes "Untitled", a
    // missing camera "Camera", and an empty pattern keeps the file's own name. A slash or colon
    // turns into a dash, so "{yyyy}/{mm}" gives 2024-05 and not a subfolder. The extension is what
    // follows the last dot, hence "gz" for archive.tar.gz; a name without a dot leaves a bare dot
    // at the end.
    const Case cases[] = {
        {"{date}_{project}_{seq}", "", "/c/IMG_0042.JPG", "Example: 2024-05-01_Untitled_0001.JPG"},
        {"{date}_{project}_{seq}", "Penwick", "/c/IMG_0042.JPG", "Example: 2024-05-01_Penwick_0001.JPG"},
        {"{yyyy}/{mm}", "", "/c/IMG_0042.JPG", "Example: 2024-05.JPG"},
        {"{time}:{dd}", "", "/c/IMG_0042.jpeg", "Example: 123456-01.jpeg"},
        {"", "", "/c/IMG_0042.CR3", "Example: IMG_0042.CR3"},
        {"{camera}_{original}", "", "/c/IMG_0042.JPG", "Example: Camera_IMG_0042.JPG"},
        {"{seq}", "", "/c/README", "Example: 0001."},
        {"{seq}", "", "/c/archive.tar.gz", "Example: 0001.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString() + " " + c.file.toStdString());
        // Called without a section, as the text depends on nothing but the pattern, the item and
        // the project name.
        EXPECT_EQ(ArchiveNamesSection::example(c.pattern, itemAt(c.file), c.project), c.expected);
    }
}

TEST_F(ArchiveSectionsTest, RenamingRowsFollowTheToggleAndTheFieldsWriteTheModelAsTyped) {
    cullOf({itemAt("/c/IMG_0042.JPG"), itemAt("/c/IMG_0043.JPG")});
    auto* section = new ArchiveNamesSection(archive, session, &window);
    window.show();

    // Renaming off: the toggle, the credits and the closing text only.
    EXPECT_FALSE(find<QCheckBox>("rename")->isChecked());
    EXPECT_FALSE(shown("renaming"));
    EXPECT_TRUE(shown("copyright"));
    EXPECT_TRUE(shown("keywords"));
    EXPECT_TRUE(shown("creditsNote"));
    // Placeholders are hints shown in empty fields, not values, so none of these texts is in the
    // model.
    EXPECT_EQ(find<QLineEdit>("pattern")->placeholderText(), "{date}_{project}_{seq}");
    EXPECT_EQ(find<QLineEdit>("project")->placeholderText(), "Penwick-Wedding");
    EXPECT_EQ(find<QLineEdit>("copyright")->placeholderText(), "© 2026 Your Name");
    EXPECT_EQ(find<QLineEdit>("keywords")->placeholderText(), "wedding, Hot Springs, family");

    SheetDriving::press(find<QCheckBox>("rename"));
    EXPECT_TRUE(archive.renameEnabled());
    EXPECT_TRUE(shown("renaming"));
    // The pattern is already filled in when the rows appear, so renaming works without typing one.
    EXPECT_EQ(find<QLineEdit>("pattern")->text(), "{date}_{project}_{seq}");
    EXPECT_EQ(find<QLabel>("example")->text(), "Example: 2024-05-01_Untitled_0001.JPG");

    // Each keystroke reaches the model and the example, untrimmed.
    QTest::keyClicks(find<QLineEdit>("project"), " Penwick ");
    EXPECT_EQ(archive.projectName(), " Penwick ");
    // The blanks stay in the name as well, on both sides of the project between the underscores.
    EXPECT_EQ(find<QLabel>("example")->text(), "Example: 2024-05-01_ Penwick _0001.JPG");
    auto* pattern = find<QLineEdit>("pattern");
    // Selecting everything makes the first key replace the old pattern; otherwise the typed text
    // would be added to it.
    pattern->selectAll();
    QTest::keyClicks(pattern, "{yyyy}/{mm}");
    EXPECT_EQ(archive.renameTemplate(), "{yyyy}/{mm}");
    EXPECT_EQ(find<QLabel>("example")->text(), "Example: 2024-05.JPG");
    pattern->clear();
    // QLineEdit sends textEdited for a user's edits but not for clear(), so the signal is sent by
    // hand to stand for someone emptying the field.
    emit pattern->textEdited(QString());
    EXPECT_EQ(archive.renameTemplate(), "");
    EXPECT_EQ(find<QLabel>("example")->text(), "Example: IMG_0042.JPG");
    QTest::keyClicks(find<QLineEdit>("copyright"), "© 2026 Ann ");
    // The empty entry between the commas has to reach the model as typed; splitting or tidying
    // here would change the text under the user's cursor.
    QTest::keyClicks(find<QLineEdit>("keywords"), "a, ,b");
    EXPECT_EQ(archive.copyright(), "© 2026 Ann ");
    EXPECT_EQ(archive.keywords(), "a, ,b");

    // Model changes made elsewhere show in the fields.
    archive.setCopyright("© Elsewhere");
    // The section listens to the model as well as writing to it, so a value set through the model
    // replaces what was typed.
    EXPECT_EQ(find<QLineEdit>("copyright")->text(), "© Elsewhere");

    // Off again: the rows go, the pattern keeps its value for later.
    SheetDriving::press(find<QCheckBox>("rename"));
    EXPECT_FALSE(archive.renameEnabled());
    EXPECT_FALSE(shown("renaming"));
    // Empty because the pattern was cleared above: turning renaming off neither restores the
    // default nor changes the stored text.
    EXPECT_EQ(archive.renameTemplate(), "");
    // Deleting the section takes it out of the window's children, so the window won't delete it a
    // second time.
    delete section;
}

TEST_F(ArchiveSectionsTest, InsertAppendsTheTokenAtTheEndWhereverTheCursorIs) {
    cullOf({itemAt("/c/IMG_0042.JPG")});
    // The pointer isn't kept, because the window is the parent and deletes the section.
    new ArchiveNamesSection(archive, session, &window);
    // Renaming is turned on through the model here, so the rows must follow it without a press on
    // the checkbox.
    archive.setRenameEnabled(true);
    window.show();

    auto* insert = find<QToolButton>("insert");
    EXPECT_EQ(insert->text(), "Insert");
    QStringList offered;
    for (QAction* action : insert->menu()->actions())
        offered << action->text();
    // The order counts too, because a token is picked by its index further down.
    EXPECT_EQ(offered, (QStringList{"{date}", "{time}", "{yyyy}", "{mm}", "{dd}", "{project}", "{seq}",
                                    "{original}", "{camera}"}));

    auto* pattern = find<QLineEdit>("pattern");
    pattern->setFocus();
    pattern->setCursorPosition(3); // inside "{date}"
    // Index 8 is the last entry, "{camera}". Triggering the action has the effect of choosing it
    // without opening the menu.
    insert->menu()->actions().at(8)->trigger();
    EXPECT_EQ(archive.renameTemplate(), "{date}_{project}_{seq}{camera}");
    EXPECT_EQ(pattern->text(), "{date}_{project}_{seq}{camera}");
    // No separator is put before the token: with no camera known, "Camera" follows 0001 directly.
    EXPECT_EQ(find<QLabel>("example")->text(), "Example: 2024-05-01_Untitled_0001Camera.JPG");
}

TEST_F(ArchiveSectionsTest, WithoutItemsThereIsNoExampleAndItComesWithTheFirstItem) {
    new ArchiveNamesSection(archive, session, &window);
    archive.setRenameEnabled(true);
    window.show();
    // The pattern can be edited before there is anything to rename; it is just the example that
    // needs an item.
    EXPECT_TRUE(shown("pattern"));
    EXPECT_FALSE(shown("example"));

    // A folder source whose items arrive later: the example follows the items it publishes.
    TempFolder folder;
    // A real image on disk is needed, as the folder is actually read, unlike the made-up paths
    // elsewhere in these tests.
    GeneratedMedia::writeJpeg(folder.file("IMG_0007.JPG"), QSize(64, 48));
    archive.chooseFolder(Url::fromPath(folder.path()), false);
    // The folder is read in the background, so the items and the example are checked once that has
    // finished.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !archive.preparingFolder(); }));
    ASSERT_EQ(archive.folderItems().size(), 1u);
    EXPECT_TRUE(shown("example"));
    // The date at the front comes from the generated file rather than from a fixed moment, so the
    // ending alone is compared.
    EXPECT_TRUE(find<QLabel>("example")->text().endsWith("_Untitled_0001.JPG"))
        << find<QLabel>("example")->text().toStdString();
}

TEST_F(ArchiveSectionsTest, TogglesAreBoundBothWaysAndThePreviewTogglesGreyWithoutChanging) {
    new ArchiveOptionsSection(archive, session, &window);
    window.show();
    // One row per checkbox. The pointers to the model's getter and setter let a single loop test
    // both directions, and the initial value is the one a new model starts with.
    struct Toggle {
        const char* name;
        QString text;
        bool (ArchiveModel::*get)() const;
        void (ArchiveModel::*set)(bool);
        bool initial;
    };
    const Toggle toggles[] = {
        {"writeMHL", "Write a verified MHL 1.1 receipt on each drive", &ArchiveModel::writeMHL,
         &ArchiveModel::setWriteMHL, false},
        {"skipExisting", "Skip files that are already on this drive", &ArchiveModel::skipExisting,
         &ArchiveModel::setSkipExisting, true},
        {"makePreviews", "Make previews so I can search it unplugged", &ArchiveModel::makePreviews,
         &ArchiveModel::setMakePreviews, true},
        {"readText", "Read text in photos (signs, receipts, whiteboards) for search", &ArchiveModel::readText,
         &ArchiveModel::setReadText, true},
        {"findFaces", "Find faces so I can search by person", &ArchiveModel::findFaces,
         &ArchiveModel::setFindFaces, true},
        {"writeDriveIndex", "Put a browsable index page on the drive (opens in any browser, no app needed)",
         &ArchiveModel::writeDriveIndex, &ArchiveModel::setWriteDriveIndex, true},
        {"deleteAfterVerify", "Move originals to the Trash after each verified copy",
         &ArchiveModel::deleteAfterVerify, &ArchiveModel::setDeleteAfterVerify, false},
    };
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.name);
        auto* box = find<QCheckBox>(t.name);
        EXPECT_EQ(box->text(), t.text);
        EXPECT_EQ(box->isChecked(), t.initial);
        // The press has to change the model, and the setter that follows has to change the box.
        // Setting the initial value back also keeps the rows independent: if makePreviews stayed
        // off, readText and findFaces would be greyed and their presses would do nothing.
        SheetDriving::press(box);
        EXPECT_EQ((archive.*t.get)(), !t.initial);
        (archive.*t.set)(t.initial);
        EXPECT_EQ(box->isChecked(), t.initial);
    }

    // Previews off: text and faces grey out with their values kept, and cannot be changed.
    archive.setFindFaces(false);
    SheetDriving::press(find<QCheckBox>("makePreviews"));
    ASSERT_FALSE(archive.makePreviews());
    EXPECT_FALSE(find<QCheckBox>("readText")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("findFaces")->isEnabled());
    // Faces were turned off beforehand, so one greyed box is checked and the other is not. That
    // shows both keep their own value rather than being set to a common one.
    EXPECT_TRUE(find<QCheckBox>("readText")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("findFaces")->isChecked());
    // A press on a greyed box must not reach the model, so text reading stays on.
    SheetDriving::press(find<QCheckBox>("readText"));
    EXPECT_TRUE(archive.readText());
    SheetDriving::press(find<QCheckBox>("makePreviews"));
    EXPECT_TRUE(find<QCheckBox>("readText")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>("findFaces")->isEnabled());
    // The earlier choices return with the previews: text on, faces off.
    EXPECT_TRUE(archive.readText());
    EXPECT_FALSE(archive.findFaces());
}

TEST_F(ArchiveSectionsTest, TheRemovalWordingFollowsWhetherPhotosItemsAreAmongTheItems) {
    // One of the two items has a Photos ID, and that one is enough to bring in the longer wording.
    cullOf({itemAt("/c/IMG_1.JPG"), itemAt("/c/IMG_2.JPG", QStringLiteral("ABC/L0/001"))});
    new ArchiveOptionsSection(archive, session, &window);
    window.show();
    auto* removal = find<QCheckBox>("deleteAfterVerify");
    EXPECT_EQ(removal->text(),
              "Remove originals after each verified copy (files → Trash, Photos → Recently Deleted)");

    // The source switches to a folder with no items: no Photos items any more.
    archive.setSourceMode(ArchiveModel::SourceMode::folder);
    EXPECT_EQ(removal->text(), "Move originals to the Trash after each verified copy");
    // Going back brings the wording back without installing the items again, since the cull kept
    // them while the folder was the source.
    archive.setSourceMode(ArchiveModel::SourceMode::session);
    EXPECT_EQ(removal->text(),
              "Remove originals after each verified copy (files → Trash, Photos → Recently Deleted)");
    // The cull changes to files only.
    cullOf({itemAt("/c/IMG_1.JPG")});
    // Installing a new list replaces the old one, so the item from Photos is gone and the section
    // already on screen rewords its checkbox.
    EXPECT_EQ(removal->text(), "Move originals to the Trash after each verified copy");
}

TEST_F(ArchiveSectionsTest, TheSingleCopyWarningShowsOnlyWhenRemovalLeavesOneCopy) {
    new ArchiveOptionsSection(archive, session, &window);
    window.show();
    EXPECT_FALSE(shown("singleCopyWarning"));
    // The warning needs three things at once: removal on, the second copy off and the two-drive
    // rule off. The steps below change one at a time and put it back, so each condition is seen to
    // matter by itself.
    archive.setDeleteAfterVerify(true);
    EXPECT_TRUE(shown("singleCopyWarning"));
    bool worded = false;
    // Looks through all labels in the warning and accepts a match in any, so the test doesn't
    // depend on how the text and its surroundings are arranged.
    for (QLabel* label : find("singleCopyWarning")->findChildren<QLabel*>())
        worded |= label->text() ==
                  "Only one copy will exist after this. Consider turning on the second copy above.";
    EXPECT_TRUE(worded);

    archive.setMirrorEnabled(true);
    EXPECT_FALSE(shown("singleCopyWarning"));
    archive.setMirrorEnabled(false);
    EXPECT_TRUE(shown("singleCopyWarning"));
    // The two-drive rule hides the warning even with no second copy enabled, because an original
    // may not be removed while it is on a single drive.
    SheetDriving::press(find<QCheckBox>("requireTwoCopies"));
    EXPECT_FALSE(shown("singleCopyWarning"));
    SheetDriving::press(find<QCheckBox>("requireTwoCopies"));
    EXPECT_TRUE(shown("singleCopyWarning"));
    // The other two conditions still hold here, so turning removal off is what hides the warning.
    archive.setDeleteAfterVerify(false);
    EXPECT_FALSE(shown("singleCopyWarning"));
}

TEST_F(ArchiveSectionsTest, TheTwoDriveRuleIsTheSavedSettingSharedWithOtherViews) {
    CullSettings tuned;
    // An unrelated setting with a value of its own: if pressing the rule saved a fresh set of
    // settings instead of changing one field, this value would be lost.
    tuned.blurThreshold = 55;
    session.setSettings(tuned);
    new ArchiveOptionsSection(archive, session, &window);
    window.show();
    auto* rule = find<QCheckBox>("requireTwoCopies");
    EXPECT_EQ(rule->text(), "Never remove an original unless it's safely on two drives");
    EXPECT_FALSE(rule->isChecked());

    SheetDriving::press(rule);
    // The rule is stored in the session's settings, not in the archive model, which is why other
    // views of the session see it.
    EXPECT_TRUE(session.settings().requireTwoCopies);
    EXPECT_EQ(session.settings().blurThreshold, 55) << "only the rule changes";
    // Saved at once under the settings key, so a relaunch finds it.
    EXPECT_TRUE(QSettings("Brindlow", "Brindlow").contains("CullSettings"));
    // Reads the stored settings again instead of asking the session, so a change held just in
    // memory would fail here.
    EXPECT_TRUE(CullSettings::load().requireTwoCopies);
    // A second session stands for the next start of the application: it is given nothing and has
    // to pick up the saved rule by itself.
    CullSession relaunched;
    EXPECT_TRUE(relaunched.settings().requireTwoCopies);

    // Changed elsewhere (the settings window assigns the session's settings): shown here at once.
    CullSettings off = session.settings();
    // This edits a copy, so nothing changes for the session or the checkbox until the copy is
    // assigned on the next line.
    off.requireTwoCopies = false;
    session.setSettings(off);
    EXPECT_FALSE(rule->isChecked());
}

} // namespace
