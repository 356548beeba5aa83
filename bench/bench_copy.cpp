// Verified copying (Archiver::copyVerified: hashed read, flushed partial, uncached read-back) of a
// mixed photo and video set from the local disk onto a loop ext4 drive, against cp and rsync.
#include "BenchSupport.h"

#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Every tool starts alike: its destination empty and flushed, no source page in the cache.
void resetBefore(const QString& root, const std::vector<Bench::SetFile>& files,
                 const QStringList& destinations) {
    for (const QString& destination : destinations) {
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
    }
    Bench::runPeer(QStringLiteral("sync"), {});
    for (const Bench::SetFile& f : files)
        Bench::dropCache(root + '/' + f.relative);
}

} // namespace

int main(int argc, char** argv) {
    // Mounts stay private to this process and vanish with it.
    TestDrives::enterPrivateMountNamespace();
    const qint64 totalMB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 4096; // a smaller set for quick runs
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4}); !why.isEmpty()) {
        std::printf("copy benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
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
    TestDrive first = TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH1"), driveMB);
    TestDrive second = TestDrives::ext4WithoutImageCache(QStringLiteral("BENCH2"), driveMB);
    const QString one = first.path(QStringLiteral("copy"));
    const QString two = second.path(QStringLiteral("copy"));

    QTemporaryDir scratch;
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
            const auto results =
                archiver.copyVerified(Url::fromPath(source + '/' + f.relative), destinations, {});
            for (const auto& result : results)
                if (!result.verified) throw std::runtime_error("a copy did not verify");
        }
    };

    resetBefore(source, files, {one});
    const double oursOne = Bench::seconds([&] { ours({one}); });
    resetBefore(source, files, {one, two});
    const double oursTwo = Bench::seconds([&] { ours({one, two}); });
    const auto peerThenSync = [&](const QString& program, const QStringList& arguments) {
        resetBefore(source, files, {one});
        const double copy = Bench::runPeer(program, arguments);
        const double sync = Bench::runPeer(QStringLiteral("sync"), {});
        return copy < 0 || sync < 0 ? -1.0 : copy + sync;
    };
    const double cp =
        peerThenSync(QStringLiteral("cp"), {QStringLiteral("-r"), source + QStringLiteral("/."), one});
    const double rsync =
        peerThenSync(QStringLiteral("rsync"), {QStringLiteral("-a"), source + '/', one + '/'});
    // The floor every flushed copy stands on here: dd with an fsync per file, no hashing, no
    // read-back. Where it is far below cp + sync, the drive's cost per flush, not its throughput,
    // bounds copyVerified.
    resetBefore(source, files, {one});
    const double ddFsync = Bench::seconds([&] {
        for (const Bench::SetFile& f : files) {
            const QString target = one + '/' + f.relative;
            QDir().mkpath(QFileInfo(target).absolutePath());
            Bench::runPeer(QStringLiteral("dd"),
                           {"if=" + source + '/' + f.relative, "of=" + target, QStringLiteral("bs=8M"),
                            QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
        }
    });

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("copy of %.0f MB in %zu files, local disk to loop ext4 (source cache dropped before each)\n",
                mb, files.size());
    std::printf("%-40s %10s %10s\n", "tool", "seconds", "MB/s");
    const auto row = [&](const char* name, double s) {
        if (s < 0)
            std::printf("%-40s %10s %10s\n", name, "failed", "-");
        else
            std::printf("%-40s %10.3f %10.0f\n", name, s, mb / s);
    };
    row("copyVerified, one destination", oursOne);
    row("copyVerified, two destinations", oursTwo);
    row("cp -r + sync", cp);
    row("rsync -a + sync", rsync);
    row("dd conv=fsync, per file (flush floor)", ddFsync);
    if (rsync > 0) std::printf("copyVerified / rsync throughput: %.2fx (target >= 1.0x)\n", rsync / oursOne);
    if (cp > 0) std::printf("copyVerified / cp throughput:    %.2fx (target >= 0.5x)\n", cp / oursOne);
    std::printf("copyVerified / dd per-file fsync: %.2fx (no target: the flush floor)\n", ddFsync / oursOne);
    return 0;
}
