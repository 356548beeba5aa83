// Drive health check throughput against `sha256sum -c` over the same archived set on a loop ext4 drive.
#include "BenchSupport.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "library/HealthCheck.h"
#include "media/ContentHasher.h"
#include "platform/files/Sha256.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Output of a command run without a shell, trimmed; empty when it failed.
QString output(const QString& program, const QStringList& arguments) {
    // The wait has no time limit. A program that cannot start, crashes or exits with a code other
    // than 0 gives the empty string, which BenchDrive takes to mean that it got no loop device.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The drive the set lives on: a loop ext4 image whose backing file is read with O_DIRECT, so that
// neither layer's page cache serves a read, when running as root; else a folder on the local disk.
class BenchDrive {
public:
    // Sets the drive up in stages: folder, image, file system, loop device, mount. A stage that
    // fails writes its reason to note and returns, leaving root as a plain folder that the
    // benchmark can still fill. The members set so far tell the destructor what there is to undo.
    explicit BenchDrive(qint64 bytes) {
        const QString base = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-health");
        root = base + QStringLiteral("-drive");
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        if (::geteuid() != 0) {
            note = QStringLiteral("not root: a folder on the local disk stands for the drive");
            return;
        }
        image = base + QStringLiteral(".img");
        QFile file(image);
        // The image gets a tenth and 256 MiB more than the set, as ext4 needs room for its own
        // structures: a set of 4096 MiB makes an image of about 4762 MiB.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes + bytes / 10 + (256LL << 20))) {
            note = QStringLiteral("cannot make the image: a folder on the local disk stands for the drive");
            return;
        }
        file.close();
        // -F lets mkfs.ext4 work on a regular file without asking, and -m 0 keeps no blocks back
        // for root. losetup runs only once the file system is made; --show prints the loop device
        // that -f picked, which is why this call goes through output().
        if (Bench::runPeer(QStringLiteral("mkfs.ext4"), {"-q", "-F", "-m", "0", image}) < 0 ||
            (device = output("losetup", {"--direct-io=on", "-f", "--show", image})).isEmpty()) {
            note = QStringLiteral(
                "mkfs.ext4 or losetup failed: a folder on the local disk stands for the drive");
            return;
        }
        // Mounting over root leaves the path unchanged, so code that writes below it need not know
        // which kind of drive it got.
        if (Bench::runPeer(QStringLiteral("mount"), {device, root}) < 0) {
            note = QStringLiteral("mount failed: a folder on the local disk stands for the drive");
            return;
        }
        mounted = true;
        note =
            QStringLiteral("loop ext4 on ") + device + QStringLiteral(" (backing file read with O_DIRECT)");
    }
    // Undoes the stages in reverse: the file system must be unmounted before its loop device is
    // detached, and the device let go before its image is deleted. Each step is skipped if its
    // stage was not reached. In main the drive is declared before the catalogs, so it is destroyed
    // after them, on the early return too.
    ~BenchDrive() {
        if (mounted) Bench::runPeer(QStringLiteral("umount"), {root});
        if (!device.isEmpty()) Bench::runPeer(QStringLiteral("losetup"), {"-d", device});
        if (!image.isEmpty()) QFile::remove(image);
        QDir(root).removeRecursively();
    }
    // A copy would unmount, detach and delete the same drive a second time.
    BenchDrive(const BenchDrive&) = delete;
    BenchDrive& operator=(const BenchDrive&) = delete;

    QString root;
    QString note;

private:
    QString image;
    QString device;
    bool mounted = false;
};

// The path is relative to the drive's root, as the catalog stores it; the checklist puts the root
// in front.
struct SetFile {
    QString rel;
    QString digest;
};

// Writes `size` bytes of random content at `rel` under `root` and returns its digest.
SetFile writeFile(const QString& root, const QString& rel, qint64 size, std::mt19937_64& random) {
    return {rel, Bench::writeRandomFile(root + QLatin1Char('/') + rel, size, random)};
}

// Before every timed pass: as root the whole page cache (both the drive's and its image's); else
// each file of the set.
void dropCaches(const QString& root, const std::vector<SetFile>& files) {
    if (Bench::dropAllCaches()) return;
    for (const SetFile& file : files)
        Bench::dropCache(root + QLatin1Char('/') + file.rel);
}

} // namespace

// Writes the set while noting each file's digest, then hands the same digests to both checkers: to
// HealthCheck through a catalog, to sha256sum through a checklist file. The timed rounds follow,
// and the report compares the medians.
int main(int argc, char** argv) {
    // Arguments: the set's size in MiB (default 4096), rounds (default 3).
    const qint64 totalMiB = argc > 1 ? std::max(64LL, QByteArray(argv[1]).toLongLong()) : 4096;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    const qint64 total = totalMiB << 20;
    BenchDrive drive(total);
    const QString catalogFolder = Bench::scratchFolder() + QStringLiteral("/brindlow-bench-health-catalog");
    QDir(catalogFolder).removeRecursively();
    QDir().mkpath(catalogFolder);
    const QString uuid = QStringLiteral("BENCH-HEALTH");

    // The mixed set: two videos of a quarter each (1 GiB at the default size), RAW+JPEG+XMP sets in
    // a quarter, single photos in the last quarter.
    std::mt19937_64 random(42);
    std::vector<SetFile> files;
    std::vector<std::vector<SetFile>> items;
    for (int v = 0; v < 2; ++v)
        items.push_back(
            {writeFile(drive.root, QStringLiteral("Videos/CLIP_%1.MOV").arg(v), total / 4, random)});
    // A set counts as 33 MiB, 25 for the CR3 and 8 for the JPG, with the small XMP left out. At
    // the default size 1024 / 33 gives 31 sets; at the smallest, 16 / 33 gives 0, which is raised
    // to 1.
    const qint64 sets = std::max<qint64>(1, total / 4 / (33LL << 20));
    for (qint64 s = 0; s < sets; ++s) {
        const QString stem = QStringLiteral("2024/2024-05-01/IMG_%1").arg(s, 4, 10, QLatin1Char('0'));
        items.push_back({writeFile(drive.root, stem + ".CR3", 25LL << 20, random),
                         writeFile(drive.root, stem + ".JPG", 8LL << 20, random),
                         writeFile(drive.root, stem + ".xmp", 4096, random)});
    }
    // At the default size 1024 / 6 gives 170 photos.
    const qint64 photos = std::max<qint64>(1, total / 4 / (6LL << 20));
    for (qint64 p = 0; p < photos; ++p)
        items.push_back({writeFile(
            drive.root, QStringLiteral("2024/2024-06-02/DSC_%1.JPG").arg(p, 4, 10, QLatin1Char('0')),
            6LL << 20, random)});

    // Added up from the files on disk, because rounding to whole sets and photos moves the real
    // size away from the one asked for: about 4091 MiB instead of 4096.
    qint64 bytes = 0;
    QByteArray checklist;
    {
        // This catalog lives only in this block, so it is closed before the one for the timed runs
        // opens the same database.
        Catalog catalog(Url::fromPath(catalogFolder + QStringLiteral("/Catalog.sqlite")));
        catalog.upsertVolume(uuid, QStringLiteral("Bench"), 0, 0);
        for (const auto& item : items) {
            Catalog::NewAsset asset{};
            asset.volumeUUID = uuid;
            asset.relPath = item[0].rel;
            asset.kind = MediaKind::photo;
            asset.sha256 = item[0].digest;
            const qint64 id = catalog.insert(asset);
            // The first file of an item is the asset and the rest are its companions: for a RAW
            // set the CR3 is inserted and the JPG and XMP are attached to its id.
            for (size_t c = 1; c < item.size(); ++c)
                catalog.addCompanion(id, item[c].rel, item[c].digest, std::nullopt, std::nullopt);
            for (const SetFile& file : item) {
                files.push_back(file);
                bytes += QFileInfo(drive.root + QLatin1Char('/') + file.rel).size();
                // The line format sha256sum -c reads: digest, two spaces, name. The name includes
                // the drive's root.
                checklist +=
                    file.digest.toLatin1() + "  " + QFile::encodeName(drive.root + '/' + file.rel) + '\n';
            }
        }
    }
    const QString listPath = catalogFolder + QStringLiteral("/SHA256SUMS");
    {
        // The list is closed at the end of this block, so its buffered text is on file before
        // sha256sum reads it.
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly) || list.write(checklist) != checklist.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(listPath));
            return 1;
        }
    }

    Catalog catalog(Url::fromPath(catalogFolder + QStringLiteral("/Catalog.sqlite")));
    std::vector<double> health, sha256sum;
    bool intact = true;
    const auto runHealth = [&] {
        dropCaches(drive.root, files);
        HealthCheck::Result result;
        // Only the check itself is timed; dropping the caches stays outside the measurement.
        health.push_back(
            Bench::seconds([&] { result = HealthCheck::run(uuid, Url::fromPath(drive.root), catalog); }));
        // Companions count as files here, so ok must reach the full number of files, not of items.
        // One pass that falls short keeps intact false for the rest of the run.
        intact = intact && result.ok == qint64(files.size()) && result.bad() == 0;
    };
    const auto runSha256sum = [&] {
        dropCaches(drive.root, files);
        sha256sum.push_back(Bench::runPeer(QStringLiteral("sha256sum"), {"-c", "--quiet", listPath}));
    };
    // Alternating which goes first, so that neither always follows the other.
    for (int round = 0; round < rounds; ++round) {
        // Three rounds run as health, sha256sum; sha256sum, health; health, sha256sum.
        if (round % 2 == 0)
            runHealth(), runSha256sum();
        else
            runSha256sum(), runHealth();
    }
    QDir(catalogFolder).removeRecursively();

    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("health check of %.0f MB in %zu files (%zu items), median of %d alternating rounds, caches "
                "dropped before each\n",
                mb, files.size(), items.size(), rounds);
    std::printf("drive: %s\n", qPrintable(drive.note));
    std::printf("%-28s %10s %10s\n", "checker", "seconds", "MB/s");
    auto row = [&](const char* name, double s) {
        if (s < 0)
            std::printf("%-28s %10s %10s\n", name, "failed", "-");
        else
            std::printf("%-28s %10.3f %10.0f\n", name, s, mb / s);
    };
    const double ours = Bench::median(health), peer = Bench::median(sha256sum);
    row("HealthCheck::run", ours);
    row("sha256sum -c", peer);
    if (!intact) std::printf("HealthCheck did not find every file intact: the timing is not comparable\n");
    if (peer > 0) std::printf("HealthCheck / sha256sum -c speed: %.2fx (target >= 1.0x)\n", peer / ours);
    // The exit code is 0 only if every health pass found the whole set intact and the median
    // sha256sum time is positive, so a script can tell a comparable result from a failed one.
    return intact && peer > 0 ? 0 : 1;
}
