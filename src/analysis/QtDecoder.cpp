// Stills Qt reads itself, and the EXIF thumbnails of JPEG and TIFF files (read with exiv2).
#include "analysis/Resample.h"
#include "analysis/StillDecoders.h"
#include "media/ExifFiles.h"

#include <QImageReader>
#include <QTransform>

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace StillDecoders {

namespace {

// Qt refuses to allocate decoded images above 128 MiB by default; a picture capped at 12,000 pixels
// a side needs up to 12,000 × 12,000 × 4 bytes (about 550 MiB), and a full decode before scaling
// (PNG, TIFF) of a wider panorama needs a little more.
constexpr int allocationLimitMiB = 1024;

void prepareOnce() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(allocationLimitMiB); });
}

void configure(QImageReader& reader) {
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
}

} // namespace

QImage oriented(const QImage& image, int exifOrientation) {
    switch (exifOrientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5:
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

std::optional<Opened> openQt(const QString& path) {
    prepareOnce();
    QImageReader reader(path);
    configure(reader);
    if (!reader.canRead()) return std::nullopt;
    Opened opened;
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) opened.pixelSize = size;
    return opened;
}

QImage decodeQt(const QString& path, qint64 maxPixel) {
    prepareOnce();
    QImageReader reader(path);
    configure(reader);
    // The stored size: orientation turns the picture but keeps its longer side, so the scaled size
    // computed here is the right one before the reader applies the turn.
    const QSize stored = reader.size();
    if (maxPixel > 0 && stored.isValid()) {
        const QSize target = Resample::fitting(stored, maxPixel);
        if (target != stored) reader.setScaledSize(target);
    }
    return reader.read();
}

QImage exifPreview(const QString& path) {
    prepareOnce();
    try {
        auto image = ExifFiles::open(path);
        if (!image.get()) return {};
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const Exiv2::ExifThumbC thumb(exif);
        const Exiv2::DataBuf data = thumb.copy();
        if (data.size_ == 0) return {};
        QImage preview;
        if (!preview.loadFromData(data.pData_, static_cast<int>(data.size_))) return {};
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        const int tag = orientation != exif.end() && orientation->count() > 0
                            ? static_cast<int>(orientation->toLong())
                            : 1;
        return oriented(preview, tag);
    } catch (const Exiv2::AnyError&) {
        // Unreadable metadata means no embedded preview; the caller decodes the picture instead.
        return {};
    }
}

} // namespace StillDecoders
