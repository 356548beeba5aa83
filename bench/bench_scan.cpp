// Scanning speed: MediaScanner::scan over a tree of 100,000 files against `find <root> -type f`
// over the same tree in the same run. Target: at most twice find's time.
#include "BenchSupport.h"
#include "core/Url.h"
#include "media/MediaScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// 100 day folders of 1,000 entries each, shaped like a real shoot: RAW+JPEG pairs (half with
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;

    // On the local disk (not a RAM disk), as a user's photo folder would be.
    QTemporaryDir dir(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-scan-XXXXXX"));
    if (!dir.isValid()) qFatal("cannot create a scratch folder");
    const QString root = dir.path();
    std::printf("building 100,000 files under %s\n", qPrintable(root));
    buildTree(root);

    // Both run with a warm cache: one untimed pass of each first, then alternating rounds.
    size_t items = MediaScanner::scan({Url::fromPath(root)}, {}, {}).size();
    if (Bench::runPeer(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")}) < 0) {
        std::fprintf(stderr, "find failed\n");
        return 1;
    }
    std::vector<double> scan, find;
    for (int round = 0; round < rounds; ++round) {
        scan.push_back(
            Bench::seconds([&] { items = MediaScanner::scan({Url::fromPath(root)}, {}, {}).size(); }));
        find.push_back(
            Bench::runPeer(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")}));
    }

    std::printf("scan of 100,000 files into %zu items, median of %d rounds\n", items, rounds);
    std::printf("%-28s %10s\n", "walker", "seconds");
    std::printf("%-28s %10.3f\n", "MediaScanner::scan", Bench::median(scan));
    std::printf("%-28s %10.3f\n", "find -type f", Bench::median(find));
    std::printf("MediaScanner / find time: %.2fx (target <= 2.0x)\n",
                Bench::median(scan) / Bench::median(find));
    return 0;
}
