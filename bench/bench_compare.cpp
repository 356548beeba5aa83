// The compare view over four 45-megapixel JPEGs on a real display (Xvfb when there is none): time
// until the pictures and their peaking layers are in, frame times while panning at "100%" and while
// switching between Fit and "100%", and the peak resident memory.
#include "BenchSupport.h"
#include "cull/CullSession.h"
#include "ui/cull/ComparePane.h"
#include "ui/cull/CompareView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr QSize pictureSize(8200, 5500); // 45.1 megapixels
constexpr int pictures = 4;

// A picture with fine detail everywhere, so its JPEG and its peaking layer are like a camera's.
bool writePicture(const QString& path, int seed) {
    QImage image(pictureSize, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    QLinearGradient gradient(0, 0, pictureSize.width(), pictureSize.height());
    gradient.setColorAt(0, QColor::fromHsv(random.bounded(360), 90, 200));
    gradient.setColorAt(1, QColor::fromHsv(random.bounded(360), 120, 80));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 1500; ++i) {
        painter.setPen(
            QPen(QColor::fromHsv(random.bounded(360), 200, random.bounded(255)), random.bounded(1, 6)));
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(255), random.bounded(255), 160));
        painter.drawEllipse(random.bounded(pictureSize.width()), random.bounded(pictureSize.height()),
                            random.bounded(10, 700), random.bounded(10, 700));
    }
    painter.end();
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(image);
}

// Starts the peak over, so that writing the pictures does not count.
bool resetPeakRSS() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The main thread's processor time so far, in milliseconds.
double threadCPUms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The processor time of the longest frame so far, to tell the main thread's own work from a wait.
double longestFrame = 0, longestFrameCPU = 0;

// Milliseconds `work` takes.
double frame(const std::function<void()>& work) {
    QElapsedTimer clock;
    const double cpu = threadCPUms();
    clock.start();
    work();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (ms > longestFrame) {
        longestFrame = ms;
        longestFrameCPU = threadCPUms() - cpu;
    }
    return ms;
}

// Milliseconds of one synchronous repaint of the whole view after `change`.
double frame(QWidget& window, const std::function<void()>& change) {
    return frame([&] {
        change();
        window.repaint();
    });
}

// Prints the frames and starts the longest frame over.
void printFrames(const char* what, const std::vector<double>& ms) {
    std::printf("%-32s %6zu frames  p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms (%.2f ms on a processor)\n",
                what, ms.size(), percentile(ms, 0.5), percentile(ms, 0.95), longestFrame, longestFrameCPU);
    longestFrame = longestFrameCPU = 0;
}

} // namespace

int main(int argc, char** argv) {
    // A real display server draws the frames; without one the benchmark runs itself under Xvfb.
    Bench::ensureDisplay(argc, argv, "-screen 0 1920x1200x24");
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/brindlow-bench-compare-home-XXXXXX"));
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);

    // The pictures are kept between runs in the scratch folder.
    const QString folder = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-compare");
    QDir().mkpath(folder);
    std::vector<MediaItem> items;
    for (int i = 0; i < pictures; ++i) {
        const QString path = folder + QStringLiteral("/DSC_%1.JPG").arg(i + 1);
        if (!QFileInfo::exists(path) && !writePicture(path, i + 1)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, QFileInfo(path).size(), 0,
                       std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
        item.sharpness = 100 + i;
        items.push_back(item);
    }
    std::printf("compare: %d JPEGs of %d × %d (%.1f MP, %.1f MB each) on %s, window 1600 × 1000\n", pictures,
                pictureSize.width(), pictureSize.height(), pictureSize.width() * pictureSize.height() / 1e6,
                double(QFileInfo(items[0].url.toLocalFile()).size()) / 1e6, qPrintable(app.platformName()));
    const bool peakReset = resetPeakRSS();

    CullSession session;
    session.install(items, {}, false);
    std::vector<QUuid> ids;
    for (const MediaItem& item : items)
        ids.push_back(item.id);

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new CompareView(session, &window);
    column->addWidget(view);
    window.resize(1600, 1000);

    QElapsedTimer clock;
    clock.start();
    session.setCompareIDs(ids);
    window.show();
    const auto allIn = [&](bool peaking) {
        for (ComparePane* pane : view->panes())
            if (!(peaking ? pane->peakingAnswered() : pane->hasAnswered())) return false;
        return true;
    };
    double picturesIn = 0;
    // The main thread's turns while the pictures load: handling what came back, then one repaint.
    std::vector<double> turns;
    while (!allIn(true)) {
        turns.push_back(frame(window, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
        if (picturesIn == 0 && allIn(false)) picturesIn = double(clock.elapsed()) / 1000;
    }
    const double peakingIn = double(clock.elapsed()) / 1000;
    for (ComparePane* pane : view->panes())
        if (pane->picture().isNull() || !pane->hasPeaking()) std::fprintf(stderr, "a pane did not load\n");
    std::printf("%-34s %6.2f s\n", "pictures in", picturesIn);
    std::printf("%-34s %6.2f s\n", "peaking layers in", peakingIn);
    printFrames("main-thread turns while loading", turns);

    // Let the reduced copies for fit come in, as they would while the user looks.
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Panning at "100%" with peaking on: a sweep across and back, as a drag moves the centre.
    view->setPeaking(true);
    view->chooseHundredPercent();
    std::vector<double> pan;
    for (int step = 0; step <= 240; ++step) {
        const double t = step <= 120 ? step / 120.0 : (240 - step) / 120.0;
        pan.push_back(
            frame(window, [&] { view->setView(view->zoom(), QPointF(0.1 + 0.8 * t, 0.3 + 0.4 * t)); }));
    }
    printFrames("panning at 100 %, peaking on", pan);

    // Switching Fit / "100%", the event loop running between switches as it would between key presses.
    std::vector<double> toggles;
    for (int i = 0; i < 40; ++i) {
        toggles.push_back(frame(window, [&] { i % 2 ? view->chooseHundredPercent() : view->chooseFit(); }));
        for (int j = 0; j < 5; ++j)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    printFrames("switching Fit / 100 %", toggles);

    const double peak = Bench::peakRSSMiB();
    std::printf("%-34s %6.0f MiB%s\n", "peak RSS", peak, peakReset ? "" : " (writing the pictures included)");
    const double p95 = percentile(pan, 0.95);
    std::printf("targets: panning p95 frame ≤ 16 ms: %s (%.2f ms); peak RSS ≤ 1 GB: %s (%.0f MB)\n",
                p95 <= 16 ? "met" : "missed", p95, peak * 1.048576 <= 1000 ? "met" : "missed",
                peak * 1.048576);
    return 0;
}
