#include "media/MetadataReader.h"

#include "core/Url.h"
#include "platform/codecs/ExifFiles.h"
#include "platform/codecs/FileTypes.h"
#include "platform/codecs/MediaCodecs.h"
#include "platform/files/RegularFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <memory>
#include <mutex>

namespace MetadataReader {

namespace {

void initialiseLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Odd files are normal input here; their complaints would flood the terminal.
        av_log_set_level(AV_LOG_FATAL);
    });
}

const Exiv2::Exifdatum* datum(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() || it->count() == 0 ? nullptr : &*it;
}

std::optional<QString> stringTag(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* d = datum(exif, key);
    if (!d || d->typeId() != Exiv2::asciiString) return std::nullopt;
    return QString::fromUtf8(d->toString());
}

std::optional<long> integerTag(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* d = datum(exif, key);
    if (!d) return std::nullopt;
    switch (d->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        return d->toLong(0);
    default:
        return std::nullopt;
    }
}

// A size as the file gives it, before any turn; a side that is not stated is 0.
struct StoredSize {
    int width = 0;
    int height = 0;
};

// The stored size of a HEIF picture's primary image (its 'ispe'). exiv2 takes the first 'ispe' it
// meets, which in a damaged file can be a tile's; libheif knows which image is the picture.
std::optional<StoredSize> heifSize(const QString& path) {
    const auto heif = MediaCodecs::openHeif(path);
    if (!heif) return std::nullopt;
    const int width = heif_image_handle_get_ispe_width(heif->handle.get());
    const int height = heif_image_handle_get_ispe_height(heif->handle.get());
    if (width <= 0 || height <= 0) return std::nullopt;
    return StoredSize{width, height};
}

// The size of the picture a RAW file develops into, before any turn. The tables exiv2 reads give
// other sizes for several makes: a Fujifilm RAF states its embedded preview's size, a Panasonic
// RW2 or Sony ARW its whole sensor, margins included. LibRaw knows each camera's frame: the crop
// the camera itself stores for its pictures where the file has one, else the area it develops
// (a SuperCCD sensor's diagonal layout turned upright). Absent when LibRaw cannot read the file.
std::optional<StoredSize> rawSize(const QString& path) {
    // LibRaw objects are large (hundreds of KiB): keep them off the stack of pool threads.
    const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) return std::nullopt;
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    const libraw_raw_inset_crop_t& crop = sizes.raw_inset_crop;
    if (crop.cwidth > 0 && crop.cheight > 0 && crop.cwidth <= sizes.raw_width &&
        crop.cheight <= sizes.raw_height)
        return StoredSize{crop.cwidth, crop.cheight};
    if (raw->adjust_sizes_info_only() != LIBRAW_SUCCESS) return std::nullopt;
    StoredSize size{sizes.iwidth, sizes.iheight};
    // LibRaw has already turned the size by its own reading of the orientation; the EXIF
    // orientation turns it later, as for every picture.
    if (sizes.flip & 4) std::swap(size.width, size.height);
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

// The picture's tags as exiv2 reads them; null when exiv2 may not or cannot open the file.
Exiv2::Image::AutoPtr readTags(const QString& path) {
    Exiv2::Image::AutoPtr image = ExifFiles::open(path);
    if (!image.get()) return image;
    try {
        // exiv2 decodes CRW dates with the C library's localtime(), whose result buffer is shared
        // by the whole process; such files are read one at a time.
        static std::mutex crwDates;
        std::unique_lock lock(crwDates, std::defer_lock);
        if (image->imageType() == Exiv2::ImageType::crw) lock.lock();
        image->readMetadata();
    } catch (const std::exception&) {
        // A truncated file (an interrupted copy, a CR3 cut inside its image data) fails late; the
        // tags parsed from its intact header stay valid and are used.
    }
    return image;
}

StoredSize exivSize(const Exiv2::Image& image, const QString& path) {
    if (image.imageType() == Exiv2::ImageType::bmff && MediaCodecs::isHeif(path))
        return heifSize(path).value_or(StoredSize{});
    return {image.pixelWidth(), image.pixelHeight()};
}

// "0." + text as a number of seconds; nothing unless the whole text is a plain number.
std::optional<double> subseconds(const QString& text) {
    for (const QChar c : text)
        if (c.isSpace()) return std::nullopt; // toDouble would forgive the blank
    bool ok = false;
    const double value = QLocale::c().toDouble(QStringLiteral("0.") + text, &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// exiv2 turns a CRW's capture time (the camera's wall clock counted as if it were UTC) into text
// through localtime(), shifting it by this computer's offset; counting back restores the clock.
std::optional<QString> crwWallClock(const QString& shifted) {
    const std::optional<QDateTime> local = parseExifDate(shifted);
    if (!local) return std::nullopt;
    return local->toUTC().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

void readExif(const Exiv2::Image& image, MediaItem& item, bool isCrw) {
    const Exiv2::ExifData& exif = image.exifData();
    if (const auto orientation = integerTag(exif, "Exif.Image.Orientation");
        orientation && *orientation >= 5 && *orientation <= 8)
        std::swap(item.pixelWidth, item.pixelHeight);

    if (const auto model = stringTag(exif, "Exif.Image.Model")) item.cameraModel = model->trimmed();

    std::optional<QString> text = stringTag(exif, "Exif.Photo.DateTimeOriginal");
    if (!text) text = stringTag(exif, "Exif.Photo.DateTimeDigitized");
    if (!text) text = stringTag(exif, "Exif.Image.DateTime");
    if (text && isCrw) text = crwWallClock(*text);
    if (!text) return;
    std::optional<QDateTime> date = parseExifDate(*text);
    if (!date) return;
    if (const auto subsec = stringTag(exif, "Exif.Photo.SubSecTimeOriginal"))
        if (const auto seconds = subseconds(*subsec)) *date = date->addMSecs(std::llround(*seconds * 1000));
    item.captureDate = date;
}

const AVStream* firstVideoStream(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        // Cover art is stored as a one-picture video stream; it is no video track.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

std::optional<QDateTime> creationDate(const AVFormatContext* context) {
    // The QuickTime key keeps the local time and its offset; "date" is the user-data ©day;
    // "creation_time" is the movie header's UTC time, which every MP4 and MOV has.
    for (const char* key : {"com.apple.quicktime.creationdate", "date", "creation_time"}) {
        const AVDictionaryEntry* entry = av_dict_get(context->metadata, key, nullptr, 0);
        if (!entry || !entry->value) continue;
        const QDateTime date =
            QDateTime::fromString(QString::fromUtf8(entry->value).trimmed(), Qt::ISODateWithMs);
        if (date.isValid()) return date;
    }
    return std::nullopt;
}

// The track's natural size through its display matrix, as the bounding box of the turned frame.
void storeDisplayedSize(const AVStream* stream, MediaItem& item) {
    const double width = stream->codecpar->width, height = stream->codecpar->height;
    if (width <= 0 || height <= 0) return;
    double a = 1, b = 0, c = 0, d = 1;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(int32_t)) {
        const auto* matrix = reinterpret_cast<const int32_t*>(data);
        a = matrix[0] / 65536.0, b = matrix[1] / 65536.0, c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
    }
    const double shownWidth = std::abs(a * width) + std::abs(c * height);
    const double shownHeight = std::abs(b * width) + std::abs(d * height);
    if (!std::isfinite(shownWidth) || !std::isfinite(shownHeight)) return;
    item.pixelWidth = static_cast<qint64>(std::trunc(shownWidth));
    item.pixelHeight = static_cast<qint64>(std::trunc(shownHeight));
}

} // namespace

std::optional<QDateTime> parseExifDate(const QString& text) {
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}):(\\d{1,2}):(\\d{1,2}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const auto field = [&](int i) { return match.capturedView(i).toInt(); };
    const QDate date(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, zone);
}

void readImageMetadata(MediaItem& item) {
    const QString path = Url::path(item.url);
    if (path.isEmpty() || !isRegularFile(path)) return;
    try {
        const Exiv2::Image::AutoPtr image = readTags(path);
        std::optional<StoredSize> size = FileTypes::isRaw(item.url) ? rawSize(path) : std::nullopt;
        if (!size && image.get()) size = exivSize(*image, path);
        if (size && size->width > 0) item.pixelWidth = size->width;
        if (size && size->height > 0) item.pixelHeight = size->height;
        if (image.get()) readExif(*image, item, image->imageType() == Exiv2::ImageType::crw);
    } catch (const std::exception&) {
        // Tags exiv2 cannot read: the fields not yet stored keep their values, as promised.
    }
}

void readVideoMetadata(MediaItem& item) {
    initialiseLibraries();
    const QString path = Url::path(item.url);
    if (path.isEmpty()) return;
    const MediaCodecs::Format context = MediaCodecs::openVideo(path);
    if (!context) return;

    // QuickTime and MP4 headers hold duration and frame size; streams without them (MPEG-TS from
    // camcorders) need packets probed, which is slower, so only then.
    const AVStream* video = firstVideoStream(context.get());
    if (context->duration == AV_NOPTS_VALUE || (video && video->codecpar->width <= 0)) {
        avformat_find_stream_info(context.get(), nullptr);
        video = firstVideoStream(context.get());
    }

    if (context->duration != AV_NOPTS_VALUE && context->duration >= 0)
        item.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    if (const auto date = creationDate(context.get())) item.captureDate = date;
    if (video) storeDisplayedSize(video, item);
    for (const char* key : {"com.apple.quicktime.model", "model"}) {
        const AVDictionaryEntry* entry = av_dict_get(context->metadata, key, nullptr, 0);
        if (!entry || !entry->value) continue;
        item.cameraModel = QString::fromUtf8(entry->value);
        break;
    }
}

} // namespace MetadataReader
