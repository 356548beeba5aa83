// Hashing throughput of ContentHasher against sha256sum and openssl on one 2 GiB file.
#include "BenchSupport.h"
#include "media/ContentHasher.h"

#include <QFile>
#include <QUrl>

#include <cstdio>
#include <random>

// One file of seeded pseudo-random bytes is written, then read in turn by ContentHasher, sha256sum
// and openssl from the page cache, and last by ContentHasher with the cache dropped. Timing them
// over the same bytes is what makes their seconds comparable.
int main(int argc, char** argv) {
    qint64 size = 2LL << 30;
    if (argc > 1) size = QByteArray(argv[1]).toLongLong() << 20; // size in MiB, for quick runs
    const QString path = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-hash.bin");
    {
        // The enclosing block closes the file, which flushes QFile's buffer, before the first hash
        // opens it by path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::mt19937_64 random(42);
        QByteArray block(8 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            auto* words = reinterpret_cast<quint64*>(block.data());
            for (qsizetype i = 0; i < block.size() / 8; ++i)
                words[i] = random();
            // The last write is cut to what is left: a 20 MiB file takes blocks of 8, 8 and 4 MiB.
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
    }
    const QUrl url = QUrl::fromLocalFile(path);
    const double mb = static_cast<double>(size) / 1e6;

    ContentHasher::sha256(url); // warm the page cache for the cached runs
    const double cached = Bench::seconds([&] { ContentHasher::sha256(url); });
    const double sha256sum = Bench::runPeer(QStringLiteral("sha256sum"), {path});
    const double openssl =
        Bench::runPeer(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
    Bench::dropCache(path);
    const double uncached = Bench::seconds([&] { ContentHasher::sha256(url, BypassCache::Yes); });
    QFile::remove(path);

    std::printf("hash of %.0f MB (cached page cache unless noted)\n", mb);
    std::printf("%-28s %10s %10s\n", "reader", "seconds", "MB/s");
    // A negative time marks a run that failed, so no speed is worked out from it.
    auto row = [&](const char* name, double s) {
        if (s < 0)
            std::printf("%-28s %10s %10s\n", name, "failed", "-");
        else
            std::printf("%-28s %10.3f %10.0f\n", name, s, mb / s);
    };
    row("ContentHasher", cached);
    row("ContentHasher (uncached)", uncached);
    row("sha256sum", sha256sum);
    row("openssl dgst -sha256", openssl);
    // Over equal bytes the speed ratio is the inverse ratio of the times: 2.0 s for sha256sum
    // against 0.5 s here prints 4.00x.
    if (sha256sum > 0)
        std::printf("ContentHasher / sha256sum speed: %.2fx (target >= 3.0x)\n", sha256sum / cached);
    if (openssl > 0)
        std::printf("ContentHasher / openssl speed:   %.2fx (target >= 0.95x)\n", openssl / cached);
    return 0;
}
