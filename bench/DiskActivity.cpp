/*
 * Takes readings of the kernel's running totals for block devices, processors, pressure and memory
 * from /sys and /proc, and turns two readings into what happened between them. Disks finds the
 * devices beneath the paths once, at construction; the device lists keep its order, so names and
 * counters are matched by index. ActivityMeter takes the first reading when built and the second
 * in stop(). settle() puts a meter around a waiting period, measure() settles first and then puts
 * one around the work, and the remaining functions turn the results into ratios and text. A file
 * that cannot be read counts as zeros, not as an error.
 */
#include "DiskActivity.h"

#include "BenchSupport.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace Bench {

namespace {

// Only differences between two calls mean anything: the steady clock has no fixed epoch, but
// setting the system time does not move it.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Opens the file afresh on each call, since the kernel produces the content of /proc and /sys
// files when they are read. A failed open gives an empty array, which the callers parse as zeros.
QByteArray readSmall(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The sysfs folder of the device that holds `path`, e.g. /sys/dev/block/254:0; empty when none.
QString deviceFolderOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
    const QString folder =
        QStringLiteral("/sys/dev/block/%1:%2").arg(major(status.st_dev)).arg(minor(status.st_dev));
    // A file system without a block device, such as tmpfs, has a device number with no folder
    // here, so the path is left out.
    return QFileInfo::exists(folder + QStringLiteral("/stat")) ? folder : QString();
}

} // namespace

// Works through a queue because a device can lead to another: the backing file of a loop device
// joins the end and is resolved like any path given by the caller. Names therefore start with the
// devices of the given paths, in their order.
Disks::Disks(const QStringList& paths) {
    QStringList queue = paths;
    while (!queue.isEmpty()) {
        const QString folder = deviceFolderOf(queue.takeFirst());
        if (folder.isEmpty()) continue;
        // The MAJ:MIN entry is a symbolic link; the last part of its target is the kernel's name
        // for the device, such as vda.
        const QString name = QFileInfo(QFileInfo(folder).canonicalFilePath()).fileName();
        // Two paths on one device give one entry. The backing file is looked up after this check,
        // so a device is followed only once and the queue runs empty.
        if (names_.contains(name)) continue;
        names_ << name;
        statFiles_ << folder + QStringLiteral("/stat");
        // A loop device reads and writes its backing file, on a disk of its own.
        const QString backing =
            QString::fromLocal8Bit(readSmall(folder + QStringLiteral("/loop/backing_file"))).trimmed();
        if (!backing.isEmpty()) queue << backing;
    }
}

// Gives one entry per stat file, also when a file has become unreadable, so that index i stays the
// device names_[i].
std::vector<DeviceCounters> Disks::now() const {
    std::vector<DeviceCounters> result;
    for (const QString& file : statFiles_) {
        const QList<QByteArray> fields = readSmall(file).simplified().split(' ');
        // Kernels that print fewer columns, for instance none for flushes, give 0 for those
        // missing.
        const auto field = [&](int i) { return i < fields.size() ? fields[i].toDouble() : 0.0; };
        DeviceCounters counters;
        counters.readSectors = field(2);
        counters.readMs = field(3);
        counters.writtenSectors = field(6);
        counters.writeMs = field(7);
        counters.inFlight = field(8);
        counters.busyMs = field(9);
        counters.queueMs = field(10);
        counters.flushes = field(15);
        counters.reads = field(0);
        counters.writes = field(4);
        result.push_back(counters);
    }
    return result;
}

SystemCounters SystemCounters::now() {
    SystemCounters counters;
    // /proc/stat counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const QList<QByteArray> cpu =
        readSmall(QStringLiteral("/proc/stat")).split('\n').value(0).simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal ...
    const auto ticks = [&](int i) { return i < cpu.size() ? cpu[i].toDouble() / tick : 0.0; };
    // Leaves out idle (4) and iowait (5), in which the processor did no work. The sum runs over
    // all processors, so four busy ones add 4 s each second.
    counters.busySeconds = ticks(1) + ticks(2) + ticks(3) + ticks(6) + ticks(7);
    counters.stealSeconds = ticks(8);
    // "some ... total=<microseconds>": the time at least one task waited.
    const auto pressure = [](const QString& path) {
        const QByteArray text = readSmall(path);
        // The "some" line comes first, so the first "total=" is the one wanted: "total=1500000"
        // gives 1.5 s. A kernel without pressure files gives 0.
        const qsizetype at = text.indexOf("total=");
        return at < 0 ? 0.0 : text.mid(at + 6, text.indexOf('\n', at) - at - 6).toDouble() / 1e6;
    };
    counters.cpuWaitSeconds = pressure(QStringLiteral("/proc/pressure/cpu"));
    counters.ioWaitSeconds = pressure(QStringLiteral("/proc/pressure/io"));
    for (const QByteArray& line : readSmall(QStringLiteral("/proc/meminfo")).split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        // The file states kB, so "Dirty: 2048 kB" becomes 2.
        if (parts[0] == "Dirty:") counters.dirtyMB = parts[1].toDouble() / 1024;
        if (parts[0] == "Writeback:") counters.writebackMB = parts[1].toDouble() / 1024;
    }
    return counters;
}

// Keeps a reference, so `disks` must outlive the meter. The clock is read before the counters here
// and again before them in stop(), so both ends of the span are offset the same way.
ActivityMeter::ActivityMeter(const Disks& disks)
    : disks_(disks), start_(monotonicSeconds()), devices_(disks.now()), system_(SystemCounters::now()) {}

// Changes nothing in the meter: a second call measures from the same start again.
Activity ActivityMeter::stop() const {
    Activity activity;
    activity.seconds = monotonicSeconds() - start_;
    const std::vector<DeviceCounters> devices = disks_.now();
    for (size_t i = 0; i < devices.size() && i < devices_.size(); ++i) {
        const DeviceCounters &a = devices_[i], &b = devices[i];
        // The values are matched to the members of DeviceCounters by position, so a change of
        // order there must be repeated here. inFlight is a level and not a running total, so the
        // later reading is kept as it is.
        activity.devices.push_back({b.readSectors - a.readSectors, b.writtenSectors - a.writtenSectors,
                                    b.readMs - a.readMs, b.writeMs - a.writeMs, b.busyMs - a.busyMs,
                                    b.queueMs - a.queueMs, b.flushes - a.flushes, b.inFlight,
                                    b.reads - a.reads, b.writes - a.writes});
    }
    const SystemCounters system = SystemCounters::now();
    activity.system.busySeconds = system.busySeconds - system_.busySeconds;
    activity.system.stealSeconds = system.stealSeconds - system_.stealSeconds;
    activity.system.cpuWaitSeconds = system.cpuWaitSeconds - system_.cpuWaitSeconds;
    activity.system.ioWaitSeconds = system.ioWaitSeconds - system_.ioWaitSeconds;
    // Amounts at the start, not differences: they show what was waiting to be written as the span
    // began.
    activity.system.dirtyMB = system_.dirtyMB;
    activity.system.writebackMB = system_.writebackMB;
    return activity;
}

Activity settle(const Disks& disks, double quietSeconds, double limitSeconds) {
    // Started before the sync, so that the write-back it causes is part of the returned activity.
    const ActivityMeter meter(disks);
    ::sync();
    dropAllCaches();
    // The limit counts from here, after the sync and the cache drop, so the activity returned can
    // last longer than `limitSeconds`.
    const double start = monotonicSeconds();
    std::vector<DeviceCounters> last = disks.now();
    double quietSince = monotonicSeconds();
    bool quiet = false;
    while (!quiet && monotonicSeconds() - start < limitSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<DeviceCounters> current = disks.now();
        bool still = true;
        for (size_t i = 0; i < current.size(); ++i)
            still = still && current[i].inFlight == 0 && current[i].readSectors == last[i].readSectors &&
                    current[i].writtenSectors == last[i].writtenSectors;
        last = current;
        // Any traffic or open request restarts the quiet period. With 0.3 s wanted and a look
        // every 50 ms, about six still looks in a row are needed.
        if (!still) quietSince = monotonicSeconds();
        quiet = monotonicSeconds() - quietSince >= quietSeconds;
    }
    Activity activity = meter.stop();
    activity.quiet = quiet;
    return activity;
}

QString describe(const Disks& disks, const Activity& activity) {
    QStringList parts;
    for (qsizetype i = 0; i < disks.names().size() && i < static_cast<qsizetype>(activity.devices.size());
         ++i) {
        const DeviceCounters& d = activity.devices[static_cast<size_t>(i)];
        // The kernel counts sectors of 512 bytes here, whatever the device's own block size.
        const double readMB = d.readSectors * 512 / 1e6, writtenMB = d.writtenSectors * 512 / 1e6;
        const double span = activity.seconds > 0 ? activity.seconds : 1;
        // The mean request size tells a drive fed in large requests from one fed in small ones.
        const auto perRequest = [](double sectors, double requests) {
            // 2048 sectors in 8 requests are 1024 KiB, so 128 KiB each.
            return requests > 0 ? sectors * 512 / 1024 / requests : 0.0;
        };
        // Each arg() fills the lowest number still open, so the calls follow the numbers and not
        // the text: %9 and %10 stand early but are filled last. Below half a megabyte the ms/MB
        // figure is 0, as a few requests would give a meaningless quotient. Over 2 s, busyMs 500
        // prints as 25% and queueMs 6000 as depth 3.0.
        parts << QStringLiteral("%1 read %2 MB (%3 ms/MB, %9 KiB/request) wrote %4 MB (%5 ms/MB, "
                                "%10 KiB/request) busy %6% depth %7 flushes %8")
                     .arg(disks.names()[i])
                     .arg(readMB, 0, 'f', 0)
                     .arg(readMB >= 0.5 ? d.readMs / readMB : 0.0, 0, 'f', 2)
                     .arg(writtenMB, 0, 'f', 0)
                     .arg(writtenMB >= 0.5 ? d.writeMs / writtenMB : 0.0, 0, 'f', 2)
                     .arg(100 * d.busyMs / 1000 / span, 0, 'f', 0)
                     .arg(d.queueMs / 1000 / span, 0, 'f', 1)
                     .arg(d.flushes, 0, 'f', 0)
                     .arg(perRequest(d.readSectors, d.reads), 0, 'f', 0)
                     .arg(perRequest(d.writtenSectors, d.writes), 0, 'f', 0);
    }
    const SystemCounters& s = activity.system;
    const double span = activity.seconds > 0 ? activity.seconds : 1;
    // Busy time over the span is a number of processors: 16 s within 4 s is 4.0. The waits are
    // shares of the span, since the kernel counts a moment once however many tasks wait in it.
    parts << QStringLiteral("processors busy %1 of %2 (steal %3), waited for a processor %4%, for I/O %5%")
                 .arg(s.busySeconds / span, 0, 'f', 1)
                 .arg(std::thread::hardware_concurrency())
                 .arg(s.stealSeconds / span, 0, 'f', 1)
                 .arg(100 * s.cpuWaitSeconds / span, 0, 'f', 0)
                 .arg(100 * s.ioWaitSeconds / span, 0, 'f', 0);
    return parts.join(QStringLiteral("; "));
}

Round measure(const Disks& disks, const std::function<void()>& work) {
    Round round;
    round.settling = settle(disks);
    round.load = loadNow();
    // Built after settling, so the earlier write-back is not charged to the work. The processor
    // time is read inside the meter's span, which keeps the reading of the counters out of it.
    const ActivityMeter meter(disks);
    const double before = processorSeconds();
    round.seconds = seconds(work);
    round.processorSeconds = processorSeconds() - before;
    round.during = meter.stop();
    return round;
}

QString describe(const Disks& disks, const Round& round) {
    // The dirty figure comes from the settling and so is the amount before its sync. The text on
    // the disks goes in last, so no later arg() searches its percent signs.
    return QStringLiteral("%1 s, processor %2 s; load %3; %4 %5 s (%6 MB dirty before); during: %7")
        .arg(round.seconds, 0, 'f', 3)
        .arg(round.processorSeconds, 0, 'f', 2)
        .arg(round.load, 0, 'f', 2)
        .arg(round.settling.quiet ? QStringLiteral("settled in") : QStringLiteral("disks still busy after"))
        .arg(round.settling.seconds, 0, 'f', 1)
        .arg(round.settling.system.dirtyMB, 0, 'f', 0)
        .arg(describe(disks, round.during));
}

namespace {

double movedBytes(const Activity& during) {
    if (during.devices.empty()) return 0;
    // Takes one device and no sum: a loop device and the disk beneath it would count the same
    // traffic twice.
    const DeviceCounters& disk = during.devices.front();
    return (disk.readSectors + disk.writtenSectors) * 512;
}

} // namespace

double overOwn(const Activity& during, double ownBytes) {
    // Without own bytes there is no ratio; the 0 stays below sharedAbove, so comparability() does
    // not count that side as shared.
    return ownBytes > 0 ? movedBytes(during) / ownBytes : 0;
}

QString comparability(const std::vector<std::pair<QString, double>>& overOwnOfSides) {
    bool shared = false;
    QStringList figures;
    for (const auto& [name, over] : overOwnOfSides) {
        // One side above the limit is enough, and exactly 1.3 still passes. Figures are collected
        // for every side, so the message also shows those that stayed below.
        shared = shared || over > sharedAbove;
        figures << QStringLiteral("%1 %2").arg(over, 0, 'f', 2).arg(name);
    }
    if (!shared) return {};
    return QStringLiteral("NOT COMPARABLE: the disk served other work during a side (x own %1)")
        .arg(figures.join(QStringLiteral(", ")));
}

// Each column is a median of its own and may come from a different round, so "x own" need not
// equal the printed GB over `ownBytes`.
QString diskColumns(const std::vector<Activity>& rounds, double ownBytes) {
    std::vector<double> readGB, writtenGB, over, busy, dirty;
    for (const Activity& during : rounds) {
        const DeviceCounters disk = during.devices.empty() ? DeviceCounters{} : during.devices.front();
        readGB.push_back(disk.readSectors * 512 / 1e9);
        writtenGB.push_back(disk.writtenSectors * 512 / 1e9);
        over.push_back(overOwn(during, ownBytes));
        // A round without duration has no busy share and is left out of this median only.
        if (during.seconds > 0) busy.push_back(100 * disk.busyMs / 1000 / during.seconds);
        dirty.push_back(during.system.dirtyMB + during.system.writebackMB);
    }
    return QString::asprintf("%6.2f+%-6.2f %6.2f %5.0f%% %6.0f", median(readGB), median(writtenGB),
                             median(over), median(busy), median(dirty));
}

QString diskColumnsHeader() {
    // The widths follow diskColumns(): 13 is 6 + 1 + 6 for "read+written", and the busy column's 6
    // is five digits and the percent sign. Change both together.
    return QString::asprintf("%13s %6s %6s %6s", "disk GB r+w", "x own", "busy", "dirty");
}

QString diskColumnsLegend(const QString& disk, const QString& own) {
    // The limit is printed from sharedAbove, so the legend follows the value comparability() tests
    // against.
    return QStringLiteral("disk: what %1 read + wrote during the side, in GB (every process), and the share "
                          "of the time it was busy; dirty: MB left to write back as the side began; x own: "
                          "the disk's traffic over the side's own (%2), above %3 the disk served other work "
                          "too")
        .arg(disk.isEmpty() ? QStringLiteral("the local disk") : disk, own)
        .arg(sharedAbove, 0, 'f', 1);
}

} // namespace Bench
