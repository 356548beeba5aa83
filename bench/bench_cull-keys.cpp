// The cull keys from press to painted frame: the whole cull section (CullView with its workspace and
// the workspace's toolbar) in a 1400×880 window under a real X server, over a synthetic cull of
// 50,000 items: 64 generated 1600×1200 JPEGs hard-linked under distinct names (kept in the scratch
// folder as `brindlow-bench-cull-keys`), the thumbnails of the first screen in before timing. For →, ↓, P
// with the auto-advance, 3, Esc closing the loupe and a click on a filter chip: the time from sending the
// press (or click) to the end of the next painted frame, p50 and p95 over rounds. Optional arguments:
// `--items N` (default 50000), `--rounds N` (default 200). Without a display it runs itself again under
// xvfb-run.
#include "BenchSupport.h"
#include "analysis/ImageAnalyzer.h"
#include "cull/CullSession.h"
#include "media/ThumbnailProvider.h"
#include "media/VolumeMonitor.h"
#include "ui/cull/CullGrid.h"
#include "ui/cull/CullGridModel.h"
#include "ui/cull/CullView.h"
#include "ui/cull/CullWorkspace.h"
#include "ui/cull/FilterBar.h"
#include "ui/cull/GridCell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// The pictures and their links, kept in the scratch folder between runs.
std::vector<QString> linkedShoot(int items) {
    constexpr int pictures = 64;
    const QString root = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-cull-keys");
    const QString originals = root + QStringLiteral("/originals");
    const QString links = root + QStringLiteral("/links-%1").arg(items);
    QDir().mkpath(originals);
    for (int i = 0; i < pictures; ++i) {
        const QString path = originals + QStringLiteral("/P%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        if (QFile::exists(path)) continue;
        QImage image(1600, 1200, QImage::Format_RGB32);
        QRandomGenerator random{quint32(i)};
        QPainter p(&image);
        p.fillRect(image.rect(), QColor::fromHsv(i * 37 % 360, 110, 220));
        for (int shape = 0; shape < 120; ++shape) {
            p.setBrush(QColor::fromHsv(int(random.bounded(360)), 160, int(random.bounded(80, 255))));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(random.bounded(1600), random.bounded(1200)), random.bounded(10, 160),
                          random.bounded(10, 160));
        }
        p.end();
        image.save(path, "JPEG", 85);
    }
    QStringList sources;
    for (int i = 0; i < pictures; ++i)
        sources << originals + QStringLiteral("/P%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    return Bench::linkedFiles(links, sources, items);
}

// Items over the links with bursts of five, a few flags, ratings and issues, a second apart.
void cullOf(const std::vector<QString>& paths, std::vector<MediaItem>& items,
            std::vector<MediaGroup>& groups) {
    const int count = int(paths.size());
    QRandomGenerator random(11);
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    items.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        clock = clock.addSecs(1);
        MediaItem item(QUrl::fromLocalFile(paths[size_t(i)]), {}, MediaKind::photo, 4'000'000, 0, clock,
                       clock, std::nullopt);
        if (random.bounded(10) == 0) item.issues.insert(MediaIssues::blurry);
        if (random.bounded(12) == 0) item.flag = CullFlag::reject;
        if (random.bounded(15) == 0) item.rating = random.bounded(1, 6);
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

// Counts paint events of every widget.
class PaintCounter : public QObject {
public:
    qint64 paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Lets the loop idle until nothing more is painted, so each press starts from a still screen.
void settle(PaintCounter& counter) {
    for (int still = 0; still < 3;) {
        const qint64 before = counter.paints;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        still = counter.paints == before ? still + 1 : 0;
    }
}

// Milliseconds from `act` to the end of the first frame painted after it (-1 when none came), and
// the part of it `act` itself took (the press handled, before anything is painted).
double toFrame(PaintCounter& counter, const std::function<void()>& act, double& handled) {
    settle(counter);
    const qint64 before = counter.paints;
    QElapsedTimer clock;
    clock.start();
    act();
    handled = double(clock.nsecsElapsed()) / 1e6;
    while (counter.paints == before) {
        if (clock.elapsed() > 5000) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

void press(int key, const QString& text = {}) {
    QWidget* focus = QApplication::focusWidget();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(focus, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(focus, &up);
}

} // namespace

int main(int argc, char** argv) {
    Bench::ensureDisplay(argc, argv, "-screen 0 1600x1200x24");
    // Settings and saved culls go to a home of this run's own, never the user's.
    QTemporaryDir home;
    Bench::useHome(home.path());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = option(args, QStringLiteral("--items"), 50'000);
    const int rounds = option(args, QStringLiteral("--rounds"), 200);

    std::printf("Cull keys: %d items, %d rounds per key, window 1400×880, platform %s\n", count, rounds,
                qPrintable(QGuiApplication::platformName()));
    ThumbnailProvider::installShared(ImageAnalyzer::thumbnailSources());
    std::vector<MediaItem> items;
    std::vector<MediaGroup> groups;
    cullOf(linkedShoot(count), items, groups);

    VolumeMonitor volumes([](const VolumeInfo&) {});
    CullSession session;
    CullSettings settings = session.settings();
    settings.autoAdvance = true;
    session.setSettings(settings);
    QMainWindow window;
    auto* view = new CullView(session, volumes);
    window.setCentralWidget(view);
    session.install(items, groups, false);
    window.addToolBar(view->toolBar());
    window.resize(1400, 880);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window never showed\n");
        return 1;
    }
    CullWorkspace* workspace = view->workspace();
    CullGrid* grid = workspace->grid();
    // Every tile in view has its picture in the cache.
    const auto thumbnailsIn = [grid] {
        QListView* list = grid->view();
        const QRect area = list->viewport()->rect();
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QRect cell = list->visualRect(grid->model()->index(row));
            if (cell.top() > area.bottom()) break;
            if (!cell.intersects(area)) continue;
            const MediaItem* item = grid->model()->item(row);
            if (item && !ThumbnailProvider::shared().cached(*item, GridCell::thumbnailPixels)) return false;
        }
        return true;
    };
    QElapsedTimer waited;
    waited.start();
    while (!thumbnailsIn() && waited.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    PaintCounter counter;
    app.installEventFilter(&counter);
    settle(counter);
    workspace->setFocus();
    session.setSelection(session.visible().at(session.visible().size() / 2));

    struct Row {
        const char* name;
        std::vector<double> ms;
        std::vector<double> handled;
        int missed = 0;
    };
    std::vector<Row> rows = {
        {"→ (next item)", {}}, {"↓ (next row)", {}},           {"P with auto-advance", {}},
        {"3 (rating)", {}},    {"Esc (closes the loupe)", {}}, {"filter chip click", {}},
        {"→ again", {}}};
    const auto time = [&](Row& row, const std::function<void()>& act) {
        double handled = 0;
        const double ms = toFrame(counter, act, handled);
        if (ms < 0) return void(++row.missed);
        row.ms.push_back(ms);
        row.handled.push_back(handled);
    };
    FilterChip* all = workspace->filterBar()->chip(CullFilter::all);
    FilterChip* blurry = workspace->filterBar()->chip(CullFilter::blurry);
    for (int round = 0; round < rounds; ++round) {
        time(rows[0], [] { press(Qt::Key_Right); });
        time(rows[6], [] { press(Qt::Key_Right); });
        time(rows[1], [] { press(Qt::Key_Down); });
        time(rows[2], [] { press(Qt::Key_P, QStringLiteral("p")); });
        time(rows[3], [] { press(Qt::Key_3, QStringLiteral("3")); });
        press(Qt::Key_Space); // untimed: the loupe the Esc closes
        time(rows[4], [] { press(Qt::Key_Escape); });
        FilterChip* chip = round % 2 ? all : blurry;
        time(rows[5], [chip] { QTest::mouseClick(chip, Qt::LeftButton); });
        // Keep to the middle of the cull, away from its ends.
        if (session.filter() != CullFilter::all) continue;
        if (!session.selection()) session.setSelection(session.visible().at(session.visible().size() / 2));
    }

    std::printf("\n%-28s %10s %10s %13s %12s %7s\n", "key (press to painted frame)", "p50", "p95",
                "handled p50", "target", "missed");
    bool met = true;
    for (const Row& row : rows) {
        const double p95 = Bench::percentile(row.ms, 0.95);
        met = met && p95 <= 33 && row.missed == 0;
        std::printf("%-28s %7.2f ms %7.2f ms %10.2f ms %12s %7d\n", row.name, Bench::percentile(row.ms, 0.5),
                    p95, Bench::percentile(row.handled, 0.5), "p95 ≤ 33 ms", row.missed);
    }
    std::printf("%-28s %7.0f MiB\n", "peak RSS (VmHWM)", Bench::peakRSSMiB());
    std::printf("%s\n", met ? "target met" : "target missed");
    delete window.takeCentralWidget();
    return 0;
}
