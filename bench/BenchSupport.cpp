#include "BenchSupport.h"

#include "media/ContentHasher.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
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
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void dropCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool dropAllCaches() {
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (!control.open(QIODevice::WriteOnly)) return false;
    return control.write("3\n") == 2 && control.flush();
}

namespace {
// Set from a signal handler, so it must be lock-free.
std::atomic<bool> interruptedFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void noteInterrupt(int) {
    interruptedFlag = true;
}
} // namespace

void stopOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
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
    const QString folder = fromEnv.isEmpty() ? QStringLiteral("/var/tmp") : QString::fromLocal8Bit(fromEnv);
    QDir().mkpath(folder);
    return folder;
}

QString writeRandomFile(const QString& path, qint64 size, std::mt19937_64& random) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    Sha256 digest;
    QByteArray block(8 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i)
            words[i] = random();
        const QByteArrayView part(block.constData(), std::min<qint64>(block.size(), size - written));
        if (file.write(part.data(), part.size()) != part.size())
            throw std::runtime_error("cannot write " + path.toStdString());
        digest.add(part);
    }
    return ContentHasher::hex(digest.finish());
}

} // namespace Bench
