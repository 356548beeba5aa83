// Rebuilding a library from a drive's backup of a million assets, while the library is searched,
// against the sqlite3 tool doing the same work on the same backup.
#include "BenchCatalog.h"
#include "BenchSupport.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>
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

// Processor seconds, user and system, of this process (every thread) or of its waited-for children.
double processorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

// The library on this computer: a few assets of its own, searched while it is rebuilt. Made afresh
// for every round, as the rebuild replaces it.
void makeLiveLibrary(const QString& home) {
    QDir(home).removeRecursively();
    Catalog catalog(QUrl::fromLocalFile(home + QStringLiteral("/Catalog.sqlite")));
    for (int i = 0; i < 200; ++i)
        catalog.insert(
            BenchCatalog::beachPhoto(QStringLiteral("LOCAL"), QStringLiteral("Local/IMG_%1.JPG").arg(i),
                                     1000 + i, QStringLiteral("%1").arg(i, 64, 16, QChar('0')),
                                     QDateTime::fromSecsSinceEpoch(1'500'000'000 + i * 60, Qt::UTC)));
}

QStringList column(sqlite3* db, const QString& sql) {
    QStringList values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return values;
}

QString uriOf(const QString& path, const char* query) {
    return QStringLiteral("file:") + QString::fromLatin1(QFile::encodeName(path).toPercentEncoding("/")) +
           QLatin1String(query);
}

// The script with which the sqlite3 tool does the rebuild's work on the rows: into an empty catalog of
// this version (`fresh`), with the scratch catalog's settings, the backup attached read-only, the
// indexes dropped and made again after the rows, the full-text table made afresh from the assets;
// one transaction. Each statement is timed by the tool (`.timer`).
QString toolScript(const QString& fresh, const QString& backup) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(fresh).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                    nullptr);
    sqlite3_exec(
        db,
        ("ATTACH DATABASE '" + uriOf(backup, "?mode=ro&immutable=1").toUtf8() + "' AS backup;").constData(),
        nullptr, nullptr, nullptr);
    QString script =
        QStringLiteral("PRAGMA mmap_size=0;\nPRAGMA journal_mode=MEMORY;\nPRAGMA synchronous=OFF;\n"
                       "PRAGMA cache_size=-65536;\nPRAGMA threads=3;\n");
    script += QStringLiteral("ATTACH DATABASE '%1' AS backup;\nBEGIN;\n")
                  .arg(uriOf(backup, "?mode=ro&immutable=1"));
    QStringList indexes;
    for (const QString& name :
         column(db, "SELECT name FROM main.sqlite_master WHERE type='index' AND sql IS NOT NULL;")) {
        script += QStringLiteral("DROP INDEX %1;\n").arg(name);
        indexes << column(db,
                          QStringLiteral("SELECT sql FROM main.sqlite_master WHERE name='%1';").arg(name));
    }
    script += QStringLiteral(".timer on\n.print rows\n");
    for (const QString& table :
         column(db, "SELECT name FROM main.sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND "
                    "name NOT LIKE 'assets_fts%' AND name IN (SELECT name FROM backup.sqlite_master);")) {
        const QStringList names = column(
            db, QStringLiteral("SELECT name FROM pragma_table_info('%1','main') WHERE name IN (SELECT name "
                               "FROM pragma_table_info('%1','backup'));")
                    .arg(table));
        const QString list = names.join(',');
        // Where both tables have the same columns, `SELECT *`, as one writes it by hand, lets SQLite
        // move the records as they are stored.
        const bool same =
            names ==
                column(db, QStringLiteral("SELECT name FROM pragma_table_info('%1','main');").arg(table)) &&
            names ==
                column(db, QStringLiteral("SELECT name FROM pragma_table_info('%1','backup');").arg(table));
        script +=
            same ? QStringLiteral("INSERT INTO main.%1 SELECT * FROM backup.%1;\n").arg(table)
                 : QStringLiteral("INSERT INTO main.%1(%2) SELECT %2 FROM backup.%1;\n").arg(table, list);
    }
    script += QStringLiteral(".print indexes\n");
    for (const QString& index : indexes)
        script += index + QStringLiteral(";\n");
    script += QStringLiteral(".print fts\nDROP TABLE assets_fts;\n") + QLatin1String(fullTextDefinition) +
              QLatin1Char('\n') + QLatin1String(fullTextFromAssets) +
              QStringLiteral("\n.print commit\nCOMMIT;\n");
    sqlite3_close(db);
    return script;
}

// The tool's time for each part of its script, in the order of the `.print` marks: the real time of
// every statement after a mark, summed.
std::map<QString, double> toolPhases(const QByteArray& output) {
    std::map<QString, double> phases;
    QString phase;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("Run Time: real ")) {
            phases[phase] += line.mid(15).split(' ').value(0).toDouble();
        } else if (!line.isEmpty()) {
            phase = QString::fromUtf8(line.trimmed());
        }
    }
    return phases;
}

struct ToolRound {
    double seconds = -1, processor = 0, rows = 0, indexes = 0, fullText = 0, check = 0, copy = 0;
};

// The sqlite3 tool doing the rebuild's work: the script above, the backup's integrity check by a
// second tool process alongside it, and, once both are done, the copy of the new catalog's pages
// into the live library (switched to the rollback journal first, as the rebuild does, untimed).
ToolRound runTool(const QString& folder, const QString& backup, const QString& templateCatalog) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString fresh = folder + QStringLiteral("/scratch.sqlite");
    const QString live = folder + QStringLiteral("/home");
    QFile::copy(templateCatalog, fresh);
    makeLiveLibrary(live);
    const QString liveCatalog = live + QStringLiteral("/Catalog.sqlite");
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(liveCatalog).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    QFile script(folder + QStringLiteral("/rebuild.sql"));
    script.open(QIODevice::WriteOnly);
    script.write(toolScript(fresh, backup).toUtf8());
    script.close();

    ToolRound round;
    const double processorBefore = processorSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    QProcess work, check;
    work.setStandardInputFile(script.fileName());
    work.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), fresh});
    check.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-cmd"), QStringLiteral("PRAGMA cache_size=-32768;"),
                 uriOf(backup, "?immutable=1"), QStringLiteral("PRAGMA integrity_check;")});
    const bool worked =
        work.waitForFinished(-1) && work.exitStatus() == QProcess::NormalExit && work.exitCode() == 0;
    const bool checked = check.waitForFinished(-1) && check.readAllStandardOutput().trimmed() == "ok";
    round.check = double(clock.nsecsElapsed()) / 1e9;
    if (!worked || !checked) {
        std::fprintf(stderr, "the sqlite3 tool failed: %s%s\n", work.readAllStandardError().constData(),
                     check.readAllStandardError().constData());
        return round;
    }
    const auto phases = toolPhases(work.readAllStandardOutput());
    round.rows = phases.count("rows") ? phases.at("rows") : 0;
    round.indexes = phases.count("indexes") ? phases.at("indexes") : 0;
    round.fullText = phases.count("fts") ? phases.at("fts") : 0;
    const double beforeCopy = double(clock.nsecsElapsed()) / 1e9;
    QProcess copy;
    copy.start(QStringLiteral("sqlite3"), {liveCatalog, QStringLiteral(".restore '%1'").arg(fresh)});
    if (!copy.waitForFinished(-1) || copy.exitCode() != 0 || !copy.readAllStandardError().isEmpty()) {
        std::fprintf(stderr, "the sqlite3 tool's copy failed\n");
        return round;
    }
    round.seconds = double(clock.nsecsElapsed()) / 1e9;
    round.copy = round.seconds - beforeCopy;
    round.processor = processorSeconds(RUSAGE_CHILDREN) - processorBefore;
    QDir(folder).removeRecursively();
    return round;
}

struct OwnRound {
    double seconds = 0, processor = 0, peakMiB = 0, peakWithSearchMiB = 0, firstSearchMs = 0, opening = 0,
           working = 0, swap = 0;
    std::vector<double> searchesMs;
    qint64 rows = 0;
};

// Catalog::rebuild of a freshly made live library from the drive's backup, with a search of the live
// library from another thread at each tenth of the rows copied.
OwnRound runRebuild(const QString& home, const QString& drive) {
    makeLiveLibrary(home);
    OwnRound round;
    Catalog catalog(QUrl::fromLocalFile(home + QStringLiteral("/Catalog.sqlite")));
    CatalogQuery beach;
    beach.text = QStringLiteral("beach");
    catalog.search(beach);
    Bench::restartPeakRSS();

    // A search from another thread every 200 ms from the start of the rebuild until its report of
    // every row copied, after which only the swap (which holds the queue) is left; each timed from
    // its call to its answer while the rebuild goes on.
    std::atomic<bool> answering{true};
    struct Stop {
        std::atomic<bool>& answering;
        ~Stop() { answering = false; } // also when the rebuild fails, before the searches are waited for
    };
    std::future<void> searching;
    const Stop stop{answering};
    searching = std::async(std::launch::async, [&] {
        while (answering) {
            QElapsedTimer timer;
            timer.start();
            catalog.search(beach);
            round.searchesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
            for (int i = 0; i < 20 && answering; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QElapsedTimer clock;
    double firstReport = -1, lastReport = -1;
    const double processorBefore = processorSeconds(RUSAGE_SELF);
    clock.start();
    round.seconds = Bench::seconds([&] {
        catalog.rebuild(QUrl::fromLocalFile(drive), [&](qint64 done, qint64 total) {
            const double now = double(clock.nsecsElapsed()) / 1e9;
            if (firstReport < 0) firstReport = now;
            round.rows = total;
            if (done < total) return;
            lastReport = now;
            answering = false;
            searching.wait();
        });
    });
    // The searches' own processor time is left in: a few milliseconds.
    round.processor = processorSeconds(RUSAGE_SELF) - processorBefore;
    answering = false;
    searching.get();
    // The peak of the rebuild itself: the first search after it reads the new library's rows
    // through the catalog's memory map, whose pages count as this process's too. The search
    // order comes over from the scratch catalog; a first search much slower than the ones
    // during the rebuild means it was read again.
    round.peakMiB = Bench::peakRSSMiB();
    round.firstSearchMs = Bench::seconds([&] { catalog.search(beach); }) * 1000.0;
    round.peakWithSearchMiB = Bench::peakRSSMiB();
    round.opening = firstReport;
    round.working = lastReport - firstReport;
    round.swap = round.seconds - lastReport;
    return round;
}
} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1'000'000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const QString drive = driveWithBackup(count); // before anything of this process takes memory
    QCoreApplication app(argc, argv);
    const QString backup = drive + QStringLiteral("/Brindlow Library Backup/Catalog.sqlite");
    const QString home = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-rebuild-home");
    const QString toolFolder = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-rebuild-tool");
    // An empty catalog of this version, as the rebuild's scratch catalog starts, for the tool.
    const QString templateFolder = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-rebuild-empty");
    const QString templateCatalog = templateFolder + QStringLiteral("/Catalog.sqlite");
    QDir(templateFolder).removeRecursively();
    { Catalog empty(QUrl::fromLocalFile(templateCatalog)); }
    const double baseline = Bench::peakRSSMiB();

    // Both sides start with the backup in the page cache and take turns, the order swapped every
    // round, so that a change in the machine's load falls on both alike.
    std::vector<OwnRound> own;
    std::vector<ToolRound> tool;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            Bench::readIntoCache(backup);
            if ((side == 0) == (r % 2 == 0)) {
                own.push_back(runRebuild(home, drive));
                std::printf("round %d: rebuild %.1f s, load %s\n", r + 1, own.back().seconds,
                            qPrintable(loadAverage()));
            } else {
                tool.push_back(runTool(toolFolder, backup, templateCatalog));
                if (tool.back().seconds < 0) return 1;
                std::printf("round %d: sqlite3 tool %.1f s, load %s\n", r + 1, tool.back().seconds,
                            qPrintable(loadAverage()));
            }
        }
    }
    QDir(home).removeRecursively();
    QDir(templateFolder).removeRecursively();

    const auto medianOf = [](const auto& list, auto field) {
        std::vector<double> values;
        for (const auto& item : list)
            values.push_back(item.*field);
        return Bench::median(values);
    };
    const double took = medianOf(own, &OwnRound::seconds);
    const double toolTook = medianOf(tool, &ToolRound::seconds);
    double peak = 0, peakWithSearch = 0, longest = 0;
    std::vector<double> during, firsts;
    for (const OwnRound& round : own) {
        peak = std::max(peak, round.peakMiB);
        peakWithSearch = std::max(peakWithSearch, round.peakWithSearchMiB);
        during.insert(during.end(), round.searchesMs.begin(), round.searchesMs.end());
        firsts.push_back(round.firstSearchMs);
    }
    for (const double ms : during)
        longest = std::max(longest, ms);
    const double ratio = toolTook > 0 ? took / toolTook : 0;
    std::printf("rebuild of a backup of %d assets (%lld rows), median of %d alternating rounds, load %s\n",
                count, static_cast<long long>(own.front().rows), rounds, qPrintable(loadAverage()));
    std::printf("%-46s %8.1f s\n", "Catalog::rebuild", took);
    std::printf("%-46s %8.1f s   (rows %.1f, indexes %.1f, full text %.1f, with the check %.1f; copy %.1f)\n",
                "sqlite3 tool, same work", toolTook, medianOf(tool, &ToolRound::rows),
                medianOf(tool, &ToolRound::indexes), medianOf(tool, &ToolRound::fullText),
                medianOf(tool, &ToolRound::check), medianOf(tool, &ToolRound::copy));
    std::printf("%-46s %8.2f x   (target <= 1.10 x) %s\n", "rebuild / tool", ratio,
                ratio > 0 && ratio <= 1.10 ? "met" : "MISSED");
    // Processor time does not count the waits for a processor on a loaded machine (nor for the disk).
    const double processor = medianOf(own, &OwnRound::processor);
    const double toolProcessor = medianOf(tool, &ToolRound::processor);
    std::printf("%-46s %8.1f s   against the tool's %.1f s: %.2f x\n", "processor time, every thread",
                processor, toolProcessor, toolProcessor > 0 ? processor / toolProcessor : 0);
    std::printf("%-46s %8.0f MiB (target <= 300 MiB) %s; before the rebuild %.0f MiB\n", "peak RSS", peak,
                peak <= 300 ? "met" : "MISSED", baseline);
    std::printf("%-46s %8.1f ms  (target <= 100 ms) %s; median %.1f ms of %zu\n",
                "longest search during the rebuild", longest,
                !during.empty() && longest <= 100 ? "met" : "MISSED", Bench::median(during), during.size());
    std::printf("%-46s %8.0f ms  (search order carried over)\n", "first search after the swap",
                Bench::median(firsts));
    std::printf("%-46s %8.0f MiB\n", "peak RSS with that search", peakWithSearch);
    std::printf("phases: %.1f s opening the backup and the scratch catalog, %.1f s rows, indexes, full-text "
                "rows, checks, safety copy and previews (the catalog answers), %.1f s the swap (holds the "
                "queue)\n",
                medianOf(own, &OwnRound::opening), medianOf(own, &OwnRound::working),
                medianOf(own, &OwnRound::swap));
    return 0;
}
