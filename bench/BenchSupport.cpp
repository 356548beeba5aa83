/*
 * Measures work, controls what is cached, and generates the files that benchmarks read. For a
 * shoot, mixedSet() plans names and sizes, mixedSetFolder() places it below scratchFolder(), and
 * writeSet() fills in what is not there yet, using photoJPEG() for the pictures. The cache
 * functions are meant to run just before a measured step, to fix whether it starts from the device
 * or from memory. The interrupt flag is the one piece of state kept between calls. Failures are
 * reported in different ways: as a negative number or false, by exception, or by ending the
 * process, so check each function before relying on it.
 */
#include "BenchSupport.h"

#include "media/ContentHasher.h"
#include "platform/files/Sha256.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Bench {

double seconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double runPeer(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // Waits without a time limit. A program that could not be started also makes waitForFinished()
    // return false, so it ends in the same -1 as a crash or a non-zero exit code.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Takes a copy because nth_element reorders its input. It places only the middle element, which is
// cheaper than a full sort: for {4, 1, 3, 2} the index is 2 and the result 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank without interpolating: with ten values, p = 0.95 gives 0.95 × 9 +
    // 0.5 = 9.05, so index 9, the largest. The min() keeps a p above 1 in range; p must not be
    // negative.
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

std::vector<QString> linkedFiles(const QString& links, const QStringList& originals, int items) {
    std::vector<QString> paths;
    paths.reserve(size_t(items));
    for (int i = 0; i < items; ++i) {
        // Item 12345 becomes 012/IMG_012345.jpg.
        const QString folder = links + QStringLiteral("/%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
        const QString path = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
        // The first item of each thousand makes the folder for the other 999, so items have to be
        // visited in order.
        if (i % 1000 == 0) QDir().mkpath(folder);
        if (!QFile::exists(path)) {
            // Three originals give item 7 the second one (7 % 3 = 1). `originals` must not be
            // empty when a link has to be made.
            const QString& source = originals[i % originals.size()];
            std::error_code error;
            // A hard link cannot cross file systems, so `links` must be on the same one as the
            // originals.
            std::filesystem::create_hard_link(source.toStdString(), path.toStdString(), error);
            if (error) {
                std::fprintf(stderr, "cannot link %s: %s\n", qPrintable(path), error.message().c_str());
                std::exit(1);
            }
        }
        paths.push_back(path);
    }
    return paths;
}

bool readUncached(const QStringList& roots, int readers) {
    std::vector<std::pair<qint64, QString>> files;
    for (const QString& root : roots)
        for (QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            it.next();
            files.emplace_back(it.fileInfo().size(), it.filePath());
        }
    // Largest first, so that no reader is left with a long file while the others idle.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // O_DIRECT wants lengths and offsets that are multiples of the block size; 8 MiB is a multiple
    // of the 4096 used for the buffer's alignment.
    constexpr size_t chunk = 8 << 20;
    // The readers' shared work queue: each next++ hands out an index once, so no file is read
    // twice. `files` itself must not change while the threads run.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto read = [&] {
        void* buffer = nullptr;
        // O_DIRECT also needs an aligned address, which plain malloc does not promise. Each reader
        // has its own buffer, so four readers take 32 MiB.
        if (::posix_memalign(&buffer, 4096, chunk) != 0) {
            failed = true;
            return;
        }
        for (size_t i = next++; i < files.size(); i = next++) {
            const int fd =
                ::open(QFile::encodeName(files[i].second).constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
            // A file that cannot be opened makes the result false, but the reader goes on with the
            // rest.
            if (fd < 0) {
                failed = true;
                continue;
            }
            for (off_t offset = 0;;) {
                const ssize_t got = ::pread(fd, buffer, chunk, offset);
                // An interrupted read is repeated at the same offset and is not a failure.
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) failed = true;
                if (got <= 0) break;
                offset += got;
            }
            ::close(fd);
        }
        std::free(buffer);
    };
    std::vector<std::thread> threads;
    // Zero or a negative `readers` still gives one thread.
    for (int i = 0; i < std::max(1, readers); ++i)
        threads.emplace_back(read);
    for (std::thread& thread : threads)
        thread.join();
    // Read only after every thread has been joined, so no failure can be missed.
    return !failed;
}

QString loadAverage() {
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled in, which may be fewer than asked for.
    if (::getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

double loadNow() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

// Overwrites values already set, and child processes started later inherit them. Call it before
// anything looks up these folders and before other threads run, as setenv is not thread-safe.
void useHome(const QString& folder) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        setenv(name, QFile::encodeName(folder).constData(), 1);
}

double processorSeconds() {
    const auto seconds = [](const struct rusage& usage) {
        // Whole seconds and microseconds are summed separately, so no carry is needed: 1.7 s user
        // and 0.6 s system give 1 + 1,300,000 / 1e6 = 2.3.
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
}

// The file is synced first because POSIX_FADV_DONTNEED leaves dirty pages in the cache. A length
// of 0 means up to the end of the file. A file that cannot be opened is passed over silently.
void dropCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void readIntoCache(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QByteArray block(8 << 20, Qt::Uninitialized);
    // The data is discarded; reading it is the whole purpose. Both the end of the file (0) and an
    // error (-1) end the loop.
    while (file.read(block.data(), block.size()) > 0) {
    }
}

// sync() comes first because the kernel drops only clean pages; unwritten ones would stay cached.
bool dropAllCaches() {
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!control.open(QIODevice::WriteOnly)) return false;
    // QFile buffers the write, so a refusal by the kernel shows up only in flush(). Both results
    // are needed.
    return control.write("3\n") == 2 && control.flush();
}

namespace {
// Set from a signal handler, so it must be lock-free.
std::atomic<bool> interruptedFlag{false};
// A handler that interrupts a thread holding a lock could deadlock on it, so a platform where this
// type needs one must fail to compile.
static_assert(std::atomic<bool>::is_always_lock_free);

void noteInterrupt(int) {
    interruptedFlag = true;
}
} // namespace

void stopOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    // Restores the default action once the handler is entered, separately for each signal.
    // SA_RESTART is not set, so blocking calls can fail with EINTR, which readUncached() retries.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
    return interruptedFlag;
}

QString scratchFolder() {
    const QByteArray fromEnv = qgetenv("BRINDLOW_BENCH_DIR");
    // The build folder by default: on the local disk like /var/tmp, but outside what the test run's
    // outside-writes check watches, so a benchmark beside the tests leaves no trace they object to.
    const QString folder =
        fromEnv.isEmpty() ? QStringLiteral(BRINDLOW_BENCH_SCRATCH) : QString::fromLocal8Bit(fromEnv);
    QDir().mkpath(folder);
    return folder;
}

double peakRSSMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The line reads like "VmHWM:   204800 kB": six characters are cut off, the first field is
    // taken, and 204800 / 1024 gives 200 MiB.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return -1;
}

bool restartPeakRSS() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

void ensureDisplay(int argc, char** argv, const char* screen) {
    // This check also stops the restart from repeating: xvfb-run sets DISPLAY for the command it
    // starts, so the second pass returns here. Call it first thing in main(), since the restart
    // throws away all the process has done.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    // -a lets xvfb-run pick a free display number, and -s hands `screen` to the server as its
    // arguments.
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>(screen)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // Returns only on failure, so the lines below are the error path. The argument list must end
    // with the null pointer added above.
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    std::exit(1);
}

QString writeRandomFile(const QString& path, qint64 size, std::mt19937_64& random) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    Sha256 digest;
    QByteArray block(8 << 20, Qt::Uninitialized);
    // Each round fills a whole block, even when only part of it is written, so the generator
    // advances in steps of 8 MiB. A size of 0 leaves an empty file and returns the digest of no
    // data.
    for (qint64 written = 0; written < size; written += block.size()) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i)
            words[i] = random();
        // The last block is cut to fit: 20 MiB is written as 8, 8 and 4. The same view goes to the
        // file and to the digest, so the hash covers exactly what was written.
        const QByteArrayView part(block.constData(), std::min<qint64>(block.size(), size - written));
        if (file.write(part.data(), part.size()) != part.size())
            throw std::runtime_error("cannot write " + path.toStdString());
        digest.add(part);
    }
    return ContentHasher::hex(digest.finish());
}

QByteArray photoJPEG(int seed) {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    // The multipliers spread neighbouring seeds around the colour circle: seeds 1 and 2 start at
    // hues 37 and 74.
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 200, 60));
    painter.fillRect(image.rect(), gradient);
    // The moduli keep each 200-pixel square inside the picture: the largest left edge is 5799 and
    // the largest top edge 3799.
    for (int i = 0; i < 40; ++i)
        painter.fillRect((seed * 131 + i * 613) % 5800, (seed * 71 + i * 379) % 3800, 200, 200,
                         QColor::fromHsv(i * 29 % 360, 255, 255));
    // The painter must let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

std::vector<SetFile> mixedSet(qint64 totalMB) {
    constexpr qint64 MiB = 1 << 20;
    std::vector<SetFile> files;
    for (int i = 0; i < 2; ++i)
        files.push_back(
            {QStringLiteral("videos/C%1.MP4").arg(i, 4, 10, QLatin1Char('0')), totalMB / 4 * MiB});
    // 33 is the size of one RAW and JPEG pair, 25 + 8 MiB. For 1000 MiB this gives 400 / 33 = 12
    // sets, or 396 MiB, and below (1000 - 500 - 396) / 6 = 17 photos. Division rounds down, so the
    // total falls slightly short, while the minimum of one set and one photo makes very small
    // shoots larger than asked for.
    const qint64 sets = std::max<qint64>(1, totalMB * 4 / 10 / 33);
    for (qint64 i = 0; i < sets; ++i) {
        const QString stem = QStringLiteral("shoot/IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        files.push_back({stem + ".CR3", 25 * MiB});
        files.push_back({stem + ".JPG", 8 * MiB});
        files.push_back({stem + ".xmp", 4096});
    }
    const qint64 photos = std::max<qint64>(1, (totalMB - totalMB / 2 - sets * 33) / 6);
    for (qint64 i = 0; i < photos; ++i)
        files.push_back({QStringLiteral("photos/P%1.JPG").arg(i, 4, 10, QLatin1Char('0')), 6 * MiB});
    return files;
}

QString mixedSetFolder(qint64 totalMB) {
    return scratchFolder() + QStringLiteral("/brindlow-bench-set-%1").arg(totalMB);
}

bool writeSet(const QString& root, const std::vector<SetFile>& files) {
    std::mt19937_64 random(7);
    QByteArray block(8 << 20, Qt::Uninitialized);
    std::vector<QByteArray> pictures; // made on first need: encoding them takes seconds
    size_t jpegs = 0;
    for (const SetFile& f : files) {
        const QString path = root + '/' + f.relative;
        const bool jpeg = f.relative.endsWith(QLatin1String(".JPG"));
        // Counted before the skip below, so a JPEG gets the same picture whether or not its
        // neighbours were already there.
        if (jpeg) ++jpegs;
        // Size alone decides whether a file is complete. A missing file reports 0 and a
        // half-written one too little, so both are written from the start; changed contents of the
        // right size go unnoticed.
        if (QFileInfo(path).size() == f.size) continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        qint64 written = 0;
        if (jpeg) {
            if (pictures.empty())
                for (int seed = 0; seed < 8; ++seed)
                    pictures.push_back(photoJPEG(seed));
            const QByteArray& picture = pictures[jpegs % pictures.size()];
            // A picture larger than the wanted size is left out instead of being cut off, and the
            // file is then random throughout.
            if (picture.size() <= f.size) {
                if (file.write(picture) != picture.size()) return false;
                written = picture.size();
            }
        }
        // Fills what the picture left over, or the whole file when there is none, so that it ends
        // at exactly f.size, which the check above relies on in the next run.
        while (written < f.size) {
            auto* words = reinterpret_cast<quint64*>(block.data());
            for (qsizetype i = 0; i < block.size() / 8; ++i)
                words[i] = random();
            const qint64 part = std::min<qint64>(block.size(), f.size - written);
            if (file.write(block.constData(), part) != part) return false;
            written += part;
        }
    }
    return true;
}

} // namespace Bench
