// One window's sheets and alerts, shown one at a time in the order they were asked for.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

// A window shows at most one window-modal sheet or alert of its own at a time: a camera card
// plugged in while a sheet is up waits until that sheet closes, then comes up. Every dialog goes
// through `open()`, never `exec()`, so the main thread never waits inside a nested event loop.
// Dialogs a sheet opens over itself (a confirmation inside a sheet) are that sheet's own business
// and do not come through here. Main thread.
class Presenter final : public QObject {
    Q_OBJECT
public:
    // The presenter of `widget`'s top-level window, made on first use and owned by that window.
    static Presenter& of(QWidget* widget);

    using Closed = std::function<void(int result)>;

    // Takes `dialog` (re-parented to this window when it has no parent) and shows it window-modal
    // once every dialog asked for before it has closed. However it closes (a button, Escape, the
    // title bar, reject()), `closed` runs with its result, then the dialog is deleted and the next
    // one shows. A dialog deleted while it waits is dropped.
    void present(QDialog* dialog, Closed closed = {});

    // The dialog on screen, if any.
    QDialog* current() const;
    // Dialogs waiting behind the current one.
    int waiting() const;

signals:
    // A dialog came on screen.
    void presented(QDialog* dialog);

private:
    explicit Presenter(QWidget* window);
    void showNext();

    struct Entry {
        QPointer<QDialog> dialog;
        Closed closed;
    };
    QWidget* window_;
    QPointer<QDialog> current_;
    std::deque<Entry> queue_;
};
