// Stills Qt reads itself, and the EXIF thumbnails of JPEG and TIFF files (read with exiv2).
#include "platform/codecs/ExifFiles.h"
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/JpegDecoder.h"
#include "platform/codecs/StillDecoders.h"

#include <QImageReader>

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

// Whether the stored picture lies on its side, so that it is shown with width and height swapped.
bool isSideways(const QImageReader& reader) {
    return reader.transformation() & QImageIOHandler::TransformationRotate90;
}

QSize shownSize(const QImageReader& reader) {
    const QSize stored = reader.size();
    return isSideways(reader) ? stored.transposed() : stored;
}

} // namespace

std::optional<Opened> openQt(const QString& path) {
    prepareOnce();
    QImageReader reader(path);
    configure(reader);
    if (!reader.canRead()) return std::nullopt;
    Opened opened{Family::qt, std::nullopt, reader.format() == "jpeg"};
    const QSize shown = shownSize(reader);
    if (shown.isValid() && !shown.isEmpty()) opened.pixelSize = shown;
    return opened;
}

QImage decodeQt(const QString& path, QSize box) {
    return decodeQtKeeping(path, box).picture;
}

Decoded decodeQtKeeping(const QString& path, QSize box) {
    prepareOnce();
    QImageReader reader(path);
    configure(reader);
    const QSize shown = shownSize(reader);
    QSize storedTarget;
    if (shown.isValid()) {
        const QSize target = ImageFit::within(shown, box);
        // The scaled size applies before the reader turns the picture, so it is given as stored.
        if (target != shown) storedTarget = isSideways(reader) ? target.transposed() : target;
    }
    // A JPEG the direct decoder refuses for its size comes back null and is not read again here.
    if (reader.format() == "jpeg")
        if (auto decoded = JpegDecoder::decode(path, storedTarget, reader.transformation()))
            return {std::move(decoded->picture), std::move(decoded->beforeReduction)};
    if (storedTarget.isValid()) reader.setScaledSize(storedTarget);
    QImage picture = reader.read();
    return {picture, picture};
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
        const QImage preview = JpegDecoder::readEmbedded(QByteArray::fromRawData(
            reinterpret_cast<const char*>(data.pData_), static_cast<qsizetype>(data.size_)));
        if (preview.isNull()) return {};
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
