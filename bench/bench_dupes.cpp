// Exact-duplicate grouping of a real tree of 20,000 files, against jdupes -r on the same tree.
// Usage: bench_dupes [existing tree]
#include "analysis/Grouper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
    const QString jdupes = QStandardPaths::findExecutable(QStringLiteral("jdupes"));
    // A tree given on the command line is used as it is; otherwise one is built in a temporary folder.
    QTemporaryDir folder;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : folder.path() + QStringLiteral("/tree");
    if (argc <= 1) buildTree(root);
    std::printf("dupes: the files under %s, page cache warm for both\n", qPrintable(root));

    QElapsedTimer timer;
    double jdupesMs = 0;
    int jdupesSets = -1;
    if (!jdupes.isEmpty()) {
        QProcess warm;
        warm.start(jdupes, {QStringLiteral("-r"), QStringLiteral("-q"), root});
        warm.waitForFinished(-1);
        QProcess process;
        timer.start();
        process.start(jdupes, {QStringLiteral("-r"), QStringLiteral("-q"), root});
        process.waitForFinished(-1);
        jdupesMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Sets are separated by blank lines.
        jdupesSets = static_cast<int>(process.readAllStandardOutput().count("\n\n"));
    }

    timer.start();
    std::vector<MediaItem> items = scan(root);
    const double scanned = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const auto groups = Grouper::group(items, {}, CullSettings{});
    const double ours = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.start();
    Grouper::group(items, {}, CullSettings{});
    const double again = static_cast<double>(timer.nsecsElapsed()) / 1e6;

    std::printf("%-40s %10.1f ms  %6zu groups\n", "scan + Grouper::group (SHA-256)", ours, groups.size());
    std::printf("%-40s %10.1f ms\n", "  of which Grouper::group", ours - scanned);
    if (jdupes.isEmpty()) {
        std::printf("jdupes is not installed (scripts/install-deps installs it); no ratio\n");
        return 0;
    }
    std::printf("%-40s %10.1f ms  %6d sets\n", "jdupes -r", jdupesMs, jdupesSets);
    std::printf("%-40s %10.1f ms\n", "regrouping with the digests kept", again);
    std::printf("ratio ours / jdupes: %.2f× with the scan, %.2f× grouping alone (target ≤ 1.0×)\n",
                ours / jdupesMs, (ours - scanned) / jdupesMs);
    return 0;
}
