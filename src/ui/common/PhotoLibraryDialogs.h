// The photo library's own dialogs on Linux: asking for access, confirming a deletion, and the
// access setting of the library folder.
#pragma once

#include "platform/photolibrary/LocalPhotoLibrary.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QPushButton;

// What every sheet and dialog here shares: how its buttons answer Return and how it is opened.
namespace SheetButtons {
// `Default` is the one Return presses (and only while it is enabled); the others never take Return
// over, even with keyboard focus.
enum class Role { Plain, Default };
QPushButton* make(QWidget* parent, const QString& text, const QString& name, Role role = Role::Plain);
// Opens `sheet` window-modal over its parent (application-modal without one) and deletes it once it
// is closed. Main thread.
void open(QDialog* sheet);
} // namespace SheetButtons

// Linux has no system photo-library prompts, so the program shows its own. LocalPhotoLibrary calls
// its two hooks on the library's thread; these hooks hand the question to the main thread as a
// window-modal dialog and wait there for the answer, while the main thread itself never waits for
// the library. The dialogs also serve on their own (tests, the settings window).
namespace PhotoLibraryDialogs {

// "Allow Brindlow to use your Photos library?": "Allow" accepts, "Don't Allow" and Escape reject.
class AuthorizationDialog : public QDialog {
    Q_OBJECT
public:
    AuthorizationDialog(const QString& folder, QWidget* parent = nullptr);
};

// "Delete <n> items from your Photos library?": "Delete" accepts, "Cancel" and Escape reject.
class DeletionDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeletionDialog(int count, QWidget* parent = nullptr);
};

// The library folder and whether Brindlow may use it. "Done" records the choice when it changed
// (the settings write runs off the main thread; `saved` follows on the main thread once it is
// stored); "Cancel" and Escape change nothing. Reads the current standing when made.
class AccessDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccessDialog(std::shared_ptr<LocalPhotoLibrary> library = LocalPhotoLibrary::shared(),
                          QWidget* parent = nullptr);
    bool allowed() const;

signals:
    void saved(PhotoAuthorization status);

private:
    void save();

    std::shared_ptr<LocalPhotoLibrary> library_;
    bool wasAllowed_ = false;
    QCheckBox* allow_ = nullptr;
};

// Opens a fresh access dialog, window-modal over `parent`, deleted when closed. Main thread.
AccessDialog* openAccessDialog(QWidget* parent);

// The hooks. Each shows its dialog over the active window and blocks the calling thread until the
// user answers. Called on the main thread itself, where waiting would hang the program, or while the
// application shuts down, they answer without asking: notDetermined (nothing decided) and false
// (nothing deleted).
PhotoAuthorization askForAccess(const QString& folder);
bool confirmDeletion(int count);

// Installs both hooks in LocalPhotoLibrary; the application does this once at start-up.
void install();

} // namespace PhotoLibraryDialogs
