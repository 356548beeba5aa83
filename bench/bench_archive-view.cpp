// The archive screen during a run: the main thread's processor time per progress report, with the
// real ArchiveView over a cull of 20,000 items (optional argument `--items N`) and a real run of the
// archive model. The run is held open by the engine itself: it spans onto a simulated drive too small
// for its one item and waits for the next drive, so the model stays running while this program hands
// it reports on the main thread the way the run's relay does, one per interval (`--interval MS`,
// default 20). For each report: CLOCK_THREAD_CPUTIME_ID of the main thread from the report's delivery
// to the next one's, so the deferred work a report causes (redrawing, layout, painting) counts too;
// p50 and p95 over `--reports N` (default 100) per side and round, `--rounds N` (default 3), the sides
// rotating within each round (`--only TEXT`: only the sides whose name holds it). Sides: the screen
// shown in a window (the progress panel in place of the form), the screen made but not shown, and, as
// the floor, the progress panel alone in a window (what showing a report costs by itself). Also, once
// the run has ended, the one redrawing of the form that an input change costs. Under xvfb-run when
// there is no display.
#include "BenchSupport.h"
#include "archive/ArchiveOptions.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/archive/ArchiveView.h"
#include "ui/archive/ProgressPanel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Lets the main thread's event loop run for `ms` of wall time, handling whatever arrives and
// sleeping otherwise, as between two reports of a run.
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A cull of `count` photos from one folder, a second apart, a few rejected, as a scan leaves them.
std::vector<MediaItem> cullOf(const QString& root, int count) {
    std::vector<MediaItem> items;
    items.reserve(size_t(count));
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    const QUrl rootUrl = Url::fromPath(root);
    for (int i = 0; i < count; ++i) {
        clock = clock.addSecs(1);
        const QString path =
            root + QStringLiteral("/%1/IMG_%2.JPG").arg(i / 1000, 3, 10, QLatin1Char('0')).arg(i);
        MediaItem item(Url::fromPath(path), {}, MediaKind::photo, 6'000'000 + i, 0, clock, clock, rootUrl);
        item.cameraModel = QStringLiteral("Camera");
        if (i % 12 == 0) item.flag = CullFlag::reject;
        items.push_back(item);
    }
    return items;
}

// The report a run would send after `step` intervals: counts and bytes growing, a new current file.
ArchiveProgress reportAt(int step, int total) {
    ArchiveProgress report;
    report.phase = QStringLiteral("Copying");
    report.itemsTotal = total;
    report.itemsDone = std::min(total, step * 7);
    report.bytesTotal = qint64(total) * 6'000'000;
    report.bytesDone = qint64(report.itemsDone) * 6'000'000;
    report.bytesPerSecond = 240e6 + step % 13 * 1e6;
    report.currentFile = QStringLiteral("IMG_%1.JPG").arg(report.itemsDone);
    report.copied = report.itemsDone - report.itemsDone / 20;
    report.skipped = report.itemsDone / 20;
    return report;
}

// Shows `widget` in a window of its own and waits until the display has it.
void showOnScreen(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) std::fprintf(stderr, "a window never showed\n");
}

struct Side {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
    std::vector<double> perReport; // ms of main-thread processor time, delivery to next delivery
    std::vector<double> delivery;  // the part spent in the delivery itself
};

} // namespace

int main(int argc, char** argv) {
    Bench::ensureDisplay(argc, argv, "-screen 0 1600x1200x24");
    // The catalog, settings and saved culls go to a home of this run's own, never the user's.
    QTemporaryDir home;
    Bench::useHome(home.path());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = option(args, QStringLiteral("--items"), 20'000);
    const int reports = option(args, QStringLiteral("--reports"), 100);
    const int rounds = option(args, QStringLiteral("--rounds"), 3);
    const int interval = option(args, QStringLiteral("--interval"), 20);
    // Only the sides whose name holds this text (for profiling one of them).
    const qsizetype onlyAt = args.indexOf(QStringLiteral("--only"));
    const QString only = onlyAt >= 0 && onlyAt + 1 < args.size() ? args[onlyAt + 1] : QString();
    std::printf("Archive screen during a run: %d-item cull, %d reports per side and round, %d rounds, one "
                "report every %d ms, platform %s\n",
                count, reports, rounds, interval, qPrintable(QGuiApplication::platformName()));

    // The cull's folder exists (the form resolves it), its files need not.
    const QString cullRoot = home.path() + QStringLiteral("/Shoot");
    QDir().mkpath(cullRoot);
    CullSession session;
    session.install(cullOf(cullRoot, count), {}, false);
    session.setRoots({Url::fromPath(cullRoot)});
    VolumeMonitor volumes([](const VolumeInfo&) {});
    ArchiveModel archive;
    LibraryModel library;
    const QString destination = home.path() + QStringLiteral("/Destination");
    QDir().mkpath(destination);
    archive.setCustomDestination(Url::fromPath(destination));

    // The run: one item on a simulated drive smaller than it, spanning on, so the engine asks for the
    // next drive and waits for the answer with the model running.
    const QString source = home.path() + QStringLiteral("/Run/IMG_0001.JPG");
    QDir().mkpath(QFileInfo(source).path());
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return std::fprintf(stderr, "cannot write %s\n", qPrintable(source)), 1;
        file.write(QByteArray(5000, 'x'));
    }
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    const std::vector<MediaItem> runItems = {MediaItem(Url::fromPath(source), {}, MediaKind::photo, 5000, 0,
                                                       taken, taken,
                                                       Url::fromPath(QFileInfo(source).path()))};
    ArchiveOptions options(Url::fromPath(home.path() + QStringLiteral("/First/Archive")));
    options.allowSpanning = true;
    options.debugCapacity = 1000;
    options.makePreviews = false;
    options.readText = false;
    options.findFaces = false;
    options.writeDriveIndex = false;

    std::vector<Side> sides;
    sides.push_back({"screen shown", [&] {
                         auto view = std::make_unique<ArchiveView>(session, volumes, archive, library);
                         showOnScreen(*view, QSize(900, 1100));
                         return std::unique_ptr<QWidget>(std::move(view));
                     }});
    sides.push_back({"screen not shown", [&] {
                         return std::unique_ptr<QWidget>(
                             std::make_unique<ArchiveView>(session, volumes, archive, library));
                     }});
    sides.push_back({"floor: panel alone", [&] {
                         auto panel = std::make_unique<ProgressPanel>(archive, volumes);
                         showOnScreen(*panel, QSize(840, 400));
                         return std::unique_ptr<QWidget>(std::move(panel));
                     }});

    archive.run(runItems, options, volumes, [](const ArchiveProgress&) {});
    QElapsedTimer waited;
    waited.start();
    while (!archive.nextDriveRequest() && archive.running() && waited.elapsed() < 60'000)
        idle(10);
    if (!archive.nextDriveRequest()) {
        std::fprintf(stderr, "the run never waited for a next drive: %s\n",
                     qPrintable(archive.progress() ? archive.progress()->errors.join(u'\n') : QString()));
        return 1;
    }

    int step = 0;
    for (int round = 0; round < rounds; ++round)
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            Side& side = sides[(turn + size_t(round)) % sides.size()];
            if (!QString::fromUtf8(side.name).contains(only)) continue;
            std::unique_ptr<QWidget> widget = side.make();
            idle(200);
            double last = -1;
            for (int i = 0; i <= reports; ++i) {
                // As the run's relay hands a report over: a queued call into the model.
                const ArchiveProgress report = reportAt(++step % (count / 7), count);
                const double start = threadCpuMs();
                if (last >= 0) side.perReport.push_back(start - last);
                last = start;
                QMetaObject::invokeMethod(
                    &archive, [&archive, report] { archive.takeReport(report); }, Qt::QueuedConnection);
                QCoreApplication::sendPostedEvents(&archive);
                if (i > 0) side.delivery.push_back(threadCpuMs() - start);
                idle(interval);
            }
        }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\n%-22s %12s %12s %15s %12s\n", "per progress report", "p50", "p95", "delivery p50",
                "target");
    bool met = true;
    for (const Side& side : sides) {
        if (side.perReport.empty()) continue;
        const double p95 = Bench::percentile(side.perReport, 0.95);
        const bool floor = std::string_view(side.name).starts_with("floor");
        if (!floor) met = met && p95 <= 2.0;
        std::printf("%-22s %9.3f ms %9.3f ms %12.3f ms %12s\n", side.name,
                    Bench::percentile(side.perReport, 0.5), p95, Bench::percentile(side.delivery, 0.5),
                    floor ? "—" : "p95 ≤ 2 ms");
    }

    // The run ends (a stop at the next-drive question); the form comes back, and an input change
    // redraws it once.
    archive.cancel();
    waited.restart();
    while (archive.running() && waited.elapsed() < 60'000)
        idle(10);
    archive.reset();
    {
        ArchiveView view(session, volumes, archive, library);
        showOnScreen(view, QSize(900, 1100));
        idle(200);
        std::vector<double> redraws;
        for (int i = 0; i < 20; ++i) {
            const double start = threadCpuMs();
            archive.setIncludeUnflagged(i % 2 == 0);
            idle(interval);
            redraws.push_back(threadCpuMs() - start);
        }
        std::printf("%-22s %9.3f ms %9.3f ms %15s %12s\n", "form, an input change",
                    Bench::percentile(redraws, 0.5), Bench::percentile(redraws, 0.95), "", "—");
    }
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("%s\n", met ? "target met" : "target missed");
    return 0;
}
