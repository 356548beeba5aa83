// A cancellation flag shared between a model and the background work it started.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

// Copies share one flag, so the model keeps a copy and hands another to the task. Any thread may
// cancel or ask; once cancelled it stays cancelled (a new piece of work takes a new token).
class CancelToken {
public:
    CancelToken();
    void cancel();
    bool isCancelled() const;
    // A predicate for the long operations' `isCancelled` argument; it keeps the flag alive.
    std::function<bool()> predicate() const;

private:
    struct State {
        mutable std::mutex mutex;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
};
