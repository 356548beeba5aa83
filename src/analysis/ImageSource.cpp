#include "analysis/ImageSource.h"

#include "analysis/Resample.h"
#include "analysis/StillDecoders.h"
#include "media/FileTypes.h"
#include "platform/RegularFile.h"

#include <QFileInfo>

namespace ImageSource {

namespace {

// One family of still formats and the decoder functions that read it.
struct Decoder {
    std::optional<StillDecoders::Opened> (*open)(const QString& path);
    QImage (*decode)(const QString& path, qint64 maxPixel);
    QImage (*preview)(const QString& path);
    bool isRaw;
};

const Decoder rawDecoder{StillDecoders::openRaw, StillDecoders::decodeRaw, StillDecoders::rawPreview, true};
const Decoder heifDecoder{StillDecoders::openHeif, StillDecoders::decodeHeif, StillDecoders::heifPreview,
                          false};
const Decoder qtDecoder{StillDecoders::openQt, StillDecoders::decodeQt, StillDecoders::exifPreview, false};

const Decoder& decoderFor(const QString& path) {
    const QString ext = FileTypes::ext(QFileInfo(path).fileName());
    if (FileTypes::rawExtensions().contains(ext)) return rawDecoder;
    if (ext == QLatin1String("heic") || ext == QLatin1String("heif") || ext == QLatin1String("avif") ||
        ext == QLatin1String("hif"))
        return heifDecoder;
    return qtDecoder;
}

QImage fitted(const QImage& image, qint64 maxPixel) {
    if (image.isNull()) return image;
    const QSize size = Resample::fitting(image.size(), maxPixel);
    return size == image.size() ? image : Resample::rgba(image, size);
}

Thumbnail decodeWith(const Decoder& decoder, const QString& path, qint64 maxPixel, Origin origin) {
    if (origin == Origin::previewIfPresent) {
        const QImage embedded = decoder.preview(path);
        if (!embedded.isNull()) return {fitted(embedded, maxPixel), true};
    }
    QImage full = fitted(decoder.decode(path, maxPixel), maxPixel);
    // A RAW whose sensor data cannot be developed (truncated, or a compression LibRaw lacks) still
    // shows what its camera embedded rather than nothing.
    if (full.isNull() && decoder.isRaw && origin == Origin::fullPicture)
        return {fitted(decoder.preview(path), maxPixel), true};
    return {full, false};
}

} // namespace

std::optional<Properties> properties(const QString& path) {
    if (!isRegularFile(path)) return std::nullopt;
    const Decoder& decoder = decoderFor(path);
    auto opened = decoder.open(path);
    // The extension lied (a JPEG named .nef, say): let the content decide.
    if (!opened && &decoder != &qtDecoder) opened = qtDecoder.open(path);
    if (!opened) return std::nullopt;
    return Properties{opened->pixelSize};
}

Thumbnail thumbnail(const QString& path, qint64 maxPixel, Origin origin) {
    if (!isRegularFile(path)) return {};
    const Decoder& decoder = decoderFor(path);
    if (decoder.open(path)) return decodeWith(decoder, path, maxPixel, origin);
    if (&decoder != &qtDecoder && qtDecoder.open(path)) return decodeWith(qtDecoder, path, maxPixel, origin);
    return {};
}

} // namespace ImageSource
