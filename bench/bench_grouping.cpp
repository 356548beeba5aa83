// Grouping speed on synthetic culls of 10,000 to 200,000 items, and how the cost per item grows with
// their number. Optional argument: rounds (default 5).
#include "BenchSupport.h"
#include "analysis/Grouper.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {

// A shoot as cameras make it: mostly single frames a few seconds to minutes apart, some bursts of
// near-identical frames, some exact copies (equal size and digest), a few resized exports.
std::vector<MediaItem> shoot(int count, quint32 seed) {
    QRandomGenerator random(seed);
    const QStringList cameras = {QStringLiteral("X-T5"), QStringLiteral("EOS R6"),
                                 QStringLiteral("iPhone 15")};
    std::vector<MediaItem> items;
    items.reserve(static_cast<size_t>(count));
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    quint64 sceneHash = random.generate64();
    for (int i = 0; i < count; ++i) {
        const int kind = random.bounded(100);
        if (kind < 70) {
            clock = clock.addMSecs(random.bounded(5'000, 120'000));
            sceneHash = random.generate64();
        } else {
            clock = clock.addMSecs(random.bounded(100, 1'500)); // a burst frame
            sceneHash ^= quint64(1) << random.bounded(64);
        }
        const qint64 size = 2'000'000 + random.bounded(10'000'000);
        MediaItem item(QUrl::fromLocalFile(QStringLiteral("/bench/IMG_%1.JPG").arg(i)), {}, MediaKind::photo,
                       size, 0, clock, clock, std::nullopt);
        item.cameraModel = cameras[random.bounded(cameras.size())];
        item.dHash = sceneHash;
        item.pixelWidth = 6000;
        item.pixelHeight = 4000;
        item.sharpness = random.bounded(300.0);
        item.meanLuma = random.bounded(1.0);
        item.contentHash = QString::number(random.generate64(), 16);
        if (kind >= 98 && !items.empty()) { // an exact copy of the previous file
            item.fileSize = items.back().fileSize;
            item.contentHash = items.back().contentHash;
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const std::vector<int> counts{10'000, 50'000, 100'000, 200'000};

    // Each run starts from the same items, as a regrouping after a settings change does: every
    // digest is known, so no file is read and only the grouping itself is timed.
    std::vector<std::vector<MediaItem>> shoots;
    for (const int count : counts)
        shoots.push_back(shoot(count, 7));
    std::vector<size_t> groupCounts(counts.size());
    const auto run = [&](size_t size) {
        std::vector<MediaItem> items = shoots[size];
        return Bench::seconds(
            [&] { groupCounts[size] = Grouper::group(items, FeaturePrintMap{}, CullSettings{}).size(); });
    };
    // One untimed run of each size first, then the sizes take turns in every round, so that a
    // change in the machine's load falls on all of them alike.
    for (size_t size = 0; size < counts.size(); ++size)
        run(size);
    std::vector<std::vector<double>> times(counts.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t size = 0; size < counts.size(); ++size)
            times[size].push_back(run(size));

    std::printf("grouping: synthetic shoots (hashes, dates, cameras, sizes), Grouper::group, "
                "median of %d alternating rounds\n",
                rounds);
    std::printf("%10s %10s %10s %10s %12s %10s\n", "items", "median ms", "min ms", "max ms", "µs/item",
                "groups");
    std::vector<double> perItem;
    for (size_t size = 0; size < counts.size(); ++size) {
        const double ms = Bench::median(times[size]) * 1000;
        perItem.push_back(ms * 1000 / counts[size]);
        std::printf("%10d %10.1f %10.1f %10.1f %12.2f %10zu\n", counts[size], ms,
                    *std::min_element(times[size].begin(), times[size].end()) * 1000,
                    *std::max_element(times[size].begin(), times[size].end()) * 1000, perItem.back(),
                    groupCounts[size]);
    }
    std::printf("time per item against 10k (1.0 = linear growth):");
    for (size_t size = 1; size < counts.size(); ++size)
        std::printf("  %dk %.2f", counts[size] / 1000, perItem[size] / perItem.front());
    std::printf("\ngrowth 10k -> 200k: %.2f (target <= 1.3); 100k items: %.2f s (target 2 s)\n",
                perItem.back() / perItem.front(), Bench::median(times[2]));
    return 0;
}
