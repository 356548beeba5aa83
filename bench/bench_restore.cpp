// Restoring archived items from a loop ext4 drive into a local folder, against cp -r + sync of the
// same files, against the verified peer (that copy, every cache dropped, then sha256sum -c), and
// against the floor of a verified copy: that copy, then every written byte read back past the cache
// by four readers at once.
#include "BenchSupport.h"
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
    // Arguments: items (default 200, about 10 MiB each: 2 GiB), rounds (default 3).
    const int itemCount = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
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
    std::vector<double> ours, cp, cpChecked, floor;
    std::vector<double> loads; // the 1-minute load average as each side started
    // Processor seconds of each side's timed part, in the order of the vectors above.
    std::vector<double> processor[4];
    bool complete = true;
    const auto fresh = [&] {
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
        Bench::runPeer(QStringLiteral("sync"), {});
        Bench::dropAllCaches();
        loads.push_back(Bench::loadNow());
    };
    const auto runOurs = [&] {
        fresh();
        const double before = Bench::processorSeconds();
        ours.push_back(Bench::seconds([&] {
            Archiver archiver(catalog);
            size_t restored = 0;
            Recovery::restoreEach(assets, Url::fromPath(destination), mounts, catalog, archiver,
                                  [&](size_t, const Recovery::Restored* item, const std::exception_ptr&) {
                                      if (item && item->files.size() == 2) ++restored;
                                  });
            complete = restored == assets.size() && complete;
        }));
        processor[0].push_back(Bench::processorSeconds() - before);
    };
    // With `check`, the copies are then read back from the disk and checked: the verified peer; with
    // `readBack`, read back past the cache, several at once: the floor.
    const auto runCp = [&](std::vector<double>& times, std::vector<double>& processorTimes, bool check,
                           bool readBack) {
        fresh();
        const double before = Bench::processorSeconds();
        times.push_back(Bench::seconds([&] {
            if (Bench::runPeer(QStringLiteral("cp"),
                               {"-r", drive.path(QStringLiteral("Archive")), destination}) < 0 ||
                Bench::runPeer(QStringLiteral("sync"), {}) < 0)
                complete = false;
            if (readBack && !Bench::readUncached({destination})) complete = false;
            if (!check) return;
            Bench::dropAllCaches();
            if (Bench::runPeer(QStringLiteral("sha256sum"), {"-c", "--quiet", listPath}) < 0)
                complete = false;
        }));
        processorTimes.push_back(Bench::processorSeconds() - before);
    };
    const std::function<void()> sides[] = {runOurs, [&] { runCp(cp, processor[1], false, false); },
                                           [&] { runCp(cpChecked, processor[2], true, false); },
                                           [&] { runCp(floor, processor[3], false, true); }};
    // Each round starts with another side, so that none always follows the same one.
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round)
        for (size_t s = 0; s < std::size(sides); ++s)
            sides[(static_cast<size_t>(round) + s) % std::size(sides)]();
    QDir(scratch).removeRecursively();

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("restore of %d items (%.0f MB) from a loop ext4 drive (image written with direct I/O) into a "
                "local folder, median of %d rotating rounds, caches dropped before each\n",
                itemCount, mb, rounds);
    std::printf("%-36s %10s %10s %14s %16s\n", "copier", "seconds", "MB/s", "processor s", "processor s/GB");
    const double mine = Bench::median(ours), peer = Bench::median(cp), checked = Bench::median(cpChecked),
                 least = Bench::median(floor);
    const auto row = [&](const char* name, double seconds, const std::vector<double>& processorTimes) {
        std::printf("%-36s %10.3f %10.0f %14.2f %16.2f\n", name, seconds, mb / seconds,
                    Bench::median(processorTimes), Bench::median(processorTimes) / (mb / 1000));
    };
    row("Recovery::restoreEach", mine, processor[0]);
    row("cp -r + sync", peer, processor[1]);
    row("cp -r + sync + sha256sum -c", checked, processor[2]);
    row("floor: cp -r + sync + read-back", least, processor[3]);
    std::printf("median load average as a side started %.2f; now %s\n", Bench::median(loads),
                qPrintable(Bench::loadAverage()));
    if (!complete) std::printf("a restore or cp failed: the timing is not comparable\n");
    std::printf("restore / cp -r + sync throughput: %.2fx (target >= 0.5x)\n", peer / mine);
    std::printf("restore / cp -r + sync + sha256sum -c throughput: %.2fx (target >= 2.0x)\n", checked / mine);
    std::printf("restore / floor, time: %.2fx (target <= 1.10x) %s; processor s per GB: restore %.2f "
                "(target <= 2.5), floor %.2f\n",
                mine / least, mine / least <= 1.10 ? "met" : "MISSED",
                Bench::median(processor[0]) / (mb / 1000), Bench::median(processor[3]) / (mb / 1000));
    return complete ? 0 : 1;
}
