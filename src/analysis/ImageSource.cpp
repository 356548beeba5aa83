#include "analysis/ImageSource.h"

#include "analysis/Resample.h"
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/StillDecoders.h"
#include "platform/files/RegularFile.h"

namespace ImageSource {

// Every reduction of analysis goes through the area averaging its measures are tuned to.
QImage fitted(const QImage& image, qint64 maxPixel) {
    if (image.isNull()) return image;
    const QSize size = ImageFit::within(image.size(), ImageFit::square(maxPixel));
    return size == image.size() ? image : Resample::rgba(image, size);
}

std::optional<Properties> properties(const QString& path) {
    if (!isRegularFile(path)) return std::nullopt;
    const auto opened = StillDecoders::open(path);
    if (!opened) return std::nullopt;
    return Properties{opened->pixelSize};
}

Thumbnail thumbnail(const QString& path, qint64 maxPixel, Origin origin) {
    if (!isRegularFile(path)) return {};
    const auto opened = StillDecoders::open(path);
    if (!opened) return {};
    if (origin == Origin::previewIfPresent) {
        const QImage embedded = StillDecoders::preview(path, *opened);
        if (!embedded.isNull()) return {fitted(embedded, maxPixel), true};
    }
    StillDecoders::Decoded decoded = StillDecoders::decodeKeeping(path, *opened, ImageFit::square(maxPixel));
    QImage full = fitted(decoded.picture, maxPixel);
    // A RAW whose sensor data cannot be developed (truncated, or a compression LibRaw lacks) still
    // shows what its camera embedded rather than nothing.
    if (full.isNull() && opened->family == StillDecoders::Family::raw && origin == Origin::fullPicture)
        return {fitted(StillDecoders::preview(path, *opened), maxPixel), true, {}, {}};
    if (full.isNull()) return {};
    return {full, false, std::move(decoded.beforeReduction), opened->pixelSize};
}

} // namespace ImageSource
