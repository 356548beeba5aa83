// Re-offloading a camera card: the skip decision for every item of a card offloaded before
// (source signature + card check against the offload records) against an rsync re-run that finds
// nothing to do; and the catalog rule (alreadyArchived) against an rsync --checksum re-run.
#include "BenchSupport.h"

#include "archive/Archiver.h"
#include "archive/RunRecords.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Cameras put at most 999 numbered items in one folder.
constexpr int itemsPerFolder = 999;
// Microseconds past the time the kernel trusts the names and attributes the card's daemon gave it.
constexpr useconds_t kPastFuseTimeouts = 1'500'000;

struct CardItem {
    MediaItem item;
    std::vector<QString> relatives; // of the main file and its companions on the card
};

QByteArray randomBytes(std::mt19937_64& random, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random());
    return bytes;
}

// `count` RAW+JPEG+XMP items under DCIM on the card.
std::vector<CardItem> writeCard(const QString& card, int count) {
    std::mt19937_64 random(11);
    const QByteArray raw = randomBytes(random, 40 * 1024), jpeg = randomBytes(random, 20 * 1024);
    std::vector<CardItem> items;
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("DCIM/%1CANON").arg(100 + i / itemsPerFolder);
        const QString stem =
            folder + QStringLiteral("/IMG_%1").arg(i % itemsPerFolder + 1, 4, 10, QLatin1Char('0'));
        const QString xmp =
            QStringLiteral("<x:xmpmeta><rdf:Description xmp:Rating='%1'/></x:xmpmeta>\n").arg(i % 6);
        const std::vector<std::pair<QString, QByteArray>> files{
            {stem + ".CR3", raw}, {stem + ".JPG", jpeg}, {stem + ".XMP", xmp.toUtf8()}};
        CardItem entry;
        QDir().mkpath(card + '/' + folder);
        for (const auto& [relative, bytes] : files) {
            QFile file(card + '/' + relative);
            QByteArray unique = bytes;
            unique.replace(0, 4, QByteArray::number(i).rightJustified(4, '0', true)); // no two files alike
            if (!file.open(QIODevice::WriteOnly) || file.write(unique) != unique.size())
                throw std::runtime_error("cannot write " + file.fileName().toStdString());
            entry.relatives.push_back(relative);
        }
        const auto url = [&](int k) { return Url::fromPath(card + '/' + entry.relatives[k]); };
        entry.item =
            MediaItem(url(0), {url(1), url(2)}, MediaKind::raw, raw.size(), jpeg.size() + xmp.toUtf8().size(),
                      std::nullopt, QDateTime::currentDateTimeUtc(), Url::fromPath(card));
        items.push_back(std::move(entry));
    }
    return items;
}

// Records the card's items as a run does after copying them into `folder` on the target: one asset
// row per item with its companions, and its offload record.
void record(Catalog& catalog, const std::vector<CardItem>& items, const Archiver::Target& target,
            const QString& folder, const ArchiveOptions& options) {
    for (const CardItem& entry : items) {
        const Archiver::ItemSource source = Archiver::itemSource(entry.item, options);
        std::vector<std::vector<Archiver::CopyResult>> results;
        for (size_t k = 0; k < source.files.size(); ++k) {
            const QUrl copy = Url::fromPath(folder + '/' + entry.relatives[k]);
            results.push_back(
                {{copy, ContentHasher::sha256(source.files[k]), QFileInfo(Url::path(copy)).size(), true}});
        }
        recordAsRun(catalog, entry.item, source, {target}, results);
    }
}

// The lines rsync would act on; none means a true no-op re-run.
int rsyncChanges(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("rsync"),
                  QStringList{QStringLiteral("-n"), QStringLiteral("-i")} + arguments);
    process.waitForFinished(-1);
    return static_cast<int>(process.readAllStandardOutput().count('\n'));
}

QString loadAverage() {
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

double timeSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Processor time of this process, every thread, user and system.
double processSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return timeSeconds(usage.ru_utime) + timeSeconds(usage.ru_stime);
}

// Processor time of the calling thread: for our sides, the run's own thread.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor time of the child processes waited for so far (a peer and the processes it started).
double childrenSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return timeSeconds(usage.ru_utime) + timeSeconds(usage.ru_stime);
}

// The card's FUSE daemon: a child of this process, found by its name among the children of each
// of its threads. 0 when there is none.
pid_t cardDaemon() {
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains("exfat")) return pid.toInt();
        }
    }
    return 0;
}

// Processor time of process `pid` so far (user and system, from /proc), 0 when it cannot be read.
double processSecondsOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state is field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    TestDrives::enterPrivateMountNamespace();
    Bench::stopOnInterrupt();
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4, TestDrives::Kind::ExfatCard});
        !why.isEmpty()) {
        std::printf("reoffload benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
    // exFAT gives even a small sidecar a whole cluster (32 KiB on a card this size).
    const int driveMB = count * 192 / 1024 + 256;
    TestDrive card = TestDrives::exfatCard(QStringLiteral("BENCHCARD"), driveMB);
    TestDrive drive = TestDrives::ext4(QStringLiteral("BENCHDRIVE"), driveMB);
    const std::vector<CardItem> items = writeCard(card.mountPoint(), count);
    const QString folder = drive.path(QStringLiteral("Offload"));
    const QStringList plain{QStringLiteral("-a"), card.mountPoint() + QStringLiteral("/DCIM"), folder + '/'};
    QStringList checksum = plain;
    checksum.insert(1, QStringLiteral("--checksum"));

    // The first offload places the files; the run's records of it follow.
    QDir().mkpath(folder);
    if (Bench::runPeer(QStringLiteral("rsync"), plain) < 0) {
        std::fprintf(stderr, "the first offload with rsync failed\n");
        return 1;
    }
    QTemporaryDir scratch;
    Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/Catalog.sqlite")));
    Archiver archiver(catalog);
    const std::optional<VolumeInfo> target = VolumeInfo::from(drive.url());
    if (!target) return 1;
    const std::vector<Archiver::Target> targets{Archiver::Target(Url::fromPath(folder), *target)};
    ArchiveOptions options(Url::fromPath(folder));
    record(catalog, items, targets[0], folder, options);
    if (const int changes = rsyncChanges(plain) + rsyncChanges(checksum); changes != 0)
        std::printf("warning: rsync still finds %d changes; its re-runs are no no-ops\n", changes);

    // For contrast, the skip decision from the item's files alone: the card's volume given once, but
    // no statuses kept from the look that found the files, so the signature and the same-file test
    // each ask the card again.
    const std::optional<VolumeInfo> cardVolume = VolumeInfo::of(items.front().item.url);
    if (!cardVolume) return 1;
    // The run reads the next items' signatures ahead while it decides the current one.
    std::vector<MediaItem> mediaItems;
    for (const CardItem& entry : items)
        mediaItems.push_back(entry.item);
    // Exactly the run's steps: its item source (volume and statuses), its signature from them.
    const auto runsDecision = [&] {
        for (size_t i = 0; i < items.size(); ++i) {
            const CardItem& entry = items[i];
            Archiver::readSignaturesAhead(mediaItems, i + 1);
            const Archiver::ItemSource source = Archiver::itemSource(entry.item, options);
            if (!archiver.takesCardPath(entry.item, source, Archiver::sourceSignatureOf(source), targets,
                                        options))
                throw std::runtime_error("an unchanged card item failed the card check");
        }
    };
    const auto catalogRule = [&] {
        for (const CardItem& entry : items)
            if (!archiver.alreadyArchived(entry.item, targets))
                throw std::runtime_error("an archived item was not found archived");
    };

    // Warm, untimed once each; then the sides take turns.
    runsDecision();
    catalogRule();
    // BRINDLOW_BENCH_PROFILE=run: a window of repeated runs of the run's skip decision alone, after
    // a pause in which a profiler can attach to this process and to the card's FUSE daemon.
    if (qEnvironmentVariable("BRINDLOW_BENCH_PROFILE") == QLatin1String("run")) {
        std::fprintf(stderr, "profile window in 3 s: pid %d\n", static_cast<int>(::getpid()));
        std::fflush(stderr);
        ::sleep(3);
        const double s = Bench::seconds([&] {
            for (int pass = 0; pass < 10; ++pass)
                runsDecision();
        });
        std::fprintf(stderr, "profile window ended: %.3f s per pass\n", s / 10);
        return 0;
    }
    Bench::runPeer(QStringLiteral("rsync"), plain);
    Bench::runPeer(QStringLiteral("rsync"), checksum);

    // Each side's wall time and processor time: ours is this process's (every thread: the run's,
    // the catalog's, the readers ahead), a peer's that of its processes. The card's daemon serves
    // both and counts for neither.
    struct Side {
        const char* name;
        std::function<void()> ours; // empty for a peer
        QStringList peer;
        std::vector<double> wall, cpu, thread, daemon;
    };
    std::vector<Side> sides{
        {"the run's skip decision", runsDecision, {}, {}, {}, {}, {}},
        {"rsync -a re-run (nothing to do)", {}, plain, {}, {}, {}, {}},
        {"alreadyArchived (catalog rule, sources hashed)", catalogRule, {}, {}, {}, {}, {}},
        {"rsync -a --checksum re-run (nothing to do)", {}, checksum, {}, {}, {}, {}}};
    // What the card's daemon spends answering each side: the part of its time no side can save.
    const pid_t daemon = cardDaemon();
    const QString loadBefore = loadAverage();
    // The order turns round by round, so that no side always follows the same one.
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round)
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<size_t>(round)) % sides.size()];
            // Every side starts from the same cache state: the card's names and attributes in the
            // kernel, but past the daemon's timeouts (FUSE's default of 1 s), so each is asked of the
            // daemon again. Straight after another side, the next would find them fresh for free.
            ::usleep(kPastFuseTimeouts);
            const double cpuBefore = side.ours ? processSeconds() : childrenSeconds();
            const double daemonBefore = processSecondsOf(daemon);
            const double threadBefore = threadSeconds();
            const double wall =
                side.ours ? Bench::seconds(side.ours) : Bench::runPeer(QStringLiteral("rsync"), side.peer);
            side.wall.push_back(wall);
            side.cpu.push_back((side.ours ? processSeconds() : childrenSeconds()) - cpuBefore);
            side.daemon.push_back(processSecondsOf(daemon) - daemonBefore);
            side.thread.push_back(threadSeconds() - threadBefore);
        }
    if (sides.front().wall.empty()) return 1;

    std::printf("re-offload of %d RAW+JPEG+XMP items from a loop exFAT card (FUSE) to a loop ext4 drive, "
                "warm, median of %zu rotating rounds; load average %s before, %s after\n",
                count, sides.front().wall.size(), qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%-50s %10s %14s %14s %14s\n", "what", "seconds", "processor s", "its thread s",
                "card daemon s");
    for (const Side& side : sides) {
        const double wall = Bench::median(side.wall);
        if (std::any_of(side.wall.begin(), side.wall.end(), [](double s) { return s < 0; }))
            std::printf("%-50s %10s\n", side.name, "failed");
        else
            std::printf("%-50s %10.3f %14.3f %14s %14.3f\n", side.name, wall, Bench::median(side.cpu),
                        side.ours ? qPrintable(QString::number(Bench::median(side.thread), 'f', 3)) : "-",
                        Bench::median(side.daemon));
    }
    const auto wall = [&](size_t k) { return Bench::median(sides[k].wall); };
    const auto cpu = [&](size_t k) { return Bench::median(sides[k].cpu); };
    if (wall(1) > 0) {
        const double ratio = wall(0) / wall(1);
        std::printf("the run's skip decision / rsync -a: %.2fx time (target <= 1.5x: %s), %.2fx processor "
                    "time\n",
                    ratio, ratio <= 1.5 ? "met" : "missed", cpu(1) > 0 ? cpu(0) / cpu(1) : 0.0);
    }
    if (wall(3) > 0)
        std::printf("alreadyArchived / rsync -a --checksum: %.2fx time, %.2fx processor time\n",
                    wall(2) / wall(3), cpu(3) > 0 ? cpu(2) / cpu(3) : 0.0);
    return 0;
}
