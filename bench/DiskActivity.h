// What the disks and processors beneath a benchmark did while one side ran, and a settling step
// before each side, so that a reader can tell a slow round from a slow program: other work on the
// same disk, dirty pages written back from before, a host that served the disk slowly, or
// processors taken by others show up beside the side's time.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace Bench {

// The counters of one block device (/sys/dev/block/MAJ:MIN/stat) at one moment.
struct DeviceCounters {
    double readSectors = 0, writtenSectors = 0;
    double readMs = 0, writeMs = 0; // time the requests of each kind spent in flight, summed
    double busyMs = 0;              // time the device had at least one request in flight
    double queueMs = 0;             // time in flight summed over requests: its mean queue depth
    double flushes = 0;             // cache flushes sent to the device
    double inFlight = 0;
    double reads = 0, writes = 0;   // requests completed, after merging: their mean size
};

// The block devices that hold `paths`, each named once: the device a path lies on, and for a loop
// device the device its backing file lies on as well, whose reads then include the loop's.
class Disks {
public:
    explicit Disks(const QStringList& paths);
    const QStringList& names() const { return names_; }
    std::vector<DeviceCounters> now() const;

private:
    QStringList names_;
    QStringList statFiles_;
};

// Seconds of processor time and of waits since boot, system-wide: processors busy (of all), and
// the time some task waited for a processor or for I/O (the kernel's pressure counters).
struct SystemCounters {
    double busySeconds = 0, stealSeconds = 0;
    double cpuWaitSeconds = 0, ioWaitSeconds = 0;
    double dirtyMB = 0, writebackMB = 0; // now, not summed
    static SystemCounters now();
};

// What happened between two moments.
struct Activity {
    double seconds = 0;
    std::vector<DeviceCounters> devices; // differences, in the order of Disks::names()
    SystemCounters system;               // differences, except dirtyMB and writebackMB: at the start
    bool quiet = true;                   // for settle(): the disks fell idle before its limit
};

// Starts at construction; `stop()` gives what happened since.
class ActivityMeter {
public:
    explicit ActivityMeter(const Disks& disks);
    Activity stop() const;

private:
    const Disks& disks_;
    double start_;
    std::vector<DeviceCounters> devices_;
    SystemCounters system_;
};

// Writes every dirty page back, drops the caches, then waits until the disks have had no request
// in flight and moved no byte for `quietSeconds` (at most `limitSeconds` in all): a side then
// starts with no write-back of an earlier one still going. Returns what happened while it waited.
Activity settle(const Disks& disks, double quietSeconds = 0.3, double limitSeconds = 5);

// One line about `activity`: what each disk read and wrote, how busy it was and how long its
// requests took on average, the flushes sent to it, how many processors were busy, and how long
// some task waited for a processor and for I/O.
QString describe(const Disks& disks, const Activity& activity);

// One round of one side: the settling before it and the side itself.
struct Round {
    double seconds = 0;
    double processorSeconds = 0; // this process's and its waited-for children's, during the side
    double load = 0;             // the 1-minute load average as the side started
    Activity settling, during;
};

// Settles the disks, then times `work`, counting what the disks and processors did meanwhile.
Round measure(const Disks& disks, const std::function<void()>& work);

// "12.345 s, processor 3.21 s; load 1.20; settled in 0.4 s (12 MB dirty before); during: ..." for
// a round's line.
QString describe(const Disks& disks, const Round& round);

// The traffic of the first disk of a Disks (the one holding the first path it was given) during a
// side over `ownBytes`, what the side itself reads and writes there: near 1 the side had the disk
// to itself; well above it, the disk also served other work and the side's time says less.
double overOwn(const Activity& during, double ownBytes);

// Above this share of its own traffic, a side's disk served other work too.
constexpr double sharedAbove = 1.3;

// The verdict on a comparison of sides, each named with its overOwn(): empty when every one had
// its disk to itself, else "NOT COMPARABLE: the disk served other work during a side (x own 1.52
// run, 1.01 floor)".
QString comparability(const std::vector<std::pair<QString, double>>& overOwnOfSides);

// The columns a results table gives the first disk, medians over a side's rounds: what it read +
// wrote in GB, that over the side's own bytes ("x own"), its busy share, and the MB left to write
// back as the side began. `diskColumnsHeader()` gives their titles in the same widths.
QString diskColumns(const std::vector<Activity>& rounds, double ownBytes);
QString diskColumnsHeader();
// What those columns mean, for the disk named `disk`, with `own` saying what a side's own bytes are.
QString diskColumnsLegend(const QString& disk, const QString& own);

} // namespace Bench
