// Catalog previews shown whole: the placeholder without a file, a picture read off the main thread,
// an unreadable file, a new path, and one read shared by every view of the same file.
#include "ui/common/PreviewFileView.h"
#include "media/ThumbnailProvider.h"
#include "ui/common/PreviewFileLoader.h"

#include "support/EventLoop.h"
#include "support/TempFiles.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

QString picture(const TempFolder& folder, const QString& name, QColor color) {
    QImage image(QSize(64, 48), QImage::Format_RGB32);
    image.fill(color);
    const QString path = folder.file(name);
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return path;
}

QColor centre(QWidget& view) {
    return view.grab().toImage().pixelColor(view.width() / 2, view.height() / 2);
}

} // namespace

TEST(PreviewFileView, ShowsThePlaceholderUntilAPictureArrivesAndReadsAgainForANewPath) {
    TempFolder folder;
    const QString red = picture(folder, "red.jpg", Qt::red);
    const QString blue = picture(folder, "blue.jpg", Qt::blue);
    const QString broken = folder.write("broken.jpg", "not a picture");

    PreviewFileView view;
    view.resize(80, 60);
    view.setUrl(std::nullopt);
    view.show();
    EXPECT_EQ(view.loadKey(), "");
    EXPECT_FALSE(view.loading()) << "no file: the placeholder, and nothing to wait for";
    EXPECT_TRUE(view.image().isNull());

    // Not on screen: nothing is read until it is.
    view.hide();
    view.setUrl(QUrl::fromLocalFile(red));
    EXPECT_FALSE(view.loading());
    view.show();
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_GT(centre(view).red(), 200);

    // A new path reads again; the old picture stays until the new one is there.
    view.setUrl(QUrl::fromLocalFile(blue));
    EXPECT_GT(centre(view).red(), 200);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.loading(); }));
    EXPECT_GT(centre(view).blue(), 200);

    // An unreadable file ends in the placeholder, without a spinner or a retry.
    view.setUrl(QUrl::fromLocalFile(broken));
    ASSERT_TRUE(EventLoop::waitUntil([&] { return !view.loading(); }));
    EXPECT_TRUE(view.image().isNull());
}

TEST(PreviewFileLoader, ViewsOfOneFileShareOneReadAndAnUnwantedWaitingReadIsDropped) {
    TempFolder folder;
    ThumbnailProvider provider({});
    PreviewFileLoader loader(provider, 1);
    const QUrl first = QUrl::fromLocalFile(picture(folder, "first.jpg", Qt::green));
    const QUrl second = QUrl::fromLocalFile(picture(folder, "second.jpg", Qt::green));
    const QUrl third = QUrl::fromLocalFile(picture(folder, "third.jpg", Qt::green));

    QObject one, two, three;
    QStringList arrived;
    QObject::connect(&loader, &PreviewFileLoader::ready, [&](const QString& key, const QImage& image) {
        EXPECT_FALSE(image.isNull());
        arrived << key;
    });
    loader.request(first, &one); // starts at once: one read at a time
    loader.request(second, &one);
    loader.request(second, &two); // the same file: no second read
    loader.request(third, &three);
    EXPECT_EQ(loader.running(), 1);
    EXPECT_EQ(loader.waiting(), 2);
    // Nobody shows the third any more: it never reads.
    loader.release(PreviewFileLoader::key(third), &three);
    EXPECT_EQ(loader.waiting(), 1);
    ASSERT_TRUE(EventLoop::waitUntil([&] { return arrived.size() == 2 && loader.running() == 0; }));
    EXPECT_EQ(arrived, QStringList({first.toLocalFile(), second.toLocalFile()}));
    EXPECT_TRUE(loader.cached(second).has_value());
    EXPECT_FALSE(loader.cached(third).has_value());
}
