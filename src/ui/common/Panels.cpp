#include "ui/common/Panels.h"

#include "ui/common/NestedLoops.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// In its file modes the dialog opens a selected folder instead of accepting it; this one accepts
// folders and files alike, as long as each chosen path exists.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    QStringList chosen;

    // The dialog renames its confirm button "Open" whenever a folder is selected; here a folder is
    // chosen like a file, so the button keeps its name. Connected after the dialog's own handlers,
    // so this runs last.
    void keepConfirmText(const QString& text) {
        const auto keep = [this, text] {
            if (auto* box = findChild<QDialogButtonBox*>())
                if (QPushButton* button = box->button(QDialogButtonBox::Open)) button->setText(text);
        };
        for (auto* edit : findChildren<QLineEdit*>())
            connect(edit, &QLineEdit::textChanged, this, keep);
        for (auto* view : findChildren<QAbstractItemView*>())
            if (view->selectionModel())
                connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, keep);
        connect(this, &QFileDialog::currentChanged, this, keep);
        connect(this, &QFileDialog::directoryEntered, this, keep);
    }

    void accept() override {
        const QStringList selected = selectedFiles();
        for (const QString& path : selected)
            if (!QFileInfo::exists(path)) return; // a typed name that does not exist: stay open
        chosen = selected;
        QDialog::accept();
    }
};

// Where the next chooser opens: the folder the user was in at their last choice in this run, while
// it still exists, else home. The dialog's own default, the working directory, is "/" for a program
// started from the desktop's launcher.
QString& lastFolder() {
    static QString folder;
    return folder;
}

QString startFolder() {
    const QString last = lastFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

void rememberFolder(const QFileDialog& dialog) {
    lastFolder() = dialog.directory().absolutePath();
}

} // namespace

namespace Panels {

std::optional<std::vector<QUrl>> chooseFolders(const QString& message, bool multiple, QWidget* parent) {
    FilesAndFoldersDialog dialog(parent, message);
    // The desktop's own dialog cannot be told to let folders and files through together.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog.keepConfirmText(QStringLiteral("Choose"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setDirectory(startFolder());
    const NestedLoops::Scope waiting(parent);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen.isEmpty()) return std::nullopt;
    rememberFolder(dialog);
    std::vector<QUrl> urls;
    for (const QString& path : dialog.chosen)
        urls.push_back(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    return urls;
}

std::optional<QUrl> chooseFolder(const QString& message, const QString& confirm, NewFolders newFolders,
                                 QWidget* parent) {
    QFileDialog dialog(parent, message);
    // Non-native, so that the confirm text and the refusal of new folders hold on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::ReadOnly, newFolders == NewFolders::refused);
    dialog.setLabelText(QFileDialog::Accept, confirm);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setDirectory(startFolder());
    const NestedLoops::Scope waiting(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    rememberFolder(dialog);
    return QUrl::fromLocalFile(QFileInfo(chosen.first()).absoluteFilePath());
}

} // namespace Panels
