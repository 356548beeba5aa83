// Verified copying (Archiver::copyVerified: hashed read, flushed partial, uncached read-back) of a
// mixed photo and video set from the local disk onto loop ext4 drives, against cp and rsync. Every
// side of every round writes onto drives made afresh (a first write into a sparse image costs more
// than a rewrite, so a side that followed another onto the same drive would be favoured), with every
// cache dropped and the disks left to fall idle before it; the sides take turns, round after round,
// and the medians are compared. Each round's line says what the disks and processors did meanwhile,
// and a comparison whose sides found the local disk serving other work says it is not comparable.
#include "BenchSupport.h"
#include "DiskActivity.h"

#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

struct Side {
    const char* name;
    bool twoDrives;
    bool readsBack; // reads its copies back, as copyVerified does
    // Copies the set onto the drive roots given; false when the tool failed.
    std::function<bool(const QStringList& roots)> run;
    std::vector<double> seconds, processor, loads;
    std::vector<Bench::Activity> disk; // what the disks did during each round
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    // Mounts stay private to this process and vanish with it.
    TestDrives::enterPrivateMountNamespace();
    // A smaller set for quick runs (MiB, first argument), and --rounds N.
    qint64 totalMB = 4096;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
        else
            totalMB = std::max<qint64>(64, argument.toLongLong());
    }
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4}); !why.isEmpty()) {
        std::printf("copy benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
    Bench::stopOnInterrupt();
    const std::vector<Bench::SetFile> files = Bench::mixedSet(totalMB);
    qint64 bytes = 0;
    for (const Bench::SetFile& f : files)
        bytes += f.size;
    const QString source = Bench::mixedSetFolder(totalMB);
    if (!Bench::writeSet(source, files)) {
        std::fprintf(stderr, "cannot write the set under %s\n", qPrintable(source));
        return 1;
    }
    const int driveMB = static_cast<int>(bytes / (1 << 20) * 11 / 10 + 256);

    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-copy-XXXXXX"));
    Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/Catalog.sqlite")));
    const auto ours = [&](const QStringList& roots) {
        Archiver archiver(catalog);
        for (const Bench::SetFile& f : files) {
            std::vector<QUrl> destinations;
            for (const QString& root : roots) {
                const QString path = root + '/' + f.relative;
                QDir().mkpath(QFileInfo(path).absolutePath());
                destinations.push_back(Url::fromPath(path));
            }
            for (const auto& result :
                 archiver.copyVerified(Url::fromPath(source + '/' + f.relative), destinations, {}))
                if (!result.verified) return false;
        }
        return true;
    };
    const auto peerThenSync = [&](const QString& program, const QStringList& options) {
        return [&, program, options](const QStringList& roots) {
            for (const QString& root : roots)
                if (Bench::runPeer(program, options + QStringList{source + QStringLiteral("/."), root}) < 0)
                    return false;
            return Bench::runPeer(QStringLiteral("sync"), {}) >= 0;
        };
    };
    // The floor every flushed copy stands on here: dd with an fsync per file, no hashing, no
    // read-back. Where it is far below cp + sync, the drive's cost per flush, not its throughput,
    // bounds copyVerified.
    const auto ddPerFile = [&](const QStringList& roots) {
        for (const Bench::SetFile& f : files) {
            const QString target = roots.front() + '/' + f.relative;
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (Bench::runPeer(QStringLiteral("dd"),
                               {"if=" + source + '/' + f.relative, "of=" + target, QStringLiteral("bs=8M"),
                                QStringLiteral("conv=fsync"), QStringLiteral("status=none")}) < 0)
                return false;
        }
        return true;
    };

    std::vector<Side> sides;
    sides.push_back({"copyVerified, one destination", false, true, ours, {}, {}, {}, {}});
    sides.push_back({"copyVerified, two destinations", true, true, ours, {}, {}, {}, {}});
    sides.push_back({"cp -r + sync",
                     false,
                     false,
                     peerThenSync(QStringLiteral("cp"), {QStringLiteral("-r")}),
                     {},
                     {},
                     {},
                     {}});
    sides.push_back({"rsync -a + sync",
                     false,
                     false,
                     peerThenSync(QStringLiteral("rsync"), {QStringLiteral("-a")}),
                     {},
                     {},
                     {},
                     {}});
    sides.push_back({"dd conv=fsync, per file (flush floor)", false, false, ddPerFile, {}, {}, {}, {}});
    // What a side moves on the local disk itself: the set read once, written to each drive's image
    // and, by copyVerified, read back from each.
    const auto ownBytes = [&](const Side& side) {
        const double drives = side.twoDrives ? 2 : 1;
        return static_cast<double>(bytes) * (1 + drives + (side.readsBack ? drives : 0));
    };

    const auto runSide = [&](Side& side, int round) {
        std::optional<TestDrive> first, second;
        first.emplace(TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH1"), driveMB));
        if (side.twoDrives)
            second.emplace(TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH2"), driveMB));
        QStringList roots{first->path(QStringLiteral("copy"))};
        if (second) roots << second->path(QStringLiteral("copy"));
        for (const QString& root : roots)
            QDir().mkpath(root);
        // The source's pages gone, the drive's image written out and the disks idle: every side
        // starts alike. The local disk, holding the set and the images, comes first.
        const Bench::Disks disks(QStringList{source} + roots);
        bool ok = false;
        const Bench::Round measured = Bench::measure(disks, [&] {
            try {
                ok = side.run(roots);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", side.name, error.what());
            }
        });
        side.loads.push_back(measured.load);
        side.processor.push_back(measured.processorSeconds);
        side.disk.push_back(measured.during);
        side.seconds.push_back(measured.seconds);
        if (!ok) side.failed = true;
        std::printf("round %d, %s: %s\n", round + 1, side.name, qPrintable(Bench::describe(disks, measured)));
        std::fflush(stdout);
    };
    // Each round starts with another side, so that none always follows the same one.
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round)
        for (size_t s = 0; s < sides.size() && !Bench::interrupted(); ++s)
            runSide(sides[(static_cast<size_t>(round) + s) % sides.size()], round);

    const double mb = static_cast<double>(bytes) / 1e6;
    const double gb = mb / 1e3;
    std::printf(
        "copy of %.0f MB in %zu files, local disk to loop ext4 drives (images written with direct I/O), "
        "drives made afresh, every cache dropped and the disks left idle before each side; median of %d "
        "rotating rounds\n",
        mb, files.size(), rounds);
    std::printf("processor s/GB: processor seconds per GB of the set (this process and its children); %s\n",
                qPrintable(Bench::diskColumnsLegend(
                    Bench::Disks({source}).names().value(0),
                    QStringLiteral("the set read, written to each drive and, by copyVerified, read back"))));
    std::printf("%-40s %10s %10s %6s %12s %8s %s\n", "tool", "seconds", "MB/s", "load", "processor s", "s/GB",
                qPrintable(Bench::diskColumnsHeader()));
    const auto secondsOf = [](const Side& side) { return side.failed ? -1.0 : Bench::median(side.seconds); };
    for (const Side& side : sides) {
        if (side.seconds.empty()) continue;
        const double s = secondsOf(side);
        if (s <= 0) {
            std::printf("%-40s %10s %10s\n", side.name, "failed", "-");
            continue;
        }
        const double processor = Bench::median(side.processor);
        std::printf("%-40s %10.3f %10.0f %6.2f %12.2f %8.2f %s\n", side.name, s, mb / s,
                    Bench::median(side.loads), processor, processor / gb,
                    qPrintable(Bench::diskColumns(side.disk, ownBytes(side))));
    }
    // The disk's traffic over a side's own, median of its rounds.
    const auto overOwn = [&](const Side& side) {
        std::vector<double> over;
        for (const Bench::Activity& during : side.disk)
            over.push_back(Bench::overOwn(during, ownBytes(side)));
        return Bench::median(over);
    };
    const Side& one = sides[0];
    const auto against = [&](const Side& peer, const char* what, double target) {
        const double oursSeconds = secondsOf(one), peerSeconds = secondsOf(peer);
        if (oursSeconds <= 0 || peerSeconds <= 0) return;
        const double ratio = peerSeconds / oursSeconds;
        std::printf("copyVerified / %-28s %.2fx", what, ratio);
        if (target > 0) std::printf(" (target >= %.1fx) %s", target, ratio >= target ? "met" : "MISSED");
        std::printf("; processor s/GB %.2f copyVerified, %.2f %s\n", Bench::median(one.processor) / gb,
                    Bench::median(peer.processor) / gb, peer.name);
        const QString verdict = Bench::comparability({{QStringLiteral("copyVerified"), overOwn(one)},
                                                      {QString::fromLatin1(peer.name), overOwn(peer)}});
        if (!verdict.isEmpty()) std::printf("   %s\n", qPrintable(verdict));
    };
    against(sides[3], "rsync throughput:", 1.0);
    against(sides[2], "cp throughput:", 0.5);
    against(sides[4], "dd per-file fsync:", 0);
    std::printf("load average at the end %s\n", qPrintable(Bench::loadAverage()));
    for (const Side& side : sides)
        if (side.failed) return 1;
    return 0;
}
