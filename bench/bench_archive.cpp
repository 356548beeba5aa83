// Whole archive runs (Archiver::run: plans, verified copies, recording, manifests, backups, index
// page) of a mixed photo and video shoot from the local disk onto loop ext4 drives, to one drive and
// to two, against cp -r + sync and rsync -a + sync onto the same drives.
#include "BenchSupport.h"

#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/MediaScanner.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Arguments {
    qint64 totalMB = 4096;
    int rounds = 3;
    QString only; // when set, only the sides whose name holds it run (to profile one of them)
};

// --gib N (or BRINDLOW_BENCH_GIB) for a smaller or larger shoot; --rounds N; --only TEXT.
Arguments readArguments(int argc, char** argv) {
    Arguments arguments;
    if (const QByteArray gib = qgetenv("BRINDLOW_BENCH_GIB"); !gib.isEmpty())
        arguments.totalMB = static_cast<qint64>(gib.toDouble() * 1024);
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name(argv[i]), value(argv[i + 1]);
        if (name == "--gib")
            arguments.totalMB = static_cast<qint64>(value.toDouble() * 1024);
        else if (name == "--rounds")
            arguments.rounds = std::max(1, value.toInt());
        else if (name == "--only")
            arguments.only = QString::fromLocal8Bit(value);
    }
    arguments.totalMB = std::max<qint64>(64, arguments.totalMB);
    return arguments;
}

// One side of the comparison with its timings, one per round.
struct Side {
    QString name;
    std::function<double(Side&)> run; // seconds, negative when the tool failed
    std::vector<double> seconds;
    std::vector<double> reportedRates; // the run's own bytesPerSecond; empty for peers
};

} // namespace

int main(int argc, char** argv) {
    const Arguments arguments = readArguments(argc, argv);
    Bench::stopOnInterrupt();
    // Mounts stay private to this process and vanish with it.
    TestDrives::enterPrivateMountNamespace();
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4}); !why.isEmpty()) {
        std::printf("archive benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
    const std::vector<Bench::SetFile> files = Bench::mixedSet(arguments.totalMB);
    qint64 bytes = 0;
    for (const Bench::SetFile& f : files)
        bytes += f.size;
    const QString source = Bench::mixedSetFolder(arguments.totalMB);
    if (!Bench::writeSet(source, files)) {
        std::fprintf(stderr, "cannot write the set under %s\n", qPrintable(source));
        return 1;
    }
    const std::vector<MediaItem> items = MediaScanner::scan({Url::fromPath(source)}, {}, {});

    // Room for the copies plus what a run adds: previews, manifests, backups, receipts.
    const int driveMB = static_cast<int>(bytes / (1 << 20) * 11 / 10 + 512);
    TestDrive first = TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH1"), driveMB);
    TestDrive second = TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH2"), driveMB);
    const QString archiveOne = first.path(QStringLiteral("Archive"));
    const QString archiveTwo = second.path(QStringLiteral("Archive"));
    const QString copyOne = first.path(QStringLiteral("copy"));
    const QString copyTwo = second.path(QStringLiteral("copy"));
    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-archive-XXXXXX"));

    // Every timed run starts alike: no earlier copies on either drive, no catalog, every cache dropped.
    const auto fresh = [&] {
        for (const QString& folder : {archiveOne, archiveTwo, copyOne, copyTwo})
            QDir(folder).removeRecursively();
        QDir(scratch.path()).removeRecursively();
        QDir().mkpath(scratch.path());
        Bench::dropAllCaches();
    };

    bool complete = true;
    const auto ours = [&](Side& side, bool twoDrives, bool previews, bool receipt,
                          const std::vector<MediaItem>& run) {
        fresh();
        Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/Catalog.sqlite")));
        ArchiveOptions options(Url::fromPath(archiveOne));
        if (twoDrives) options.mirrorRoot = Url::fromPath(archiveTwo);
        options.makePreviews = previews;
        options.writeMHL = receipt;
        Archiver archiver(catalog);
        ArchiveProgress result;
        const double seconds = Bench::seconds([&] { result = archiver.run(run, options, {}); });
        if (result.copied != static_cast<int>(run.size()) || !result.errors.isEmpty() || result.cancelled) {
            complete = false;
            std::fprintf(stderr, "%s: %d of %zu copied\n", qPrintable(side.name), result.copied, run.size());
            for (const QString& error : result.errors)
                std::fprintf(stderr, "  %s\n", qPrintable(error));
            return -1.0;
        }
        side.reportedRates.push_back(result.bytesPerSecond);
        return seconds;
    };
    const auto peer = [&](const QString& program, const QStringList& options, bool twoDrives) {
        fresh();
        return Bench::seconds([&] {
            for (const QString& destination :
                 twoDrives ? QStringList{copyOne, copyTwo} : QStringList{copyOne}) {
                QDir().mkpath(destination);
                if (Bench::runPeer(program,
                                   options + QStringList{source + QStringLiteral("/."), destination}) < 0)
                    complete = false;
            }
            if (Bench::runPeer(QStringLiteral("sync"), {}) < 0) complete = false;
        });
    };

    std::vector<Side> sides;
    const auto addOurs = [&](const char* name, bool twoDrives, bool previews, bool receipt) {
        sides.push_back({QString::fromLatin1(name),
                         [&, twoDrives, previews, receipt](Side& side) {
                             return ours(side, twoDrives, previews, receipt, items);
                         },
                         {},
                         {}});
    };
    const auto addPeer = [&](const char* name, const QString& program, const QStringList& options,
                             bool twoDrives) {
        sides.push_back(
            {QString::fromLatin1(name),
             [&, program, options, twoDrives](Side&) { return peer(program, options, twoDrives); },
             {},
             {}});
    };
    addOurs("run, one drive, previews off", false, false, false);
    addOurs("run, one drive, previews on", false, true, false);
    addOurs("run, two drives, previews off", true, false, false);
    addOurs("run, two drives, previews on", true, true, false);
    addOurs("run, one drive, previews off, MHL", false, false, true);
    addPeer("cp -r + sync, one drive", QStringLiteral("cp"), {QStringLiteral("-r")}, false);
    addPeer("rsync -a + sync, one drive", QStringLiteral("rsync"), {QStringLiteral("-a")}, false);
    addPeer("cp -r + sync, two drives", QStringLiteral("cp"), {QStringLiteral("-r")}, true);
    addPeer("rsync -a + sync, two drives", QStringLiteral("rsync"), {QStringLiteral("-a")}, true);
    std::erase_if(sides, [&](const Side& side) { return !side.name.contains(arguments.only); });

    // One untimed run of the heavier path over a few photos loads what previews need (models,
    // libraries) before any timed run, so that the first timed one pays no start-up cost.
    {
        std::vector<MediaItem> few;
        for (const MediaItem& item : items)
            if (few.size() < 4 && item.fileSize < (64 << 20)) few.push_back(item);
        Side warmUp{QStringLiteral("warm-up"), {}, {}, {}};
        ours(warmUp, true, true, true, few);
    }

    // Each round starts with another side, so that none always follows the same one.
    for (int round = 0; round < arguments.rounds && !Bench::interrupted(); ++round)
        for (size_t s = 0; s < sides.size() && !Bench::interrupted(); ++s) {
            Side& side = sides[(static_cast<size_t>(round) + s) % sides.size()];
            side.seconds.push_back(side.run(side));
        }
    fresh();

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("archive runs of %.0f MB in %zu files (%zu items), local disk to loop ext4 drives (images "
                "written with direct I/O); drives emptied, new catalog and every cache dropped before each; "
                "median of %d rotating rounds\n",
                mb, files.size(), items.size(), arguments.rounds);
    std::printf("%-40s %10s %10s %22s\n", "tool", "seconds", "MB/s", "run's bytesPerSecond");
    const auto seconds = [](const Side& side) {
        for (double s : side.seconds)
            if (s < 0) return -1.0;
        return Bench::median(side.seconds);
    };
    for (const Side& side : sides) {
        const double s = seconds(side);
        if (s <= 0) {
            std::printf("%-40s %10s %10s\n", qPrintable(side.name), "failed", "-");
            continue;
        }
        std::printf("%-40s %10.3f %10.0f", qPrintable(side.name), s, mb / s);
        if (!side.reportedRates.empty()) std::printf(" %17.0f MB/s", Bench::median(side.reportedRates) / 1e6);
        std::printf("\n");
    }
    const auto secondsOf = [&](const char* name) {
        for (const Side& side : sides)
            if (side.name == QLatin1String(name)) return seconds(side);
        return -1.0;
    };
    const double oneOff = secondsOf("run, one drive, previews off");
    const double mhl = secondsOf("run, one drive, previews off, MHL");
    const double cp = secondsOf("cp -r + sync, one drive"), rsync = secondsOf("rsync -a + sync, one drive");
    const double cpTwo = secondsOf("cp -r + sync, two drives");
    const double rsyncTwo = secondsOf("rsync -a + sync, two drives");
    const auto ratio = [](const char* what, double peerSeconds, double ourSeconds, const char* target) {
        if (peerSeconds > 0 && ourSeconds > 0)
            std::printf("%-48s %.2fx%s\n", what, peerSeconds / ourSeconds, target);
    };
    ratio("run (one drive, previews off) / rsync:", rsync, oneOff, " (target >= 1.0x)");
    ratio("run (one drive, previews off) / cp:", cp, oneOff, " (target >= 0.5x)");
    ratio("run (one drive, previews on) / rsync:", rsync, secondsOf("run, one drive, previews on"), "");
    const double twoOff = secondsOf("run, two drives, previews off");
    ratio("run (two drives, previews off) / rsync to both:", rsyncTwo, twoOff, "");
    ratio("run (two drives, previews off) / cp to both:", cpTwo, twoOff, "");
    ratio("run (two drives, previews on) / rsync to both:", rsyncTwo,
          secondsOf("run, two drives, previews on"), "");
    if (oneOff > 0 && mhl > 0)
        std::printf("writeMHL costs %+.3f s (%+.1f %%) on one drive, previews off\n", mhl - oneOff,
                    (mhl - oneOff) / oneOff * 100);
    if (!complete) std::printf("a run or a peer failed: the timing is not comparable\n");
    return complete ? 0 : 1;
}
