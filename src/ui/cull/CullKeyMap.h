// What one key press does in the cull workspace: moving, the loupe, flags, ratings, keep-best, compare.
#pragma once

#include <QString>
#include <Qt>

class CullSession;
class QKeyEvent;

namespace CullKeyMap {

// One key going down: the key itself, the modifiers held and the characters it produced.
struct Press {
    int key = 0; // a Qt::Key
    Qt::KeyboardModifiers modifiers;
    QString text;

    static Press from(const QKeyEvent& event);
};

// The workspace's view state the keys read: whether the loupe is asked for, and the grid's columns.
struct ViewState {
    bool loupe = false;
    int columns = 5;
};

// What a press asks for; `none` is a press the cull leaves to the window.
enum class Action {
    none,
    moveLeft,
    moveRight,
    moveUp,
    moveDown,
    toggleLoupe,
    closeLoupe,
    clearMarks,
    pick,
    reject,
    unflag,
    keepBest,
    compare,
    rate, // the rating is the press's digit
};

// The first rule that matches the press, read from the view state and the session; changes nothing.
// Ctrl (this desktop's command key) leaves every press to the window; arrows, Space, Return and
// Escape are matched by key whatever else is held; letters and digits by the characters produced,
// lower-cased and whole (Shift+K keeps, a press producing another character or several matches
// nothing). Main thread.
Action decide(const Press& press, const ViewState& view, const CullSession& session);

// Carries out `action` on the view state and the session; answers whether the press counts as
// handled (false only for `none`). Main thread.
bool perform(Action action, const Press& press, ViewState& view, CullSession& session);

// decide, then perform.
bool handle(const Press& press, ViewState& view, CullSession& session);

} // namespace CullKeyMap
