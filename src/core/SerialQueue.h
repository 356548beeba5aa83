// One dedicated thread that runs submitted work one piece at a time, in submission order.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

// A serial executor with a name. `sync` runs a body on the queue and waits for its result (an
// exception thrown by the body is rethrown to the caller); `async` only enqueues, and an exception
// escaping such work is reported on the standard error stream.
//
// Calling `sync` from work running on the queue would wait on itself forever; it aborts the
// process instead, naming the queue, because that is always a programming error.
//
// Destroying the queue runs the work already submitted, then joins the thread.
class SerialQueue {
public:
    // Where `sync` runs its body.
    enum class SyncWork {
        onItsThread, // always on the queue's own thread
        // On the caller's thread when the queue is idle (nothing running, nothing waiting): the
        // caller holds the queue meanwhile, so the work stays serial and in submission order, but
        // nothing is handed to another thread and back, and what the body builds for the caller is
        // built in the caller's own processor cache. Otherwise on the queue's thread, after the
        // work before it.
        onCallerWhenIdle,
    };

    explicit SerialQueue(QString label, SyncWork syncWork = SyncWork::onItsThread);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    // Whether the calling thread is running work of this queue now.
    bool isCurrent() const { return runner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    void async(std::function<void()> work);

    template <typename F> std::invoke_result_t<F&> sync(F&& body) {
        using Result = std::invoke_result_t<F&>;
        refuseReentry();
        if (syncWork_ == SyncWork::onCallerWhenIdle && holdIfIdle()) {
            const Held held(*this);
            return body();
        }
        std::packaged_task<Result()> task(std::forward<F>(body));
        auto future = task.get_future();
        // packaged_task is move-only; std::function needs a copyable callable.
        auto shared = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        async([shared] { (*shared)(); });
        return future.get();
    }

private:
    // Gives the queue back when the caller's body ends, however it ends.
    struct Held {
        SerialQueue& queue;
        explicit Held(SerialQueue& held) : queue(held) {}
        ~Held() { queue.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };

    void refuseReentry() const;
    // Takes the queue for the calling thread when nothing runs or waits on it.
    bool holdIfIdle();
    void release();
    void run();

    QString label_;
    SyncWork syncWork_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool busy_ = false; // work is running, on the queue's thread or a caller's
    bool stopping_ = false;
    std::atomic<std::thread::id> runner_; // the thread running work now, if any
    std::thread thread_;
};
