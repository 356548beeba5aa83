/*
 * Guards each access to the shared flag with its mutex. A predicate captures the state, not the
 * token, so it may outlive every token.
 */
#include "core/CancelToken.h"

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
}

bool CancelToken::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

std::function<bool()> CancelToken::predicate() const {
    return [state = state_] {
        std::lock_guard lock(state->mutex);
        return state->cancelled;
    };
}
