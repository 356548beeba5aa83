// The library model over a catalog of a million assets: time from a filter assignment (or the end
// of the typing delay) to published results, beside the bare catalog search of the same query; and
// the longest main-thread stall while the model refreshes its lists.
#include "BenchCatalog.h"
#include "BenchSupport.h"
#include "catalog/Catalog.h"
#include "models/LibraryModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Runs the event loop until `model` publishes results; answers when it did, in ms of `clock`.
double publishedAt(LibraryModel& model, const QElapsedTimer& clock) {
    QEventLoop loop;
    double at = 0;
    const QMetaObject::Connection connection = QObject::connect(&model, &LibraryModel::resultsChanged, [&] {
        at = double(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    loop.exec();
    QObject::disconnect(connection);
    return at;
}

// Processor time of the calling thread, in ms.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A 2 ms timer on the main thread and the longest gap between its ticks, in ms since it started,
// with the main thread's own processor time within that gap: on a busy machine most of a gap is
// waiting for a processor, not work.
struct Ticks {
    Ticks() {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(now(), threadCpuMs()); });
        ticker.start();
        clock.start();
        cpuAtLast = threadCpuMs();
    }
    double now() const { return double(clock.nsecsElapsed()) / 1e6; }
    // Counts gaps from now on only (after a call the measure leaves out).
    void restart() { last = now(), cpuAtLast = threadCpuMs(), longest = 0, longestBusy = 0; }
    // Closes the gap still open at `end` (on the main thread, at that moment).
    void end(double at) { tick(at, threadCpuMs()); }

    QTimer ticker;
    QElapsedTimer clock;
    double last = 0, cpuAtLast = 0, longest = 0, longestBusy = 0;

private:
    void tick(double at, double cpu) {
        if (at - last > longest) longest = at - last, longestBusy = cpu - cpuAtLast;
        last = at, cpuAtLast = cpu;
    }
};

struct Shape {
    const char* name;
    bool typed; // assigned to `text`: timed from the end of the typing delay
    std::function<void(LibraryModel&)> assign;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1'000'000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 40;
    Catalog catalog(QUrl::fromLocalFile(BenchCatalog::path(count)));
    const double indexRead = Bench::seconds([&] { catalog.totalCount(); });
    LibraryModel model(catalog);
    auto* delay = model.findChild<QTimer*>();
    if (!delay) {
        std::fprintf(stderr, "the model has no search timer\n");
        return 1;
    }
    std::printf("library model over %lld assets, %d rounds per shape (search index read in %.0f ms)\n",
                static_cast<long long>(catalog.totalCount()), rounds, indexRead * 1000.0);

    using Copies = CatalogQuery::Copies;
    const auto text = [](const char* words) {
        return [words](LibraryModel& m) { m.setText(QString::fromUtf8(words)); };
    };
    const Shape shapes[] = {
        {"word", true, text("beach")},
        {"rare word", true, text("receipt")},
        {"common word", true, text("sky")},
        {"prefix", true, text("lisb")},
        {"two words", true, text("anna birthday")},
        {"word + year", false, [](LibraryModel& m) { m.setYear(2019); }},
        {"word + drive", false, [](LibraryModel& m) { m.setVolumeUUID(QStringLiteral("B2")); }},
        {"word + single copy", false, [](LibraryModel& m) { m.setCopies(Copies::single); }},
        {"kind video", false, [](LibraryModel& m) { m.setKind(MediaKind::video); }},
        {"single copy", false, [](LibraryModel& m) { m.setCopies(Copies::single); }},
        {"multiple copies", false, [](LibraryModel& m) { m.setCopies(Copies::multiple); }},
    };
    // The filters the shape starts from: the word shapes keep "beach" under their filter.
    const auto reset = [&](const Shape& shape) {
        const bool word = QByteArray(shape.name).startsWith("word +");
        model.setText(word ? QStringLiteral("beach") : QString());
        model.setKind(std::nullopt);
        model.setVolumeUUID(std::nullopt);
        model.setYear(std::nullopt);
        model.setCopies(Copies::any);
        // Let the searches those started finish, the text's after its delay, before timing.
        QElapsedTimer ignored;
        ignored.start();
        do
            publishedAt(model, ignored);
        while (delay->isActive());
    };

    bool allMet = true;
    std::printf("%-22s %7s %10s %10s %10s %10s %10s  %s\n", "query", "rows", "bare p50", "bare p95",
                "model p50", "model p95", "added p95", "target (added <= 10 ms)");
    for (const Shape& shape : shapes) {
        std::vector<double> bare, throughModel;
        size_t rows = 0;
        for (int round = 0; round < rounds; ++round) {
            reset(shape);
            // The model's round: from the assignment, or from the end of the typing delay, to the
            // main thread's publication of the results.
            QElapsedTimer clock;
            double start = 0;
            const QMetaObject::Connection delayEnd = QObject::connect(
                delay, &QTimer::timeout, [&] { start = double(clock.nsecsElapsed()) / 1e6; });
            clock.start();
            shape.assign(model);
            const double published = publishedAt(model, clock);
            QObject::disconnect(delayEnd);
            throughModel.push_back(published - start);
            rows = model.results().size();
            // The bare round: the same query on the calling thread.
            const CatalogQuery query = model.query();
            bare.push_back(Bench::seconds([&] { catalog.search(query); }) * 1000.0);
        }
        const double added = percentile(throughModel, 0.95) - percentile(bare, 0.95);
        const bool met = added <= 10.0;
        allMet = allMet && met;
        std::printf("%-22s %7zu %10.2f %10.2f %10.2f %10.2f %10.2f  %s\n", shape.name, rows,
                    percentile(bare, 0.5), percentile(bare, 0.95), percentile(throughModel, 0.5),
                    percentile(throughModel, 0.95), added, met ? "met" : "MISSED");
    }

    // Refreshing: a 2 ms timer ticks on the main thread; the longest gap between ticks from the
    // return of refresh() (whose label read the Parts make synchronous) to its published search.
    std::vector<double> labelCalls, stalls, busy, refreshTimes;
    for (int round = 0; round < rounds; ++round) {
        Ticks ticks;
        model.refresh();
        ticks.restart();
        labelCalls.push_back(ticks.last);
        const double published = publishedAt(model, ticks.clock);
        ticks.end(published);
        stalls.push_back(ticks.longest);
        busy.push_back(ticks.longestBusy);
        refreshTimes.push_back(published);
    }
    // The same timer with nothing else on the main thread, for as long as a refresh took: what the
    // machine's own scheduling costs the ticks.
    std::vector<double> idle;
    const int idleMs = std::max(1, int(percentile(refreshTimes, 0.5)));
    for (int round = 0; round < rounds; ++round) {
        Ticks ticks;
        QEventLoop loop;
        QTimer::singleShot(idleMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        ticks.end(ticks.now());
        idle.push_back(ticks.longest);
    }
    const double worstStall = *std::max_element(stalls.begin(), stalls.end());
    const bool stallMet = worstStall <= 50.0;
    allMet = allMet && stallMet;
    std::printf("refresh(): synchronous label read p50 %.2f ms, max %.2f ms\n", percentile(labelCalls, 0.5),
                *std::max_element(labelCalls.begin(), labelCalls.end()));
    std::printf("refresh(): longest main-thread stall after it returns p50 %.2f ms, max %.2f ms  "
                "(target <= 50 ms) %s\n",
                percentile(stalls, 0.5), worstStall, stallMet ? "met" : "MISSED");
    std::printf("refresh(): the main thread's own processor time within that gap p50 %.2f ms, max %.2f ms\n",
                percentile(busy, 0.5), *std::max_element(busy.begin(), busy.end()));
    std::printf("the same timer idle for %d ms (the machine's own scheduling): longest gap p50 %.2f ms, max "
                "%.2f ms\n",
                idleMs, percentile(idle, 0.5), *std::max_element(idle.begin(), idle.end()));
    std::printf("%s\n", allMet ? "every figure met its target" : "some figures missed their target");
    return 0;
}
