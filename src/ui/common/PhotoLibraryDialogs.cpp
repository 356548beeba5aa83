// The photo library's dialogs, and the hooks that bring them from the library's thread to the
// main thread.
#include "ui/common/PhotoLibraryDialogs.h"

#include "core/OwnedFuture.h"
#include "ui/common/Colors.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Formats.h"
#include "ui/common/PlatformWords.h"
#include "ui/common/SheetParts.h"
#include "ui/common/TextStyles.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <atomic>
#include <chrono>
#include <future>

namespace SheetButtons {

QPushButton* make(QWidget* parent, const QString& text, const QString& name, Role role) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // then take Return from the default button.
    button->setAutoDefault(false);
    button->setDefault(role == Role::Default);
    return button;
}

void open(QDialog* sheet) {
    // The sheet must be made with new, and a pointer to it is good only until it closes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(sheet->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->open();
}

} // namespace SheetButtons

namespace PhotoLibraryDialogs {

namespace {

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Heading and text beside the library's symbol, then the buttons on the right.
QVBoxLayout* frame(QDialog* dialog, const QString& heading, const QString& text) {
    dialog->setWindowTitle(QStringLiteral("Photos library"));
    // With the width fixed, the wrapped texts can only grow the dialog downwards.
    dialog->setFixedWidth(440);
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(
        SheetParts::symbolLabel(QStringLiteral("photo.on.rectangle.angled"), 40, Colors::accent(), dialog), 0,
        Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* title = wrapped(heading, dialog);
    SheetParts::style(title, TextStyle::headline);
    texts->addWidget(title);
    texts->addWidget(wrapped(text, dialog));
    top->addLayout(texts, 1);
    outer->addLayout(top);
    // The caller adds its own rows to this layout, below the heading and text, and the button row
    // last.
    return outer;
}

// "Cancel"-like button on the left of the default one; Return presses the default only.
void buttons(QDialog* dialog, QVBoxLayout* layout, const QString& no, const QString& noName,
             const QString& yes, const QString& yesName) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* reject = SheetButtons::make(dialog, no, noName);
    QPushButton* accept = SheetButtons::make(dialog, yes, yesName, SheetButtons::Role::Default);
    QObject::connect(reject, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(reject);
    row->addWidget(accept);
    layout->addLayout(row);
}

// The window a dialog from the library attaches to: the modal sheet in front, else the active
// window, else any visible window; none leaves it a window of its own.
QWidget* host() {
    // The modal widget comes first because it blocks input to the windows behind it.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) return window;
    return nullptr;
}

// Shows the dialog `make` builds on the main thread and waits on this thread for its result code.
int answerOnMainThread(std::function<QDialog*(QWidget*)> make, int unanswered) {
    QCoreApplication* app = QCoreApplication::instance();
    // The dialog needs the main thread's event loop, so a wait on that thread would never end, and
    // without an application there is no loop at all.
    if (!app || QThread::currentThread() == app->thread()) return unanswered;
    // Shared between this thread and the dialog's handlers, since either side can finish first:
    // the wait below may give up while the dialog still holds `answer`.
    auto promise = std::make_shared<std::promise<int>>();
    auto answered = std::make_shared<std::atomic_flag>();
    // Only the first answer counts, as a second set_value would throw. Pressing the confirm button
    // sends 1 through `finished`; the deletion on close then sends `unanswered` through
    // `destroyed`, which is dropped.
    auto answer = [promise, answered](int code) {
        if (!answered->test_and_set()) promise->set_value(code);
    };
    std::future<int> future = promise->get_future();
    QMetaObject::invokeMethod(
        app,
        [make = std::move(make), answer, unanswered] {
            // Both the choice of the host window and the building of the dialog happen in here
            // because widgets may be used on the main thread only.
            QDialog* dialog = make(host());
            QObject::connect(dialog, &QDialog::finished, dialog, answer);
            // A dialog torn down unanswered (its window closing under it) decides nothing.
            QObject::connect(dialog, &QObject::destroyed, [answer, unanswered] { answer(unanswered); });
            // Returns at once, so the main thread goes on handling events while the library's
            // thread waits for the answer. The handlers above are connected first so that no
            // outcome is missed.
            SheetButtons::open(dialog);
        },
        Qt::QueuedConnection);
    using namespace std::chrono_literals;
    // Waits in short steps rather than in one get(), because once the event loop has ended the
    // queued call may never run and the promise would stay unset. Each timeout is a chance to
    // notice the shutdown and give up.
    while (future.wait_for(100ms) == std::future_status::timeout)
        if (QCoreApplication::closingDown()) return unanswered;
    return future.get();
}

} // namespace

AuthorizationDialog::AuthorizationDialog(const QString& folder, QWidget* parent) : QDialog(parent) {
    // Both values go into one arg call, which fills the places in a single pass: a folder named
    // “a%2” keeps its %2, while chained calls would replace it with the settings path.
    QVBoxLayout* layout =
        frame(this, QStringLiteral("Allow Brindlow to use your Photos library?"),
              QStringLiteral("Brindlow reads the library in “%1” to cull and archive it, and moves the "
                             "items you remove to its Recently Deleted album. You can change this in %2.")
                  .arg(folder,
                       PlatformWords::text(QStringLiteral("System Settings ▸ Privacy & Security ▸ Photos"))));
    buttons(this, layout, QStringLiteral("Don't Allow"), QStringLiteral("deny"), QStringLiteral("Allow"),
            QStringLiteral("allow"));
}

DeletionDialog::DeletionDialog(int count, QWidget* parent) : QDialog(parent) {
    // A count of 1 has its own wording; others are grouped by locale, so 1200 reads “1,200 items”
    // in English.
    const QString heading =
        count == 1 ? QStringLiteral("Delete 1 item from your Photos library?")
                   : QStringLiteral("Delete %1 items from your Photos library?").arg(Formats::grouped(count));
    QVBoxLayout* layout =
        frame(this, heading,
              QStringLiteral("They go to the library's Recently Deleted album, where you can "
                             "recover them for 30 days."));
    buttons(this, layout, QStringLiteral("Cancel"), QStringLiteral("cancel"), QStringLiteral("Delete"),
            QStringLiteral("delete"));
}

AccessDialog::AccessDialog(std::shared_ptr<LocalPhotoLibrary> library, QWidget* parent)
    : QDialog(parent), library_(std::move(library)) {
    // The library is used right away, so the pointer must not be null.
    const PhotoAuthorization status = library_->authorizationStatus();
    // The checkbox has two states for several standings: authorized and limited both show as
    // ticked, everything else, notDetermined included, as unticked. save() compares against this
    // flag and not against the status itself.
    wasAllowed_ = status == PhotoAuthorization::authorized || status == PhotoAuthorization::limited;
    QVBoxLayout* layout =
        frame(this, QStringLiteral("Photos library"),
              QStringLiteral("Brindlow culls, archives and restores into the photo library in this "
                             "folder when you allow it."));
    // Cut in the middle, so that a long path still shows both its start and the folder's own name.
    auto* path = new ElidedLabel(QString(), this, Qt::ElideMiddle);
    path->setObjectName(QStringLiteral("folder"));
    path->setText(library_->folder());
    SheetParts::style(path, TextStyle::callout, Colors::secondary());
    layout->addWidget(path);
    allow_ = new QCheckBox(QStringLiteral("Allow Brindlow to read and change this library"), this);
    allow_->setObjectName(QStringLiteral("allowed"));
    allow_->setChecked(wasAllowed_);
    layout->addWidget(allow_);
    buttons(this, layout, QStringLiteral("Cancel"), QStringLiteral("cancel"), QStringLiteral("Done"),
            QStringLiteral("done"));
    // Only “Done” leads here, as the other button and Escape emit `rejected`. Closing merely posts
    // the dialog's deletion, so save() can still read the checkbox.
    connect(this, &QDialog::accepted, this, &AccessDialog::save);
}

bool AccessDialog::allowed() const {
    return allow_->isChecked();
}

void AccessDialog::save() {
    // An unchanged tick writes nothing, which keeps the finer standing: limited stays limited
    // instead of becoming authorized, and notDetermined left unticked does not turn into denied.
    if (allowed() == wasAllowed_) return;
    // The checkbox is read here, on the main thread. The background task gets copies of this value
    // and of the library pointer, so it needs nothing from the dialog and keeps the library alive
    // until the write is done.
    const PhotoAuthorization status = allowed() ? PhotoAuthorization::authorized : PhotoAuthorization::denied;
    // The settings file is written off the main thread; the dialog may be gone when it is done.
    OwnedFuture::then(
        this, QtConcurrent::run([library = library_, status] { library->setAuthorizationStatus(status); }),
        [this, status] { emit saved(status); });
}

AccessDialog* openAccessDialog(QWidget* parent) {
    auto* dialog = new AccessDialog(LocalPhotoLibrary::shared(), parent);
    SheetButtons::open(dialog);
    // The dialog is already open but not yet answered, so the caller can still connect to its
    // signals.
    return dialog;
}

PhotoAuthorization askForAccess(const QString& folder) {
    const int code =
        answerOnMainThread([folder](QWidget* parent) { return new AuthorizationDialog(folder, parent); }, -1);
    // Rejected is 0 and Accepted is 1, so -1 cannot be mistaken for a button. It keeps a question
    // that was never answered apart from a refusal: Escape gives 0 and thus denied, a dialog
    // destroyed unanswered gives notDetermined.
    if (code < 0) return PhotoAuthorization::notDetermined;
    return code == QDialog::Accepted ? PhotoAuthorization::authorized : PhotoAuthorization::denied;
}

bool confirmDeletion(int count) {
    // No third outcome is needed here: a question that could not be put or was left unanswered
    // counts as Rejected, so only an explicit “Delete” yields true.
    return answerOnMainThread([count](QWidget* parent) { return new DeletionDialog(count, parent); },
                              QDialog::Rejected) == QDialog::Accepted;
}

void install() {
    // Both hooks are free functions that keep no state between calls, so no object has to outlive
    // this registration.
    LocalPhotoLibrary::setAuthorizationPrompt(askForAccess);
    LocalPhotoLibrary::setDeletionConfirmation(confirmDeletion);
}

} // namespace PhotoLibraryDialogs
