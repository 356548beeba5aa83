/*
 * Chooses a decoder family for a still picture and routes later calls to it. open() tries the
 * families in order and records the winner in Opened; decode(), decodeKeeping() and preview()
 * follow that record without probing again, so they need the result open() gave for the same path.
 * The regular-file check is repeated in each, since the file may have changed in between.
 */
#include "platform/codecs/StillDecoders.h"

#include "platform/codecs/FileTypes.h"
#include "platform/codecs/MediaCodecs.h"
#include "platform/files/RegularFile.h"

#include <QFileInfo>
#include <QTransform>

namespace StillDecoders {

namespace {

bool hasRawName(const QString& path) {
    return FileTypes::rawExtensions().contains(FileTypes::ext(QFileInfo(path).fileName()));
}

} // namespace

std::optional<Opened> open(const QString& path) {
    if (!isRegularFile(path)) return std::nullopt;
    if (hasRawName(path))
        if (auto raw = openRaw(path)) return raw;
    // The content decides HEIF: phones and exports save HEIF pictures under ".jpg" names as well.
    if (MediaCodecs::isHeif(path))
        if (auto heif = openHeif(path)) return heif;
    return openQt(path);
}

QImage decode(const QString& path, const Opened& opened, QSize box) {
    if (!isRegularFile(path)) return {};
    switch (opened.family) {
    case Family::raw:
        return decodeRaw(path, box);
    case Family::heif:
        return decodeHeif(path);
    case Family::qt:
        break;
    }
    return decodeQt(path, box);
}

Decoded decodeKeeping(const QString& path, const Opened& opened, QSize box) {
    // A path that is no longer a regular file falls through to decode(), which gives null for both
    // pictures.
    if (opened.family == Family::qt && isRegularFile(path)) return decodeQtKeeping(path, box);
    QImage picture = decode(path, opened, box);
    // Both copies share one pixel buffer through QImage's implicit sharing.
    return {picture, picture};
}

QImage preview(const QString& path, const Opened& opened) {
    if (!isRegularFile(path)) return {};
    switch (opened.family) {
    case Family::raw:
        return rawPreview(path);
    case Family::heif:
        return heifPreview(path);
    case Family::qt:
        break;
    }
    return exifPreview(path);
}

QImage oriented(const QImage& image, int exifOrientation) {
    switch (exifOrientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5:
        // The mirroring must come first: it sends pixel (x, y) to (x, h-1-y), and the clockwise
        // turn then to (y, x), a plain transpose. Turning first would give orientation 7 instead.
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

} // namespace StillDecoders
