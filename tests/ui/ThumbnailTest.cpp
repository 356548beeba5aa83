// The thumbnail front and ThumbView: one load per picture, newest first, dropped when no longer
// shown; the view's picture, spinner and placeholders, on real JPEG files decoded by the program's
// own picture sources.
#include "analysis/ImageAnalyzer.h"
#include "media/ThumbnailProvider.h"
#include "ui/common/ThumbView.h"
#include "ui/common/ThumbnailLoader.h"

#include "support/EventLoop.h"
#include "support/TempFiles.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <semaphore>

namespace {

MediaItem photoItem(const QString& path, bool cloudOnly = false) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, 1000, 0, date, date, std::nullopt);
    item.isCloudOnly = cloudOnly;
    return item;
}

QString writePicture(const TempFolder& folder, const QString& name, QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = folder.file(name);
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return path;
}

// The program's real picture sources, counting and recording the items they are asked to decode;
// with `gate` set, each decode first waits for the test to let it through.
struct CountingSources {
    std::mutex mutex;
    QStringList decoded; // file names, in the order the decodes started
    std::counting_semaphore<64>* gate = nullptr;

    ThumbnailProvider::Sources sources() {
        ThumbnailProvider::Sources real = ImageAnalyzer::thumbnailSources();
        ThumbnailProvider::Sources counted = real;
        counted.itemImage = [this, real](const MediaItem& item, qint64 maxPixel, Decode decode) {
            {
                std::lock_guard lock(mutex);
                decoded << item.url.fileName();
            }
            if (gate) gate->acquire();
            return real.itemImage(item, maxPixel, decode);
        };
        return counted;
    }
    QStringList order() {
        std::lock_guard lock(mutex);
        return decoded;
    }
};

// A front over the real sources that runs one load at a time, each decode waiting at `gate`.
struct GatedLoader {
    std::counting_semaphore<64> gate{0};
    CountingSources counting;
    ThumbnailProvider provider{gatedSources()};
    ThumbnailLoader loader{provider, 1};

private:
    ThumbnailProvider::Sources gatedSources() {
        counting.gate = &gate;
        return counting.sources();
    }
};

QColor centre(QWidget& view) {
    return view.grab().toImage().pixelColor(view.width() / 2, view.height() / 2);
}
QColor corner(QWidget& view) {
    return view.grab().toImage().pixelColor(2, 2);
}
bool reddish(const QColor& c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

} // namespace

TEST(ThumbnailLoader, KeepsOneLoadPerKeyStartsTheNewestFirstAndDropsWhatNobodyShows) {
    TempFolder folder;
    GatedLoader gated;
    auto& [gate, counting, provider, loader] = gated;
    QStringList readyKeys;
    QObject::connect(&loader, &ThumbnailLoader::ready, [&](const QString& key, const QImage& image) {
        EXPECT_FALSE(image.isNull()) << key.toStdString();
        readyKeys << key;
    });

    QObject a, b, c, d, e;
    const auto item = [&](const QString& name) {
        return photoItem(writePicture(folder, name, {64, 48}, Qt::blue));
    };
    const MediaItem first = item(QStringLiteral("first.jpg"));
    const MediaItem dropped = item(QStringLiteral("dropped.jpg"));
    const MediaItem older = item(QStringLiteral("older.jpg"));
    const MediaItem newest = item(QStringLiteral("newest.jpg"));

    loader.request(first, 360, &a); // starts, and waits at the gate
    ASSERT_TRUE(EventLoop::waitUntil([&] { return counting.order().size() == 1; }));
    const QString droppedKey = loader.request(dropped, 360, &b);
    loader.request(older, 360, &c);
    loader.request(newest, 360, &d);
    loader.request(first, 360, &e); // the same key as the running load: no second decode
    EXPECT_EQ(loader.running(), 1);
    EXPECT_EQ(loader.waiting(), 3);
    loader.release(droppedKey, &b); // its cell scrolled away before the load started
    EXPECT_EQ(loader.waiting(), 2);

    gate.release(3);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return readyKeys.size() == 3; }));
    EXPECT_EQ(counting.order(), (QStringList{QStringLiteral("first.jpg"), QStringLiteral("newest.jpg"),
                                             QStringLiteral("older.jpg")}));
    EXPECT_EQ(readyKeys.first(), ThumbnailLoader::key(first, 360));
    EXPECT_EQ(loader.running(), 0);
    EXPECT_EQ(loader.waiting(), 0);

    // Made once, then answered from the cache without a load.
    EXPECT_TRUE(loader.cached(newest, 360).has_value());
    EXPECT_FALSE(loader.cached(newest, 1200).has_value());
}

TEST(ThumbnailLoader, ARequesterThatGoesAwayReleasesItsWaitingLoads) {
    TempFolder folder;
    GatedLoader gated;
    auto& [gate, counting, provider, loader] = gated;
    QObject keeper;
    loader.request(photoItem(writePicture(folder, QStringLiteral("a.jpg"), {32, 32}, Qt::green)), 72,
                   &keeper);
    {
        QObject cell;
        loader.request(photoItem(writePicture(folder, QStringLiteral("b.jpg"), {32, 32}, Qt::green)), 72,
                       &cell);
        EXPECT_EQ(loader.waiting(), 1);
    }
    EXPECT_EQ(loader.waiting(), 0);
    gate.release(1);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return loader.running() == 0; }));
    EXPECT_EQ(counting.order(), QStringList{QStringLiteral("a.jpg")});
}

TEST(ThumbView, ShowsASpinnerWhileLoadingThenThePictureInItsContentMode) {
    TempFolder folder;
    // Wide and red: filled it covers the whole square view, fitted it leaves bands above and below.
    const MediaItem wide = photoItem(writePicture(folder, QStringLiteral("wide.jpg"), {400, 100}, Qt::red));
    for (const auto mode : {ThumbView::ContentMode::fit, ThumbView::ContentMode::fill}) {
        ThumbnailProvider provider(ImageAnalyzer::thumbnailSources());
        ThumbnailLoader loader(provider);
        ThumbView view(nullptr, &loader);
        view.resize(100, 100);
        view.setItem(wide, 360, mode);
        view.show();
        EXPECT_TRUE(view.showsSpinner());
        EXPECT_TRUE(view.placeholderSymbol().isEmpty());
        ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.image().isNull(); }));
        EXPECT_FALSE(view.failed());
        EXPECT_FALSE(view.showsSpinner());
        EXPECT_TRUE(reddish(centre(view)));
        EXPECT_EQ(reddish(corner(view)), mode == ThumbView::ContentMode::fill);
    }
}

TEST(ThumbView, CloudOnlyShowsICloudAtOnceAndAFailedLoadShowsPhoto) {
    TempFolder folder;
    ThumbnailProvider provider(ImageAnalyzer::thumbnailSources());
    ThumbnailLoader loader(provider);

    // A placeholder file of a cloud library: the cache never fetches it for a thumbnail.
    ThumbView cloud(nullptr, &loader);
    cloud.resize(120, 90);
    cloud.setItem(photoItem(writePicture(folder, QStringLiteral("cloud.jpg"), {40, 30}, Qt::red), true), 360);
    cloud.show();
    EXPECT_EQ(cloud.placeholderSymbol(), QStringLiteral("icloud"));
    EXPECT_FALSE(cloud.showsSpinner());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return cloud.failed(); }));
    EXPECT_EQ(cloud.placeholderSymbol(), QStringLiteral("icloud"));
    EXPECT_TRUE(cloud.image().isNull());

    // A file that cannot be read: the spinner, then "photo" in place of the picture.
    ThumbView broken(nullptr, &loader);
    broken.resize(120, 90);
    broken.setItem(photoItem(folder.write(QStringLiteral("broken.jpg"), "not a picture")), 360);
    broken.show();
    EXPECT_TRUE(broken.showsSpinner());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return broken.failed(); }));
    EXPECT_EQ(broken.placeholderSymbol(), QStringLiteral("photo"));
    EXPECT_FALSE(broken.showsSpinner());
    // The placeholder is drawn: the symbol's secondary-coloured strokes differ from the backdrop.
    const QImage shown = broken.grab().toImage();
    EXPECT_NE(shown.pixelColor(2, 2), shown.pixelColor(shown.width() / 2, shown.height() / 2 - 8));
}

TEST(ThumbView, AKeyChangeLoadsAgainKeepingTheOldPictureMeanwhile) {
    TempFolder folder;
    ThumbnailProvider provider(ImageAnalyzer::thumbnailSources());
    ThumbnailLoader loader(provider);
    ThumbView view(nullptr, &loader);
    view.resize(80, 80);
    const MediaItem red = photoItem(writePicture(folder, QStringLiteral("red.jpg"), {64, 64}, Qt::red));
    view.setItem(red, 360);
    view.show();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.image().isNull(); }));
    const qint64 redPicture = view.image().cacheKey();

    // The same item at another size is another key: the red picture stays until the new one is made.
    view.setItem(red, 1200);
    EXPECT_EQ(view.image().cacheKey(), redPicture);
    EXPECT_FALSE(view.showsSpinner());
    ASSERT_TRUE(EventLoop::waitUntil([&] { return view.image().cacheKey() != redPicture; }));

    // The item turning cloud-only is a new key too; the cache still holds its picture at this size,
    // which the view takes at once instead of the cloud placeholder.
    MediaItem nowCloud = red;
    nowCloud.isCloudOnly = true;
    const qint64 largePicture = view.image().cacheKey();
    view.setItem(nowCloud, 1200);
    EXPECT_NE(view.loadKey(), ThumbnailLoader::key(red, 1200));
    EXPECT_EQ(view.image().cacheKey(), largePicture);
    EXPECT_TRUE(view.placeholderSymbol().isEmpty());
}

TEST(ThumbView, AnotherItemDropsTheOldPictureAtOnceAndNeverShowsALateAnswer) {
    TempFolder folder;
    GatedLoader gated;
    auto& [gate, counting, provider, loader] = gated;
    ThumbView view(nullptr, &loader);
    view.resize(80, 80);
    const auto item = [&](const QString& name, QColor colour) {
        return photoItem(writePicture(folder, name, {64, 64}, colour));
    };
    const MediaItem broken = photoItem(folder.write(QStringLiteral("broken.jpg"), "not a picture"));
    const MediaItem red = item(QStringLiteral("red.jpg"), Qt::red);
    const MediaItem blue = item(QStringLiteral("blue.jpg"), Qt::blue);
    const MediaItem green = item(QStringLiteral("green.jpg"), Qt::green);
    const auto shows = [&](QColor colour) {
        const QColor c = centre(view);
        return std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
               std::abs(c.blue() - colour.blue()) < 40;
    };
    view.show();

    // After a failed picture, the next item shows the spinner, not the failure's symbol.
    view.setItem(broken, 360);
    gate.release(1);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return view.failed(); }));
    view.setItem(red, 360);
    EXPECT_FALSE(view.failed());
    EXPECT_TRUE(view.showsSpinner());
    EXPECT_TRUE(view.placeholderSymbol().isEmpty());
    gate.release(1);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_TRUE(shows(Qt::red));

    // Moving on to an item still decoding: the red picture goes at once.
    view.setItem(blue, 360);
    EXPECT_TRUE(view.image().isNull());
    EXPECT_TRUE(view.showsSpinner());
    EXPECT_FALSE(shows(Qt::red));

    // And on again before blue is in: blue's answer, arriving late, is never drawn.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return counting.order().size() == 3; })); // blue started
    view.setItem(green, 360);
    QStringList answered;
    QObject::connect(&loader, &ThumbnailLoader::ready, [&](const QString& key, const QImage&) {
        answered << key;
        if (key == ThumbnailLoader::key(blue, 360)) {
            EXPECT_TRUE(view.image().isNull());
        }
    });
    gate.release(1);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return answered.size() == 1; }));
    EXPECT_EQ(answered.first(), ThumbnailLoader::key(blue, 360));
    EXPECT_TRUE(view.showsSpinner());
    gate.release(1);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_TRUE(shows(Qt::green));
}

TEST(ThumbView, TwoViewsOfOneItemAndSizeDecodeOnce) {
    TempFolder folder;
    CountingSources counting;
    ThumbnailProvider provider(counting.sources());
    ThumbnailLoader loader(provider);
    const MediaItem item = photoItem(writePicture(folder, QStringLiteral("once.jpg"), {64, 64}, Qt::red));
    ThumbView grid(nullptr, &loader);
    ThumbView inspector(nullptr, &loader);
    for (ThumbView* view : {&grid, &inspector}) {
        view->resize(60, 60);
        view->setItem(item, 360);
        view->show();
    }
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !grid.image().isNull() && !inspector.image().isNull(); }));
    EXPECT_EQ(counting.order(), QStringList{QStringLiteral("once.jpg")});

    // A third view coming later takes the cached picture at once, without a spinner or a decode.
    ThumbView loupe(nullptr, &loader);
    loupe.setItem(item, 360);
    loupe.show();
    EXPECT_FALSE(loupe.image().isNull());
    EXPECT_EQ(counting.order().size(), 1);
}

TEST(ThumbnailLoader, FittedPicturesKeepTheirAspectStandCentredAndLoseOnlyTheFramesCorners) {
    const struct {
        QSize picture, frame;
        qreal ratio;
        QSize size;
        QPoint offset;
    } cases[] = {
        // A wide picture fills the width; the half pixel left over goes below.
        {{355, 240}, {100, 100}, 1.0, {100, 67}, {0, 17}},
        {{240, 355}, {100, 100}, 1.0, {67, 100}, {17, 0}},
        {{360, 360}, {100, 100}, 1.0, {100, 100}, {0, 0}},
        // Sizes are in device pixels; the ratio only rides along.
        {{360, 360}, {200, 200}, 2.0, {200, 200}, {0, 0}},
    };
    for (const auto& c : cases) {
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QImage fitted = ThumbnailLoader::fitted(picture, {c.frame, 6 * c.ratio, c.ratio});
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        EXPECT_EQ(fitted.size(), c.size);
        EXPECT_EQ(fitted.offset(), c.offset);
        EXPECT_EQ(fitted.devicePixelRatio(), c.ratio);
        EXPECT_EQ(fitted.pixelColor(fitted.width() / 2, fitted.height() / 2), QColor(Qt::red));
        // A corner of the picture is cut only where it is also a corner of the frame.
        const bool atFrameCorner = c.offset == QPoint(0, 0);
        EXPECT_EQ(fitted.pixelColor(0, 0).alpha(), atFrameCorner ? 0 : 255);
        EXPECT_EQ(fitted.pixelColor(fitted.width() - 1, fitted.height() - 1).alpha(),
                  atFrameCorner ? 0 : 255);
        // The edges between the corners stay whole.
        EXPECT_EQ(fitted.pixelColor(fitted.width() / 2, 0).alpha(), 255);
    }
    EXPECT_TRUE(ThumbnailLoader::fitted(QImage(), {{100, 100}, 6, 1}).isNull());
}
