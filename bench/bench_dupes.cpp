// Exact-duplicate grouping of a real tree of 20,000 files, against jdupes -r on the same tree.
// Usage: bench_dupes [existing tree]
#include "BenchSupport.h"
#include "analysis/Grouper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace {

constexpr int fileCount = 20'000;

// Folders of camera-like files of 8 to 200 KB, about one in six an exact copy of another one.
void buildTree(const QString& root) {
    QRandomGenerator random(11);
    std::vector<QString> written;
    for (int i = 0; i < fileCount; ++i) {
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

// A plain listing with sizes and dates, standing in for the media scanner.
std::vector<MediaItem> scan(const QString& root) {
    std::vector<MediaItem> items;
    items.reserve(fileCount);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.toStdString())) {
        struct stat info {};
        if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &info) != 0) continue;
        const qint64 millis =
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        items.emplace_back(QUrl::fromLocalFile(QString::fromStdString(entry.path().string())),
                           std::vector<QUrl>{}, MediaKind::photo, info.st_size, 0, std::nullopt,
                           QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC), std::nullopt);
    }
    return items;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A tree given on the command line is used as it is; otherwise one is built on the local disk.
    QTemporaryDir folder(Bench::scratchFolder() + QStringLiteral("/brindlow-dupes-XXXXXX"));
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : folder.path() + QStringLiteral("/tree");
    if (argc <= 1) buildTree(root);
    std::printf("dupes: the files under %s, page cache warm for both\n", qPrintable(root));

    const QString jdupes = QStandardPaths::findExecutable(QStringLiteral("jdupes"));
    const QStringList jdupesArguments{QStringLiteral("-r"), QStringLiteral("-q"), root};
    if (!jdupes.isEmpty()) Bench::runPeer(jdupes, jdupesArguments); // warms the page cache for both
    const double peer = jdupes.isEmpty() ? -1 : Bench::runPeer(jdupes, jdupesArguments);

    std::vector<MediaItem> items;
    std::vector<MediaGroup> groups;
    const double scanning = Bench::seconds([&] { items = scan(root); });
    const double grouping =
        Bench::seconds([&] { groups = Grouper::group(items, FeaturePrintMap{}, CullSettings{}); });
    const double regrouping =
        Bench::seconds([&] { Grouper::group(items, FeaturePrintMap{}, CullSettings{}); });

    std::printf("%-40s %10.1f ms  %zu groups\n", "scan + Grouper::group (SHA-256)",
                (scanning + grouping) * 1000, groups.size());
    std::printf("%-40s %10.1f ms\n", "  of which Grouper::group", grouping * 1000);
    std::printf("%-40s %10.1f ms\n", "regrouping with the digests kept", regrouping * 1000);
    if (peer < 0) {
        std::printf("jdupes could not run (scripts/install-deps installs it); no ratio\n");
        return 0;
    }
    std::printf("%-40s %10.1f ms\n", "jdupes -r", peer * 1000);
    std::printf("ratio ours / jdupes: %.2f× grouping alone, %.2f× with the scan (target ≤ 1.0×)\n",
                grouping / peer, (scanning + grouping) / peer);
    return 0;
}
