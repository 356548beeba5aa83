// Whole archive runs (Archiver::run: plans, verified copies, recording, manifests, backups, index
// page) of a mixed photo and video shoot from the local disk onto loop ext4 drives, to one drive and
// to two, against cp -r + sync and rsync -a + sync, against the verified peers (the same copies
// followed by dropping every cache and sha256sum -c of the copies), and against the floor of a
// verified copy: cp -r + sync, then every written byte read back past the cache by four readers at
// once. Every side of every round gets drives of its own, made afresh, since a first write into a
// sparse image is slower than a rewrite, and starts with every cache dropped and the disks idle.
// Each round's line says what the disks and processors did meanwhile, and a comparison whose sides
// found the local disk serving other work says it is not comparable.
#include "BenchSupport.h"
#include "DiskActivity.h"

#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace {

struct Arguments {
    qint64 totalMB = 4096;
    int rounds = 3;
    QString only; // a pattern: when set, only the sides whose name it matches run (to profile them)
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
    std::vector<double> reportedRates;  // the run's own bytesPerSecond; empty for peers
    std::vector<double> loads;          // the 1-minute load average as each round of it started
    std::vector<double> processor;      // processor seconds of the process and its peers, per round
    std::vector<double> copyingSeconds; // of a run: until its last item was done; empty for peers
    std::vector<Bench::Activity> disk;  // what the disks did meanwhile, per round
};

// What a peer does after its copies and sync.
enum class Afterwards {
    nothing,
    checkDigests, // every cache dropped, then sha256sum -c of the copies
    readBack      // every copied byte read back past the cache, several files at once: the floor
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
    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-archive-XXXXXX"));

    // The digests a verified peer checks its copies against, taken once, untimed.
    std::vector<QString> digests;
    for (const Bench::SetFile& f : files)
        digests.push_back(ContentHasher::sha256(Url::fromPath(source + QLatin1Char('/') + f.relative)));
    // A sha256sum list of the copies under `root`.
    const auto checkList = [&](const QString& root) {
        const QString list = scratch.path() + QStringLiteral("/check-") + QString::number(qHash(root)) +
                             QStringLiteral(".sha256");
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        for (size_t i = 0; i < files.size(); ++i)
            file.write(
                (digests[i] + QStringLiteral("  ") + root + QLatin1Char('/') + files[i].relative + '\n')
                    .toUtf8());
        return file.flush() ? list : QString();
    };

    // New drives for one side's run and the catalog gone; timed() then drops every cache, so each
    // timed run starts alike.
    struct Drives {
        std::optional<TestDrive> first, second;
    };
    const auto fresh = [&](bool twoDrives) {
        Drives drives;
        drives.first.emplace(TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH1"), driveMB));
        if (twoDrives)
            drives.second.emplace(TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH2"), driveMB));
        QDir(scratch.path() + QStringLiteral("/catalog")).removeRecursively();
        QDir().mkpath(scratch.path() + QStringLiteral("/catalog"));
        return drives;
    };
    // Times `work` on `drives` once the disks have settled, keeps the side's figures and prints the
    // round's line. The local disk, holding the set and the images, comes first.
    int round = -1; // the warm-up's
    const auto timed = [&](Side& side, const Drives& drives, const std::function<void()>& work) {
        QStringList paths{source, drives.first->mountPoint()};
        if (drives.second) paths << drives.second->mountPoint();
        const Bench::Disks disks(paths);
        const Bench::Round measured = Bench::measure(disks, work);
        side.loads.push_back(measured.load);
        side.processor.push_back(measured.processorSeconds);
        side.disk.push_back(measured.during);
        std::printf(
            "%s: %s\n",
            qPrintable(round < 0 ? side.name : QStringLiteral("round %1, %2").arg(round + 1).arg(side.name)),
            qPrintable(Bench::describe(disks, measured)));
        std::fflush(stdout);
        return measured.seconds;
    };

    bool complete = true;
    // The process also holds the peers' sides, the shoot's making and the warm-up: the target is
    // about one run, so each run's own peak is taken and the largest kept.
    double runPeakMiB = -1;
    const auto ours = [&](Side& side, bool twoDrives, bool previews, bool receipt,
                          const std::vector<MediaItem>& run) {
        const Drives drives = fresh(twoDrives);
        Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/catalog/Catalog.sqlite")));
        ArchiveOptions options(Url::fromPath(drives.first->path(QStringLiteral("Archive"))));
        if (twoDrives) options.mirrorRoot = Url::fromPath(drives.second->path(QStringLiteral("Archive")));
        options.makePreviews = previews;
        options.writeMHL = receipt;
        Archiver archiver(catalog);
        ArchiveProgress result;
        const bool peakRestarted = Bench::restartPeakRSS();
        QElapsedTimer sinceStart;
        double copiedAfter = 0; // seconds until the last item was done, before the drives are finished
        const auto progress = [&](const ArchiveProgress& now) {
            if (now.itemsDone == static_cast<int>(run.size()) && copiedAfter == 0)
                copiedAfter = static_cast<double>(sinceStart.nsecsElapsed()) / 1e9;
        };
        const double seconds = timed(side, drives, [&] {
            sinceStart.start();
            result = archiver.run(run, options, progress);
        });
        side.copyingSeconds.push_back(copiedAfter);
        if (peakRestarted) {
            const double peak = Bench::peakRSSMiB();
            std::fprintf(stderr, "%s: peak RSS %.0f MiB\n", qPrintable(side.name), peak);
            runPeakMiB = std::max(runPeakMiB, peak);
        }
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
    // The peer's copies and a sync, then what `afterwards` asks for.
    const auto peer = [&](Side& side, const QString& program, const QStringList& options, bool twoDrives,
                          Afterwards afterwards) {
        const Drives drives = fresh(twoDrives);
        QStringList destinations{drives.first->path(QStringLiteral("copy"))};
        if (twoDrives) destinations << drives.second->path(QStringLiteral("copy"));
        const bool check = afterwards == Afterwards::checkDigests;
        QStringList lists;
        for (const QString& destination : destinations) {
            QDir().mkpath(destination);
            if (check) lists << checkList(destination);
        }
        if (lists.contains(QString())) complete = false;
        return timed(side, drives, [&] {
            for (const QString& destination : destinations)
                if (Bench::runPeer(program,
                                   options + QStringList{source + QStringLiteral("/."), destination}) < 0)
                    complete = false;
            if (Bench::runPeer(QStringLiteral("sync"), {}) < 0) complete = false;
            if (afterwards == Afterwards::readBack && !Bench::readUncached(destinations)) complete = false;
            if (!check) return;
            Bench::dropAllCaches();
            for (const QString& list : lists)
                if (Bench::runPeer(QStringLiteral("sha256sum"),
                                   {QStringLiteral("-c"), QStringLiteral("--quiet"), list}) < 0)
                    complete = false;
        });
    };

    std::vector<Side> sides;
    const auto addOurs = [&](const char* name, bool twoDrives, bool previews, bool receipt) {
        sides.push_back({QString::fromLatin1(name),
                         [&, twoDrives, previews, receipt](Side& side) {
                             return ours(side, twoDrives, previews, receipt, items);
                         },
                         {},
                         {},
                         {},
                         {},
                         {}});
    };
    const auto addPeer = [&](const char* name, const QString& program, const QStringList& options,
                             bool twoDrives, Afterwards afterwards) {
        sides.push_back({QString::fromLatin1(name),
                         [&, program, options, twoDrives, afterwards](Side& side) {
                             return peer(side, program, options, twoDrives, afterwards);
                         },
                         {},
                         {},
                         {},
                         {},
                         {}});
    };
    addOurs("run, one drive, previews off", false, false, false);
    addOurs("run, one drive, previews on", false, true, false);
    addOurs("run, two drives, previews off", true, false, false);
    addOurs("run, two drives, previews on", true, true, false);
    addOurs("run, one drive, previews off, MHL", false, false, true);
    const QString cp = QStringLiteral("cp"), rsync = QStringLiteral("rsync");
    const QStringList r{QStringLiteral("-r")}, a{QStringLiteral("-a")};
    const Afterwards nothing = Afterwards::nothing, check = Afterwards::checkDigests,
                     readBack = Afterwards::readBack;
    addPeer("floor: cp -r + sync + read-back, one drive", cp, r, false, readBack);
    addPeer("floor: cp -r + sync + read-back, two drives", cp, r, true, readBack);
    addPeer("cp -r + sync, one drive", cp, r, false, nothing);
    addPeer("rsync -a + sync, one drive", rsync, a, false, nothing);
    addPeer("cp -r + sync + sha256sum -c, one drive", cp, r, false, check);
    addPeer("rsync -a + sync + sha256sum -c, one drive", rsync, a, false, check);
    addPeer("cp -r + sync, two drives", cp, r, true, nothing);
    addPeer("rsync -a + sync, two drives", rsync, a, true, nothing);
    const QRegularExpression only(arguments.only);
    std::erase_if(sides, [&](const Side& side) { return !side.name.contains(only); });

    // One untimed run of the heavier path over a few photos loads what previews need (models,
    // libraries) before any timed run, so that the first timed one pays no start-up cost.
    {
        std::vector<MediaItem> few;
        for (const MediaItem& item : items)
            if (few.size() < 4 && item.fileSize < (64 << 20)) few.push_back(item);
        Side warmUp{QStringLiteral("warm-up"), {}, {}, {}, {}, {}, {}};
        ours(warmUp, true, true, true, few);
    }

    // Each round starts with another side, so that none always follows the same one.
    for (round = 0; round < arguments.rounds && !Bench::interrupted(); ++round)
        for (size_t s = 0; s < sides.size() && !Bench::interrupted(); ++s) {
            Side& side = sides[(static_cast<size_t>(round) + s) % sides.size()];
            side.seconds.push_back(side.run(side));
        }

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf(
        "archive runs of %.0f MB in %zu files (%zu items), local disk to loop ext4 drives (images "
        "written with direct I/O); drives made afresh, a new catalog, every cache dropped and the disks "
        "left idle before each; median of %d rotating rounds\n",
        mb, files.size(), items.size(), arguments.rounds);
    const double gb = static_cast<double>(bytes) / 1e9;
    // What the local disk moved during a side, as the kernel counts it for every process: a side
    // reads the set once, writes it once per drive and reads it back once per drive, so much more
    // than that (or a disk busy without a pause, or much left to write back at the start) means the
    // disk was shared with other work and the side's time says less. What a side moves itself, in
    // bytes: the set read once, written to each drive and, unless the side is a bare copy, read back
    // from each.
    const auto ownBytes = [&](const Side& side) {
        const double drives = side.name.contains(QLatin1String("two drives")) ? 2 : 1;
        const bool bareCopy =
            side.name.startsWith(QLatin1String("cp ")) || side.name.startsWith(QLatin1String("rsync "));
        const bool readsBack = !bareCopy || side.name.contains(QLatin1String("sha256sum"));
        return static_cast<double>(bytes) * (1 + drives + (readsBack ? drives : 0));
    };
    // The disk's traffic over the side's own, median of its rounds.
    const auto shared = [&](const Side& side) {
        std::vector<double> over;
        for (const Bench::Activity& during : side.disk)
            over.push_back(Bench::overOwn(during, ownBytes(side)));
        return Bench::median(over);
    };
    std::printf("processor s/GB: processor seconds per GB of the set (this process and its children); %s\n",
                qPrintable(Bench::diskColumnsLegend(Bench::Disks({source}).names().value(0),
                                                    QStringLiteral("the set read, written and read back"))));
    std::printf("%-46s %10s %10s %6s %12s %8s %s %22s\n", "tool", "seconds", "MB/s", "load", "processor s",
                "s/GB", qPrintable(Bench::diskColumnsHeader()), "run's bytesPerSecond");
    const auto seconds = [](const Side& side) {
        for (double s : side.seconds)
            if (s < 0) return -1.0;
        return Bench::median(side.seconds);
    };
    for (const Side& side : sides) {
        const double s = seconds(side);
        if (s <= 0) {
            std::printf("%-46s %10s %10s\n", qPrintable(side.name), "failed", "-");
            continue;
        }
        std::printf("%-46s %10.3f %10.0f %6.2f %12.2f %8.2f %s", qPrintable(side.name), s, mb / s,
                    Bench::median(side.loads), Bench::median(side.processor),
                    Bench::median(side.processor) / gb,
                    qPrintable(Bench::diskColumns(side.disk, ownBytes(side))));
        if (!side.reportedRates.empty())
            std::printf(" %17.0f MB/s, items done after %.3f s", Bench::median(side.reportedRates) / 1e6,
                        Bench::median(side.copyingSeconds));
        std::printf("\n");
    }
    const auto secondsOf = [&](const char* name) {
        for (const Side& side : sides)
            if (side.name == QLatin1String(name)) return seconds(side);
        return -1.0;
    };
    // Processor seconds per GB of the set, the median of a side's rounds; negative when it did not run.
    const auto perGB = [&](const char* name) {
        for (const Side& side : sides)
            if (side.name == QLatin1String(name) && !side.processor.empty())
                return Bench::median(side.processor) / gb;
        return -1.0;
    };
    const auto sideNamed = [&](const char* name) -> const Side* {
        for (const Side& side : sides)
            if (side.name == QLatin1String(name)) return &side;
        return nullptr;
    };
    // Beneath a comparison: both sides' processor time per GB, and whether the disk served other
    // work during either.
    const auto processorBeside = [&](const char* ours, const char* theirs) {
        const QString peer = QString::fromLatin1(theirs).section(QLatin1Char(','), 0, 0);
        std::printf("   processor s/GB: %.2f run, %.2f %s\n", perGB(ours), perGB(theirs), qPrintable(peer));
        const Side *run = sideNamed(ours), *other = sideNamed(theirs);
        const QString verdict = Bench::comparability(
            {{QStringLiteral("run"), run ? shared(*run) : 0.0}, {peer, other ? shared(*other) : 0.0}});
        if (!verdict.isEmpty()) std::printf("   %s\n", qPrintable(verdict));
    };
    const double oneOff = secondsOf("run, one drive, previews off");
    const double oneOn = secondsOf("run, one drive, previews on");
    const double mhl = secondsOf("run, one drive, previews off, MHL");
    const double cpOne = secondsOf("cp -r + sync, one drive"),
                 rsyncOne = secondsOf("rsync -a + sync, one drive");
    const double cpChecked = secondsOf("cp -r + sync + sha256sum -c, one drive");
    const double rsyncChecked = secondsOf("rsync -a + sync + sha256sum -c, one drive");
    const double cpTwo = secondsOf("cp -r + sync, two drives");
    const double rsyncTwo = secondsOf("rsync -a + sync, two drives");
    const double twoOff = secondsOf("run, two drives, previews off");
    const double twoOn = secondsOf("run, two drives, previews on");
    const double floorOne = secondsOf("floor: cp -r + sync + read-back, one drive");
    const double floorTwo = secondsOf("floor: cp -r + sync + read-back, two drives");
    // Time over the floor's: every byte written and read back once, which no verified copy beats.
    const auto overFloor = [&](const char* what, double ourSeconds, double floorSeconds) {
        if (ourSeconds <= 0 || floorSeconds <= 0) return;
        std::printf("%-56s %.2fx (target <= 1.10x) %s\n", what, ourSeconds / floorSeconds,
                    ourSeconds / floorSeconds <= 1.10 ? "met" : "MISSED");
    };
    overFloor("run (one drive, previews off) / floor, time:", oneOff, floorOne);
    if (oneOff > 0 && floorOne > 0)
        processorBeside("run, one drive, previews off", "floor: cp -r + sync + read-back, one drive");
    overFloor("run (two drives, previews off) / floor, time:", twoOff, floorTwo);
    if (twoOff > 0 && floorTwo > 0)
        processorBeside("run, two drives, previews off", "floor: cp -r + sync + read-back, two drives");
    // Speed ratios: the peer's time over the run's, above 1 when the run is faster.
    const auto ratio = [&](const char* what, double peerSeconds, double ourSeconds, const char* target,
                           const char* ours, const char* theirs) {
        if (peerSeconds > 0 && ourSeconds > 0) {
            std::printf("%-56s %.2fx%s\n", what, peerSeconds / ourSeconds, target);
            processorBeside(ours, theirs);
        }
    };
    const char* runOneOff = "run, one drive, previews off";
    const char* runTwoOff = "run, two drives, previews off";
    ratio("run (one drive, previews off) / rsync + sha256sum -c:", rsyncChecked, oneOff, " (target >= 2.0x)",
          runOneOff, "rsync -a + sync + sha256sum -c, one drive");
    ratio("run (one drive, previews off) / cp + sha256sum -c:", cpChecked, oneOff, "", runOneOff,
          "cp -r + sync + sha256sum -c, one drive");
    ratio("run (one drive, previews off) / rsync -a + sync:", rsyncOne, oneOff, " (target >= 1.2x)",
          runOneOff, "rsync -a + sync, one drive");
    ratio("run (one drive, previews off) / cp -r + sync:", cpOne, oneOff, "", runOneOff,
          "cp -r + sync, one drive");
    ratio("run (two drives, previews off) / rsync to both:", rsyncTwo, twoOff, " (target >= 1.5x)", runTwoOff,
          "rsync -a + sync, two drives");
    ratio("run (two drives, previews off) / cp to both:", cpTwo, twoOff, "", runTwoOff,
          "cp -r + sync, two drives");
    ratio("run (one drive, previews on) / rsync -a + sync:", rsyncOne, oneOn, "",
          "run, one drive, previews on", "rsync -a + sync, one drive");
    ratio("run (two drives, previews on) / rsync to both:", rsyncTwo, twoOn, "",
          "run, two drives, previews on", "rsync -a + sync, two drives");
    // Time ratios: the cost of an option on the same run.
    if (oneOff > 0 && oneOn > 0)
        std::printf("%-56s %.2fx (target <= 1.15x)\n",
                    "previews on / off, time (one drive):", oneOn / oneOff);
    if (twoOff > 0 && twoOn > 0)
        std::printf("%-56s %.2fx\n", "previews on / off, time (two drives):", twoOn / twoOff);
    if (oneOff > 0 && mhl > 0)
        std::printf("writeMHL costs %+.3f s (%+.1f %%) on one drive, previews off (target <= +10 %%)\n",
                    mhl - oneOff, (mhl - oneOff) / oneOff * 100);
    std::printf("peak RSS of a run %.0f MiB (target <= 600 MB), of the whole benchmark %.0f MiB\n",
                runPeakMiB, Bench::peakRSSMiB());
    std::printf("load average at the end %s\n", qPrintable(Bench::loadAverage()));
    if (!complete) std::printf("a run or a peer failed: the timing is not comparable\n");
    return complete ? 0 : 1;
}
