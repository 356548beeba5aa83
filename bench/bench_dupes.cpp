// Exact-duplicate finding in a real tree of 20,000 files, as the cull does it (scan, then group),
// against jdupes -r on the same tree, in alternating rounds.
// Usage: bench_dupes [--cold] [rounds, default 5] [existing tree]
#include "BenchSupport.h"
#include "analysis/Grouper.h"
#include "core/Url.h"
#include "media/MediaScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int fileCount = 20'000;

// Folders of camera-like files of 8 to 200 KB, about one in six an exact copy of another one.
void buildTree(const QString& root) {
    QRandomGenerator random(11);
    std::vector<QString> written;
    for (int i = 0; i < fileCount && !Bench::interrupted(); ++i) {
        const QString folder = root + QStringLiteral("/%1").arg(i / 500, 3, 10, QLatin1Char('0'));
        if (i % 500 == 0) QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
        if (!written.empty() && random.bounded(6) == 0) {
            QFile::copy(written[random.bounded(static_cast<quint32>(written.size()))], path);
            continue;
        }
        QByteArray bytes(8'000 + random.bounded(192'000), Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        written.push_back(path);
    }
}

struct Options {
    bool cold = false; // drop every cache before each timed run (needs root)
    int rounds = 5;
    QString tree; // an existing tree to use as it is; empty: build one
};

Options options(int argc, char** argv) {
    Options result;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        bool isNumber = false;
        const int number = argument.toInt(&isNumber);
        if (argument == QStringLiteral("--cold"))
            result.cold = true;
        else if (isNumber)
            result.rounds = std::max(1, number);
        else
            result.tree = argument;
    }
    return result;
}

// What the cull does with a folder before any analysis: scan it into items with their companions,
// then group them, which hashes every file whose size another file shares.
size_t findDuplicates(const QString& root) {
    std::vector<MediaItem> items = MediaScanner::scan({Url::fromPath(root)}, {}, {});
    const std::vector<MediaGroup> groups = Grouper::group(items, FeaturePrintMap{}, CullSettings{});
    return static_cast<size_t>(std::count_if(groups.begin(), groups.end(), [](const MediaGroup& group) {
        return group.kind == GroupKind::exactDuplicate;
    }));
}

// jdupes' sets of duplicates in the tree (printed one file a line, sets apart by a blank line), or
// -1 when it could not run.
int jdupesSets(const QString& jdupes, const QString& root) {
    QProcess process;
    process.start(jdupes, {QStringLiteral("-r"), QStringLiteral("-q"), root});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    int sets = 0;
    bool inSet = false;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && !inSet) ++sets;
        inSet = !line.isEmpty();
    }
    return sets;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options given = options(argc, argv);
    Bench::stopOnInterrupt(); // so that the tree built below is removed after a Ctrl-C too
    // A tree given on the command line is used as it is; otherwise one is built on the local disk
    // and removed at the end.
    QTemporaryDir folder(Bench::scratchFolder() + QStringLiteral("/brindlow-dupes-XXXXXX"));
    const QString root = given.tree.isEmpty() ? folder.path() + QStringLiteral("/tree") : given.tree;
    if (given.tree.isEmpty()) buildTree(root);
    constexpr int interruptedStatus = 130;
    if (Bench::interrupted()) return interruptedStatus;
    if (given.cold && !Bench::dropAllCaches()) {
        std::fprintf(stderr, "--cold needs root to drop the caches\n");
        return 1;
    }

    const QString jdupes = QStandardPaths::findExecutable(QStringLiteral("jdupes"));
    if (jdupes.isEmpty()) {
        std::printf("jdupes could not be found (scripts/install-deps installs it); no ratio\n");
        return 0;
    }
    const QStringList jdupesArguments{QStringLiteral("-r"), QStringLiteral("-q"), root};

    // One untimed run of each side first (which also warms the page cache for both and shows that
    // both find the same sets), then the sides take turns, each timed run in the same cache state:
    // warm, or with --cold everything dropped just before it.
    const size_t ourSets = findDuplicates(root);
    const int peerSets = jdupesSets(jdupes, root);
    if (peerSets < 0) {
        std::fprintf(stderr, "jdupes failed on %s\n", qPrintable(root));
        return 1;
    }
    std::vector<double> ours, peer;
    for (int round = 0; round < given.rounds; ++round) {
        if (Bench::interrupted()) return interruptedStatus;
        if (given.cold) Bench::dropAllCaches();
        ours.push_back(Bench::seconds([&] { findDuplicates(root); }));
        if (given.cold) Bench::dropAllCaches();
        peer.push_back(Bench::runPeer(jdupes, jdupesArguments));
        if (peer.back() < 0) {
            std::fprintf(stderr, "jdupes failed on %s\n", qPrintable(root));
            return 1;
        }
    }
    // The two parts of our side, once more outside the rounds, from the same cache state.
    std::vector<MediaItem> items;
    if (given.cold) Bench::dropAllCaches();
    const double scanning =
        Bench::seconds([&] { items = MediaScanner::scan({Url::fromPath(root)}, {}, {}); });
    const double grouping = Bench::seconds([&] { Grouper::group(items, FeaturePrintMap{}, CullSettings{}); });

    std::printf("dupes: the files under %s, median of %d alternating rounds, page cache %s\n",
                qPrintable(root), given.rounds, given.cold ? "dropped before each run" : "warm for both");
    std::printf("%-40s %10.1f ms  %zu exact-duplicate groups\n", "MediaScanner::scan + Grouper::group",
                Bench::median(ours) * 1000, ourSets);
    std::printf("%-40s %10.1f ms  %d sets\n", "jdupes -r -q", Bench::median(peer) * 1000, peerSets);
    std::printf("%-40s %10.1f ms scan, %.1f ms grouping\n", "  ours in two parts, once more", scanning * 1000,
                grouping * 1000);
    std::printf("ratio ours / jdupes: %.2f× (target ≤ 1.0×)\n", Bench::median(ours) / Bench::median(peer));
    return 0;
}
