// The choosers, driven through their real dialogs: files and folders together, and one folder.
#include "ui/common/Panels.h"

#include "ModalAnswer.h"
#include "support/TempFiles.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Drives the Panels choosers through the file dialogs they open. A chooser call blocks in the
// dialog's event loop, so a test first arms an answer with ModalAnswer::next and then calls the
// chooser. The answer runs inside that call, records what the dialog showed, fills it in and ends
// it; the checks follow once the chooser has returned. The last test also points HOME at a temp
// folder, so that the folder a chooser opens at is known.
QFileDialog* fileDialog(QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    EXPECT_NE(dialog, nullptr) << (modal ? modal->metaObject()->className() : "no modal dialog");
    return dialog;
}

// Looks the button up by its standard role, since its text is what the tests check and differs
// between choosers. Null when the dialog has no button box or no such button.
QPushButton* confirmButton(QFileDialog* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

// Types `names` (quoted, as the dialog's own field takes several) in `folder` and presses the
// confirm button; records what the dialog showed first.
struct Answer {
    // The first two fields are the input, and the tests set just these by position; the others are
    // filled in while the dialog is up.
    QString folder;
    QString names;
    QString title;
    QString confirmText;
    QString opened; // the folder the dialog showed first
    // Starts at the value the test does not accept, so an answer that never ran fails the check.
    bool nativeDialog = true;
    bool multiple = false;

    void operator()(QWidget* modal) {
        QFileDialog* dialog = fileDialog(modal);
        if (!dialog) {
            // A modal widget of another kind is closed too, or the chooser call that opened it
            // would go on waiting.
            if (modal) modal->close();
            return;
        }
        title = dialog->windowTitle();
        nativeDialog = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        multiple = dialog->fileMode() == QFileDialog::ExistingFiles;
        // Has to be read before setDirectory, which replaces the folder the chooser picked itself.
        opened = dialog->directory().absolutePath();
        // The folder comes before the names, as relative names are looked up in the folder on
        // show.
        dialog->setDirectory(folder);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(names);
        QPushButton* confirm = confirmButton(dialog);
        confirmText = confirm ? confirm->text() : QString();
        // click() does nothing on a disabled button, so in that case accept is called directly to
        // see what the chooser makes of the attempt. It goes through QDialog, where accept is
        // public.
        if (confirm && confirm->isEnabled())
            confirm->click();
        else
            static_cast<QDialog*>(dialog)->accept(); // the file dialog hides it; the override runs
        if (dialog->isVisible()) dialog->reject();   // not accepted: end as a cancel would
    }
};

// No value and an empty list both come out as an empty list, so the cancel tests check has_value()
// instead.
QStringList paths(const std::optional<std::vector<QUrl>>& urls) {
    QStringList out;
    if (urls)
        for (const QUrl& url : *urls)
            out << url.toLocalFile();
    return out;
}

} // namespace

TEST(Panels, ChooseFoldersTakesFilesAndFoldersTogether) {
    TempFolder folder;
    const QString photo = folder.write(QStringLiteral("a.jpg"), "x");
    // absolutePath() of a file is the folder that holds it, so this is the path of "Trip", not of
    // b.jpg.
    const QString trip = QFileInfo(folder.write(QStringLiteral("Trip/b.jpg"), "x")).absolutePath();
    const QString message = QStringLiteral("Choose folders, an SD card or a Photos export to cull");

    Answer answer{folder.path(), QStringLiteral("\"a.jpg\" \"Trip\"")};
    // std::function would copy the Answer and the recorded fields would be lost with the copy;
    // std::ref makes it write to this one. The object must therefore live until the chooser
    // returns.
    ModalAnswer::next(std::ref(answer));
    const auto chosen = Panels::chooseFolders(message, true);
    EXPECT_EQ(answer.title, message);
    EXPECT_FALSE(answer.nativeDialog);
    EXPECT_TRUE(answer.multiple);
    // Qt marks a button's shortcut letter with "&" inside the text, so "&Choose" has to compare
    // equal to "Choose".
    EXPECT_EQ(answer.confirmText.remove(u'&'), QStringLiteral("Choose"));
    EXPECT_EQ(paths(chosen), (QStringList{photo, trip}));

    // One item at most: a folder alone is taken as it is, not opened.
    Answer single{folder.path(), QStringLiteral("Trip")};
    ModalAnswer::next(std::ref(single));
    EXPECT_EQ(paths(Panels::chooseFolders(message, false)), QStringList{trip});
    EXPECT_FALSE(single.multiple);
}

TEST(Panels, ChooseFoldersAnswersNothingWhenCancelledOrNothingIsChosen) {
    TempFolder folder;
    folder.write(QStringLiteral("a.jpg"), "x");
    ModalAnswer::next([](QWidget* modal) {
        if (QFileDialog* dialog = fileDialog(modal)) dialog->reject();
    });
    EXPECT_FALSE(Panels::chooseFolders(QStringLiteral("Pick"), true).has_value());

    // With nothing typed, the folder on show must not be taken as the choice.
    Answer nothing{folder.path(), QString()};
    ModalAnswer::next(std::ref(nothing));
    EXPECT_FALSE(Panels::chooseFolders(QStringLiteral("Pick"), true).has_value());

    // A typed name that does not exist keeps the dialog open; it ends in a cancel.
    Answer missing{folder.path(), QStringLiteral("\"nowhere.jpg\"")};
    ModalAnswer::next(std::ref(missing));
    EXPECT_FALSE(Panels::chooseFolders(QStringLiteral("Pick"), true).has_value());
}

TEST(Panels, ChooseFolderTakesOneFolderWithItsConfirmTextAndMayRefuseNewFolders) {
    TempFolder folder;
    const QString target = QFileInfo(folder.write(QStringLiteral("Rejected/keep.txt"), "x")).absolutePath();
    for (const auto newFolders : {Panels::NewFolders::allowed, Panels::NewFolders::refused}) {
        bool newFolderEnabled = false;
        Answer answer{folder.path(), QStringLiteral("Rejected")};
        // Captures by reference, so both the button's state and the recorded fields reach the
        // checks below. The button is read before the answer runs, because the answer ends the
        // dialog.
        ModalAnswer::next([&](QWidget* modal) {
            if (QFileDialog* dialog = fileDialog(modal)) {
                EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
                auto* button = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
                newFolderEnabled = button && button->isEnabled();
            }
            answer(modal);
        });
        const auto chosen = Panels::chooseFolder(QStringLiteral("Move rejects to this folder"),
                                                 QStringLiteral("Move Here"), newFolders);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->toLocalFile(), target);
        EXPECT_EQ(answer.title, QStringLiteral("Move rejects to this folder"));
        EXPECT_EQ(answer.confirmText.remove(u'&'), QStringLiteral("Move Here"));
        EXPECT_EQ(newFolderEnabled, newFolders == Panels::NewFolders::allowed);
    }

    ModalAnswer::next([](QWidget* modal) {
        if (QFileDialog* dialog = fileDialog(modal)) dialog->reject();
    });
    EXPECT_FALSE(Panels::chooseFolder(QStringLiteral("Pick"), QStringLiteral("Choose")).has_value());
}

// Never at the root or wherever the program was started: at home at first, then where the user last
// chose something, in either chooser; a cancel changes nothing, and a folder since removed gives home.
TEST(Panels, ChoosersOpenAtHomeThenWhereTheLastChoiceWasMade) {
    TempFolder home;
    const QByteArray oldHome = qgetenv("HOME");
    // Set before the first chooser opens, since that one is expected to start at home.
    qputenv("HOME", QFile::encodeName(home.path()));
    TempFolder folder;
    const QString trip = QFileInfo(folder.write(QStringLiteral("Trip/b.jpg"), "x")).absolutePath();
    const QString home_ = QDir(home.path()).absolutePath();

    Answer first{folder.path(), QStringLiteral("\"Trip\"")};
    ModalAnswer::next(std::ref(first));
    // "Trip" is chosen while its parent is on show. What the choosers remember is that parent, as
    // the next check expects, and not the chosen folder itself.
    ASSERT_TRUE(Panels::chooseFolders(QStringLiteral("Choose"), true));
    EXPECT_EQ(first.opened, home_);

    QString openedThenCancelled;
    ModalAnswer::next([&](QWidget* modal) {
        QFileDialog* dialog = fileDialog(modal);
        if (!dialog) return;
        openedThenCancelled = dialog->directory().absolutePath();
        // Moves to another folder before cancelling. If a cancel were remembered, the next chooser
        // would open at "Trip" instead of its parent.
        dialog->setDirectory(trip);
        dialog->reject();
    });
    EXPECT_FALSE(Panels::chooseFolder(QStringLiteral("Choose a folder"), QStringLiteral("Use")));
    EXPECT_EQ(openedThenCancelled, QDir(folder.path()).absolutePath());

    Answer again{folder.path(), QStringLiteral("\"a.jpg\"")};
    // The file has to exist before the chooser opens, or the typed name would not be accepted.
    folder.write(QStringLiteral("a.jpg"), "x");
    ModalAnswer::next(std::ref(again));
    Panels::chooseFolders(QStringLiteral("Choose"), false);
    EXPECT_EQ(again.opened, QDir(folder.path()).absolutePath());

    // The remembered folder is gone from here on, which leaves home as the place to open at.
    QDir(folder.path()).removeRecursively();
    Answer gone{home.path(), QString()};
    ModalAnswer::next(std::ref(gone));
    // The result does not matter here, just the folder recorded in `gone`.
    Panels::chooseFolders(QStringLiteral("Choose"), false);
    EXPECT_EQ(gone.opened, home_);
    qputenv("HOME", oldHome);
}
