// Grouping speed on synthetic culls of 10,000 to 100,000 items, and how it grows with their number.
#include "BenchSupport.h"
#include "analysis/Grouper.h"

#include <QCoreApplication>
#include <QRandomGenerator>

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
    std::printf("grouping: synthetic shoots (hashes, dates, cameras, sizes), Grouper::group\n");
    std::printf("%10s %10s %12s %10s\n", "items", "ms", "µs/item", "groups");
    double perItemAt10k = 0;
    double last = 0;
    for (int count : {10'000, 20'000, 50'000, 100'000}) {
        std::vector<MediaItem> items = shoot(count, 7);
        std::vector<MediaGroup> groups;
        const double ms =
            Bench::seconds([&] { groups = Grouper::group(items, FeaturePrintMap{}, CullSettings{}); }) * 1000;
        const double perItem = ms * 1000 / count;
        if (count == 10'000) perItemAt10k = perItem;
        last = ms;
        std::printf("%10d %10.1f %12.2f %10zu\n", count, ms, perItem, groups.size());
    }
    std::printf("time per item at 100k / at 10k: %.2f (1.0 = linear growth)\n",
                last * 1000 / 100'000 / perItemAt10k);
    std::printf("100k items: %.2f s (target 2 s)\n", last / 1000);
    return 0;
}
