// The apply sheet on a real cull of generated pictures: rejects into the test's own Trash or a
// chosen folder, library rejects into a real library's Recently Deleted through the deletion
// dialog, keepers copied through the real folder chooser, and which controls each case offers.
#include "ui/cull/ApplySheet.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/SessionRun.h"
#include "media/ByteFormat.h"
#include "media/PhotosSource.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempFiles.h"
#include "ui/common/PhotoLibraryDialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace SessionRun;
using namespace SheetDriving;

namespace {

// Drives the sheet by its controls' object names and checks the outcome in the session, on disk
// and in the photo library. Each test starts from the fixture's ready session, changes flags where
// needed, calls open() and clicks. Answers to dialogs are set up before the click that opens them,
// and applied() then waits for the background work. The Trash listed here is shared by the tests
// of a run, so files from an earlier test can still be in it.
QStringList trashed() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/Trash/files"))
        .entryList(QDir::Files);
}

// A cull of REJ_1, REJ_2 (rejects) and KEEP_3 (a pick) in a temp folder, and a window for sheets.
class ApplySheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        settle();
        // The last argument is taken from the file name, reduced to 0 to 96, so the pictures can
        // differ from each other while staying the same from run to run.
        for (const char* name : {"REJ_1.JPG", "REJ_2.JPG", "KEEP_3.JPG"})
            GeneratedMedia::writeJpeg(shoot.file(name), QSize(160, 120), int(qHash(QString(name)) % 97));
        // Flags can be set only on items that have been loaded. If opening fails, this fatal
        // failure in SetUp makes gtest leave out the test body.
        ASSERT_TRUE(openToReady(session, shoot.path()));
        setFlag(session, "REJ_1.JPG", CullFlag::reject);
        setFlag(session, "REJ_2.JPG", CullFlag::reject);
        setFlag(session, "KEEP_3.JPG", CullFlag::pick);
        window.resize(900, 700);
        window.show();
    }
    void TearDown() override {
        // The QPointer is null if the sheet has already been destroyed. One still open is deleted
        // here, while the session it works on is alive.
        if (sheet) delete sheet;
        drain();
    }

    // Follows the newest sheet only, so a test closes the earlier one before calling this again.
    ApplySheet* open() {
        sheet = ApplySheet::present(session, &window);
        return sheet;
    }
    // The default type is enough for visibility checks; name the class where its own methods, such
    // as text(), are needed.
    template <typename T = QWidget> T* find(const char* name) { return child<T>(sheet.data(), name); }
    QPushButton* remove() { return find<QPushButton>("remove"); }
    // A closed sheet may be hidden or already deleted, and both count. The null test must come
    // first.
    bool sheetClosed() { return !sheet || !sheet->isVisible(); }
    // The phase alone proves nothing, since it is also ready before an apply starts; the message
    // shows that one has ended. A test that applies twice must therefore clear lastMessage in
    // between, or this returns at once on the old one.
    bool applied() {
        return waitUntil(
            [&] { return session.phase() == CullSession::Phase::ready && session.lastMessage(); });
    }

    // Members are destroyed in reverse order: the window with any sheet left in it, then the
    // session, and the folders last, so the session never outlives its files.
    TempFolder shoot, destination;
    CullSession session;
    QWidget window;
    QPointer<ApplySheet> sheet;
};

} // namespace

TEST_F(ApplySheetTest, RemoveMovesTheFileRejectsToTheTrash) {
    // Taken before the apply, while the rejects are still in the session.
    const QString freed = ByteFormat::string(session.rejectBytes());
    open();
    EXPECT_EQ(find<QLabel>("summary")->text(),
              "2 rejects (" + freed +
                  "). RAW+JPEG pairs, Live Photo videos and sidecar files move together.");
    EXPECT_FALSE(find("photosNotice")->isVisible());
    EXPECT_TRUE(find("toTrash")->isVisible());
    EXPECT_EQ(find<QRadioButton>("toTrash")->text(),
              "The Trash (you can put them back from the file manager)");
    EXPECT_FALSE(find("folderPath")->isVisible());
    EXPECT_TRUE(find("writeXMP")->isVisible());
    EXPECT_EQ(remove()->text(), "Remove 2 Rejects");

    QTest::mouseClick(remove(), Qt::LeftButton);
    // The sheet closes on the click itself; the move is still to be waited for.
    EXPECT_TRUE(sheetClosed());
    ASSERT_TRUE(applied());
    EXPECT_TRUE(trashed().contains("REJ_1.JPG"));
    EXPECT_TRUE(trashed().contains("REJ_2.JPG"));
    EXPECT_FALSE(QFile::exists(shoot.file("REJ_1.JPG")));
    // Three items less two rejects leaves KEEP_3.
    EXPECT_EQ(session.items().size(), 1u);
}

TEST_F(ApplySheetTest, AFolderMustBeChosenBeforeRemovingIntoIt) {
    open();
    press(find<QRadioButton>("toFolder"));
    ASSERT_TRUE(find("folderPath")->isVisible());
    EXPECT_EQ(find<ElidedLabel>("folderPath")->text(), "No folder chosen");
    // Choosing the folder option without a folder leaves nowhere to move to, so the button is off
    // until the chooser has answered.
    EXPECT_FALSE(remove()->isEnabled());

    QString message;
    // The helper picks the destination and also hands back the dialog's message, so one click
    // checks both.
    chooseInNextFolderDialog(destination.path(), &message);
    QTest::mouseClick(find<QPushButton>("choose"), Qt::LeftButton);
    EXPECT_EQ(message, "Where should rejects go?");
    // Rejects don't go straight into the chosen folder but into a subfolder of it, and that full
    // path is what folder() returns and the label shows.
    const QString rejected = QDir(destination.path()).filePath("_Brindlow Rejected");
    EXPECT_EQ(sheet->folder(), rejected);
    EXPECT_EQ(find<ElidedLabel>("folderPath")->text(), rejected);
    EXPECT_TRUE(remove()->isEnabled());

    // Back to the Trash and again to the folder: the chosen folder is kept.
    press(find<QRadioButton>("toTrash"));
    EXPECT_TRUE(remove()->isEnabled());
    EXPECT_FALSE(find("folderPath")->isVisible());
    press(find<QRadioButton>("toFolder"));
    EXPECT_EQ(sheet->folder(), rejected);

    QTest::mouseClick(remove(), Qt::LeftButton);
    ASSERT_TRUE(applied());
    EXPECT_TRUE(QFile::exists(rejected + "/REJ_1.JPG"));
    EXPECT_TRUE(QFile::exists(rejected + "/REJ_2.JPG"));
    EXPECT_FALSE(QFile::exists(shoot.file("REJ_1.JPG")));
}

TEST_F(ApplySheetTest, ReturnRemovesOnlyWhileEnabledAndEscapeAppliesNothing) {
    open();
    press(find<QRadioButton>("toFolder"));
    // No folder is chosen yet, so the remove button is disabled and Return must not get round it.
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_TRUE(sheetClosed());
    EXPECT_EQ(session.phase(), CullSession::Phase::ready);
    EXPECT_EQ(session.rejects().size(), 2u);

    // A new showing starts again from the Trash, so Return removes.
    const qsizetype inTrash = trashed().size();
    open();
    EXPECT_TRUE(find<QRadioButton>("toTrash")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("writeXMP")->isChecked());
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    ASSERT_TRUE(applied());
    EXPECT_EQ(trashed().size(), inTrash + 2);
}

TEST_F(ApplySheetTest, NoRejectsOrNoPicksDisableTheirButtons) {
    setFlag(session, "REJ_1.JPG", CullFlag::none);
    setFlag(session, "REJ_2.JPG", CullFlag::none);
    open();
    EXPECT_TRUE(find<QLabel>("summary")->text().startsWith("0 rejects (0 bytes)."));
    EXPECT_EQ(remove()->text(), "Remove 0 Rejects");
    EXPECT_FALSE(remove()->isEnabled());
    EXPECT_TRUE(find<QPushButton>("copyKeepers")->isEnabled());
    // Closes this sheet before open() starts to follow another.
    sheet->reject();

    // The opposite case: one reject and no picks, so the two buttons swap states.
    setFlag(session, "REJ_1.JPG", CullFlag::reject);
    setFlag(session, "KEEP_3.JPG", CullFlag::none);
    open();
    EXPECT_FALSE(find<QPushButton>("copyKeepers")->isEnabled());
    EXPECT_TRUE(remove()->isEnabled());
}

TEST_F(ApplySheetTest, CopyKeepersGoesThroughTheChooserAndACancelKeepsTheSheet) {
    open();
    press(find<QRadioButton>("toFolder"));
    QString message;
    // An empty path makes the dialog answer as cancelled.
    chooseInNextFolderDialog(QString(), &message);
    QTest::mouseClick(find<QPushButton>("copyKeepers"), Qt::LeftButton);
    EXPECT_EQ(message, "Copy keepers to…");
    ASSERT_TRUE(sheet && sheet->isVisible());
    // The cancel must not reset the choice made before it either.
    EXPECT_TRUE(find<QRadioButton>("toFolder")->isChecked());

    chooseInNextFolderDialog(destination.path());
    QTest::mouseClick(find<QPushButton>("copyKeepers"), Qt::LeftButton);
    EXPECT_TRUE(sheetClosed());
    ASSERT_TRUE(waitUntil([&] { return session.lastMessage().has_value(); }));
    EXPECT_TRUE(session.lastMessage()->startsWith("Copied 1 keeper ("));
    EXPECT_TRUE(QFile::exists(destination.file("KEEP_3.JPG")));
    // Keepers are copied, not moved, so the original stays, and the rejects are left as they were.
    EXPECT_TRUE(QFile::exists(shoot.file("KEEP_3.JPG")));
    EXPECT_EQ(session.rejects().size(), 2u);
}

TEST_F(ApplySheetTest, LibraryRejectsGoToRecentlyDeletedOnlyWhenTheDeletionDialogSaysYes) {
    TestPhotoLibrary library;
    const QString picture =
        GeneratedMedia::writeJpeg(library.scratch("in") + "/asset.jpg", QSize(160, 120), 5);
    std::vector<MediaItem> fromLibrary;
    // Both assets are real imports, read back from the library as items and flagged. Only the
    // first joins the session now; the second waits for the declined case.
    for (int i = 0; i < 2; ++i) {
        MediaItem item = PhotosSource::item(*PhotosSource::asset(
            library.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, picture, {}}}))));
        item.flag = CullFlag::reject;
        fromLibrary.push_back(item);
    }
    PhotoLibraryDialogs::install();
    // With the file rejects unflagged, the library item is the only reject, so the controls for
    // files have no use and should be hidden.
    setFlag(session, "REJ_1.JPG", CullFlag::none);
    setFlag(session, "REJ_2.JPG", CullFlag::none);
    // The edit function changes nothing; the call is made to add the item to the session.
    edit(session, [](MediaItem&) {}, {fromLibrary[0]});

    // Only library rejects: nothing to choose for files, and the notice names who asks.
    open();
    ASSERT_TRUE(find("photosNotice")->isVisible());
    EXPECT_EQ(
        find<QLabel>("photosNotice")->text(),
        "1 are in your Photos library. They go to Photos' Recently Deleted album, where you can recover them "
        "for 30 days. Brindlow will ask you to confirm.");
    EXPECT_FALSE(find("toTrash")->isVisible());
    EXPECT_FALSE(find("folderPath")->isVisible());
    EXPECT_FALSE(find("writeXMP")->isVisible());
    ASSERT_TRUE(remove()->isEnabled());

    QString asked;
    // Has to be set up before Remove is clicked, since the dialog appears during the apply. The
    // handler reads the question before its click closes the dialog.
    whenModal<PhotoLibraryDialogs::DeletionDialog>([&](PhotoLibraryDialogs::DeletionDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().startsWith("Delete")) asked = label->text();
        QTest::mouseClick(child<QPushButton>(dialog, "delete"), Qt::LeftButton);
    });
    QTest::mouseClick(remove(), Qt::LeftButton);
    ASSERT_TRUE(applied());
    EXPECT_EQ(asked, "Delete 1 item from your Photos library?");
    ASSERT_EQ(library.library().recentlyDeleted().size(), 1u);
    EXPECT_EQ(library.library().recentlyDeleted()[0].localIdentifier, *fromLibrary[0].photosID);
    // Once deleted from the library, the item leaves the session too.
    EXPECT_FALSE(session.item(fromLibrary[0].id));

    // Declined: the library reject stays, flagged, and in the library.
    session.setLastMessage(std::nullopt);
    edit(session, [](MediaItem&) {}, {fromLibrary[1]});
    open();
    whenModal<PhotoLibraryDialogs::DeletionDialog>([](PhotoLibraryDialogs::DeletionDialog* dialog) {
        QTest::mouseClick(child<QPushButton>(dialog, "cancel"), Qt::LeftButton);
    });
    QTest::mouseClick(remove(), Qt::LeftButton);
    ASSERT_TRUE(applied());
    // Still the one from the first run.
    EXPECT_EQ(library.library().recentlyDeleted().size(), 1u);
    ASSERT_TRUE(session.item(fromLibrary[1].id));
    EXPECT_EQ(session.item(fromLibrary[1].id)->flag, CullFlag::reject);
    // Two assets were imported and one was deleted, so one is left.
    EXPECT_EQ(PhotosSource::fetchAssets({}).size(), 1u);
}
