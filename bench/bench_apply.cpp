// Applying a cull's rejects at a large shoot's size: 10,000 rejects (a JPEG and its sidecar each)
// beside 5,000 kept pictures whose files are protected, moved into a folder on the same volume by
// CullSession::applyRejects with the event loop running, against `mv` of the same files. Also the
// longest the main thread went without serving its event loop meanwhile. Optional argument: rounds
// (default 3).
#include "BenchSupport.h"
#include "core/Url.h"
#include "cull/CullSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

constexpr int rejectCount = 10'000;
constexpr int keptCount = 5'000;

QString rejectStem(const QString& folder, int i) {
    return QStringLiteral("%1/IMG_%2").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
}

QString keptName(const QString& folder, int i) {
    return QStringLiteral("%1/KEEP_%2.JPG").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
}

// A file of `size` bytes that no other file of the shoot shares: slices of one random block, each
// marked with its own number.
void writeSmall(const QString& path, qint64 size, quint64 number) {
    static const QByteArray block = [] {
        std::mt19937_64 random(7);
        QByteArray bytes(1 << 17, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        return bytes;
    }();
    QByteArray bytes = block.left(size);
    std::memcpy(bytes.data(), &number, sizeof number);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size) std::abort();
}

// The shoot's files: rejects and their sidecars in `folder`, and the kept pictures beside them.
void writeShoot(const QString& folder, std::mt19937_64& random) {
    QDir().mkpath(folder);
    // Small pictures: a move costs the same for any size, and the shoot is quicker to make and flush.
    std::uniform_int_distribution<qint64> jpegSize(4'000, 12'000);
    quint64 number = random();
    for (int i = 0; i < rejectCount; ++i) {
        writeSmall(rejectStem(folder, i) + QStringLiteral(".JPG"), jpegSize(random), ++number);
        writeSmall(rejectStem(folder, i) + QStringLiteral(".xmp"), 2'000, ++number);
    }
    for (int i = 0; i < keptCount; ++i)
        writeSmall(keptName(folder, i), jpegSize(random), ++number);
}

// The cull as a scan would give it: every reject flagged, the kept pictures unflagged.
std::vector<MediaItem> shootItems(const QString& root, const QString& folder) {
    std::vector<MediaItem> items;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < rejectCount + keptCount; ++i) {
        const bool reject = i < rejectCount;
        const QString primary =
            reject ? rejectStem(folder, i) + QStringLiteral(".JPG") : keptName(folder, i - rejectCount);
        std::vector<QUrl> companions;
        if (reject) companions.push_back(Url::fromPath(rejectStem(folder, i) + QStringLiteral(".xmp")));
        MediaItem item(Url::fromPath(primary), companions, MediaKind::photo, QFileInfo(primary).size(),
                       reject ? 2'000 : 0, start.addSecs(i * 7), start.addSecs(i * 7), Url::fromPath(root));
        item.flag = reject ? CullFlag::reject : CullFlag::none;
        items.push_back(std::move(item));
    }
    return items;
}

struct Applied {
    double seconds = 0;
    double longestStallMs = 0;
};

Applied applyOnce(const QString& root, const QString& folder, const QString& destination) {
    CullSession session;
    session.install(shootItems(root, folder), {}, false);
    // A fine timer on the main thread: the longest gap between its ticks is the longest stall.
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    ticker.start();
    sinceTick.start();
    QElapsedTimer elapsed;
    elapsed.start();
    const QFuture<void> done = session.applyRejects(CullActions::ToFolder{Url::fromPath(destination)},
                                                    CullSession::WriteSidecars::No);
    longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6); // the call itself
    sinceTick.restart();
    while (!done.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    ticker.stop();
    const QString expected = QStringLiteral("Moved %1 rejects to ").arg(rejectCount);
    if (session.items().size() != size_t(keptCount) || !session.lastMessage() ||
        !session.lastMessage()->startsWith(expected)) {
        std::fprintf(stderr, "apply went wrong: %zu items left, message %s\n", session.items().size(),
                     qPrintable(session.lastMessage().value_or(QStringLiteral("none"))));
        std::abort();
    }
    return {seconds, longest};
}

double mvOnce(const QString& folder, const QString& destination) {
    const QString target = destination + QStringLiteral("/DCIM");
    QDir().mkpath(target);
    QStringList arguments{QStringLiteral("-t"), target};
    for (int i = 0; i < rejectCount; ++i) {
        arguments << rejectStem(folder, i) + QStringLiteral(".JPG");
        arguments << rejectStem(folder, i) + QStringLiteral(".xmp");
    }
    const double seconds = Bench::runPeer(QStringLiteral("mv"), arguments);
    if (seconds < 0 || QDir(target).entryList(QDir::Files).size() != 2 * rejectCount) std::abort();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    Bench::stopOnInterrupt();
    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-apply-XXXXXX"));
    // The session reads settings and saved culls: keep them off the user's own.
    setenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);

    std::printf("apply: %d rejects (JPEG + sidecar) and %d protected kept files, moved into a folder on the "
                "same volume; median of %d rounds\n",
                rejectCount, keptCount, rounds);
    std::mt19937_64 random(7);
    std::vector<double> applies, mvs, stalls;
    // Round 0 is untimed: it warms the allocator, the dentry cache and both programs.
    for (int round = 0; round <= rounds && !Bench::interrupted(); ++round) {
        for (int side = 0; side < 2 && !Bench::interrupted(); ++side) {
            const bool ours = (round + side) % 2 == 0; // alternate which side goes first
            const QString root = scratch.path() + QStringLiteral("/round%1-%2").arg(round).arg(side);
            const QString folder = root + QStringLiteral("/DCIM");
            writeShoot(folder, random);
            // Both sides start with the shoot on the disk: the apply's one folder flush at the end
            // must not pay for writing back the files just made.
            ::sync();
            const QString destination = root + QStringLiteral("-moved");
            if (ours) {
                const Applied applied = applyOnce(root, folder, destination);
                if (round > 0) applies.push_back(applied.seconds), stalls.push_back(applied.longestStallMs);
            } else {
                const double seconds = mvOnce(folder, destination);
                if (round > 0) mvs.push_back(seconds);
            }
            QDir(root).removeRecursively();
            QDir(destination).removeRecursively();
        }
    }
    if (applies.empty() || mvs.empty()) return 1;
    const double apply = Bench::median(applies), mv = Bench::median(mvs);
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    std::printf("%-34s %10.3f s\n", "CullSession::applyRejects", apply);
    std::printf("%-34s %10.3f s\n", "mv -t", mv);
    std::printf("%-34s %10.2f x mv\n", "ratio", apply / mv);
    std::printf("%-34s %10.1f ms (rounds:", "longest main-thread stall", stall);
    for (double each : stalls)
        std::printf(" %.1f", each);
    std::printf(")\n");
    const bool met = apply <= 3 * mv && stall <= 50;
    std::printf("target: <= 3x mv's time, no main-thread stall over 50 ms: %s\n", met ? "met" : "NOT met");
    return 0;
}
