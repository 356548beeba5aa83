// Opening a cull of a generated shoot, fresh and then resumed unchanged, as the main thread sees it:
// time in each phase, items per second, peak memory and the longest stall of the event loop.
// Optional argument: --sizes 2000,5000 (default 2000,5000,10000,20000).
#include "BenchSupport.h"
#include "cull/CullPools.h"
#include "cull/CullSession.h"
#include "selftest/Pictures.h"
#include "selftest/Shoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// One block of a shoot makes ten cull items: a four-frame burst with a blurred frame, a scene with
// a rating sidecar and its exact duplicate in a subfolder, a Live Photo (picture, video, sidecar),
// a scene and a dark shot of it, and one more scene.
constexpr int itemsPerBlock = 10;
constexpr int blocksPerFolder = 100;
constexpr int width = 640;
constexpr int height = 480;

QString shootFolder(int items) {
    return Bench::scratchFolder() + QStringLiteral("/brindlow-bench-cullopen-%1").arg(items);
}

QString blockFolder(const QString& root, int block) {
    return root + QStringLiteral("/DCIM/%1CAMRA").arg(100 + block / blocksPerFolder);
}

// Writes one block; false when a file could not be written.
bool writeBlock(const QString& root, int block) {
    const QString folder = blockFolder(root, block);
    const QString stem = folder + QStringLiteral("/B%1_").arg(block, 5, 10, QLatin1Char('0'));
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    const QString time = start.addSecs(qint64(block) * 60).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    const auto seed = [block](int k) { return std::uint64_t(block) * 16 + std::uint64_t(k); };
    const auto picture = [&](const QImage& image, int k, const char* sub) {
        return SelfTest::write(image, QUrl::fromLocalFile(stem + QString::number(k) + QStringLiteral(".jpg")),
                               time, QString::fromLatin1(sub));
    };
    const auto text = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    };

    bool written = picture(SelfTest::scene(seed(0), 0, width, height), 0, "00") &&
                   picture(SelfTest::blurred(SelfTest::scene(seed(0), 4, width, height)), 1, "25") &&
                   picture(SelfTest::scene(seed(0), 8, width, height), 2, "50") &&
                   picture(SelfTest::scene(seed(0), 12, width, height), 3, "75");
    written = written && picture(SelfTest::scene(seed(4), 0, width, height), 4, "90") &&
              text(stem + QStringLiteral("4.xmp"), SelfTest::xmp(block % 6).toUtf8());
    const QString twice =
        folder + QStringLiteral("/Imported Twice/") + QFileInfo(stem).fileName() + QStringLiteral("4.jpg");
    QFile::remove(twice);
    written = written && QFile::copy(stem + QStringLiteral("4.jpg"), twice);
    QByteArray video(4096, '\x07');
    video.replace(0, 8, QByteArray::number(block).rightJustified(8, '0'));
    written = written && picture(SelfTest::scene(seed(6), 0, width, height), 6, "95") &&
              text(stem + QStringLiteral("6.MOV"), video) &&
              text(stem + QStringLiteral("6.xmp"), SelfTest::xmp(0).toUtf8());
    const QImage lit = SelfTest::scene(seed(7), 0, width, height);
    written = written && picture(lit, 7, "96") && picture(SelfTest::dark(lit), 8, "97") &&
              picture(SelfTest::scene(seed(9), 0, width, height), 9, "98");
    return written;
}

// The shoot of `items` items in the scratch folder, written on every core unless an earlier run
// left it complete; false when it could not be written.
bool ensureShoot(int items) {
    const QString root = shootFolder(items);
    const QString marker = root + QStringLiteral("/.complete");
    QFile done(marker);
    if (done.open(QIODevice::ReadOnly) && done.readAll().trimmed() == QByteArray::number(items)) return true;
    done.close();
    const int blocks = items / itemsPerBlock;
    for (int block = 0; block < blocks; block += blocksPerFolder)
        QDir().mkpath(blockFolder(root, block) + QStringLiteral("/Imported Twice"));
    std::vector<int> all(size_t(blocks), 0);
    for (int block = 0; block < blocks; ++block)
        all[size_t(block)] = block;
    std::printf("writing a shoot of %d items to %s …\n", items, qPrintable(root));
    std::fflush(stdout);
    QThreadPool pool;
    pool.setMaxThreadCount(QThread::idealThreadCount());
    QElapsedTimer clock;
    clock.start();
    const int failed = QtConcurrent::blockingMappedReduced<int>(
        &pool, all, [&root](int block) { return writeBlock(root, block) ? 0 : 1; },
        [](int& sum, int failed) { sum += failed; });
    if (failed > 0) {
        std::fprintf(stderr, "%d blocks of the shoot could not be written\n", failed);
        return false;
    }
    QFile complete(marker);
    if (!complete.open(QIODevice::WriteOnly) || complete.write(QByteArray::number(items)) <= 0) return false;
    std::printf("  written in %.1f s\n", double(clock.elapsed()) / 1000);
    return true;
}

// What the scheduler says of the main thread: seconds on a processor and seconds spent runnable
// but waiting for one. The file is opened once and read again at each beat.
class ThreadTimes {
public:
    ThreadTimes() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ThreadTimes() {
        if (fd_ >= 0) ::close(fd_);
    }
    ThreadTimes(const ThreadTimes&) = delete;
    ThreadTimes& operator=(const ThreadTimes&) = delete;

    struct Sample {
        double running = 0;
        double waiting = 0;
    };
    Sample sample() const {
        char text[128] = {};
        if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0) return {};
        unsigned long long running = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return {};
        return {double(running) / 1e9, double(waiting) / 1e9};
    }

private:
    int fd_;
};

using Phase = CullSession::Phase;
const std::array<Phase, 5> stages = {Phase::scanning, Phase::reading, Phase::analyzing, Phase::grouping,
                                     Phase::ready};
const char* stageName(Phase phase) {
    switch (phase) {
    case Phase::scanning:
        return "scan";
    case Phase::reading:
        return "read";
    case Phase::analyzing:
        return "analyse";
    case Phase::grouping:
        return "group";
    case Phase::ready:
        return "settle";
    default:
        return "other";
    }
}

// One opening, measured from the call to ready and on until the save and the drive look-up it
// starts have come back to the main thread.
struct Measured {
    bool ok = false;
    qint64 items = 0;
    double toReady = 0;               // seconds from the call to phase ready
    std::map<Phase, double> stageSec; // time spent in each phase; ready = the settling after it
    double longestStall = 0;          // seconds between two heartbeats, at worst
    double stallBusy = 0;             // of which the main thread spent this long on the processor
    double stallWaiting = 0;          // and this long ready to run but waiting for a processor
    Phase stallPhase = Phase::idle;   // the phase in which that stall ended
    double longestBusy = 0;           // the most processor time the main thread took between two beats
    double peakMiB = 0;
    QString message;
};

Measured measureOpening(CullSession& session, const std::function<void()>& start) {
    Measured result;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = 0, phaseStart = 0, startAt = 0, readyAt = -1;
    Phase current = session.phase();

    // The heartbeat: a timer due every 5 ms; a longer gap is the event loop held up.
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    // A gap the main thread spent waiting for a processor is the machine's load, not our work; one
    // spent on the processor is our work; the rest it was blocked. The scheduler's times tell them apart.
    const ThreadTimes times;
    ThreadTimes::Sample last = times.sample();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const ThreadTimes::Sample sample = times.sample();
        const double gap = double(now - lastTick) / 1e9, busy = sample.running - last.running,
                     waiting = sample.waiting - last.waiting;
        if (gap > result.longestStall) {
            result.longestStall = gap;
            result.stallBusy = busy;
            result.stallWaiting = waiting;
            result.stallPhase = session.phase();
        }
        result.longestBusy = std::max(result.longestBusy, busy);
        if (gap > 0.05)
            std::fprintf(
                stderr,
                "  stall of %.0f ms (%.0f ms on a processor, %.0f ms waiting for one) at %.2f s, %s\n",
                gap * 1000, busy * 1000, waiting * 1000, double(now) / 1e9, stageName(session.phase()));
        lastTick = now;
        last = sample;
        // Settled: the save and the drive look-up that ready started have finished and reported.
        if (readyAt >= 0 && CullPools::saves().waitForDone(0) && CullPools::utility().waitForDone(0) &&
            now - readyAt > 100'000'000)
            loop.quit();
    });
    const auto onPhase = QObject::connect(&session, &CullSession::phaseChanged, [&] {
        const qint64 now = clock.nsecsElapsed();
        result.stageSec[current] += double(now - phaseStart) / 1e9;
        current = session.phase();
        phaseStart = now;
        if (current == Phase::ready) readyAt = now;
        if (current == Phase::idle) loop.quit();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    watchdog.start(60 * 60 * 1000);

    heartbeat.start();
    clock.start();
    QTimer::singleShot(0, [&] {
        lastTick = phaseStart = startAt = clock.nsecsElapsed();
        last = times.sample();
        start();
    });
    loop.exec();
    const qint64 end = clock.nsecsElapsed();
    QObject::disconnect(onPhase);
    result.stageSec[current] += double(end - phaseStart) / 1e9;
    result.ok = session.phase() == Phase::ready;
    result.toReady = double(readyAt - startAt) / 1e9;
    result.items = qint64(session.items().size());
    result.peakMiB = Bench::peakRSSMiB();
    result.message = session.lastMessage().value_or(QString());
    return result;
}

// The child's half: one opening of the shoot in this process, so that its peak memory is its own.
int runChild(const QString& mode, int items) {
    CullSession session;
    Measured measured;
    if (mode == QLatin1String("fresh")) {
        const QUrl root = QUrl::fromLocalFile(shootFolder(items));
        measured = measureOpening(session, [&] { session.open({root}); });
    } else {
        if (session.recentSessions().empty()) {
            std::fprintf(stderr, "no saved cull to resume\n");
            return 1;
        }
        const SessionStore::Summary summary = session.recentSessions().front();
        measured = measureOpening(session, [&] { session.resume(summary); });
    }
    if (!measured.ok) {
        std::fprintf(stderr, "%s opening of %d items did not get ready: %s\n", qPrintable(mode), items,
                     qPrintable(measured.message));
        return 1;
    }
    std::printf(
        "result items=%lld ready=%.4f stall=%.4f stallBusy=%.4f stallWaiting=%.4f stallPhase=%s busy=%.4f "
        "peak=%.1f",
        measured.items, measured.toReady, measured.longestStall, measured.stallBusy, measured.stallWaiting,
        stageName(measured.stallPhase), measured.longestBusy, measured.peakMiB);
    for (Phase stage : stages)
        std::printf(" %s=%.4f", stageName(stage), measured.stageSec[stage]);
    std::printf("\n");
    return 0;
}

// A child's result line as names and values.
using Result = std::map<QString, QString>;

std::optional<Result> runOpening(const QString& mode, int items, const QString& home) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Saved culls, settings and the catalog go to a home of this run, never the user's.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), mode, QString::number(items)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("result ")) continue;
        Result result;
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const qsizetype equals = field.indexOf('=');
            if (equals > 0)
                result[QString::fromUtf8(field.left(equals))] = QString::fromUtf8(field.mid(equals + 1));
        }
        return result;
    }
    return std::nullopt;
}

double number(const Result& result, const char* name) {
    const auto found = result.find(QString::fromLatin1(name));
    return found == result.end() ? 0 : found->second.toDouble();
}

void printRow(const char* how, int size, const Result& r) {
    const double items = number(r, "items"), ready = number(r, "ready");
    std::printf(
        "%7d %-7s %7.0f %8.3f %7.3f %7.3f %8.3f %7.3f %7.3f %9.0f %9.1f %8.1f %6.1f %7.1f %-8s %7.1f %8.0f\n",
        size, how, items, ready, number(r, "scan"), number(r, "read"), number(r, "analyse"),
        number(r, "group"), number(r, "settle"), ready > 0 ? items / ready : 0,
        ready / std::max(1.0, items) * 1e6, number(r, "stall") * 1000, number(r, "stallBusy") * 1000,
        number(r, "stallWaiting") * 1000, qPrintable(r.at(QStringLiteral("stallPhase"))),
        number(r, "busy") * 1000, number(r, "peak"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--child"))
        return runChild(arguments[2], arguments[3].toInt());

    std::vector<int> sizes = {2000, 5000, 10000, 20000};
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--sizes"));
        at > 0 && at + 1 < arguments.size()) {
        sizes.clear();
        for (const QString& size : arguments[at + 1].split(u','))
            if (const int items = size.toInt(); items >= itemsPerBlock) sizes.push_back(items);
    }
    if (sizes.empty()) {
        std::fprintf(stderr, "usage: bench_cull-open [--sizes 2000,5000,…] (each at least %d)\n",
                     itemsPerBlock);
        return 2;
    }
    Bench::stopOnInterrupt();
    for (int size : sizes)
        if (!ensureShoot(size)) return 1;

    std::printf("\ncull-open: CullSession::open of a generated shoot (%dx%d JPEGs: bursts, duplicates, Live "
                "Photos, sidecars), then resume of it unchanged in a new process; warm cache; seconds "
                "per phase, 'settle' = ready until its save and drive look-up are back; stall = longest "
                "gap of a 5 ms main-thread timer, cpu = the main thread's processor time within it, wait = "
                "its time runnable but without a processor, in = the phase "
                "it ended in; busy = the most processor time the main thread took between two beats; peak = "
                "VmHWM of that process\n",
                width, height);
    std::printf("%7s %-7s %7s %8s %7s %7s %8s %7s %7s %9s %9s %8s %6s %7s %-8s %7s %8s\n", "size", "open",
                "items", "ready s", "scan", "read", "analyse", "group", "settle", "items/s", "us/item",
                "stall ms", "cpu ms", "wait ms", "in", "busy ms", "peak MiB");
    std::map<int, Result> fresh, resumed;
    for (int size : sizes) {
        if (Bench::interrupted()) break;
        QTemporaryDir home(Bench::scratchFolder() + QStringLiteral("/brindlow-cull-open-home-XXXXXX"));
        const auto first = runOpening(QStringLiteral("fresh"), size, home.path());
        const auto again = first ? runOpening(QStringLiteral("resume"), size, home.path()) : std::nullopt;
        if (!first || !again) {
            std::fprintf(stderr, "the opening of %d items failed\n", size);
            return 1;
        }
        printRow("fresh", size, *first);
        printRow("resume", size, *again);
        std::fflush(stdout);
        fresh[size] = *first;
        resumed[size] = *again;
    }
    if (fresh.empty()) return 1;

    // Growth of the time per item from the smallest size to the largest: a quadratic step shows here.
    const auto perItem = [](const Result& r) {
        return number(r, "ready") / std::max(1.0, number(r, "items"));
    };
    const int smallest = fresh.begin()->first, largest = fresh.rbegin()->first;
    const double freshGrowth = perItem(fresh.at(largest)) / perItem(fresh.at(smallest));
    const double resumeGrowth = perItem(resumed.at(largest)) / perItem(resumed.at(smallest));
    double worstStall = 0, worstBusy = 0, worstPeak = 0;
    for (const auto& runs : {fresh, resumed})
        for (const auto& [size, r] : runs) {
            worstStall = std::max(worstStall, number(r, "stall"));
            worstBusy = std::max(worstBusy, number(r, "busy"));
            worstPeak = std::max(worstPeak, number(r, "peak"));
        }
    std::printf("\ntime per item at %d vs %d: fresh %.2fx, resume %.2fx\n", largest, smallest, freshGrowth,
                resumeGrowth);
    const bool resumeMet = largest < 20000 || number(resumed.at(largest), "ready") <= 3;
    std::printf("target resume of 20k to ready <= 3 s: %s\n",
                largest < 20000 ? "not run" : (resumeMet ? "met" : "NOT met"));
    std::printf("target time per item at the largest size <= 1.5x the smallest (fresh and resume): %s\n",
                freshGrowth <= 1.5 && resumeGrowth <= 1.5 ? "met" : "NOT met");
    std::printf("target peak RSS <= 1024 MiB: %s (%.0f MiB)\n", worstPeak <= 1024 ? "met" : "NOT met",
                worstPeak);
    std::printf("target no main-thread stall over 50 ms: %s (%.1f ms; at most %.1f ms of main-thread work "
                "between two beats)\n",
                worstStall <= 0.05 ? "met" : "NOT met", worstStall * 1000, worstBusy * 1000);
    return 0;
}
