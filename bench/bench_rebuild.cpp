// Rebuilding a library from a drive's backup of a million assets, while the library is searched.
#include "BenchCatalog.h"
#include "BenchSupport.h"
#include "catalog/Catalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

namespace {

constexpr int backupVersion = 1;

// The drive folder holding a backup of the `catalog` benchmark's library of `count` assets, written
// once and kept in the scratch folder. Written by a child process, so that the memory it takes
// never counts in this one's peak.
QString driveWithBackup(int count) {
    const QString drive = Bench::scratchFolder() +
                          QStringLiteral("/brindlow-bench-rebuild-v%1-%2").arg(backupVersion).arg(count);
    if (QFile::exists(drive + QStringLiteral("/Brindlow Library Backup/Catalog.sqlite"))) return drive;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        int argc = 1;
        char name[] = "bench_rebuild";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        const QString source = BenchCatalog::path(count);
        std::printf("writing a backup of %s into %s...\n", qPrintable(source), qPrintable(drive));
        std::fflush(stdout);
        Catalog catalog(QUrl::fromLocalFile(source));
        const double took = Bench::seconds([&] { catalog.writeBackup(QUrl::fromLocalFile(drive)); });
        std::printf("backup written in %.1f s\n", took);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not write the backup\n");
        std::exit(1);
    }
    return drive;
}

QString loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1'000'000;
    const QString drive = driveWithBackup(count); // before anything of this process takes memory
    QCoreApplication app(argc, argv);

    // The library on this computer: a few assets of its own, searched while it is rebuilt.
    const QString home = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-rebuild-home");
    QDir(home).removeRecursively();
    double took = 0, searchMs = 0;
    std::vector<double> duringMs;
    qint64 rows = 0;
    {
        Catalog catalog(QUrl::fromLocalFile(home + QStringLiteral("/Catalog.sqlite")));
        for (int i = 0; i < 200; ++i) {
            catalog.insert(
                BenchCatalog::beachPhoto(QStringLiteral("LOCAL"), QStringLiteral("Local/IMG_%1.JPG").arg(i),
                                         1000 + i, QStringLiteral("%1").arg(i, 64, 16, QChar('0')),
                                         QDateTime::fromSecsSinceEpoch(1'500'000'000 + i * 60, Qt::UTC)));
        }
        CatalogQuery beach;
        beach.text = QStringLiteral("beach");
        catalog.search(beach);
        const double baseline = Bench::peakRSSMiB();

        // A search from another thread at each tenth of the rows copied, timed from its call to
        // its answer; the rebuild goes on meanwhile.
        std::mutex lock;
        std::vector<std::future<void>> searches;
        std::atomic<int> tenths{0};
        const auto searchNow = [&] {
            QElapsedTimer timer;
            timer.start();
            catalog.search(beach);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            const std::lock_guard<std::mutex> guard(lock);
            duringMs.push_back(ms);
        };
        QElapsedTimer clock;
        double firstReport = -1, lastReport = -1;
        clock.start();
        took = Bench::seconds([&] {
            catalog.rebuild(QUrl::fromLocalFile(drive), [&](qint64 done, qint64 total) {
                const double now = double(clock.nsecsElapsed()) / 1e9;
                if (firstReport < 0) firstReport = now;
                if (done == total) lastReport = now;
                rows = total;
                const int tenth = total > 0 ? int(done * 10 / total) : 10;
                if (tenth < 1 || tenth > 9 || tenth <= tenths.load()) return;
                tenths = tenth;
                searches.push_back(std::async(std::launch::async, searchNow));
            });
        });
        for (auto& search : searches)
            search.get();
        // The peak of the rebuild itself: the first search after it reads the new library's rows
        // through the catalog's memory map, whose pages count as this process's too. The search
        // order comes over from the scratch catalog; a first search much slower than the ones
        // during the rebuild means it was read again.
        const double peak = Bench::peakRSSMiB();
        searchMs = Bench::seconds([&] { catalog.search(beach); }) * 1000.0;
        const double peakAfterSearch = Bench::peakRSSMiB();
        std::printf("rebuild of a backup of %d assets (%lld rows), load %s\n", count,
                    static_cast<long long>(rows), qPrintable(loadAverage()));
        std::printf("%-46s %8.1f s   (target <= 20 s) %s\n", "rebuild", took, took <= 20 ? "met" : "MISSED");
        std::printf("%-46s %8.0f MiB (target <= 300 MiB) %s; before the rebuild %.0f MiB\n", "peak RSS", peak,
                    peak <= 300 ? "met" : "MISSED", baseline);
        double longest = 0;
        for (const double ms : duringMs)
            longest = std::max(longest, ms);
        std::printf("%-46s %8.1f ms  (target <= 100 ms) %s; median %.1f ms of %zu\n",
                    "longest search during the rebuild", longest,
                    !duringMs.empty() && longest <= 100 ? "met" : "MISSED", Bench::median(duringMs),
                    duringMs.size());
        std::printf("%-46s %8.0f ms  (search order carried over)\n", "first search after the swap", searchMs);
        std::printf("%-46s %8.0f MiB\n", "peak RSS with that search", peakAfterSearch);
        std::printf(
            "phases: %.1f s opening the backup and the scratch catalog, %.1f s rows, indexes, full-text "
            "rows, checks, safety copy and previews (the catalog answers), %.1f s the swap (holds the "
            "queue)\n",
            firstReport, lastReport - firstReport, took - lastReport);
    }
    QDir(home).removeRecursively();
    return 0;
}
