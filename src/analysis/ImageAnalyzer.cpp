/*
 * Turns media items, file URLs and videos into bounded pictures, and hashes those pictures for
 * comparison. Requests for an item branch by where its picture comes from: the photo library, a
 * video frame, or a still file read through ImageSource. Still files end in
 * ImageSource::thumbnail, and a full picture is just a thumbnail whose limit is the file's own
 * size. Failures travel as null images, so each step tests for null before it measures or replaces
 * a picture.
 */
#include "analysis/ImageAnalyzer.h"

#include "analysis/ImageSource.h"
#include "analysis/Resample.h"
#include "core/Url.h"
#include "media/CloudFiles.h"
#include "media/PhotosSource.h"
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/VideoFile.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ImageAnalyzer {

namespace {

constexpr qint64 defaultVideoMaxPixel = 1920;
constexpr qint64 unknownPixelSide = 4000;
constexpr double frameTolerance = 0.5;

qint64 longerSide(const QImage& image) {
    return std::max(image.width(), image.height());
}

} // namespace

QImage image(const MediaItem& item, qint64 maxPixel, Decode decode) {
    // Tested before the kind, so a library video also gets its picture from the library and
    // item.url is not read.
    if (item.photosID) return PhotosSource::image(*item.photosID, maxPixel).value_or(QImage());
    if (item.isCloudOnly && CloudFiles::isPlaceholder(item.url)) return {};
    if (item.kind == MediaKind::video)
        return videoFrame(item.url, maxPixel != 0 ? maxPixel : defaultVideoMaxPixel);
    if (maxPixel != 0) return thumbnail(item.url, maxPixel, decode);
    return fullImage(item.url);
}

Decoded imageAndDecode(const MediaItem& item, qint64 maxPixel) {
    const QString path = Url::path(item.url);
    const bool stillFile = !item.photosID && item.kind != MediaKind::video &&
                           !(item.isCloudOnly && CloudFiles::isPlaceholder(item.url));
    // A limit of 0 also goes this way, because image() reads it as "no limit" while ImageSource
    // needs a positive one.
    if (!stillFile || path.isEmpty() || maxPixel <= 0) return {image(item, maxPixel, Decode::full), {}, {}};
    ImageSource::Thumbnail found = ImageSource::thumbnail(path, maxPixel, ImageSource::Origin::fullPicture);
    // Even when the full picture is asked for, a RAW that cannot be developed yields its preview;
    // no larger decode exists to hand on then.
    if (found.fromPreview) return {std::move(found.image), {}, {}};
    return {std::move(found.image), std::move(found.decoded), found.pixelSize};
}

QImage thumbnail(const QUrl& url, qint64 maxPixel, Decode decode) {
    const QString path = Url::path(url);
    if (path.isEmpty() || maxPixel <= 0) return {};
    const auto origin =
        decode == Decode::fast ? ImageSource::Origin::previewIfPresent : ImageSource::Origin::fullPicture;
    const ImageSource::Thumbnail first = ImageSource::thumbnail(path, maxPixel, origin);
    // For a limit of 768, a preview with a longer side of 384 is kept and one of 383 leads to the
    // second decode.
    if (first.image.isNull() || !first.fromPreview || longerSide(first.image) >= maxPixel / 2)
        return first.image;
    // The embedded preview is too small for the size asked for.
    const ImageSource::Thumbnail second =
        ImageSource::thumbnail(path, maxPixel, ImageSource::Origin::fullPicture);
    return second.image.isNull() ? first.image : second.image;
}

QImage fullImage(const QUrl& url) {
    const QString path = Url::path(url);
    if (path.isEmpty()) return {};
    const auto properties = ImageSource::properties(path);
    if (!properties) return {};
    const QSize size = properties->pixelSize.value_or(QSize(unknownPixelSide, unknownPixelSide));
    const qint64 longer = std::max(size.width(), size.height());
    return thumbnail(url, std::min(longer, fullImageCap), Decode::full);
}

QImage videoFrame(const QUrl& url, qint64 maxPixel, std::optional<double> at) {
    const QString path = Url::path(url);
    if (path.isEmpty()) return {};
    VideoFile video(path);
    if (!video.isOpen()) return {};
    double seconds = 1;
    // Without `at`, a 1.2-second clip is read at 0.6 and a 10-second clip at 1.0. With no finite
    // duration a fraction has no meaning, so `at` is ignored and the time stays at 1.
    if (const auto duration = video.duration(); duration && std::isfinite(*duration))
        seconds = at ? *duration * *at : std::min(*duration * 0.5, 1.0);
    return video.frame(seconds, frameTolerance, ImageFit::square(maxPixel));
}

QImage scaled(const QImage& image, qint64 maxSide) {
    // A null picture has sides of 0, which the factor would divide by.
    if (image.isNull()) return image;
    const double factor = static_cast<double>(maxSide) / static_cast<double>(longerSide(image));
    if (factor >= 1) return image;
    // Reducing 4000 × 3 to 768 gives a factor of 0.192; the height would be cut to 0 without the
    // lower bound of 1.
    const auto side = [&](int length) { return std::max(1, static_cast<int>(length * factor)); };
    const QImage result = Resample::rgba(image, QSize(side(image.width()), side(image.height())));
    return result.isNull() ? image : result;
}

std::optional<quint64> dHash(const QImage& image) {
    // Nine columns give eight neighbour pairs a row, so eight rows fill 64 bits. Equal neighbours
    // leave their bit clear, so a flat picture hashes to 0.
    const std::vector<std::uint8_t> grey = Resample::grey(image, QSize(9, 8));
    if (grey.empty()) return std::nullopt;
    quint64 hash = 0;
    for (int row = 0; row < 8; ++row) {
        const std::uint8_t* pixels = grey.data() + row * 9;
        for (int column = 0; column < 8; ++column)
            if (pixels[column + 1] < pixels[column]) hash |= quint64(1) << (8 * row + column);
    }
    return hash;
}

int hamming(quint64 a, quint64 b) {
    return std::popcount(a ^ b);
}

ThumbnailProvider::Sources thumbnailSources() {
    return {
        image,
        thumbnail,
        [](const QUrl& url, qint64 maxPixel) { return videoFrame(url, maxPixel); },
    };
}

} // namespace ImageAnalyzer
