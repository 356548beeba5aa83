/*
 * Turns a picture or video file into a QImage that fits a requested box, or into its size as shown
 * and, for a video, its duration. The caller's kind sends videos to FFmpeg; other files go to
 * libheif when isHeif() accepts them and to QImageReader otherwise. Each call opens the file anew
 * and keeps no state for the next one. Sizes pass through fitted(), which shrinks but never
 * enlarges, and a file that can't be read gives a null image or an empty probe.
 */
#include "platform/PhotoDecoder.h"

#include "platform/MediaCodecs.h"
#include "platform/RegularFile.h"

#include <QImageReader>
#include <QTransform>

#include <cmath>
#include <memory>

namespace PhotoDecoder {

namespace {

// The longest side a quick picture is decoded at: enough for a grid cell while the real one comes.
constexpr int quickSide = 160;

// ---- HEIF through libheif ----

using MediaCodecs::decodeHeif;
using MediaCodecs::HeifHandle;
using MediaCodecs::isHeif;
using MediaCodecs::openHeif;

// ---- videos through FFmpeg ----

struct Video {
    MediaCodecs::Format format;
    int stream = -1;
    const AVCodec* codec = nullptr;
    double clockwiseDegrees = 0; // how far the picture must turn to stand as recorded

    // Needs a stream index found by openVideo(). The stream belongs to `format` and lives only as
    // long as it.
    AVStream* track() const { return format->streams[stream]; }
    // Rounding lets 89.9 count as 90, and the remainder treats -90 and 270 alike: 270 % 180 is 90,
    // while 180 % 180 is 0.
    bool sideways() const { return std::lround(std::fabs(clockwiseDegrees)) % 180 == 90; }
};

std::optional<Video> openVideo(const QString& path) {
    Video video;
    video.format = MediaCodecs::openVideo(path);
    if (!video.format || avformat_find_stream_info(video.format.get(), nullptr) < 0) return std::nullopt;
    // Also hands back the decoder for the chosen stream, which firstFrame() opens. A result below
    // 0 means no video stream, or none that FFmpeg can decode.
    video.stream = av_find_best_stream(video.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &video.codec, 0);
    if (video.stream < 0) return std::nullopt;
    video.clockwiseDegrees = MediaCodecs::clockwiseDegrees(video.track());
    return video;
}

std::optional<double> videoDuration(const Video& video) {
    // The container's duration comes first, in microseconds: 12500000 gives 12.5 seconds. The
    // track's own duration is the fallback, counted in the track's time base.
    if (video.format->duration != AV_NOPTS_VALUE && video.format->duration > 0)
        return static_cast<double>(video.format->duration) / AV_TIME_BASE;
    const AVStream* track = video.track();
    if (track->duration != AV_NOPTS_VALUE && track->duration > 0)
        return track->duration * av_q2d(track->time_base);
    return std::nullopt;
}

// Advances the read position of `video.format` even though `video` is const, so a second call on
// the same Video would not start at the beginning.
QImage firstFrame(const Video& video) {
    MediaCodecs::Codec decoder(avcodec_alloc_context3(video.codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), video.track()->codecpar) < 0 ||
        avcodec_open2(decoder.get(), video.codec, nullptr) < 0)
        return {};
    MediaCodecs::Packet packet(av_packet_alloc());
    MediaCodecs::Frame frame(av_frame_alloc());
    bool draining = false;
    while (true) {
        // A decoder may need several packets before its first frame, so each round asks for a
        // frame first and feeds more only when there is none.
        if (avcodec_receive_frame(decoder.get(), frame.get()) == 0)
            return MediaCodecs::frameImage(frame.get());
        if (draining) return {};
        if (av_read_frame(video.format.get(), packet.get()) < 0) {
            draining = true;
            // A null packet makes the decoder give up frames it still holds. Without it, a very
            // short video could end with no picture.
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        // The result is not checked: after a packet the decoder rejects, the loop goes on to the
        // next one.
        if (packet->stream_index == video.stream) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
}

QImage videoImage(const QString& path, QSize fit) {
    const auto video = openVideo(path);
    if (!video) return {};
    QImage frame = firstFrame(*video);
    if (frame.isNull()) return {};
    // Turned before fitting, so the box applies to the picture as shown: 1920 × 1080 turned by 90
    // degrees is 1080 × 1920 and fits 320 × 320 as 180 × 320.
    if (video->clockwiseDegrees != 0) frame = frame.transformed(QTransform().rotate(video->clockwiseDegrees));
    const QSize target = fitted(frame.size(), fit);
    return target == frame.size() ? frame
                                  : frame.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// ---- everything QImageReader reads ----

// The size as shown and whether the stored picture lies on its side.
std::pair<QSize, bool> readerSize(QImageReader& reader) {
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // Qt sets this bit in all four transformations that swap width and height, the 270-degree turn
    // and the mirrored ones included.
    const bool sideways = reader.transformation() & QImageIOHandler::TransformationRotate90;
    return {sideways ? stored.transposed() : stored, sideways};
}

QImage readerImage(const QString& path, QSize fit) {
    QImageReader reader(path);
    const auto [shown, sideways] = readerSize(reader);
    if (shown.isValid()) {
        const QSize target = fitted(shown, fit);
        // The scaled size applies before the rotation, so it is given in the stored orientation.
        if (target != shown) reader.setScaledSize(sideways ? target.transposed() : target);
        return reader.read();
    }
    // Reached when the format can't tell its size before decoding: the whole picture is read and
    // then reduced.
    const QImage whole = reader.read();
    if (whole.isNull()) return {};
    return whole.scaled(fitted(whole.size(), fit), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage scaledInto(const QImage& image, QSize fit) {
    if (image.isNull()) return image;
    const QSize target = fitted(image.size(), fit);
    return target == image.size() ? image
                                  : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Caps the box at quickSide on both sides: 400 × 100 becomes 160 × 100. An invalid box, which
// means no limit to fitted(), becomes 160 × 160 here.
QSize quickFit(QSize fit) {
    const QSize small(quickSide, quickSide);
    return fit.isValid() ? fit.boundedTo(small) : small;
}

} // namespace

// Keeps the proportions: 4000 × 3000 in 320 × 320 gives 320 × 240. An invalid or empty box sets no
// limit.
QSize fitted(QSize size, QSize fit) {
    if (!fit.isValid() || fit.isEmpty() || !size.isValid()) return size;
    if (size.width() <= fit.width() && size.height() <= fit.height()) return size;
    QSize scaled = size.scaled(fit, Qt::KeepAspectRatio);
    // Very long pictures can round to nothing: 10000 × 10 in 100 × 100 gives a height of 0, which
    // is raised to 1.
    return scaled.expandedTo(QSize(1, 1));
}

Probe probe(const QString& path, Kind kind) {
    if (!isRegularFile(path)) return {};
    if (kind == Kind::video) {
        const auto video = openVideo(path);
        if (!video) return {};
        const AVCodecParameters* codec = video->track()->codecpar;
        const QSize stored(codec->width, codec->height);
        return {video->sideways() ? stored.transposed() : stored, videoDuration(*video)};
    }
    if (isHeif(path)) {
        const auto heif = openHeif(path);
        if (!heif) return {};
        return {QSize(heif_image_handle_get_width(heif->handle.get()),
                      heif_image_handle_get_height(heif->handle.get())),
                std::nullopt};
    }
    QImageReader reader(path);
    return {readerSize(reader).first, std::nullopt};
}

QImage image(const QString& path, Kind kind, QSize fit) {
    if (!isRegularFile(path)) return {};
    if (kind == Kind::video) return videoImage(path, fit);
    if (!isHeif(path)) return readerImage(path, fit);
    const auto heif = openHeif(path);
    if (!heif) return {};
    // libheif 1.15 cannot decode at a reduced size, so the full picture is scaled afterwards.
    return scaledInto(decodeHeif(heif->handle.get()), fit);
}

// Gives a small picture only where that costs little: a reduced JPEG decode or a thumbnail stored
// in a HEIF file. A null image otherwise.
QImage quickImage(const QString& path, Kind kind, QSize fit) {
    if (!isRegularFile(path)) return {};
    if (kind == Kind::video) return {};
    if (!isHeif(path)) {
        QImageReader reader(path);
        // Only JPEG decodes a fraction of its size for a fraction of the work (DCT scaling).
        if (reader.format() != "jpeg") return {};
        return readerImage(path, quickFit(fit));
    }
    const auto heif = openHeif(path);
    if (!heif || heif_image_handle_get_number_of_thumbnails(heif->handle.get()) < 1) return {};
    heif_item_id thumbnailID = 0;
    // Room for one ID, so the first thumbnail listed is used, whatever its size.
    heif_image_handle_get_list_of_thumbnail_IDs(heif->handle.get(), &thumbnailID, 1);
    heif_image_handle* thumbnail = nullptr;
    if (heif_image_handle_get_thumbnail(heif->handle.get(), thumbnailID, &thumbnail).code != heif_error_Ok)
        return {};
    HeifHandle owned(thumbnail);
    return scaledInto(decodeHeif(owned.get()), quickFit(fit));
}

} // namespace PhotoDecoder
