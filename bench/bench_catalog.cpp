// Library search over a catalog of a million assets, against the bare full-text table.
#include "BenchCatalog.h"
#include "BenchSupport.h"
#include "catalog/Catalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {

int runs = 200; // the second argument changes it, for quick looks

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

struct Timing {
    double p50, p99, first;
};

// The processor time a search took and the time it waited for a processor, in ms since the
// process started (the scheduler's own figures): a first run's cost apart from the machine's load.
// The catalog runs a call on the caller's thread when its queue is idle and on the queue's thread
// otherwise, so both threads count.
struct ThreadTimes {
    double run = 0, wait = 0;
    ThreadTimes operator-(const ThreadTimes& earlier) const {
        return {run - earlier.run, wait - earlier.wait};
    }
};

ThreadTimes schedulerTimes(const QString& schedstat) {
    QFile stat(schedstat);
    if (schedstat.isEmpty() || !stat.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    if (fields.size() < 2) return {};
    return {fields[0].toDouble() / 1e6, fields[1].toDouble() / 1e6};
}

// The calling thread's times and the catalog queue's.
ThreadTimes searchThreadTimes() {
    static const QString queue = [] {
        for (const QString& tid :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("brindlow.catalo"))
                return QStringLiteral("/proc/self/task/%1/schedstat").arg(tid);
        }
        return QString();
    }();
    const ThreadTimes caller = schedulerTimes(QStringLiteral("/proc/thread-self/schedstat"));
    const ThreadTimes onQueue = schedulerTimes(queue);
    return {caller.run + onQueue.run, caller.wait + onQueue.wait};
}

Timing timing(const std::vector<double>& ms) {
    return {percentile(ms, 0.5), percentile(ms, 0.99), ms.front()};
}

// Times `work` and, when given, `peer` in alternating rounds, so that both see the same load and
// the same cache state; the first round of each is also its first run, whose processor time is
// kept in `first`.
std::pair<Timing, Timing> measure(const std::function<size_t()>& work, size_t& rows,
                                  const std::function<size_t()>& peer, size_t& peerRows, ThreadTimes& first) {
    std::vector<double> ms, peerMs;
    for (int i = 0; i < runs; ++i) {
        const ThreadTimes before = searchThreadTimes();
        ms.push_back(Bench::seconds([&] { rows = work(); }) * 1000.0);
        if (i == 0) first = searchThreadTimes() - before;
        if (peer) peerMs.push_back(Bench::seconds([&] { peerRows = peer(); }) * 1000.0);
    }
    return {timing(ms), peer ? timing(peerMs) : Timing{}};
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The share of the file's pages in the page cache now, in percent; -1 when it cannot be told.
double residentPercent(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    double percent = -1;
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        const size_t size = static_cast<size_t>(status.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> resident((size + page - 1) / page);
            if (::mincore(map, size, resident.data()) == 0)
                percent = 100.0 * static_cast<double>(std::count_if(resident.begin(), resident.end(),
                                                                    [](unsigned char r) { return r & 1; })) /
                          static_cast<double>(resident.size());
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return percent;
}

// A search's first run reads the pages of its words from the disk unless they are cached: the
// figure swings with what ran before (a copy benchmark drops every cache). So the file is read
// through first, as a library in use is, or with `cold` dropped from the cache, as one not opened
// since the computer started.
void setCacheState(const QString& path, bool cold) {
    if (cold)
        Bench::dropCache(path);
    else
        Bench::readIntoCache(path);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as soon as it is measured
    // [assets [rounds]] [--cold]
    std::vector<QByteArray> arguments;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cold")
            cold = true;
        else
            arguments.emplace_back(argv[i]);
    }
    const int count = !arguments.empty() ? arguments[0].toInt() : 1'000'000;
    if (arguments.size() > 1) runs = arguments[1].toInt();
    const QString path = BenchCatalog::path(count);
    const double residentBefore = residentPercent(path);
    setCacheState(path, cold);
    const double residentAtStart = residentPercent(path);
    Catalog catalog(QUrl::fromLocalFile(path));
    sqlite3* raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const auto rawCount = [&](const QString& words) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?", -1, &statement,
                           nullptr);
        const QByteArray utf8 = Catalog::ftsQuery(words).toUtf8();
        sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        size_t n = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++n;
        sqlite3_finalize(statement);
        return n;
    };

    struct Shape {
        const char* name;
        CatalogQuery query;
    };
    const auto query = [](QString text, std::function<void(CatalogQuery&)> adjust = {}) {
        CatalogQuery q;
        q.text = std::move(text);
        if (adjust) adjust(q);
        return q;
    };
    using Copies = CatalogQuery::Copies;
    const Shape shapes[] = {
        {"word", query("beach")},
        {"rare word", query("receipt")},
        {"common word", query("sky")},
        {"prefix", query("lisb")},
        {"two words", query("anna birthday")},
        {"word + year", query("beach", [](CatalogQuery& q) { q.year = 2019; })},
        {"word + drive", query("beach", [](CatalogQuery& q) { q.volumeUUID = "B2"; })},
        {"word + single copy", query("beach", [](CatalogQuery& q) { q.copies = Copies::single; })},
        {"word + multiple copies", query("beach", [](CatalogQuery& q) { q.copies = Copies::multiple; })},
        {"single copy", query("", [](CatalogQuery& q) { q.copies = Copies::single; })},
        {"multiple copies", query("", [](CatalogQuery& q) { q.copies = Copies::multiple; })},
    };
    // The search index is read on the catalog's queue right after opening; the first call waits
    // behind it.
    const double indexRead = Bench::seconds([&] { catalog.totalCount(); });
    std::printf(
        "search over %lld assets, %d alternating rounds each, limit 3000 (target p50 <= 20 ms, p99 and "
        "first run <= 50 ms, p50 no slower than the raw full-text table for the same words)\n",
        static_cast<long long>(catalog.totalCount()), runs);
    printLoad("at the start");
    std::printf("catalog file in the page cache: %.0f%% as the benchmark began, %.0f%% as searching began "
                "(%s)\n",
                residentBefore, residentAtStart,
                cold ? "dropped from the cache first: a library not opened since the computer started"
                     : "read through first: a library in use; --cold for one not opened since start");
    std::printf("search index read on the queue after opening: %.0f ms\n", indexRead * 1000.0);
    bool allMet = true;
    const auto once = [&](const char* what, const CatalogQuery& query) {
        const ThreadTimes before = searchThreadTimes();
        const double ms = Bench::seconds([&] { catalog.search(query); }) * 1000.0;
        const ThreadTimes spent = searchThreadTimes() - before;
        const bool met = ms <= 50.0;
        allMet = allMet && met;
        std::printf("%-44s %6.0f ms  (target <= 50 ms) %s  (cpu %.0f ms, waited for a processor %.0f ms)\n",
                    what, ms, met ? "met" : "MISSED", spent.run, spent.wait);
    };
    CatalogQuery opening;
    opening.text = QStringLiteral("beach");
    once("first search after opening", opening);
    // An archive run's worth of rows on a new drive, half of them further copies of pictures the
    // library holds (which changes those rows' copies), some with a companion; then the drive is
    // forgotten again, so the cached library stays as it was.
    for (int i = 0; i < 1000; ++i) {
        const qint64 item = i % 2 == 0 ? 1 + qint64(i) * 97 : 10'000'000 + i;
        const QString sha = QStringLiteral("%1").arg(item, 64, 16, QChar('0'));
        const qint64 id = catalog.insert(BenchCatalog::beachPhoto(
            QStringLiteral("bench-drive"), QStringLiteral("added/IMG_%1.JPG").arg(i), 2'000'000 + item, sha,
            QDateTime::fromSecsSinceEpoch(1'300'000'000 + qint64(i) * 86'400, Qt::UTC)));
        if (i % 3 == 0)
            catalog.addCompanion(id, QStringLiteral("added/IMG_%1.XMP").arg(i), sha.left(60) + "beef",
                                 std::nullopt, std::nullopt);
    }
    once("first search after adding 1,000 assets", opening);
    catalog.removeVolume(QStringLiteral("bench-drive"));
    once("first search after forgetting their drive", opening);
    // The first run of a shape reads its rows from SQLite (and a word's matches from the table); the
    // later ones find the rows the search keeps from recent pages, as a repeated or refreshed search
    // does, and a common word's matches kept in memory. The raw table's rounds alternate with the
    // search's, its first run beside the search's first.
    // "1st cpu" is the first run's processor time (the calling thread's and the catalog queue's),
    // "1st wait" the time they waited meanwhile for a processor the machine's other work held.
    std::printf("%-24s %8s %8s %8s %8s %8s %8s %9s %8s %8s %8s  %s\n", "query", "rows", "p50 ms", "p99 ms",
                "first ms", "1st cpu", "1st wait", "fts rows", "fts p50", "fts p99", "fts 1st", "target");
    const QString only = arguments.size() > 2 ? QString::fromLocal8Bit(arguments[2]) : QString(); // one shape, for profiling
    bool anyKept = false;
    for (const Shape& shape : shapes) {
        if (!only.isEmpty() && only != QLatin1String(shape.name)) continue;
        size_t rows = 0, ftsRows = 0;
        const bool words = !shape.query.text.isEmpty();
        // A word's first run walks the full-text table unless its matches were kept before: read
        // ahead after opening (read again after the rows added above), or asked by an earlier shape.
        bool kept = words;
        const std::vector<QByteArray> inMemory = catalog.wordsInMemory();
        for (const QString& word : shape.query.text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            kept = kept && std::find(inMemory.begin(), inMemory.end(), word.toUtf8()) != inMemory.end();
        anyKept = anyKept || kept;
        const QByteArray name = QByteArray(shape.name) + (kept ? "*" : "");
        ThreadTimes first;
        const auto [search, fts] =
            measure([&] { return catalog.search(shape.query).size(); }, rows,
                    words ? std::function<size_t()>([&] { return rawCount(shape.query.text); })
                          : std::function<size_t()>(),
                    ftsRows, first);
        const bool met = search.p50 <= 20.0 && search.p99 <= 50.0 && search.first <= 50.0 &&
                         (!words || search.p50 <= fts.p50);
        allMet = allMet && met;
        if (!words) {
            std::printf("%-24s %8zu %8.2f %8.2f %8.2f %8.2f %8.2f %9s %8s %8s %8s  %s\n", name.constData(), rows,
                        search.p50, search.p99, search.first, first.run, first.wait, "-", "-", "-", "-",
                        met ? "met" : "MISSED");
            continue;
        }
        std::printf("%-24s %8zu %8.2f %8.2f %8.2f %8.2f %8.2f %9zu %8.2f %8.2f %8.2f  %s\n", name.constData(), rows,
                    search.p50, search.p99, search.first, first.run, first.wait, ftsRows, fts.p50, fts.p99,
                    fts.first, met ? "met" : "MISSED");
    }
    if (anyKept) std::printf("* every word of it was kept in memory before its first run\n");
    sqlite3_close(raw);
    printLoad("at the end");
    std::printf("%s\n", allMet ? "every figure met its target" : "some figures missed their target");
    return 0;
}
