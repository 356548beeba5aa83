#include "ui/common/NestedLoops.h"

#include <algorithm>
#include <vector>

namespace {

// The scopes now open, innermost last, and the widgets waiting for them to close.
std::vector<const NestedLoops::Scope*>& openScopes() {
    static std::vector<const NestedLoops::Scope*> scopes;
    return scopes;
}
std::vector<QPointer<QWidget>>& waitingWidgets() {
    static std::vector<QPointer<QWidget>> widgets;
    return widgets;
}

bool within(const QObject* object, const QWidget* widget) {
    // Up the object tree rather than QWidget::isAncestorOf, which stops at a dialog's own window.
    for (; object; object = object->parent())
        if (object == widget) return true;
    return false;
}

} // namespace

namespace NestedLoops {

Scope::Scope(QWidget* owner) : owner_(owner) {
    openScopes().push_back(this);
}

Scope::~Scope() {
    std::erase(openScopes(), this);
    std::vector<QPointer<QWidget>>& widgets = waitingWidgets();
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (*it && runningIn(*it)) {
            ++it;
            continue;
        }
        // Posted from the caller of the loop that just returned, so it is carried out once that
        // caller is back in an event loop, not while it still works on the widget.
        if (*it) (*it)->deleteLater();
        it = widgets.erase(it);
    }
}

bool runningIn(const QWidget* widget) {
    return std::any_of(openScopes().begin(), openScopes().end(),
                       [widget](const Scope* scope) { return within(scope->owner(), widget); });
}

void deleteWhenIdle(QWidget* widget) {
    if (!widget) return;
    if (!runningIn(widget)) return widget->deleteLater();
    waitingWidgets().emplace_back(widget);
}

} // namespace NestedLoops
