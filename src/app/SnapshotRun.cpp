/*
 * Runs as a chain of single-shot timers: poll() repeats until the session is ready, stays idle or
 * stops moving, ready() sets up the screens, and capture() writes the windows after a pause. The
 * counters and the last progress text carry the wait from one poll to the next. Streams, pauses
 * and the finish function are read as the steps run, so they should be set before start().
 */
#include "app/SnapshotRun.h"

#include "cull/CullSession.h"
#include "ui/common/Snapshot.h"

#include <QApplication>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace {

QString phaseName(CullSession::Phase phase) {
    return QString::fromLatin1(QMetaEnum::fromType<CullSession::Phase>().valueToKey(int(phase)));
}

// The visible windows in the order they were made, so the main window comes before the sheets and
// alerts shown over it. (QApplication::topLevelWidgets() keeps no order.)
std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> windows;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWindow* handle : QGuiApplication::topLevelWindows())
        for (QWidget* widget : widgets)
            if (widget->windowHandle() == handle && widget->isVisible()) windows.push_back(widget);
    return windows;
}

void endProcess() {
    // _Exit() does not flush the C streams, so buffered lines would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0); // no unwinding: nothing of the window is torn down
}

} // namespace

SnapshotRun::SnapshotRun(CullSession& session, Request request, QObject* parent)
    : QObject(parent), session_(session), request_(std::move(request)), finish_(endProcess) {
    // Resolved now, so a later change of the working folder does not move the files.
    request_.output = QFileInfo(request_.output).absoluteFilePath();
}

void SnapshotRun::setStreams(std::FILE* out, std::FILE* err) {
    out_ = out;
    err_ = err;
}

QString SnapshotRun::fileFor(const QString& output, int j) {
    if (j == 0) return output;
    // For "shot.png" the second window, j = 1, goes to "shot.w1.png".
    return Snapshot::withoutExtension(output) + QStringLiteral(".w%1.png").arg(j);
}

void SnapshotRun::print(const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), out_);
    std::fflush(out_);
}

void SnapshotRun::start() {
    print(QStringLiteral("snapshot: started"));
    k_ = 0;
    stalled_ = 0;
    lastProgress_.clear();
    QTimer::singleShot(0, this, &SnapshotRun::poll);
}

void SnapshotRun::poll() {
    const CullSession::Phase phase = session_.phase();
    const QString progress = QStringLiteral("phase=%1 %2/%3 %4")
                                 .arg(phaseName(phase))
                                 .arg(session_.progressDone())
                                 .arg(session_.progressTotal())
                                 .arg(session_.statusText());
    if (k_ % 8 == 0) print(QStringLiteral("snapshot: waiting ") + progress);
    // k_ counts from 0, so with pauses of 250 ms an idle session is accepted after about 1.25 s,
    // which leaves an opening time to begin.
    if (phase == CullSession::Phase::ready || (k_ >= idlePoll && phase == CullSession::Phase::idle)) {
        ready();
        return;
    }
    // The first poll always counts as a change, since lastProgress_ is still empty. With 120 polls
    // of 250 ms the wait gives up after about 30 s without movement.
    stalled_ = progress == lastProgress_ ? stalled_ + 1 : 0;
    lastProgress_ = progress;
    // After the pause that follows the last poll the wait gives up without polling again.
    const bool last = stalled_ + 1 >= maxPolls;
    ++k_;
    QTimer::singleShot(timing_.pollMs, this, last ? &SnapshotRun::ready : &SnapshotRun::poll);
}

void SnapshotRun::ready() {
    if (request_.select) {
        std::optional<QUuid> chosen;
        for (const MediaItem& item : session_.items()) {
            // Of several items with the same name the first one is taken; when none matches, an
            // empty selection is passed on.
            const QString name = item.name ? *item.name : item.url.fileName();
            if (name == *request_.select) {
                chosen = item.id;
                break;
            }
        }
        session_.setSelection(chosen);
    }
    print(QStringLiteral("snapshot: phase ready=%1 items=%2")
              .arg(session_.phase() == CullSession::Phase::ready ? QStringLiteral("true")
                                                                 : QStringLiteral("false"))
              .arg(session_.items().size()));
    session_.setShowSpaceSummary(request_.space);
    if (request_.compare) session_.startCompare();
    QTimer::singleShot(timing_.settleMs, this, &SnapshotRun::capture);
}

void SnapshotRun::capture() {
    const std::vector<QWidget*> windows = visibleWindows();
    // repaint() draws at once, where update() would wait for the event loop.
    for (QWidget* window : windows)
        window->repaint();
    print(QStringLiteral("snapshot: windows=%1").arg(windows.size()));
    int written = 0;
    // j counts windows and not files written, so a failed window leaves a gap in the names and the
    // others keep theirs.
    for (size_t j = 0; j < windows.size(); ++j)
        if (Snapshot::write(windows[j], fileFor(request_.output, int(j)), out_, err_)) ++written;
    if (windows.empty())
        std::fputs("snapshot: no window is visible; nothing was written\n", err_);
    else if (written == 0)
        std::fputs("snapshot: no window could be written\n", err_);
    std::fflush(err_);
    print(QStringLiteral("snapshot: done"));
    // Does not return with the default function. An empty one is skipped, since calling it would
    // throw.
    if (finish_) finish_();
}
