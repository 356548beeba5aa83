// Restoring archived items from a loop ext4 drive into a local folder, against cp -r + sync of the
// same files, against the verified peer (that copy, every cache dropped, then sha256sum -c), and
// against the floor of a verified copy: that copy, then every written byte read back past the cache
// by four readers at once. Before each side every dirty page is written back, the caches are
// dropped and the disks are left to fall idle; each side's line says what the disks and processors
// did meanwhile, so that a round that differs from the others shows why, and a comparison whose
// sides found the local disk serving other work says it is not comparable.
#include "BenchSupport.h"
#include "DiskActivity.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "library/Restore.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    // Arguments: items (default 200, about 10 MiB each: 2 GiB), rounds (default 3), and the sides to
    // time, of "restore", "cp", "checked" and "floor" joined by commas (default all): a profile of
    // the restore times it alone.
    const int itemCount = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const QList<QByteArray> chosen = QByteArray(argc > 3 ? argv[3] : "restore,cp,checked,floor").split(',');
    Bench::stopOnInterrupt();
    // Mounts stay private to this process and vanish with it.
    TestDrives::enterPrivateMountNamespace();
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4}); !why.isEmpty()) {
        std::printf("restore benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
    const qint64 mainSize = 10LL << 20;
    TestDrive drive = TestDrives::ext4WithoutImageCache(
        QStringLiteral("RESTORE"), int((itemCount * (mainSize + (64 << 10))) * 11 / 10 / (1 << 20) + 256));
    const QString scratch = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-restore");
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const QString destination = scratch + QStringLiteral("/restored");

    // Items of a photo and its sidecar, recorded as a run records them.
    Catalog catalog(Url::fromPath(scratch + QStringLiteral("/Catalog.sqlite")));
    const QString uuid = VolumeInfo::from(drive.url())->uuid;
    catalog.upsertVolume(uuid, QStringLiteral("Restore Bench"), 0, 0);
    std::mt19937_64 random(7);
    qint64 bytes = 0;
    QByteArray checkList; // sha256sum -c lines for the files cp puts below the destination
    const auto listed = [&](const QString& relative, const QString& digest) {
        checkList +=
            (digest + QStringLiteral("  ") + destination + QLatin1Char('/') + relative + '\n').toUtf8();
        return digest;
    };
    for (int i = 0; i < itemCount; ++i) {
        const QString stem = QStringLiteral("Archive/2024/2024-05-01/IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        Catalog::NewAsset asset{};
        asset.volumeUUID = uuid;
        asset.relPath = stem + QStringLiteral(".JPG");
        asset.kind = MediaKind::photo;
        asset.size = mainSize;
        asset.sha256 =
            listed(asset.relPath, Bench::writeRandomFile(drive.path(asset.relPath), mainSize, random));
        const qint64 id = catalog.insert(asset);
        const QString sidecar = stem + QStringLiteral(".xmp");
        catalog.addCompanion(id, sidecar,
                             listed(sidecar, Bench::writeRandomFile(drive.path(sidecar), 4096, random)),
                             std::nullopt, std::nullopt);
        bytes += mainSize + 4096;
    }
    Bench::runPeer(QStringLiteral("sync"), {});
    const std::vector<CatalogAsset> assets = catalog.assets(uuid);
    const std::map<QString, QUrl> mounts{{uuid, drive.url()}};

    const QString listPath = scratch + QStringLiteral("/restored.sha256");
    {
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly) || list.write(checkList) != checkList.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(listPath));
            return 1;
        }
    }
    // Each side in turn, rounds after rounds; what the disks and processors did meanwhile is
    // printed beside each time, so that a round that differs shows why.
    struct Side {
        const char* key;
        const char* name;
        double ownPasses;          // how often the side reads or writes the files on the local disk
        std::function<bool()> run; // false when a copy failed
        std::vector<double> seconds, processor;
        std::vector<Bench::Activity> disk; // what the disks did during each round
    };
    // The local disk first: it holds the drive's image and the destination, and is judged.
    const Bench::Disks disks({scratch, drive.path(QStringLiteral("Archive"))});
    std::vector<double> loads; // the 1-minute load average as each side started
    bool complete = true;
    const auto restoreAll = [&] {
        Archiver archiver(catalog);
        size_t restored = 0;
        Recovery::restoreEach(assets, Url::fromPath(destination), mounts, catalog, archiver,
                              [&](size_t, const Recovery::Restored* item, const std::exception_ptr&) {
                                  if (item && item->files.size() == 2) ++restored;
                              });
        return restored == assets.size();
    };
    // With `check`, the copies are then read back from the disk and checked: the verified peer; with
    // `readBack`, read back past the cache, several at once: the floor.
    const auto copyAll = [&](bool check, bool readBack) {
        if (Bench::runPeer(QStringLiteral("cp"), {"-r", drive.path(QStringLiteral("Archive")), destination}) <
                0 ||
            Bench::runPeer(QStringLiteral("sync"), {}) < 0)
            return false;
        if (readBack && !Bench::readUncached({destination})) return false;
        if (!check) return true;
        Bench::dropAllCaches();
        return Bench::runPeer(QStringLiteral("sha256sum"), {"-c", "--quiet", listPath}) >= 0;
    };
    Side sides[] = {
        // Read from the image, written, read back.
        {"restore", "Recovery::restoreEach", 3, restoreAll, {}, {}, {}},
        {"cp", "cp -r + sync", 2, [&] { return copyAll(false, false); }, {}, {}, {}},
        {"checked", "cp -r + sync + sha256sum -c", 3, [&] { return copyAll(true, false); }, {}, {}, {}},
        {"floor", "floor: cp -r + sync + read-back", 3, [&] { return copyAll(false, true); }, {}, {}, {}}};
    const auto runSide = [&](Side& side, int round) {
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
        // The last side's files, removed, are written back and discarded before this one starts.
        bool done = false;
        const Bench::Round measured = Bench::measure(disks, [&] { done = side.run(); });
        side.seconds.push_back(measured.seconds);
        side.processor.push_back(measured.processorSeconds);
        side.disk.push_back(measured.during);
        loads.push_back(measured.load);
        complete = complete && done;
        std::printf("round %d, %s: %s\n", round + 1, side.name, qPrintable(Bench::describe(disks, measured)));
        std::fflush(stdout);
    };
    // Each round starts with another side, so that none always follows the same one.
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round)
        for (size_t s = 0; s < std::size(sides); ++s) {
            Side& side = sides[(static_cast<size_t>(round) + s) % std::size(sides)];
            if (chosen.contains(side.key)) runSide(side, round);
        }
    QDir(scratch).removeRecursively();

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("restore of %d items (%.0f MB) from a loop ext4 drive (image written with direct I/O) into a "
                "local folder, median of %d rotating rounds; before each side the disks were written back, "
                "the caches dropped and the disks left idle\n",
                itemCount, mb, rounds);
    std::printf("%s\n", qPrintable(Bench::diskColumnsLegend(
                            disks.names().value(0),
                            QStringLiteral("the files read from the drive's image, written, and read back "
                                           "by all but cp"))));
    std::printf("%-36s %10s %10s %14s %16s %s\n", "copier", "seconds", "MB/s", "processor s",
                "processor s/GB", qPrintable(Bench::diskColumnsHeader()));
    // Processor seconds per GB of a side, as the median of its rounds.
    const auto perGB = [&](const Side& side) { return Bench::median(side.processor) / (mb / 1000); };
    for (const Side& side : sides) {
        if (side.seconds.empty()) continue;
        const double seconds = Bench::median(side.seconds);
        std::printf("%-36s %10.3f %10.0f %14.2f %16.2f %s\n", side.name, seconds, mb / seconds,
                    Bench::median(side.processor), perGB(side),
                    qPrintable(Bench::diskColumns(side.disk, side.ownPasses * static_cast<double>(bytes))));
    }
    const Side &ours = sides[0], &cp = sides[1], &checked = sides[2], &least = sides[3];
    const double mine = Bench::median(ours.seconds);
    std::printf("median load average as a side started %.2f; now %s\n", Bench::median(loads),
                qPrintable(Bench::loadAverage()));
    if (!complete) std::printf("a restore or cp failed: the timing is not comparable\n");
    for (const Side& side : sides)
        if (side.seconds.empty()) return complete ? 0 : 1; // the comparisons need every side
    // The disk's traffic over a side's own, median of its rounds; a comparison of sides one of which
    // shared the disk says so beneath it.
    const auto overOwn = [&](const Side& side) {
        std::vector<double> over;
        for (const Bench::Activity& during : side.disk)
            over.push_back(Bench::overOwn(during, side.ownPasses * static_cast<double>(bytes)));
        return Bench::median(over);
    };
    const auto judge = [&](const Side& theirs, const char* name) {
        const QString verdict = Bench::comparability(
            {{QStringLiteral("restore"), overOwn(ours)}, {QString::fromLatin1(name), overOwn(theirs)}});
        if (!verdict.isEmpty()) std::printf("   %s\n", qPrintable(verdict));
    };
    std::printf(
        "restore / cp -r + sync throughput: %.2fx (target >= 0.5x); processor s per GB: restore %.2f, "
        "cp %.2f\n",
        Bench::median(cp.seconds) / mine, perGB(ours), perGB(cp));
    judge(cp, "cp");
    std::printf(
        "restore / cp -r + sync + sha256sum -c throughput: %.2fx (target >= 2.0x); processor s per GB: "
        "restore %.2f, verified peer %.2f\n",
        Bench::median(checked.seconds) / mine, perGB(ours), perGB(checked));
    judge(checked, "verified peer");
    const double toFloor = mine / Bench::median(least.seconds);
    std::printf("restore / floor, time: %.2fx (target <= 1.10x) %s; processor s per GB: restore %.2f "
                "(target <= 2.5) %s, floor %.2f\n",
                toFloor, toFloor <= 1.10 ? "met" : "MISSED", perGB(ours),
                perGB(ours) <= 2.5 ? "met" : "MISSED", perGB(least));
    judge(least, "floor");
    return complete ? 0 : 1;
}
