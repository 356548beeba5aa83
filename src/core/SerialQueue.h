// One dedicated thread that runs submitted work one piece at a time, in submission order.
#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

// A serial executor with a name. `sync` runs a body on the queue's thread and waits for its result
// (an exception thrown by the body is rethrown to the caller); `async` only enqueues, and an
// exception escaping such work is reported on the standard error stream.
//
// Calling `sync` from the queue's own thread would wait on itself forever; it aborts the process
// instead, naming the queue, because that is always a programming error.
//
// Destroying the queue runs the work already submitted, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    // Whether the calling thread is this queue's thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    void async(std::function<void()> work);

    template <typename F> std::invoke_result_t<F&> sync(F&& body) {
        using Result = std::invoke_result_t<F&>;
        refuseReentry();
        std::packaged_task<Result()> task(std::forward<F>(body));
        auto future = task.get_future();
        // packaged_task is move-only; std::function needs a copyable callable.
        auto shared = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        async([shared] { (*shared)(); });
        return future.get();
    }

private:
    void refuseReentry() const;
    void run();

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread thread_;
};
