// Adding an existing drive to the library, against sha256sum over the same files as the reading
// floor; and the drive index page for a large drive: writing it, and one search redraw in Chromium.
#include "BenchSupport.h"

#include "archive/DriveIndexWriter.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "library/Indexer.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// `count` distinct JPEGs in dated folders: a few encoded pictures, each copy made unique by bytes
// after its end marker, which decoders ignore.
QStringList writePhotos(const QString& root, int count) {
    // Encoding happens eight times however large `count` is; the copies below take the pictures in
    // turn.
    std::vector<QByteArray> pictures;
    for (int seed = 0; seed < 8; ++seed)
        pictures.push_back(Bench::photoJPEG(seed));
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // A hundred files to a folder: photo 250 goes to 2024-05-03/IMG_00250.JPG, since 1 + 250 /
        // 100 is 3.
        const QString path = root + QStringLiteral("/2024/2024-05-%1/IMG_%2.JPG")
                                        .arg(1 + i / 100, 2, 10, QLatin1Char('0'))
                                        .arg(i, 5, 10, QLatin1Char('0'));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // The empty list differs in size from `count`, which is how the caller learns of the
        // failure.
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(pictures[size_t(i) % pictures.size()]);
        // Photos 0 and 8 share a picture but end in "0" and "8", so their hashes differ.
        file.write(QByteArray::number(i));
        paths << path;
    }
    return paths;
}

void indexerFigures(int photos) {
    // Room for 8 MB a photo plus 256 to spare: 2000 photos ask for a drive of 16256 MB.
    const int driveMB = photos * 8 + 256;
    TestDrive drive = TestDrives::ext4(QStringLiteral("BENCHIDX"), driveMB);
    const QStringList paths = writePhotos(drive.mountPoint(), photos);
    if (paths.size() != photos) {
        std::fprintf(stderr, "cannot write the photos\n");
        return;
    }
    // The catalog lives off the measured drive, so its writes don't land there. The folder is
    // declared first and so is removed only after the catalog is destroyed.
    QTemporaryDir scratch;
    Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/Catalog.sqlite")));
    // Hashing reads the files as sha256sum does, which makes the two times comparable; text and
    // faces are left out of the figure.
    const Indexer::Options options{.hashFiles = true, .readText = false, .findFaces = false};

    Bench::dropAllCaches();
    const double floor = Bench::runPeer(QStringLiteral("sha256sum"), paths);
    // Dropped again because sha256sum has just read every photo, and the indexer would otherwise
    // find them in memory.
    Bench::dropAllCaches();
    Indexer::Result result;
    const double ours = Bench::seconds([&] { result = Indexer::index(drive.url(), options, catalog); });
    std::printf("Indexer::index of %d 24 MP JPEGs on loop ext4 (hashing, previews, labels; caches dropped)\n",
                photos);
    std::printf("  indexer     %8.2f s  %7.1f items/s  (%d indexed; target >= 20 items/s)\n", ours,
                photos / ours, result.indexed);
    std::printf("  sha256sum   %8.2f s  %7.1f items/s  (reading floor)\n", floor, photos / floor);
    std::printf("  indexer / sha256sum time: %.2f\n", ours / floor);
}

// Fills a catalog directly, with no photo files behind the records, so it needs no test drive.
void pageFigures(int items) {
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/drive");
    const QString thumbs = root + QStringLiteral("/Brindlow Index/thumbs");
    QDir().mkpath(thumbs);
    Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/Catalog.sqlite")));
    const QString uuid = QStringLiteral("BENCH-PAGE");
    catalog.upsertVolume(uuid, QStringLiteral("Bench"), 0, 0);
    const QStringList words{"beach", "city", "forest", "snow", "dog", "cat", "sunset", "party"};
    for (int i = 0; i < items; ++i) {
        const QString thumb = QStringLiteral("%1.jpg").arg(i, 64, 16, QLatin1Char('0'));
        // An empty file is enough. The temporary QFile closes at the end of the statement, so
        // handles don't pile up over the loop.
        QFile(thumbs + QLatin1Char('/') + thumb).open(QIODevice::WriteOnly); // present: never remade
        // Item 13 becomes 2013/2013-2/IMG_13.JPG with the labels "cat" and "party" (13 % 8 = 5, 39
        // % 8 = 7). Every tenth item is a video. The date offset is widened to qint64 because an
        // int product would overflow past about 271,000 items.
        catalog.insert(
            Catalog::NewAsset{uuid,
                              QStringLiteral("%1/%1-%2/IMG_%3.JPG").arg(2000 + i % 25).arg(1 + i % 12).arg(i),
                              i % 10 == 0 ? MediaKind::video : MediaKind::photo,
                              5'000'000 + i,
                              std::nullopt,
                              QDateTime::fromSecsSinceEpoch(946'684'800LL + qint64(i) * 7919, Qt::UTC),
                              std::nullopt,
                              6000,
                              4000,
                              std::nullopt,
                              {words[i % 8], words[i * 3 % 8]},
                              0,
                              thumb,
                              QStringLiteral("receipt %1 text").arg(i % 97),
                              std::nullopt,
                              std::nullopt});
    }
    const double write = Bench::seconds([&] { DriveIndexWriter::write(uuid, Url::fromPath(root), catalog); });
    std::printf("DriveIndexWriter::write of %d items, thumbnails present\n", items);
    std::printf("  write       %8.2f s  (target <= 3 s)\n", write);

    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty()) {
        std::printf("  search redraw: skipped, chromium is not installed\n");
        return;
    }
    // The page with a probe that times one search redraw as the input event runs it.
    QByteArray page;
    {
        QFile file(root + QStringLiteral("/Brindlow Index/index.html"));
        file.open(QIODevice::ReadOnly);
        page = file.readAll();
    }
    // At the end of the body, the search field already exists when the probe runs. dispatchEvent
    // returns only after the listeners have run, so the difference covers their work but not
    // anything they postpone, nor the painting. The title carries the figure out through
    // --dump-dom.
    page.replace("</body>", "<script>var q=document.getElementById('q');q.value='beach sunset';"
                            "var t0=performance.now();q.dispatchEvent(new Event('input'));"
                            "document.title='redraw '+(performance.now()-t0).toFixed(1);</script></body>");
    // Beside index.html, so that relative links still resolve and the written page stays as it
    // was.
    const QString probe = root + QStringLiteral("/Brindlow Index/probe.html");
    QFile out(probe);
    out.open(QIODevice::WriteOnly);
    out.write(page);
    // Flushes the buffered page to disk before Chromium opens it; `out` itself lives until the
    // function returns.
    out.close();
    // A fresh profile keeps the user's own out of the run. Declared before the process, it is
    // deleted only after the process has ended.
    QTemporaryDir profile;
    QProcess chromium;
    chromium.start(browser, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--no-first-run",
                             "--user-data-dir=" + profile.path(), "--dump-dom",
                             QUrl::fromLocalFile(probe).toString(QUrl::FullyEncoded)});
    // Five minutes, as the default of 30 seconds could cut off a large page.
    chromium.waitForFinished(300'000);
    const QRegularExpression title(QStringLiteral("<title>redraw ([0-9.]+)</title>"));
    // No title matches if Chromium failed to start or the probe threw before setting it; both end
    // in the "no figure" message.
    const auto match = title.match(QString::fromUtf8(chromium.readAllStandardOutput()));
    if (match.hasMatch())
        std::printf("  search redraw in Chromium (\"beach sunset\" over %d records): %s ms\n", items,
                    qPrintable(match.captured(1)));
    else
        std::printf("  search redraw: Chromium gave no figure\n");
}

} // namespace

int main(int argc, char** argv) {
    // Mounts stay private to this process and vanish with it.
    TestDrives::enterPrivateMountNamespace();
    // Arguments: photos to index (default 2000), items on the page (default 100000).
    const int photos = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2000;
    // toInt gives 0 for text that is no number, so "abc" becomes 1 item and not the default.
    const int items = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 100000;
    // An empty reason means the drives can be made; otherwise only the indexer figures are
    // skipped.
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4}); !why.isEmpty())
        std::printf("indexer figures skipped: %s\n", qPrintable(why));
    else
        indexerFigures(photos);
    pageFigures(items);
    // Targets are only printed: a missed one doesn't change the exit status.
    return 0;
}
