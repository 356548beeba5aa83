// Small helpers shared by the benchmark programs: timing, peer commands and a results table.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <random>
#include <vector>

namespace Bench {

// Seconds taken by `work`.
double seconds(const std::function<void()>& work);

// Runs `program` with `arguments` (no shell), discarding its output; returns its wall time in
// seconds, or a negative number when it could not run or exited non-zero.
double runPeer(const QString& program, const QStringList& arguments);

// The middle value of `values` (the upper one of the two middle values when their number is even);
// 0 when there are none.
double median(std::vector<double> values);

// Reads every regular file below each of `roots` once, past the page cache (O_DIRECT into an aligned
// buffer, 8 MiB at a time), `readers` files at once, largest first: the read-back half of the floor
// of a verified copy. One such stream does not keep a loop drive busy; several do. False when a
// file could not be read that way.
bool readUncached(const QStringList& roots, int readers = 4);

// The system's load averages over 1, 5 and 15 minutes as "0.42 0.37 0.30", or "unknown".
QString loadAverage();
// The 1-minute load average; -1 when unknown.
double loadNow();

// Points HOME and the XDG config, data and cache folders at `folder`, so that the settings,
// catalog and saved culls of a benchmark's run go there, never to the user's.
void useHome(const QString& folder);

// Processor seconds (user + system) used so far by this process's threads and by its children that
// were waited for: the difference across a side is its processor time, which a busy machine
// stretches far less than its wall time.
double processorSeconds();

// Drops the page cache of one file so a following read comes from the device.
void dropCache(const QString& path);
// Reads one file through once, so that what follows finds it in the page cache.
void readIntoCache(const QString& path);

// Writes dirty pages back and drops the whole page, dentry and inode cache, so that the next
// walk and read of a tree come from the device. Needs root; false when the kernel refused.
bool dropAllCaches();

// Makes the first Ctrl-C or SIGTERM only set a flag, so that a benchmark stops at its next check of
// `interrupted()` and still removes its scratch files on the way out; a second one ends the program
// at once, as usual.
void stopOnInterrupt();
bool interrupted();

// Writes `size` bytes drawn from `random` to `path` (making its folder) and returns their SHA-256
// as lower-case hex. Throws std::runtime_error when the file cannot be written.
QString writeRandomFile(const QString& path, qint64 size, std::mt19937_64& random);

// The value at fraction `p` (0.5 = median, 0.95, 1 = largest) of `values`; 0 when there is none.
double percentile(std::vector<double> values, double p);

// `items` hard links in numbered folders of a thousand below `links`, cycling through `originals`;
// links already there are kept, so a shoot of many items costs its originals' space once. Exits
// the process when a link cannot be made.
std::vector<QString> linkedFiles(const QString& links, const QStringList& originals, int items);

// A folder for large scratch files on the local disk (BRINDLOW_BENCH_DIR, else "bench-scratch" in
// the build folder); made when missing.
QString scratchFolder();

// The peak resident memory of this process so far (VmHWM), in MiB; -1 when it cannot be read.
double peakRSSMiB();
// Starts the peak over from the resident memory of this moment (Linux's clear_refs), so that the
// next peakRSSMiB() is the peak of what runs between the two; false when the kernel refuses.
bool restartPeakRSS();

// For benchmarks that draw frames: without a display server (and no QT_QPA_PLATFORM chosen) the
// process replaces itself with the same command under xvfb-run with the given screen, such as
// "-screen 0 1600x1200x24"; it exits with status 1 when xvfb-run cannot be started. With a display
// it returns at once.
void ensureDisplay(int argc, char** argv, const char* screen);

// A 24 MP JPEG that compresses like a photo; `seed` varies it.
QByteArray photoJPEG(int seed);

// One file of a generated shoot, by its path below the shoot's root.
struct SetFile {
    QString relative;
    qint64 size;
};

// A shoot of `totalMB` MiB: a quarter each in two long videos, four tenths in RAW+JPEG+XMP sets of
// a 25 MiB RAW and an 8 MiB JPEG, the rest in 6 MiB photos.
std::vector<SetFile> mixedSet(qint64 totalMB);

// Where the shoot of `totalMB` MiB is kept between runs, in the scratch folder.
QString mixedSetFolder(qint64 totalMB);

// Writes `files` under `root` unless an earlier run left them complete there; false when one cannot
// be written. Contents are random, except that every JPEG starts with a real picture (the random
// bytes follow its end marker, which decoders ignore), so that previews have something to decode.
bool writeSet(const QString& root, const std::vector<SetFile>& files);

} // namespace Bench
