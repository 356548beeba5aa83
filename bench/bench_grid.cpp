// The cull grid at 50,000 items under a real X server: time to the first painted screen and until its
// thumbnails are in, frame times while scrolling the whole grid at a steady speed, a flag change and
// a filter change, and peak memory. The items are a few hundred generated JPEGs hard-linked under
// distinct names, so every tile decodes its own picture. Optional arguments: `--items N` (default
// 50000), `--pictures N` (default 300), `--speed PX` (points scrolled per 60 Hz frame, default 300).
// Without a display it runs itself again under xvfb-run.
#include "BenchSupport.h"
#include "analysis/ImageAnalyzer.h"
#include "cull/CullSession.h"
#include "media/ThumbnailProvider.h"
#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/CullGridModel.h"
#include "ui/cull/FilterBar.h"
#include "ui/cull/GridCell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// A 2400×1600 picture with detail enough to decode like a photo.
void writePicture(const QString& path, int seed) {
    QImage image(2400, 1600, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 1600);
    sky.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 110, 235));
    sky.setColorAt(1, QColor::fromHsv((seed * 37 + 80) % 360, 170, 90));
    p.fillRect(image.rect(), sky);
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor::fromHsv(int(random.bounded(360)), 150, int(random.bounded(80, 255))));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(random.bounded(2400), random.bounded(1600)), random.bounded(10, 120),
                      random.bounded(10, 120));
    }
    p.end();
    image.save(path, "JPEG", 88);
}

// The pictures and their links, kept in the scratch folder between runs.
std::vector<QString> linkedShoot(int items, int pictures) {
    const QString root = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-grid");
    const QString originals = root + QStringLiteral("/originals");
    const QString links = root + QStringLiteral("/links-%1-%2").arg(items).arg(pictures);
    QDir().mkpath(originals);
    for (int i = 0; i < pictures; ++i) {
        const QString path = originals + QStringLiteral("/P%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFile::exists(path)) writePicture(path, i);
    }
    QStringList sources;
    for (int i = 0; i < pictures; ++i)
        sources << originals + QStringLiteral("/P%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    return Bench::linkedFiles(links, sources, items);
}

// Items over the links with bursts of five, flags, ratings and issues sprinkled in.
void cullOf(const std::vector<QString>& paths, std::vector<MediaItem>& items,
            std::vector<MediaGroup>& groups) {
    QRandomGenerator random(7);
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    for (const QString& path : paths) {
        clock = clock.addSecs(random.bounded(1, 90));
        MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, 1'000'000, 0, clock, clock,
                       std::nullopt);
        if (random.bounded(10) == 0) item.issues.insert(MediaIssues::blurry);
        if (random.bounded(20) == 0) item.issues.insert(MediaIssues::eyesClosed);
        if (random.bounded(8) == 0) item.flag = CullFlag::pick;
        if (random.bounded(12) == 0) item.flag = CullFlag::reject;
        if (random.bounded(15) == 0) item.rating = random.bounded(1, 6);
        if (random.bounded(10) == 0) item.archivedOn = {QStringLiteral("One"), QStringLiteral("Two")};
        items.push_back(item);
    }
    for (size_t first = 0; first + 5 <= items.size(); first += 25) {
        MediaGroup group{QUuid::createUuid(), GroupKind::burst, {}, std::nullopt};
        for (size_t i = first; i < first + 5; ++i) {
            group.memberIDs.push_back(items[i].id);
            items[i].groupID = group.id;
        }
        group.bestID = items[first].id;
        items[first].isBestInGroup = true;
        groups.push_back(group);
    }
}

// Runs the event loop until `done` holds; answers the seconds it took.
double waitFor(const std::function<bool()>& done, double limit = 120) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clock.nsecsElapsed() / 1e9;
}

// Counts paints of the grid's viewport.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The 1, 5 and 15 minute load averages: wall-clock frame times on a shared machine are only read
// beside them.
QString loadAverage() {
    double load[3] = {};
    if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

// Processor time of the calling thread, in milliseconds.
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// How long the calling thread has waited, ready to run, for a processor (the kernel's run-queue
// delay), in milliseconds; 0 where the kernel does not keep it.
double threadWaitMs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file) return 0;
    unsigned long long ran = 0;
    unsigned long long waited = 0;
    const int read = std::fscanf(file, "%llu %llu", &ran, &waited);
    std::fclose(file);
    return read == 2 ? double(waited) / 1e6 : 0;
}

// Every tile in view has its picture in the cache.
bool thumbnailsIn(CullGrid& grid) {
    QListView* view = grid.view();
    const QRect area = view->viewport()->rect();
    for (int row = 0; row < grid.model()->rowCount(); ++row) {
        const QRect cell = view->visualRect(grid.model()->index(row));
        if (cell.top() > area.bottom()) break;
        if (!cell.intersects(area)) continue;
        const MediaItem* item = grid.model()->item(row);
        if (item && !ThumbnailProvider::shared().cached(*item, GridCell::thumbnailPixels)) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Bench::ensureDisplay(argc, argv, "-screen 0 1600x1200x24");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = option(args, QStringLiteral("--items"), 50'000);
    const int pictures = option(args, QStringLiteral("--pictures"), 300);
    const int speed = option(args, QStringLiteral("--speed"), 300);
    Animations::setEnabled(false);
    ThumbnailProvider::installShared(ImageAnalyzer::thumbnailSources());

    std::printf("Cull grid: %d items over %d pictures, window 1400×880, platform %s\n", count, pictures,
                qPrintable(QGuiApplication::platformName()));
    const std::vector<QString> paths = linkedShoot(count, pictures);
    std::vector<MediaItem> items;
    std::vector<MediaGroup> groups;
    cullOf(paths, items, groups);

    CullSession session;
    QElapsedTimer clock;
    clock.start();
    session.install(items, groups, false);
    const double installSeconds = clock.nsecsElapsed() / 1e9;

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    clock.restart();
    auto* bar = new FilterBar(session, &window);
    auto* grid = new CullGrid(session, 8, &window);
    layout->addWidget(bar);
    layout->addWidget(grid, 1);
    PaintCounter painted;
    grid->view()->viewport()->installEventFilter(&painted);
    window.resize(1400, 880);
    window.show();
    const double firstScreen = waitFor([&] { return painted.paints > 0; }) + 0;
    const double firstScreenTotal = clock.nsecsElapsed() / 1e9;
    const double thumbs = waitFor([&] { return thumbnailsIn(*grid); });
    const int paintsBefore = painted.paints;
    waitFor([&] { return painted.paints > paintsBefore; }, 2);
    const double thumbsTotal = clock.nsecsElapsed() / 1e9;
    (void)firstScreen;
    (void)thumbs;

    // Scrolling the whole grid at a steady speed, one step per 60 Hz frame.
    const QString loadBefore = loadAverage();
    QScrollBar* scroll = grid->view()->verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> frameWork; // the main thread's own processor time per frame
    std::vector<double> frameWait; // and its time ready to run but waiting for a processor
    double longestWait = 0;
    const auto frameBudget = std::chrono::nanoseconds(16'666'667);
    while (scroll->value() < scroll->maximum()) {
        const auto start = std::chrono::steady_clock::now();
        const double work = threadMs();
        const double waited = threadWaitMs();
        scroll->setValue(scroll->value() + speed);
        QCoreApplication::processEvents();
        const auto drawn = std::chrono::steady_clock::now();
        frames.push_back(std::chrono::duration<double, std::milli>(drawn - start).count());
        frameWork.push_back(threadMs() - work);
        frameWait.push_back(threadWaitMs() - waited);
        // The rest of the frame runs the loop as it would idle: arriving thumbnails repaint their tiles.
        while (std::chrono::steady_clock::now() - start < frameBudget) {
            const auto before = std::chrono::steady_clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            longestWait = std::max(
                longestWait,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
            QThread::usleep(200);
        }
    }

    const QString loadAfter = loadAverage();

    // A flag change and a filter change on the full cull, each painted.
    const QModelIndex middle = grid->view()->indexAt(grid->view()->viewport()->rect().center());
    const QUuid target = grid->model()->id(middle.row());
    session.setSelection(target);
    QCoreApplication::processEvents();
    clock.restart();
    session.setFlag(CullFlag::pick, std::vector<QUuid>{target}, false);
    const double flagModelMs = clock.nsecsElapsed() / 1e6;
    grid->view()->viewport()->repaint();
    const double flagMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    grid->view()->viewport()->repaint();
    const double repaintMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    session.setFilter(CullFilter::picks);
    grid->view()->layoutPending();
    grid->view()->viewport()->repaint();
    const double filterMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    session.setFilter(CullFilter::all);
    grid->view()->layoutPending();
    grid->view()->viewport()->repaint();
    const double filterBackMs = clock.nsecsElapsed() / 1e6;

    const double rss = Bench::peakRSSMiB();
    std::printf("\n%-44s %12s %12s\n", "measure", "result", "target");
    std::printf("%-44s %10.2f s %12s\n", "install into the session (not the grid)", installSeconds, "—");
    std::printf("%-44s %10.3f s %12s\n", "first painted screen", firstScreenTotal, "≤ 1 s");
    std::printf("%-44s %10.3f s %12s\n", "its thumbnails in and painted", thumbsTotal, "—");
    std::printf("%-44s %12d %12s\n", "columns", grid->columns(), "");
    std::printf("%-44s %12zu %12s\n", "scroll frames", frames.size(), "");
    std::printf("%-44s %9.2f ms %12s\n", "scroll frame p50", Bench::percentile(frames, 0.50), "");
    std::printf("%-44s %9.2f ms %12s\n", "scroll frame p95", Bench::percentile(frames, 0.95), "≤ 16 ms");
    std::printf("%-44s %9.2f ms %12s\n", "scroll frame max", Bench::percentile(frames, 1.0), "");
    std::printf("%-44s %9.2f ms %12s\n", "main thread's processor time per frame p50",
                Bench::percentile(frameWork, 0.50), "");
    std::printf("%-44s %9.2f ms %12s\n", "main thread's processor time per frame p95",
                Bench::percentile(frameWork, 0.95), "≤ 16 ms");
    std::printf("%-44s %9.2f ms %12s\n", "main thread waiting for a processor p50",
                Bench::percentile(frameWait, 0.50), "");
    std::printf("%-44s %9.2f ms %12s\n", "main thread waiting for a processor p95",
                Bench::percentile(frameWait, 0.95), "");
    std::printf("%-44s %9.2f ms %12s\n", "longest idle-loop step while scrolling", longestWait, "");
    std::printf("%-44s %9.2f ms %12s\n", "flag change, painted", flagMs, "");
    std::printf("%-44s %9.2f ms %12s\n", "  of which the session and the model", flagModelMs, "");
    std::printf("%-44s %9.2f ms %12s\n", "a whole screen painted again", repaintMs, "");
    std::printf("%-44s %9.2f ms %12s\n", "filter to Keepers, laid out and painted", filterMs, "");
    std::printf("%-44s %9.2f ms %12s\n", "filter back to All, laid out and painted", filterBackMs, "");
    std::printf("%-44s %8.0f MiB %12s\n", "peak RSS (VmHWM)", rss, "≤ 1 GB");

    // The frame's wall time also holds the X server's work and any wait for a processor; the main
    // thread's own processor time is the program's part of it.
    const double p95 = Bench::percentile(frames, 0.95);
    const double workP95 = Bench::percentile(frameWork, 0.95);
    std::printf(
        "\nscrolling: frame p95 %.2f ms against the target ≤ 16 ms: %s; of a frame, the main thread's "
        "own processor time p95 %.2f ms (%s), its wait for a processor p95 %.2f ms; load average %s "
        "while scrolling began, %s when it ended\n",
        p95, p95 <= 16 ? "met" : "missed", workP95, workP95 <= 16 ? "within the target" : "over the target",
        Bench::percentile(frameWait, 0.95), qPrintable(loadBefore), qPrintable(loadAfter));
    return 0;
}
