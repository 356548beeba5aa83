// Scanning speed: MediaScanner::scan over a tree of 100,000 files against `find <root> -type f`
// over the same tree in the same run. Target: at most twice find's time.
#include "core/Url.h"
#include "media/MediaScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

QString benchRoot;

// 100 day folders of 1,000 entries each, shaped like a real shoot: RAW+JPEG pairs (some with
// sidecars), Live Photo trios, single JPEGs, clips and the junk that collects beside them.
void buildTree(const QString& root) {
    const QByteArray content("x");
    const auto write = [&](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
    };
    for (int day = 0; day < 100; ++day) {
        const QString folder = QStringLiteral("%1/2024/Day %2").arg(root).arg(day, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        int n = day * 1000;
        const auto name = [&](const char* ext) {
            return QStringLiteral("%1/IMG_%2.%3")
                .arg(folder)
                .arg(n, 6, 10, QLatin1Char('0'))
                .arg(QLatin1String(ext));
        };
        for (int i = 0; i < 100; ++i, ++n) { // 250 files
            write(name("CR2"));
            write(name("JPG"));
            if (i % 2 == 0) write(name("xmp"));
        }
        for (int i = 0; i < 100; ++i, ++n) { // 300 files
            write(name("HEIC"));
            write(name("MOV"));
            write(name("AAE"));
        }
        for (int i = 0; i < 200; ++i, ++n)
            write(name("jpg")); // 200 files
        for (int i = 0; i < 50; ++i, ++n)
            write(name("mp4"));             // 50 files
        for (int i = 0; i < 50; ++i, ++n) { // 200 files of junk
            write(name("txt"));
            write(name("json"));
            write(QStringLiteral("%1/._IMG_%2.JPG").arg(folder).arg(n));
            write(QStringLiteral("%1/Thumbs%2.db").arg(folder).arg(n));
        }
    }
}

void BM_MediaScanner(benchmark::State& state) {
    size_t items = 0;
    for (auto _ : state) {
        const auto scanned = MediaScanner::scan({Url::fromPath(benchRoot)}, {}, [] { return false; });
        items = scanned.size();
        benchmark::DoNotOptimize(scanned.data());
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_Find(benchmark::State& state) {
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {benchRoot, QStringLiteral("-type"), QStringLiteral("f")});
        if (!find.waitForFinished(-1) || find.exitCode() != 0) state.SkipWithError("find failed");
    }
}

// Keeps each run's mean real time, to print the ratio after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // On the local disk (not a RAM disk), as a user's photo folder would be.
    const QString parent = qEnvironmentVariable("BRINDLOW_BENCH_DIR", QStringLiteral("/var/tmp"));
    QTemporaryDir dir(parent + QStringLiteral("/brindlow-bench-scan-XXXXXX"));
    if (!dir.isValid()) qFatal("cannot create a folder under %s", qPrintable(parent));
    benchRoot = dir.path();
    std::printf("Building 100,000 files under %s ...\n", qPrintable(benchRoot));
    buildTree(benchRoot);

    // Both are measured with a warm cache: one untimed pass of each first.
    MediaScanner::scan({Url::fromPath(benchRoot)}, {}, {});
    QProcess::execute(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("find '%1' -type f > /dev/null").arg(benchRoot)});

    benchmark::RegisterBenchmark("MediaScanner::scan", BM_MediaScanner)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    benchmark::RegisterBenchmark("find -type f", BM_Find)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double scan = reporter.seconds["MediaScanner::scan/iterations:5/real_time"];
    const double find = reporter.seconds["find -type f/iterations:5/real_time"];
    if (scan > 0 && find > 0) std::printf("scan / find = %.2f (target: at most 2.00)\n", scan / find);
    return 0;
}
