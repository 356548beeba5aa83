#include "platform/PhotoDecoder.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace PhotoDecoder {

namespace {

// The longest side a quick picture is decoded at: enough for a grid cell while the real one comes.
constexpr int quickSide = 160;

// ---- HEIF through libheif ----

bool isHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(64);
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                               static_cast<int>(head.size())) == heif_filetype_yes_supported;
}

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

struct HeifPrimary {
    HeifContext context;
    HeifHandle handle;
};

std::optional<HeifPrimary> openHeif(const QString& path) {
    HeifContext context(heif_context_alloc());
    if (!context) return std::nullopt;
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return std::nullopt;
    return HeifPrimary{std::move(context), HeifHandle(handle)};
}

// libheif applies the file's rotation and mirroring while decoding.
QImage decodeHeif(heif_image_handle* handle) {
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(raw);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return {};
    // The QImage only borrows the plane, so copy before the heif image goes.
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

// ---- videos through FFmpeg ----

struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

struct Video {
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    int stream = -1;
    const AVCodec* codec = nullptr;
    double clockwiseDegrees = 0; // how far the picture must turn to stand as recorded

    AVStream* track() const { return format->streams[stream]; }
    bool sideways() const { return std::lround(std::fabs(clockwiseDegrees)) % 180 == 90; }
};

std::optional<Video> openVideo(const QString& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return std::nullopt;
    Video video;
    video.format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    video.stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &video.codec, 0);
    if (video.stream < 0) return std::nullopt;
    if (const uint8_t* matrix = av_stream_get_side_data(video.track(), AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (!std::isnan(counterClockwise)) video.clockwiseDegrees = -counterClockwise;
    }
    return video;
}

std::optional<double> videoDuration(const Video& video) {
    if (video.format->duration != AV_NOPTS_VALUE && video.format->duration > 0)
        return static_cast<double>(video.format->duration) / AV_TIME_BASE;
    const AVStream* track = video.track();
    if (track->duration != AV_NOPTS_VALUE && track->duration > 0)
        return track->duration * av_q2d(track->time_base);
    return std::nullopt;
}

QImage toImage(const AVFrame* frame) {
    std::unique_ptr<SwsContext, ScaleDeleter> scale(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) return {};
    QImage image(frame->width, frame->height, QImage::Format_RGB888);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return image;
}

QImage firstFrame(const Video& video) {
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(video.codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), video.track()->codecpar) < 0 ||
        avcodec_open2(decoder.get(), video.codec, nullptr) < 0)
        return {};
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    bool draining = false;
    while (true) {
        if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) return toImage(frame.get());
        if (draining) return {};
        if (av_read_frame(video.format.get(), packet.get()) < 0) {
            draining = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        if (packet->stream_index == video.stream) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
}

QImage videoImage(const QString& path, QSize fit) {
    const auto video = openVideo(path);
    if (!video) return {};
    QImage frame = firstFrame(*video);
    if (frame.isNull()) return {};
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

QSize quickFit(QSize fit) {
    const QSize small(quickSide, quickSide);
    return fit.isValid() ? fit.boundedTo(small) : small;
}

} // namespace

QSize fitted(QSize size, QSize fit) {
    if (!fit.isValid() || fit.isEmpty() || !size.isValid()) return size;
    if (size.width() <= fit.width() && size.height() <= fit.height()) return size;
    QSize scaled = size.scaled(fit, Qt::KeepAspectRatio);
    return scaled.expandedTo(QSize(1, 1));
}

Probe probe(const QString& path, Kind kind) {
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
    if (kind == Kind::video) return videoImage(path, fit);
    if (!isHeif(path)) return readerImage(path, fit);
    const auto heif = openHeif(path);
    if (!heif) return {};
    // libheif 1.15 cannot decode at a reduced size, so the full picture is scaled afterwards.
    return scaledInto(decodeHeif(heif->handle.get()), fit);
}

QImage quickImage(const QString& path, Kind kind, QSize fit) {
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
    heif_image_handle_get_list_of_thumbnail_IDs(heif->handle.get(), &thumbnailID, 1);
    heif_image_handle* thumbnail = nullptr;
    if (heif_image_handle_get_thumbnail(heif->handle.get(), thumbnailID, &thumbnail).code != heif_error_Ok)
        return {};
    HeifHandle owned(thumbnail);
    return scaledInto(decodeHeif(owned.get()), quickFit(fit));
}

} // namespace PhotoDecoder
