// Saved culls at realistic sizes: save, load and the recent list that the cull refreshes on the
// main thread after every save. Optional argument: rounds (default 3).
#include "BenchSupport.h"
#include "cull/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Measures how the session store copes with growing culls: for each size it times saving and
// loading one cull, then fills the store with eight copies and times listing them. The random
// measurements come from a single seeded generator, so they repeat from run to run but depend on
// the order of the sizes. The store folder is emptied before the eight are saved and again after
// listing, which keeps one size out of the next one's figures.
struct Cull {
    SessionStore::Saved saved;
    FeaturePrintMap prints;
};

// An analysed cull of `count` items with every field a real shoot fills, and a print per item.
Cull makeCull(int count, const QString& key, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0, 1);
    Cull cull;
    cull.saved.key = key;
    cull.saved.title = QStringLiteral("DCIM");
    cull.saved.roots = {QUrl::fromLocalFile(QStringLiteral("/media/card/DCIM"))};
    cull.saved.savedAt = QDateTime::currentDateTimeUtc();
    cull.saved.items.reserve(size_t(count));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        // Folders hold 9,999 numbers each: item 9,998 is 100CANON/IMG_9998 and item 9,999 is
        // 101CANON/IMG_0000. Raising the folder number as the file number wraps keeps each path
        // unique.
        const QString stem = QStringLiteral("/media/card/DCIM/%1CANON/IMG_%2")
                                 .arg(100 + i / 9999)
                                 .arg(i % 9999, 4, 10, QLatin1Char('0'));
        MediaItem item(QUrl::fromLocalFile(stem + QStringLiteral(".JPG")),
                       {QUrl::fromLocalFile(stem + QStringLiteral(".CR3"))}, MediaKind::photo, 8'000'000 + i,
                       30'000'000, start.addSecs(i * 3), start.addSecs(i * 3),
                       QUrl::fromLocalFile(QStringLiteral("/media/card/DCIM")));
        item.fileModDate = start.addSecs(i * 3);
        item.cameraModel = QStringLiteral("Canon EOS R6");
        item.pixelWidth = 6000, item.pixelHeight = 4000;
        item.analyzed = true;
        item.sharpness = unit(random) * 200, item.meanLuma = unit(random),
        item.highlightClip = unit(random) / 10, item.shadowClip = unit(random) / 10;
        item.dHash = random();
        item.faceQuality = float(unit(random));
        item.faceCount = i % 3;
        item.labels = {QStringLiteral("outdoor"), QStringLiteral("people")};
        // Sixteen hex digits four times over make 64 characters; number() drops leading zeros, so
        // a value with one gives 15 digits and a text of 60.
        item.contentHash = QString::number(random(), 16).repeated(4).left(64);
        item.issues = MediaIssues(i % 5 == 0 ? MediaIssues::burst : 0);
        // Three in four items get a group id of their own; no group records are made to go with
        // them.
        if (i % 4 != 0) item.groupID = QUuid::createUuid();
        item.score = unit(random);
        // Seven is tested first, so item 77 is a pick, while item 22 is a reject.
        item.flag = i % 7 == 0 ? CullFlag::pick : (i % 11 == 0 ? CullFlag::reject : CullFlag::none);
        item.rating = i % 6;
        FeaturePrint print;
        print.version = FeaturePrint::currentVersion;
        print.values.resize(FeaturePrint::length());
        for (float& v : print.values)
            v = float(unit(random));
        // Has to come before the item is moved into the list below, as the key is read from it.
        cull.prints.insert(item.id, std::move(print));
        cull.saved.items.push_back(std::move(item));
    }
    return cull;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    Bench::stopOnInterrupt();
    // The store lives under the data home: point it at scratch space on the local disk.
    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-cull-store-XXXXXX"));
    // Must be in place before the first store call, or the benchmark would write to the user's own
    // store and later empty it.
    setenv("XDG_DATA_HOME", scratch.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);

    const int counts[] = {2000, 5000, 10000, 20000};
    std::mt19937_64 random(21);
    std::printf("cull-store: SessionStore save (JSON + prints, fsynced), load, recent(8) over eight culls of "
                "that size; median of %d rounds\n",
                rounds);
    std::printf("%8s %10s %10s %10s %12s %14s %10s\n", "items", "save ms", "load ms", "JSON MB", "prints MB",
                "recent 1st ms", "recent ms");
    bool met = true;
    for (int count : counts) {
        const Cull cull = makeCull(count, QStringLiteral("bench-%1").arg(count), random);
        SessionStore::save(cull.saved, cull.prints); // untimed: warms the folder and the allocator
        std::vector<double> saves, loads;
        for (int round = 0; round < rounds && !Bench::interrupted(); ++round) {
            saves.push_back(Bench::seconds([&] { SessionStore::save(cull.saved, cull.prints); }));
            loads.push_back(Bench::seconds([&] {
                // The check makes a failed or partial load end the run instead of passing as a
                // fast one.
                const auto loaded = SessionStore::load(cull.saved.key);
                if (!loaded || loaded->saved.items.size() != size_t(count) || loaded->prints.size() != count)
                    std::abort();
            }));
        }
        // Sizes are read from the files of the last save, so this must come before the folder is
        // emptied; a missing file would count as 0.
        const QString base = SessionStore::directory() + QLatin1Char('/') + cull.saved.key;
        const double jsonMB = double(QFileInfo(base + QStringLiteral(".json")).size()) / 1e6;
        const double printsMB = double(QFileInfo(base + QStringLiteral(".prints")).size()) / 1e6;

        // Eight culls of this size on disk, as the welcome screen lists them.
        QDir(SessionStore::directory()).removeRecursively();
        // Only the key changes between the eight saves, so they become separate entries with the
        // same items. The folder was emptied first because the cull timed above would otherwise be
        // a ninth.
        Cull eight = cull;
        for (int i = 0; i < 8 && !Bench::interrupted(); ++i) {
            eight.saved.key = QStringLiteral("bench-%1-%2").arg(count).arg(i);
            SessionStore::save(eight.saved, eight.prints);
        }
        size_t listed = 0;
        const double first = Bench::seconds([&] { listed = SessionStore::recent(8).size(); });
        std::vector<double> repeated;
        // The smallest count seen is kept, so one short listing among the twenty is enough to fail
        // the check after the loop.
        for (int i = 0; i < 20 && !Bench::interrupted(); ++i)
            repeated.push_back(
                Bench::seconds([&] { listed = std::min(listed, SessionStore::recent(8).size()); }));
        if (listed != 8) std::abort();
        QDir(SessionStore::directory()).removeRecursively();

        const double saveMs = Bench::median(saves) * 1000, loadMs = Bench::median(loads) * 1000,
                     recentMs = Bench::median(repeated) * 1000;
        std::printf("%8d %10.1f %10.1f %10.1f %12.1f %14.1f %10.2f\n", count, saveMs, loadMs, jsonMB,
                    printsMB, first * 1000, recentMs);
        // Only the largest size is judged, and the first listing is reported but has no target.
        if (count == 20000) met = saveMs <= 1000 && loadMs <= 1000 && recentMs <= 16;
        if (Bench::interrupted()) break;
    }

    // ---- Further rows are added here: `rebuildVisible on 50,000 items` belongs to the cull session
    // and is timed by its own block in this place. ----

    std::printf("targets at 20k items: save <= 1000 ms, load <= 1000 ms, repeated recent(8) <= 16 ms: %s\n",
                met ? "met" : "NOT met");
    return 0;
}
