#include "analysis/ImageSource.h"

#include "analysis/Resample.h"
#include "analysis/StillDecoders.h"
#include "media/FileTypes.h"

#include <QFileInfo>

namespace ImageSource {

namespace {

enum class Family { raw, heif, qt };

Family family(const QString& path) {
    const QString ext = FileTypes::ext(QFileInfo(path).fileName());
    if (FileTypes::rawExtensions().contains(ext)) return Family::raw;
    if (ext == QLatin1String("heic") || ext == QLatin1String("heif") || ext == QLatin1String("avif") ||
        ext == QLatin1String("hif"))
        return Family::heif;
    return Family::qt;
}

QImage fitted(const QImage& image, qint64 maxPixel) {
    if (image.isNull()) return image;
    const QSize size = Resample::fitting(image.size(), maxPixel);
    return size == image.size() ? image : Resample::rgba(image, size);
}

QImage preview(Family which, const QString& path) {
    switch (which) {
    case Family::raw:
        return StillDecoders::rawPreview(path);
    case Family::heif:
        return StillDecoders::heifPreview(path);
    case Family::qt:
        return StillDecoders::exifPreview(path);
    }
    return {};
}

QImage decode(Family which, const QString& path, qint64 maxPixel) {
    switch (which) {
    case Family::raw:
        return StillDecoders::decodeRaw(path, maxPixel);
    case Family::heif:
        return StillDecoders::decodeHeif(path, maxPixel);
    case Family::qt:
        return StillDecoders::decodeQt(path, maxPixel);
    }
    return {};
}

Thumbnail fromFamily(Family which, const QString& path, qint64 maxPixel, Origin origin) {
    if (origin == Origin::previewIfPresent) {
        const QImage embedded = preview(which, path);
        if (!embedded.isNull()) return {fitted(embedded, maxPixel), true};
    }
    QImage full = fitted(decode(which, path, maxPixel), maxPixel);
    // A RAW whose sensor data cannot be developed (truncated, or a compression LibRaw lacks) still
    // shows what its camera embedded rather than nothing.
    if (full.isNull() && which == Family::raw && origin == Origin::fullPicture)
        return {fitted(StillDecoders::rawPreview(path), maxPixel), true};
    return {full, false};
}

std::optional<StillDecoders::Opened> open(Family which, const QString& path) {
    switch (which) {
    case Family::raw:
        return StillDecoders::openRaw(path);
    case Family::heif:
        return StillDecoders::openHeif(path);
    case Family::qt:
        return StillDecoders::openQt(path);
    }
    return std::nullopt;
}

} // namespace

std::optional<Properties> properties(const QString& path) {
    const Family which = family(path);
    auto opened = open(which, path);
    if (!opened && which != Family::qt) opened = StillDecoders::openQt(path);
    if (!opened) return std::nullopt;
    return Properties{opened->pixelSize};
}

Thumbnail thumbnail(const QString& path, qint64 maxPixel, Origin origin) {
    const Family which = family(path);
    if (open(which, path)) return fromFamily(which, path, maxPixel, origin);
    // The extension lied (a JPEG named .nef, say): let the content decide.
    if (which != Family::qt && StillDecoders::openQt(path))
        return fromFamily(Family::qt, path, maxPixel, origin);
    return {};
}

} // namespace ImageSource
