#include "media/MetadataReader.h"

#include "core/Url.h"
#include "media/ExifFiles.h"
#include "platform/MediaCodecs.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <QIODevice>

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

std::string localPath(const MediaItem& item) {
    return QFile::encodeName(Url::path(item.url)).toStdString();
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

// Whether the file is of the HEIF family (HEIC, HEIF, AVIF), whose size only libheif reads right:
// exiv2 takes the first 'ispe' it meets, which in a damaged file can be a tile's.
bool isHeif(const std::string& path) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(64);
    const heif_filetype_result type = heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                                                          static_cast<int>(head.size()));
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

// The stored size of a HEIF picture's primary image (its 'ispe'), before any rotation.
std::optional<std::pair<int, int>> heifSize(const std::string& path) {
    heif_context* context = heif_context_alloc();
    if (!context) return std::nullopt;
    std::optional<std::pair<int, int>> size;
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        const int width = heif_image_handle_get_ispe_width(handle);
        const int height = heif_image_handle_get_ispe_height(handle);
        if (width > 0 && height > 0) size = std::pair{width, height};
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return size;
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
    initialiseLibraries();
    const std::string path = localPath(item);
    if (path.empty()) return;
    try {
        Exiv2::Image::AutoPtr image = ExifFiles::open(QFile::decodeName(QByteArray::fromStdString(path)));
        if (!image.get()) return;
        try {
            // exiv2 decodes CRW dates with the C library's localtime(), whose result buffer is
            // shared by the whole process; such files are read one at a time.
            static std::mutex crwDates;
            std::unique_lock lock(crwDates, std::defer_lock);
            if (image->imageType() == Exiv2::ImageType::crw) lock.lock();
            image->readMetadata();
        } catch (const std::exception&) {
            // A truncated file (an interrupted copy, a CR3 cut inside its image data) fails late;
            // the tags parsed from its intact header stay valid and are used.
        }
        if (image->imageType() == Exiv2::ImageType::bmff && isHeif(path)) {
            if (const auto size = heifSize(path)) std::tie(item.pixelWidth, item.pixelHeight) = *size;
        } else {
            if (const int width = image->pixelWidth(); width > 0) item.pixelWidth = width;
            if (const int height = image->pixelHeight(); height > 0) item.pixelHeight = height;
        }
        readExif(*image, item, image->imageType() == Exiv2::ImageType::crw);
    } catch (const std::exception&) {
        // Not a picture exiv2 can open: every field keeps its value, as promised.
    }
}

void readVideoMetadata(MediaItem& item) {
    initialiseLibraries();
    const std::string path = localPath(item);
    if (path.empty()) return;
    const MediaCodecs::Format context =
        MediaCodecs::openVideo(QFile::decodeName(QByteArray::fromStdString(path)));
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
