// Opening a cull of a generated shoot, fresh and then resumed unchanged, as the main thread sees it:
// time in each phase, items per second, peak memory, the longest stall of the event loop, and the
// processor time of each main-thread handler of the cull's own work.
// Optional arguments: --sizes 2000,5000 (default 2000,5000,10000,20000); --rounds N resumes N times
// (default 1); --home DIR keeps the saved culls there, so a later run with --resume-only resumes
// them without opening fresh again.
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
#include <ctime>
#include <fcntl.h>
#include <functional>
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

// The calling thread's processor time, in seconds: time it ran, not time it waited for a processor.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The application of a child: it times every event the main thread delivers while a probe is set,
// processor time around the whole handler, and tells the probe. Events for the bench's own objects
// are left out by the probe.
class TimedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    // Called before (with `done` false) and after each outermost handler on the main thread.
    std::function<void(QObject* receiver, bool done, double cpu)> probe;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!probe || depth_ > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        ++depth_;
        probe(receiver, false, 0);
        const double start = threadCpuSeconds();
        const bool handled = QCoreApplication::notify(receiver, event);
        const double cpu = threadCpuSeconds() - start;
        --depth_;
        probe(receiver, true, cpu);
        return handled;
    }

private:
    int depth_ = 0;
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
    // Per kind of handler (the phase it ran in and left, and what the session announced in it):
    // how many ran, the most and the total processor time one took.
    struct Handler {
        qint64 count = 0;
        double maxCpu = 0;
        double totalCpu = 0;
    };
    std::map<std::string, Handler> handlers;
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

    // Each handler of the cull's own work is named by the phase it ran in, the phase it left behind
    // and the session's announcements during it, in the order they first came.
    std::vector<const char*> announced;
    Phase handlerPhase = session.phase();
    const auto announce = [&announced](const char* name) {
        return [&announced, name] {
            if (std::find(announced.begin(), announced.end(), name) == announced.end())
                announced.push_back(name);
        };
    };
    std::vector<QMetaObject::Connection> announcements = {
        QObject::connect(&session, &CullSession::itemsChanged, announce("items")),
        QObject::connect(&session, &CullSession::groupsChanged, announce("groups")),
        QObject::connect(&session, &CullSession::countsChanged, announce("counts")),
        QObject::connect(&session, &CullSession::visibleChanged, announce("visible")),
        QObject::connect(&session, &CullSession::selectionChanged, announce("selection")),
        QObject::connect(&session, &CullSession::lastMessageChanged, announce("message")),
        QObject::connect(&session, &CullSession::showSpaceSummaryChanged, announce("summary")),
        QObject::connect(&session, &CullSession::recentSessionsChanged, announce("recent")),
        QObject::connect(&session, &CullSession::statusTextChanged, announce("status")),
        QObject::connect(&session, &CullSession::progressDoneChanged, announce("progress")),
        QObject::connect(&session, &CullSession::progressTotalChanged, announce("total")),
    };
    auto* application = static_cast<TimedApplication*>(QCoreApplication::instance());
    application->probe = [&](QObject* receiver, bool done, double cpu) {
        if (receiver == &heartbeat || receiver == &watchdog) return;
        if (!done) {
            announced.clear();
            handlerPhase = session.phase();
            return;
        }
        std::string name = stageName(handlerPhase);
        if (session.phase() != handlerPhase) name += std::string(">") + stageName(session.phase());
        name += announced.empty() ? " -" : " ";
        for (size_t i = 0; i < announced.size(); ++i)
            name += (i > 0 ? "," : "") + std::string(announced[i]);
        Measured::Handler& handler = result.handlers[name];
        ++handler.count;
        handler.maxCpu = std::max(handler.maxCpu, cpu);
        handler.totalCpu += cpu;
    };

    heartbeat.start();
    clock.start();
    QTimer::singleShot(0, [&] {
        lastTick = phaseStart = startAt = clock.nsecsElapsed();
        last = times.sample();
        start();
    });
    loop.exec();
    application->probe = nullptr;
    for (const auto& connection : announcements)
        QObject::disconnect(connection);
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
    const double constructStart = threadCpuSeconds();
    CullSession session;
    const double constructCpu = threadCpuSeconds() - constructStart;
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
    std::printf(" construct=%.4f\n", constructCpu);
    for (const auto& [name, handler] : measured.handlers)
        std::printf("handler %.4f %lld %.4f %s\n", handler.maxCpu, handler.count, handler.totalCpu,
                    name.c_str());
    return 0;
}

// A child's result line as names and values; each handler line as "handler:<name>" with its most
// and total processor time in seconds and its count.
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
    Result result;
    bool found = false;
    double worst = -1;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("handler ")) {
            // "handler <max> <count> <total> <name…>"
            const QList<QByteArray> parts = line.mid(8).split(' ');
            if (parts.size() < 4) continue;
            const QString name = QString::fromUtf8(line.mid(8).split(' ').mid(3).join(' '));
            result[QStringLiteral("handler:") + name] =
                QString::fromUtf8(parts[0] + ' ' + parts[1] + ' ' + parts[2]);
            if (parts[0].toDouble() > worst) {
                worst = parts[0].toDouble();
                result[QStringLiteral("worstHandler")] = QString::fromUtf8(parts[0]);
                result[QStringLiteral("worstHandlerName")] = name;
            }
            continue;
        }
        if (!line.startsWith("result ")) continue;
        found = true;
        for (const QByteArray& field : line.mid(7).split(' ')) {
            const qsizetype equals = field.indexOf('=');
            if (equals > 0)
                result[QString::fromUtf8(field.left(equals))] = QString::fromUtf8(field.mid(equals + 1));
        }
    }
    if (!found) return std::nullopt;
    return result;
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

// The handlers of one opening that took a millisecond or more, most expensive first.
void printHandlers(const Result& r) {
    std::vector<std::pair<double, QString>> lines;
    for (const auto& [key, value] : r) {
        if (!key.startsWith(QLatin1String("handler:"))) continue;
        const QStringList parts = value.split(u' ');
        if (parts.size() < 3 || parts[0].toDouble() < 0.001) continue;
        lines.emplace_back(parts[0].toDouble(), QStringLiteral("    %1 ms max, %2 ms in %3 runs: %4")
                                                    .arg(parts[0].toDouble() * 1000, 7, 'f', 2)
                                                    .arg(parts[2].toDouble() * 1000, 7, 'f', 2)
                                                    .arg(parts[1].toLongLong(), 5)
                                                    .arg(key.mid(8)));
    }
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& line : lines)
        std::printf("%s\n", qPrintable(line.second));
    std::printf("    (construct %.2f ms)\n", number(r, "construct") * 1000);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--child"))
        return runChild(arguments[2], arguments[3].toInt());

    std::vector<int> sizes = {2000, 5000, 10000, 20000};
    const auto option = [&arguments](const char* name) -> std::optional<QString> {
        const qsizetype at = arguments.indexOf(QString::fromLatin1(name));
        if (at <= 0 || at + 1 >= arguments.size()) return std::nullopt;
        return arguments[at + 1];
    };
    if (const auto given = option("--sizes")) {
        sizes.clear();
        for (const QString& size : given->split(u','))
            if (const int items = size.toInt(); items >= itemsPerBlock) sizes.push_back(items);
    }
    const int rounds = std::max(1, option("--rounds").value_or(QStringLiteral("1")).toInt());
    const std::optional<QString> keptHome = option("--home");
    const bool resumeOnly = arguments.contains(QStringLiteral("--resume-only"));
    if (sizes.empty() || (resumeOnly && !keptHome)) {
        std::fprintf(stderr,
                     "usage: bench_cull-open [--sizes 2000,5000,…] [--rounds N] [--home DIR [--resume-only]] "
                     "(each size at least %d)\n",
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
                "VmHWM of that process. Below each opening, its main-thread handlers of a millisecond or "
                "more: thread CPU time (CLOCK_THREAD_CPUTIME_ID) around each, named by the phase it ran in "
                "(> the phase it left) and what the session announced\n",
                width, height);
    const auto header = [] {
        std::printf("%7s %-7s %7s %8s %7s %7s %8s %7s %7s %9s %9s %8s %6s %7s %-8s %7s %8s\n", "size", "open",
                    "items", "ready s", "scan", "read", "analyse", "group", "settle", "items/s", "us/item",
                    "stall ms", "cpu ms", "wait ms", "in", "busy ms", "peak MiB");
    };
    std::map<int, Result> fresh;
    std::map<int, std::vector<Result>> resumed;
    for (int size : sizes) {
        if (Bench::interrupted()) break;
        std::optional<QTemporaryDir> temporary;
        QString home;
        if (keptHome) {
            home = *keptHome + QStringLiteral("/home-%1").arg(size);
            QDir().mkpath(home);
        } else {
            temporary.emplace(Bench::scratchFolder() + QStringLiteral("/brindlow-cull-open-home-XXXXXX"));
            home = temporary->path();
        }
        const bool saved = !QDir(home + QStringLiteral("/data/Brindlow/Sessions"))
                                .entryList({QStringLiteral("*.json")}, QDir::Files)
                                .isEmpty();
        if (!resumeOnly || !saved) {
            const auto first = runOpening(QStringLiteral("fresh"), size, home);
            if (!first) {
                std::fprintf(stderr, "the fresh opening of %d items failed\n", size);
                return 1;
            }
            header();
            printRow("fresh", size, *first);
            printHandlers(*first);
            std::fflush(stdout);
            fresh[size] = *first;
        }
        for (int round = 0; round < rounds && !Bench::interrupted(); ++round) {
            const auto again = runOpening(QStringLiteral("resume"), size, home);
            if (!again) {
                std::fprintf(stderr, "the resumed opening of %d items failed\n", size);
                return 1;
            }
            header();
            printRow("resume", size, *again);
            printHandlers(*again);
            std::fflush(stdout);
            resumed[size].push_back(*again);
        }
    }
    if (resumed.empty()) return 1;

    std::printf("\nmedians over %d resume round(s):\n", rounds);
    const auto column = [](const std::vector<Result>& runs, const char* name) {
        std::vector<double> values;
        for (const Result& r : runs)
            values.push_back(number(r, name));
        return median(values);
    };
    for (const auto& [size, runs] : resumed)
        std::printf("  %6d items: resume to ready %.3f s, worst handler %.2f ms, longest stall %.1f ms\n",
                    size, column(runs, "ready"), column(runs, "worstHandler") * 1000,
                    column(runs, "stall") * 1000);

    // Growth of the time per item from the smallest size to the largest: a quadratic step shows here.
    const int smallest = resumed.begin()->first, largest = resumed.rbegin()->first;
    const auto perItem = [&column](const std::vector<Result>& runs) {
        return column(runs, "ready") / std::max(1.0, column(runs, "items"));
    };
    const double resumeGrowth = perItem(resumed.at(largest)) / perItem(resumed.at(smallest));
    double worstPeak = 0;
    bool handlersMet = true;
    std::printf(
        "worst handler of the cull's own work per opening (target: <= 16 ms up to 20,000 items, <= 33 ms "
        "at 50,000):\n");
    const auto judge = [&](const char* how, int size, const Result& r) {
        worstPeak = std::max(worstPeak, number(r, "peak"));
        const double worst = number(r, "worstHandler");
        const double limit = size <= 20000 ? 0.016 : 0.033;
        const bool met = worst <= limit;
        handlersMet = handlersMet && met;
        std::printf("  %6d %-6s %6.2f ms  %s  (%s)\n", size, how, worst * 1000, met ? "met" : "NOT met",
                    qPrintable(r.count(QStringLiteral("worstHandlerName"))
                                   ? r.at(QStringLiteral("worstHandlerName"))
                                   : QString()));
    };
    for (const auto& [size, r] : fresh)
        judge("fresh", size, r);
    for (const auto& [size, runs] : resumed)
        for (const Result& r : runs)
            judge("resume", size, r);
    if (resumed.count(20000))
        std::printf("target resume of 20k to ready <= 1 s (median): %s\n",
                    column(resumed.at(20000), "ready") <= 1 ? "met" : "NOT met");
    else
        std::printf("target resume of 20k to ready <= 1 s: not run\n");
    std::printf("target no handler over its limit: %s\n", handlersMet ? "met" : "NOT met");
    std::printf("time per resumed item at %d vs %d: %.2fx (target <= 1.5x): %s\n", largest, smallest,
                resumeGrowth, resumeGrowth <= 1.5 ? "met" : "NOT met");
    std::printf("target peak RSS <= 1024 MiB: %s (%.0f MiB)\n", worstPeak <= 1024 ? "met" : "NOT met",
                worstPeak);
    double worstStall = 0;
    for (const auto& [size, r] : fresh)
        worstStall = std::max(worstStall, number(r, "stall"));
    for (const auto& [size, runs] : resumed)
        for (const Result& r : runs)
            worstStall = std::max(worstStall, number(r, "stall"));
    std::printf("longest main-thread stall (wall time, waiting for a processor included): %.1f ms\n",
                worstStall * 1000);
    return 0;
}
