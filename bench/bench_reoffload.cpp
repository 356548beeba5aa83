// Re-offloading a camera card: the skip decision for every item of a card offloaded before
// (source signature + card check against the offload records) against an rsync re-run that finds
// nothing to do; and the catalog rule (alreadyArchived) against an rsync --checksum re-run.
#include "BenchSupport.h"

#include "archive/Archiver.h"
#include "archive/RunRecords.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

#include <unistd.h>

namespace {

// Cameras put at most 999 numbered items in one folder.
constexpr int itemsPerFolder = 999;

struct CardItem {
    MediaItem item;
    std::vector<QString> relatives; // of the main file and its companions on the card
};

QByteArray randomBytes(std::mt19937_64& random, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random());
    return bytes;
}

// `count` RAW+JPEG+XMP items under DCIM on the card.
std::vector<CardItem> writeCard(const QString& card, int count) {
    std::mt19937_64 random(11);
    const QByteArray raw = randomBytes(random, 40 * 1024), jpeg = randomBytes(random, 20 * 1024);
    std::vector<CardItem> items;
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("DCIM/%1CANON").arg(100 + i / itemsPerFolder);
        const QString stem =
            folder + QStringLiteral("/IMG_%1").arg(i % itemsPerFolder + 1, 4, 10, QLatin1Char('0'));
        const QString xmp =
            QStringLiteral("<x:xmpmeta><rdf:Description xmp:Rating='%1'/></x:xmpmeta>\n").arg(i % 6);
        const std::vector<std::pair<QString, QByteArray>> files{
            {stem + ".CR3", raw}, {stem + ".JPG", jpeg}, {stem + ".XMP", xmp.toUtf8()}};
        CardItem entry;
        QDir().mkpath(card + '/' + folder);
        for (const auto& [relative, bytes] : files) {
            QFile file(card + '/' + relative);
            QByteArray unique = bytes;
            unique.replace(0, 4, QByteArray::number(i).rightJustified(4, '0', true)); // no two files alike
            if (!file.open(QIODevice::WriteOnly) || file.write(unique) != unique.size())
                throw std::runtime_error("cannot write " + file.fileName().toStdString());
            entry.relatives.push_back(relative);
        }
        const auto url = [&](int k) { return Url::fromPath(card + '/' + entry.relatives[k]); };
        entry.item =
            MediaItem(url(0), {url(1), url(2)}, MediaKind::raw, raw.size(), jpeg.size() + xmp.toUtf8().size(),
                      std::nullopt, QDateTime::currentDateTimeUtc(), Url::fromPath(card));
        items.push_back(std::move(entry));
    }
    return items;
}

// Records the card's items as a run does after copying them into `folder` on the target: one asset
// row per item with its companions, and its offload record.
void record(Catalog& catalog, const std::vector<CardItem>& items, const Archiver::Target& target,
            const QString& folder, const ArchiveOptions& options) {
    for (const CardItem& entry : items) {
        const Archiver::ItemSource source = Archiver::itemSource(entry.item, options);
        std::vector<std::vector<Archiver::CopyResult>> results;
        for (size_t k = 0; k < source.files.size(); ++k) {
            const QUrl copy = Url::fromPath(folder + '/' + entry.relatives[k]);
            results.push_back(
                {{copy, ContentHasher::sha256(source.files[k]), QFileInfo(Url::path(copy)).size(), true}});
        }
        recordAsRun(catalog, entry.item, source, {target}, results);
    }
}

// The lines rsync would act on; none means a true no-op re-run.
int rsyncChanges(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("rsync"),
                  QStringList{QStringLiteral("-n"), QStringLiteral("-i")} + arguments);
    process.waitForFinished(-1);
    return static_cast<int>(process.readAllStandardOutput().count('\n'));
}

} // namespace

int main(int argc, char** argv) {
    TestDrives::enterPrivateMountNamespace();
    Bench::stopOnInterrupt();
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (const QString why = TestDrives::whyUnavailable({TestDrives::Kind::Ext4, TestDrives::Kind::ExfatCard});
        !why.isEmpty()) {
        std::printf("reoffload benchmark skipped: %s\n", qPrintable(why));
        return 0;
    }
    // exFAT gives even a small sidecar a whole cluster (32 KiB on a card this size).
    const int driveMB = count * 192 / 1024 + 256;
    TestDrive card = TestDrives::exfatCard(QStringLiteral("BENCHCARD"), driveMB);
    TestDrive drive = TestDrives::ext4(QStringLiteral("BENCHDRIVE"), driveMB);
    const std::vector<CardItem> items = writeCard(card.mountPoint(), count);
    const QString folder = drive.path(QStringLiteral("Offload"));
    const QStringList plain{QStringLiteral("-a"), card.mountPoint() + QStringLiteral("/DCIM"), folder + '/'};
    QStringList checksum = plain;
    checksum.insert(1, QStringLiteral("--checksum"));

    // The first offload places the files; the run's records of it follow.
    QDir().mkpath(folder);
    if (Bench::runPeer(QStringLiteral("rsync"), plain) < 0) {
        std::fprintf(stderr, "the first offload with rsync failed\n");
        return 1;
    }
    QTemporaryDir scratch;
    Catalog catalog(Url::fromPath(scratch.path() + QStringLiteral("/Catalog.sqlite")));
    Archiver archiver(catalog);
    const std::optional<VolumeInfo> target = VolumeInfo::from(drive.url());
    if (!target) return 1;
    const std::vector<Archiver::Target> targets{Archiver::Target(Url::fromPath(folder), *target)};
    ArchiveOptions options(Url::fromPath(folder));
    record(catalog, items, targets[0], folder, options);
    if (const int changes = rsyncChanges(plain) + rsyncChanges(checksum); changes != 0)
        std::printf("warning: rsync still finds %d changes; its re-runs are no no-ops\n", changes);

    // The skip decision as the run takes it per item. The card's volume is one for the whole card.
    const std::optional<VolumeInfo> cardVolume = VolumeInfo::of(items.front().item.url);
    if (!cardVolume) return 1;
    // The run reads the next items' signatures ahead while it decides the current one.
    std::vector<MediaItem> mediaItems;
    for (const CardItem& entry : items)
        mediaItems.push_back(entry.item);
    const auto skipDecision = [&] {
        int skipped = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const CardItem& entry = items[i];
            Archiver::readSignaturesAhead(mediaItems, i + 1);
            Archiver::ItemSource source;
            source.files = Archiver::sourceFiles(entry.item);
            source.volume = cardVolume;
            source.path = cardVolume->relativePath(entry.item.url);
            source.isCard = Archiver::isCardSource(*cardVolume, options);
            skipped += archiver.takesCardPath(entry.item, source, Archiver::sourceSignature(source.files),
                                              targets, options);
        }
        if (skipped != count) throw std::runtime_error("an unchanged card item failed the card check");
    };
    const auto withVolumeLookup = [&] {
        for (size_t i = 0; i < items.size(); ++i) {
            const CardItem& entry = items[i];
            Archiver::readSignaturesAhead(mediaItems, i + 1);
            const Archiver::ItemSource source = Archiver::itemSource(entry.item, options);
            if (!archiver.takesCardPath(entry.item, source, Archiver::sourceSignature(source.files), targets,
                                        options))
                throw std::runtime_error("an unchanged card item failed the card check");
        }
    };
    const auto catalogRule = [&] {
        for (const CardItem& entry : items)
            if (!archiver.alreadyArchived(entry.item, targets))
                throw std::runtime_error("an archived item was not found archived");
    };

    // Warm, untimed once each; then the sides take turns.
    std::vector<double> ours, lookup, rsync, rule, rsyncSums;
    skipDecision();
    withVolumeLookup();
    catalogRule();
    // BRINDLOW_BENCH_PROFILE=run: a window of repeated runs of the run's skip decision alone, after
    // a pause in which a profiler can attach to this process and to the card's FUSE daemon.
    if (qEnvironmentVariable("BRINDLOW_BENCH_PROFILE") == QLatin1String("run")) {
        std::fprintf(stderr, "profile window in 3 s: pid %d\n", static_cast<int>(::getpid()));
        std::fflush(stderr);
        ::sleep(3);
        const double s = Bench::seconds([&] {
            for (int pass = 0; pass < 10; ++pass)
                withVolumeLookup();
        });
        std::fprintf(stderr, "profile window ended: %.3f s per pass\n", s / 10);
        return 0;
    }
    Bench::runPeer(QStringLiteral("rsync"), plain);
    Bench::runPeer(QStringLiteral("rsync"), checksum);
    for (int round = 0; round < rounds && !Bench::interrupted(); ++round) {
        ours.push_back(Bench::seconds(skipDecision));
        rsync.push_back(Bench::runPeer(QStringLiteral("rsync"), plain));
        lookup.push_back(Bench::seconds(withVolumeLookup));
        rule.push_back(Bench::seconds(catalogRule));
        rsyncSums.push_back(Bench::runPeer(QStringLiteral("rsync"), checksum));
    }
    if (ours.empty()) return 1;

    std::printf("re-offload of %d RAW+JPEG+XMP items from a loop exFAT card to a loop ext4 drive, warm, "
                "median of %zu rounds\n",
                count, ours.size());
    std::printf("%-58s %10s\n", "what", "seconds");
    const auto row = [](const char* name, double s) {
        if (s < 0)
            std::printf("%-58s %10s\n", name, "failed");
        else
            std::printf("%-58s %10.3f\n", name, s);
    };
    const double o = Bench::median(ours), r = Bench::median(rsync), l = Bench::median(lookup);
    const double a = Bench::median(rule), c = Bench::median(rsyncSums);
    row("skip decision (signature + card check)", o);
    row("the run's skip decision (card's volume read per item)", l);
    row("rsync -a re-run (nothing to do)", r);
    row("alreadyArchived (catalog rule, sources hashed)", a);
    row("rsync -a --checksum re-run (nothing to do)", c);
    if (r > 0) std::printf("skip decision / rsync -a time: %.2fx\n", o / r);
    // The run itself reads the card's volume for every item: this is the figure a user waits for.
    if (r > 0)
        std::printf(
            "the run's skip decision (volume read per item) / rsync -a time: %.2fx (target <= 1.5x)\n",
            l / r);
    if (c > 0) std::printf("alreadyArchived / rsync -a --checksum time: %.2fx\n", a / c);
    return 0;
}
