// Receipt entries (one uncached read of each copy for SHA-256 and SHA-1) against sha256sum and
// sha1sum of the same files on a loop ext4 drive.
#include "BenchSupport.h"
#include "archive/MHLReceipt.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/Sha256.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

struct Copy {
    QString path;
    QString sha256;
};

// Writes `size` bytes of random content at `path` and returns its digest.
Copy writeCopy(const QString& path, qint64 size, std::mt19937_64& random) {
    return {path, Bench::writeRandomFile(path, size, random)};
}

// Before every timed pass: as root the whole page cache (the drive's and its image's); else each file.
void dropCaches(const std::vector<Copy>& copies) {
    if (Bench::dropAllCaches()) return;
    for (const Copy& copy : copies)
        Bench::dropCache(copy.path);
}

} // namespace

int main(int argc, char** argv) {
    // Arguments: the copies' size in MiB (default 2048), rounds (default 3).
    const qint64 totalMiB = argc > 1 ? std::max(64LL, QByteArray(argv[1]).toLongLong()) : 2048;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const qint64 total = totalMiB << 20;
    // Mounts stay private to this process and vanish with it.
    TestDrives::enterPrivateMountNamespace();
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4}); !why.isEmpty()) {
        std::printf("receipt benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
    TestDrive drive =
        TestDrives::ext4WithoutImageCache(QStringLiteral("RECEIPT"), int(totalMiB * 11 / 10 + 256));
    const QString root = drive.path(QStringLiteral("Brindlow Archive"));

    // Two videos of a quarter each, RAW-sized files in the rest.
    std::mt19937_64 random(16);
    std::vector<Copy> copies;
    for (int v = 0; v < 2; ++v)
        copies.push_back(
            writeCopy(root + QStringLiteral("/2024/2024-05-01/CLIP_%1.MOV").arg(v), total / 4, random));
    for (qint64 left = total / 2, n = 0; left > 0; left -= 25LL << 20, ++n)
        copies.push_back(
            writeCopy(root + QStringLiteral("/2024/2024-05-02/IMG_%1.CR3").arg(n, 4, 10, QLatin1Char('0')),
                      std::min(left, 25LL << 20), random));
    Bench::runPeer(QStringLiteral("sync"), {});
    QStringList paths;
    qint64 bytes = 0;
    for (const Copy& copy : copies) {
        paths << copy.path;
        bytes += QFileInfo(copy.path).size();
    }

    std::vector<double> ours, sha256sum, sha1sum;
    bool complete = true;
    const auto runOurs = [&] {
        dropCaches(copies);
        MHLReceipt receipt;
        ours.push_back(Bench::seconds([&] {
            for (const Copy& copy : copies)
                receipt.verify(Url::fromPath(copy.path), Url::fromPath(root), copy.sha256,
                               [] { return false; });
        }));
        complete = complete && receipt.entries.size() == copies.size();
    };
    const auto runPeer = [&](const char* program, std::vector<double>& times) {
        return [&, program] {
            dropCaches(copies);
            times.push_back(Bench::runPeer(QString::fromLatin1(program), paths));
        };
    };
    const std::function<void()> sides[] = {runOurs, runPeer("sha256sum", sha256sum),
                                           runPeer("sha1sum", sha1sum)};
    // Each round starts with another side, so that none always follows the same one.
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round)
        for (size_t s = 0; s < 3; ++s)
            sides[(round + s) % 3]();

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("receipt entries for %.0f MB in %zu copies on a loop ext4 drive (image written with direct "
                "I/O), median of %d rotating rounds, caches dropped before each\n",
                mb, copies.size(), rounds);
    std::printf("%-40s %10s %10s\n", "reader", "seconds", "MB/s");
    const auto row = [&](const char* name, double s) {
        if (s < 0)
            std::printf("%-40s %10s %10s\n", name, "failed", "-");
        else
            std::printf("%-40s %10.3f %10.0f\n", name, s, mb / s);
    };
    const double mine = Bench::median(ours), peer256 = Bench::median(sha256sum),
                 peer1 = Bench::median(sha1sum);
    row("MHLReceipt::verify (SHA-256 + SHA-1)", mine);
    row("sha256sum", peer256);
    row("sha1sum", peer1);
    if (!complete) std::printf("the receipt did not take every copy: the timing is not comparable\n");
    if (peer256 > 0) std::printf("MHLReceipt / sha256sum speed: %.2fx (target >= 1.0x)\n", peer256 / mine);
    if (peer1 > 0) std::printf("MHLReceipt / sha1sum speed: %.2fx\n", peer1 / mine);
    return complete && peer256 > 0 && peer1 > 0 ? 0 : 1;
}
