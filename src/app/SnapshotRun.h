// The snapshot run: waits for the cull to be ready, sets up the screens, writes every visible
// window to PNG files, reports each step on standard output and ends the process.
#pragma once

#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>

class CullSession;

// One run from "snapshot: started" to "snapshot: done". Every wait is a timer on the main thread,
// never a block, so the window keeps drawing and the cull's background work goes on meanwhile. The
// run cannot be stopped from the window: at its end `finish` runs, which by default flushes the
// output and ends the process with status 0 without unwinding (nothing of the window is torn down).
// Output lines are UTF-8 on `out`; why a window or file was not written goes to `err`. Main thread.
class SnapshotRun : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString output; // the first window's file; a relative path is taken from the working folder
        std::optional<QString> select;
        bool space = false;
        bool compare = false;
    };
    // The pauses: between polls of the session, and before the windows are taken.
    struct Timing {
        int pollMs = 250;
        int settleMs = 4000;
    };
    // The wait ends after this many polls in a row in which the cull moved on in nothing (phase,
    // counts, status), even when it is still busy. A cull that keeps moving is waited for: a busy
    // machine slows it down without making it stuck.
    static constexpr int maxPolls = 120;
    // An idle session (nothing being opened) ends the wait at this poll.
    static constexpr int idlePoll = 5;

    SnapshotRun(CullSession& session, Request request, QObject* parent = nullptr);

    // For tests: shorter pauses, other streams, and an end that leaves the process running.
    void setTiming(Timing timing) { timing_ = timing; }
    void setStreams(std::FILE* out, std::FILE* err);
    void setFinish(std::function<void()> finish) { finish_ = std::move(finish); }

    // Prints "snapshot: started" and begins waiting; returns at once.
    void start();

    // The files of the j-th window taken (0 the first): the output itself, then "<base>.w<j>.png".
    static QString fileFor(const QString& output, int j);

private:
    void poll();
    void ready();
    void capture();
    void print(const QString& line);

    CullSession& session_;
    Request request_;
    Timing timing_;
    std::FILE* out_ = stdout;
    std::FILE* err_ = stderr;
    std::function<void()> finish_;
    int k_ = 0;
    int stalled_ = 0;
    QString lastProgress_;
};
