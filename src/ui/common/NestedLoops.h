// Widgets waiting in an event loop of their own (a modal chooser or a menu run with exec), so that
// a screen that goes away is deleted only once those loops have returned.
#pragma once

#include <QPointer>
#include <QWidget>

// A screen deleted while a chooser or menu it owns runs its own event loop would pull that
// dialog from under the loop: the code waiting for the loop then runs on freed widgets, and a
// dialog made on the stack is destroyed twice. deleteLater() does not help, since a deletion
// asked for inside the nested loop is carried out inside it. So the code that runs such a loop
// marks its owner for as long as it waits, and a screen that goes away asks deleteWhenIdle().
// Main thread only.
namespace NestedLoops {

// Marks `owner` (may be null: then nothing is marked) as waiting in a nested event loop for the
// scope's lifetime. On leaving, the widgets whose deletion waited for this loop are deleted later.
class Scope {
public:
    explicit Scope(QWidget* owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    QWidget* owner() const { return owner_; }

private:
    QPointer<QWidget> owner_;
};

// Whether a marked loop of `widget` or of an object below it (dialogs it owns included) waits.
bool runningIn(const QWidget* widget);

// Deletes `widget` later, from the event loop: at once when no marked loop waits in it, else
// after the last such loop has returned. A widget deleted meanwhile by other means is forgotten.
void deleteWhenIdle(QWidget* widget);

} // namespace NestedLoops
