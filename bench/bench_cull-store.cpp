// Saved culls at realistic sizes: save, load and the recent list that the cull refreshes on the
// main thread after every save. Optional argument: rounds (default 3).
#include "BenchSupport.h"
#include "cull/CullSession.h"
#include "cull/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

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
        item.contentHash = QString::number(random(), 16).repeated(4).left(64);
        item.issues = MediaIssues(i % 5 == 0 ? MediaIssues::burst : 0);
        if (i % 4 != 0) item.groupID = QUuid::createUuid();
        item.score = unit(random);
        item.flag = i % 7 == 0 ? CullFlag::pick : (i % 11 == 0 ? CullFlag::reject : CullFlag::none);
        item.rating = i % 6;
        FeaturePrint print;
        print.version = FeaturePrint::currentVersion;
        print.values.resize(FeaturePrint::length());
        for (float& v : print.values)
            v = float(unit(random));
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
    setenv("XDG_DATA_HOME", scratch.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);

    const int counts[] = {2000, 5000, 10000, 20000};
    std::mt19937_64 random(21);
    std::printf("cull-store: SessionStore save (JSON + prints, fsynced), load, recent(8) over eight culls of "
                "that size; median of %d rounds\n",
                rounds);
    std::printf("%8s %10s %10s %10s %10s %14s %10s %16s\n", "items", "save ms", "load ms", "JSON MB",
                "prints MB", "recent 1st ms", "recent ms", "after save ms");
    bool met = true;
    for (int count : counts) {
        const Cull cull = makeCull(count, QStringLiteral("bench-%1").arg(count), random);
        SessionStore::save(cull.saved, cull.prints); // untimed: warms the folder and the allocator
        std::vector<double> saves, loads;
        for (int round = 0; round < rounds && !Bench::interrupted(); ++round) {
            saves.push_back(Bench::seconds([&] { SessionStore::save(cull.saved, cull.prints); }));
            loads.push_back(Bench::seconds([&] {
                const auto loaded = SessionStore::load(cull.saved.key);
                if (!loaded || loaded->saved.items.size() != size_t(count) || loaded->prints.size() != count)
                    std::abort();
            }));
        }
        const QString base = SessionStore::directory() + QLatin1Char('/') + cull.saved.key;
        const double jsonMB = double(QFileInfo(base + QStringLiteral(".json")).size()) / 1e6;
        const double printsMB = double(QFileInfo(base + QStringLiteral(".prints")).size()) / 1e6;

        // Eight culls of this size on disk, as the welcome screen lists them at launch: copies made
        // outside the store, so that nothing of them is known before the first listing.
        const QString folder = QDir::cleanPath(SessionStore::directory() + QStringLiteral("/.."));
        for (const QString& extension : {QStringLiteral(".json"), QStringLiteral(".prints")})
            QFile::rename(base + extension, folder + QStringLiteral("/template") + extension);
        QDir(SessionStore::directory()).removeRecursively();
        for (int i = 0; i < 8; ++i)
            for (const QString& extension : {QStringLiteral(".json"), QStringLiteral(".prints")})
                QFile::copy(folder + QStringLiteral("/template") + extension,
                            SessionStore::directory() + QStringLiteral("/bench-%1-%2").arg(count).arg(i) +
                                extension);
        for (const QString& extension : {QStringLiteral(".json"), QStringLiteral(".prints")})
            QFile::remove(folder + QStringLiteral("/template") + extension);
        Cull eight = cull;
        size_t listed = 0;
        const double first = Bench::seconds([&] { listed = SessionStore::recent(8).size(); });
        std::vector<double> repeated;
        for (int i = 0; i < 20 && !Bench::interrupted(); ++i)
            repeated.push_back(
                Bench::seconds([&] { listed = std::min(listed, SessionStore::recent(8).size()); }));
        if (listed != 8) std::abort();
        // The cull lists its saved culls right after each save of its own.
        std::vector<double> afterSave;
        for (int i = 0; i < rounds && !Bench::interrupted(); ++i) {
            eight.saved.key = QStringLiteral("bench-%1-%2").arg(count).arg(i % 8);
            SessionStore::save(eight.saved, eight.prints);
            afterSave.push_back(Bench::seconds([&] { listed = SessionStore::recent(8).size(); }));
        }
        if (listed != 8) std::abort();
        QDir(SessionStore::directory()).removeRecursively();

        const double saveMs = Bench::median(saves) * 1000, loadMs = Bench::median(loads) * 1000,
                     recentMs = Bench::median(repeated) * 1000;
        std::printf("%8d %10.1f %10.1f %10.1f %10.1f %14.1f %10.2f %16.2f\n", count, saveMs, loadMs, jsonMB,
                    printsMB, first * 1000, recentMs, Bench::median(afterSave) * 1000);
        if (count == 20000)
            met = saveMs <= 1000 && loadMs <= 1000 && recentMs <= 16 && Bench::median(afterSave) * 1000 <= 16;
        if (Bench::interrupted()) break;
    }

    // The visible list is rebuilt on the main thread after every flag, rating or filter change.
    bool rebuildMet = true;
    {
        std::mt19937_64 random(7);
        std::vector<MediaItem> items = makeCull(50'000, QStringLiteral("rebuild"), random).saved.items;
        std::vector<MediaGroup> groups;
        for (size_t i = 0; i + 3 <= items.size(); i += 5) {
            MediaGroup group{QUuid::createUuid(), GroupKind(i / 5 % 5), {}, std::nullopt};
            for (size_t j = i; j < i + 3; ++j) {
                group.memberIDs.push_back(items[j].id);
                items[j].groupID = group.id;
            }
            groups.push_back(std::move(group));
        }
        for (size_t i = 0; i < items.size(); i += 13) {
            items[i].kind = MediaKind::video;
            items[i].issues = MediaIssues(items[i].issues.rawValue | MediaIssues::largeVideo);
        }
        CullSession session;
        session.install(std::move(items), groups, false);
        std::printf("\nrebuildVisible on 50,000 items (median of 15, ms):\n");
        for (CullFilter filter : {CullFilter::all, CullFilter::groups, CullFilter::largeVideos}) {
            std::vector<double> times;
            for (int i = 0; i < 15 && !Bench::interrupted(); ++i)
                times.push_back(Bench::seconds([&] { session.setFilter(filter); }));
            const double ms = Bench::median(times) * 1000;
            std::printf("  %-12s %8.2f\n", qPrintable(CullFilters::id(filter)), ms);
            rebuildMet = rebuildMet && ms <= 16;
        }
    }

    std::printf("targets at 20k items: save <= 1000 ms, load <= 1000 ms, repeated recent(8) <= 16 ms, also "
                "after a save: %s\n",
                met ? "met" : "NOT met");
    std::printf("target rebuildVisible <= 16 ms at 50k items: %s\n", rebuildMet ? "met" : "NOT met");
    return 0;
}
