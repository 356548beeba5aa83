// The shared thumbnail cache over real image access: keys, fast mode by size, cloud-only items,
// costs, eviction, and failures that are not cached.
#include "media/ThumbnailProvider.h"
#include "analysis/ImageAnalyzer.h"

#include "Fixtures.h"
#include "support/TempFiles.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// Real image access, with a record of what was asked of it.
struct Recorder {
    // Guards the records below, since the provider may call the sources from several threads. The
    // tests read them without the lock, but only after result() has waited for the requests.
    std::mutex mutex;
    std::vector<std::pair<qint64, Decode>> itemCalls; // maxPixel, decode
    int fileCalls = 0;
    int videoCalls = 0;

    // The functions hold a pointer to this recorder, so it must outlive any provider using them;
    // the tests declare it first for that reason. The real sources are captured by value because
    // the local variable ends with this call.
    ThumbnailProvider::Sources sources() {
        const ThumbnailProvider::Sources real = ImageAnalyzer::thumbnailSources();
        return {
            [this, real](const MediaItem& item, qint64 maxPixel, Decode decode) {
                {
                    // The inner scope releases the lock before the picture is loaded, so recording
                    // does not force parallel loads to run one after another.
                    std::lock_guard lock(mutex);
                    itemCalls.emplace_back(maxPixel, decode);
                }
                return real.itemImage(item, maxPixel, decode);
            },
            [this, real](const QUrl& url, qint64 maxPixel, Decode decode) {
                {
                    std::lock_guard lock(mutex);
                    ++fileCalls;
                }
                return real.fileThumbnail(url, maxPixel, decode);
            },
            [this, real](const QUrl& url, qint64 maxPixel) {
                {
                    std::lock_guard lock(mutex);
                    ++videoCalls;
                }
                return real.videoFrame(url, maxPixel);
            },
        };
    }
};

// The file must already exist when this is called, because its size is read from disk.
MediaItem photo(const QString& path) {
    return MediaItem(Fixtures::url(path), {}, MediaKind::photo, QFileInfo(path).size(), 0, std::nullopt,
                     QDateTime::currentDateTimeUtc(), std::nullopt);
}

} // namespace

TEST(ThumbnailProvider, CachesPerSizeWithFastModeForSmallSizes) {
    TempFolder folder;
    // The space in the name makes the encoded form of the URL in the cache key differ from the
    // plain one. At 3000 × 2000 the picture is larger than each requested size, so none needs
    // enlarging.
    const QString path = Fixtures::writeJpeg(folder.file("a b.jpg"), Fixtures::scene(QSize(3000, 2000)));
    Recorder recorder;
    ThumbnailProvider cache(recorder.sources());
    const MediaItem item = photo(path);

    // 72 and 360 fall on the fast side of the decode switch, 1200 and 2600 on the full side.
    for (qint64 size : {72, 360, 1200, 2600}) {
        const QImage image = cache.image(item, size).result();
        EXPECT_EQ(std::max(image.width(), image.height()), size);
        EXPECT_EQ(image.devicePixelRatio(), 1.0);
    }
    ASSERT_EQ(recorder.itemCalls.size(), 4u);
    EXPECT_EQ(recorder.itemCalls[0], std::make_pair(qint64(72), Decode::fast));
    EXPECT_EQ(recorder.itemCalls[1], std::make_pair(qint64(360), Decode::fast));
    EXPECT_EQ(recorder.itemCalls[2], std::make_pair(qint64(1200), Decode::full));
    EXPECT_EQ(recorder.itemCalls[3], std::make_pair(qint64(2600), Decode::full));
    EXPECT_EQ(cache.count(), 4);
    // An image costs four bytes per pixel. The height for 2600 is 2600 × 2000 / 3000, rounded to
    // 1733, and the four entries add up to 22,222,624.
    EXPECT_EQ(cache.totalCost(), 4 * (72 * 48 + 360 * 240 + 1200 * 800 + 2600 * 1733));

    // Hits never go back to image access, neither for a request nor for a lookup.
    EXPECT_EQ(cache.image(item, 360).result().size(), QSize(360, 240));
    EXPECT_EQ(cache.cached(item, 360)->size(), QSize(360, 240));
    // A lookup by URL finds what was stored for the item, as both lead to the same key.
    EXPECT_EQ(cache.cached(item.url, 72)->size(), QSize(72, 48));
    // Sizes must match exactly: the larger 360 entry is not used to answer a request for 100.
    EXPECT_FALSE(cache.cached(item, 100));
    EXPECT_EQ(recorder.itemCalls.size(), 4u);
    EXPECT_EQ(ThumbnailProvider::key(360, item.url),
              QStringLiteral("360|") + item.url.toString(QUrl::FullyEncoded));
}

TEST(ThumbnailProvider, CloudOnlyFilesAreNeverComputed) {
    TempFolder folder;
    Recorder recorder;
    ThumbnailProvider cache(recorder.sources());
    MediaItem file = photo(Fixtures::writeJpeg(folder.file("a.jpg"), Fixtures::scene(QSize(300, 200))));
    file.isCloudOnly = true;
    // The file does exist on disk, so the null image comes from the cloud-only mark and not from a
    // failed load.
    EXPECT_TRUE(cache.image(file, 360).result().isNull());
    EXPECT_TRUE(recorder.itemCalls.empty());
    EXPECT_EQ(cache.count(), 0);

    // The copy is still marked cloud-only; its photosID is what lets the request through to the
    // item source. Only the call is checked, not the picture.
    MediaItem library = file;
    library.url = QUrl(QStringLiteral("photos-asset://L1"));
    library.photosID = QStringLiteral("L1");
    cache.image(library, 360).result();
    EXPECT_EQ(recorder.itemCalls.size(), 1u);
}

// Failures are not cached: the next request tries again.
TEST(ThumbnailProvider, FailuresAreNotCached) {
    TempFolder folder;
    Recorder recorder;
    ThumbnailProvider cache(recorder.sources());
    const QUrl missing = Fixtures::url(folder.file("missing.jpg"));
    // The last argument selects the source: false loads a picture file, true a video frame.
    EXPECT_TRUE(cache.image(missing, 360, false).result().isNull());
    EXPECT_TRUE(cache.image(missing, 360, false).result().isNull());
    // Two calls for the same key show that the first null result was not stored.
    EXPECT_EQ(recorder.fileCalls, 2);
    EXPECT_TRUE(cache.image(missing, 360, true).result().isNull());
    EXPECT_EQ(recorder.videoCalls, 1);
    EXPECT_TRUE(cache.preview(std::nullopt).result().isNull());
    EXPECT_TRUE(cache.preview(Fixtures::url(folder.write("bad.jpg", "not a picture"))).result().isNull());
    EXPECT_EQ(cache.count(), 0);
}

TEST(ThumbnailProvider, PreviewsHaveAFixedCost) {
    TempFolder folder;
    Recorder recorder;
    ThumbnailProvider cache(recorder.sources());
    const QUrl url =
        Fixtures::url(Fixtures::writeJpeg(folder.file("p.jpg"), Fixtures::scene(QSize(400, 300))));
    EXPECT_EQ(cache.preview(url).result().size(), QSize(400, 300));
    EXPECT_EQ(cache.totalCost(), ThumbnailProvider::previewCost);
    // Previews share the cache with thumbnails and are filed under size 0, so the 200-pixel
    // request below adds a second entry for the same URL.
    EXPECT_TRUE(cache.cached(url, 0));
    const QImage file = cache.image(url, 200, false).result();
    EXPECT_EQ(file.size(), QSize(200, 150));
    EXPECT_EQ(cache.totalCost(), ThumbnailProvider::previewCost + 200 * 150 * 4);
}

// Over either limit, the least recently used entries leave first.
TEST(ThumbnailProvider, EvictsTheLeastRecentlyUsed) {
    TempFolder folder;
    Recorder recorder;
    ThumbnailProvider byCount(recorder.sources(), 2);
    std::vector<QUrl> urls;
    for (int i = 0; i < 3; ++i)
        urls.push_back(Fixtures::url(Fixtures::writeJpeg(folder.file(QStringLiteral("%1.jpg").arg(i)),
                                                         Fixtures::scene(QSize(100, 100), i))));
    byCount.image(urls[0], 50, false).result();
    byCount.image(urls[1], 50, false).result();
    // A plain lookup also refreshes an entry. Without it urls[0] would be the oldest and would
    // leave when the third image arrives; now urls[1] does.
    byCount.cached(urls[0], 50); // now the most recently used
    byCount.image(urls[2], 50, false).result();
    EXPECT_TRUE(byCount.cached(urls[0], 50));
    EXPECT_FALSE(byCount.cached(urls[1], 50));
    EXPECT_TRUE(byCount.cached(urls[2], 50));

    // The cost limit is 20,000, exactly two images of 50 × 50 × 4, and the limit of 100 entries
    // stays out of play. The third image brings the total to 30,000, so the first one leaves; a
    // total equal to the limit is allowed.
    ThumbnailProvider byCost(recorder.sources(), 100, 50 * 50 * 4 * 2);
    for (const QUrl& url : urls)
        byCost.image(url, 50, false).result();
    EXPECT_EQ(byCost.count(), 2);
    EXPECT_EQ(byCost.totalCost(), 50 * 50 * 4 * 2);
    EXPECT_FALSE(byCost.cached(urls[0], 50));
}
