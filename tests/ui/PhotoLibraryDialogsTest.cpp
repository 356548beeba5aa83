// The photo library's dialogs: the two hooks answered from another thread through real dialogs on
// the main thread, their refusal to wait on the main thread, and the access dialog's setting.
#include "ui/common/PhotoLibraryDialogs.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "media/PhotosSource.h"
#include "support/PhotoLibraryFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace SheetDriving;
using EventLoop::waitUntil;
using namespace PhotoLibraryDialogs;

namespace {

// Runs the photo library's hooks on a pool thread while the test's thread drives the dialogs they
// bring up. A hook holds its own thread until the dialog is answered, so a test starts it, waits
// for the dialog, presses a button and then reads the result, with the event loop running in
// between. Called on the main thread, the same hooks must come back at once without a dialog. The
// other tests go through PhotosSource and the access dialog, and read the stored decision back
// from the library.
class PhotoLibraryDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the headings below are compared as English text.
        settle();
        window.resize(800, 600);
        window.show();
        // The hooks are given no parent, yet their dialogs must belong to this window, so it is
        // shown and activated before a hook runs.
        window.activateWindow();
    }
    // Runs `ask` on a pool thread, as the library's thread would, and answers the dialog it brings
    // up by pressing `button`; the hook's answer and the dialog's heading.
    template <typename Dialog, typename Answer>
    std::pair<Answer, QString> ask(std::function<Answer()> hook, const char* button) {
        // Reading the result right away would deadlock: the hook waits for a dialog that this
        // thread has to show and answer.
        QFuture<Answer> answer = QtConcurrent::run(hook);
        Dialog* dialog = waitForDialog<Dialog>();
        // gtest's ASSERT macros need a function that returns void, so a missing dialog ends the
        // test with an exception.
        if (!dialog) throw std::runtime_error("no dialog came");
        // The heading is recognised by its bold font; with several bold labels the last one found
        // would count.
        QString heading;
        for (QLabel* label : dialog->template findChildren<QLabel*>())
            if (label->font().bold()) heading = label->text();
        EXPECT_EQ(dialog->parentWidget(), &window);
        QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
        // Keeps the event loop turning until the hook has its answer, so that result() below need
        // not block this thread.
        waitUntil([&] { return answer.isFinished(); });
        return {answer.result(), heading};
    }

    QWidget window;
};

} // namespace

TEST_F(PhotoLibraryDialogsTest, TheAccessPromptAnswersForTheLibrarysThread) {
    const std::pair<const char*, PhotoAuthorization> cases[] = {
        {"allow", PhotoAuthorization::authorized},
        {"deny", PhotoAuthorization::denied},
    };
    // Each round must get a dialog of its own, even though both ask for the same library path.
    for (const auto& [button, expected] : cases) {
        const auto [answer, heading] = ask<AuthorizationDialog, PhotoAuthorization>(
            [] { return askForAccess(QStringLiteral("/home/me/Pictures/Photos Library")); }, button);
        EXPECT_EQ(answer, expected) << button;
        EXPECT_EQ(heading, "Allow Brindlow to use your Photos library?");
    }
    // On the main thread waiting would hang the program: nothing is asked, nothing decided.
    EXPECT_EQ(askForAccess(QStringLiteral("/x")), PhotoAuthorization::notDetermined);
    EXPECT_EQ(frontDialog(), nullptr);
}

TEST_F(PhotoLibraryDialogsTest, TheDeletionConfirmationSaysHowManyAndDeletesOnlyOnYes) {
    // The two calls cover both forms of the noun: 3 gives "3 items" and 1 gives "1 item".
    const auto [yes, heading] = ask<DeletionDialog, bool>([] { return confirmDeletion(3); }, "delete");
    EXPECT_TRUE(yes);
    EXPECT_EQ(heading, "Delete 3 items from your Photos library?");
    const auto [no, one] = ask<DeletionDialog, bool>([] { return confirmDeletion(1); }, "cancel");
    EXPECT_FALSE(no);
    EXPECT_EQ(one, "Delete 1 item from your Photos library?");
    // This call is made on the main thread, where no dialog can be waited for, so the answer is
    // no.
    EXPECT_FALSE(confirmDeletion(2));
}

TEST_F(PhotoLibraryDialogsTest, TheInstalledPromptDecidesForTheLibraryAndIsRemembered) {
    TestPhotoLibrary library;
    // The undecided state is what makes authorize() ask at all.
    library.library().setAuthorizationStatus(PhotoAuthorization::notDetermined);
    install();
    QFuture<bool> allowed = QtConcurrent::run([] { return PhotosSource::authorize(); });
    AuthorizationDialog* prompt = waitForDialog<AuthorizationDialog>();
    ASSERT_NE(prompt, nullptr);
    // Closing the prompt with Escape counts as a refusal and is stored as one.
    QTest::keyClick(prompt, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return allowed.isFinished(); }));
    EXPECT_FALSE(allowed.result());
    // Decided: the next request answers without asking.
    EXPECT_EQ(LocalPhotoLibrary(library.path()).authorizationStatus(), PhotoAuthorization::denied);
    // result() blocks this thread without running its event loop, so a second prompt could not be
    // answered here. The call returns because the stored refusal is enough.
    EXPECT_FALSE(QtConcurrent::run([] { return PhotosSource::authorize(); }).result());
    EXPECT_EQ(frontDialog(), nullptr);
}

TEST_F(PhotoLibraryDialogsTest, TheAccessDialogStoresTheChoiceOnlyOnDone) {
    TestPhotoLibrary library;
    AccessDialog* dialog = openAccessDialog(&window);
    EXPECT_EQ(child<ElidedLabel>(dialog, "folder")->text(), library.path());
    EXPECT_TRUE(dialog->allowed());
    // Unticks the box, then cancels. The status is read through a newly made LocalPhotoLibrary, so
    // the check looks at what the library at that path holds and not at the dialog.
    press(child<QCheckBox>(dialog, "allowed"));
    QTest::mouseClick(child<QPushButton>(dialog, "cancel"), Qt::LeftButton);
    EXPECT_EQ(LocalPhotoLibrary(library.path()).authorizationStatus(), PhotoAuthorization::authorized);

    dialog = openAccessDialog(&window);
    press(child<QCheckBox>(dialog, "allowed"));
    // Return stands in for pressing Done.
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return library.library().authorizationStatus() == PhotoAuthorization::denied; }));
    EXPECT_EQ(LocalPhotoLibrary(library.path()).authorizationStatus(), PhotoAuthorization::denied);
}
