// Modal choosers of files and folders. Each opens at the folder the user was in at their last choice
// in this run (while it exists), else at home.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class QWidget;

namespace Panels {

// Shows a modal chooser in which folders and files can both be chosen (several when `multiple`),
// titled with `message` and confirmed with "Choose". Answers the chosen items in the order given,
// or nothing when the user cancels or confirms with nothing chosen. Main thread; waits in the
// dialog's own event loop, meanwhile marking `parent` as waiting in it (NestedLoops).
std::optional<std::vector<QUrl>> chooseFolders(const QString& message, bool multiple,
                                               QWidget* parent = nullptr);

enum class NewFolders { allowed, refused };

// Shows a modal chooser of one folder, titled with `message` and confirmed with `confirm`; with
// NewFolders::refused the user cannot make, rename or delete folders in it. Answers the folder, or
// nothing when cancelled. Main thread; waits in the dialog's own event loop like chooseFolders.
std::optional<QUrl> chooseFolder(const QString& message, const QString& confirm,
                                 NewFolders newFolders = NewFolders::allowed, QWidget* parent = nullptr);

} // namespace Panels
