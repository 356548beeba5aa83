// The cull workspace's key table, one rule after another; the first that matches decides.
#include "ui/cull/CullKeyMap.h"

#include "cull/CullSession.h"

#include <QKeyEvent>

namespace CullKeyMap {

Press Press::from(const QKeyEvent& event) {
    return {event.key(), event.modifiers(), event.text()};
}

namespace {

// An empty result means the key is not in this table and its text may still decide; Action::none
// means the key was recognised but has nothing to do, which ends the search.
std::optional<Action> byKey(int key, const ViewState& view, const CullSession& session) {
    switch (key) {
    case Qt::Key_Left:
        return Action::moveLeft;
    case Qt::Key_Right:
        return Action::moveRight;
    case Qt::Key_Up:
        return Action::moveUp;
    case Qt::Key_Down:
        return Action::moveDown;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: // the keypad's Return
        return Action::toggleLoupe;
    case Qt::Key_Escape:
        // One thing closes per press: the loupe, then the marks; with neither the window has it.
        if (view.loupe) return Action::closeLoupe;
        if (!session.marked().isEmpty()) return Action::clearMarks;
        return Action::none;
    default:
        return std::nullopt;
    }
}

Action byCharacters(const QString& text) {
    // Lowercased so that Shift or Caps Lock does not change the meaning. Presses without text,
    // such as a lone modifier, match nothing below.
    const QString c = text.toLower();
    if (c == u"p" || c == u"k") return Action::pick;
    if (c == u"x" || c == u"r") return Action::reject;
    if (c == u"u") return Action::unflag;
    if (c == u"b") return Action::keepBest;
    if (c == u"c") return Action::compare;
    if (c.size() == 1 && c.front() >= u'0' && c.front() <= u'5') return Action::rate;
    return Action::none;
}

} // namespace

Action decide(const Press& press, const ViewState& view, const CullSession& session) {
    // Ctrl combinations are left to others, so Ctrl+C is not taken for compare.
    if (press.modifiers.testFlag(Qt::ControlModifier)) return Action::none;
    // Keys are tried before text, because Space and Return also carry text.
    if (const std::optional<Action> action = byKey(press.key, view, session)) return *action;
    return byCharacters(press.text);
}

// Returns whether the press was used, not whether anything changed: every action but none counts
// as used, even a move the session may not be able to make.
bool perform(Action action, const Press& press, ViewState& view, CullSession& session) {
    switch (action) {
    case Action::none:
        return false;
    case Action::moveLeft:
        session.moveSelection(-1);
        break;
    case Action::moveRight:
        session.moveSelection(1);
        break;
    case Action::moveUp:
        // In the loupe one picture shows at a time, so up and down step one item.
        session.moveSelection(view.loupe ? -1 : -qint64(view.columns));
        break;
    case Action::moveDown:
        session.moveSelection(view.loupe ? 1 : qint64(view.columns));
        break;
    case Action::toggleLoupe:
        view.loupe = !view.loupe;
        break;
    case Action::closeLoupe:
        view.loupe = false;
        break;
    case Action::clearMarks:
        session.setMarked({});
        break;
    case Action::pick:
        session.setFlag(CullFlag::pick, std::nullopt, true);
        break;
    case Action::reject:
        session.setFlag(CullFlag::reject, std::nullopt, true);
        break;
    case Action::unflag:
        session.setFlag(CullFlag::none, std::nullopt, true);
        break;
    case Action::keepBest:
        session.keepBestRejectRest();
        break;
    case Action::compare:
        session.startCompare();
        break;
    case Action::rate:
        // decide() picks this action only for a single digit from 0 to 5, so the conversion yields
        // that rating. A caller passing the action directly must supply such text, since anything
        // that is not a number converts to 0.
        session.setRating(press.text.toInt());
        break;
    }
    return true;
}

// The decision is complete before anything is performed, so it sees the view as it was at the
// press: Escape with the loupe open and marks set closes the loupe and leaves the marks for the
// next press.
bool handle(const Press& press, ViewState& view, CullSession& session) {
    return perform(decide(press, view, session), press, view, session);
}

} // namespace CullKeyMap
