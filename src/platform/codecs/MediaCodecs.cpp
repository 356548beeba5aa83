/*
 * Recognises and opens HEIF and video files through libheif and FFmpeg, and turns decoded pictures
 * into QImages that own their pixels. A HEIF file goes through openHeif() to decodeHeif(), which
 * takes the handle found there; a video from openVideo() supplies the stream for
 * clockwiseDegrees(), while frameImage() takes a frame the caller has already decoded. Nothing is
 * kept between calls.
 */
#include "platform/codecs/MediaCodecs.h"

#include "platform/files/RegularFile.h"
#include <QFile>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace MediaCodecs {

bool isHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // A file under 64 bytes gives a shorter array, so the size passed on is what was read; an
    // undecided answer from libheif counts as no.
    const QByteArray head = file.read(64);
    const heif_filetype_result type = heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                                                          static_cast<int>(head.size()));
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

std::optional<HeifPrimary> openHeif(const QString& path) {
    if (!isRegularFile(path)) return std::nullopt;
    HeifContext context(heif_context_alloc());
    if (!context) return std::nullopt;
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return std::nullopt;
    // HeifPrimary declares the context before the handle, so destruction releases the handle
    // first, while its context is still alive.
    return HeifPrimary{std::move(context), HeifHandle(handle)};
}

QImage decodeHeif(heif_image_handle* handle) {
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> decoded(raw, heif_image_release);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return {};
    // The QImage only borrows the plane, so copy before the heif image goes.
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

Format openVideo(const QString& path) {
    if (!isRegularFile(path)) return nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,avi,mpegts,matroska,webm", 0);
    AVFormatContext* opened = nullptr;
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int result = avformat_open_input(&opened, url.constData(), nullptr, &options);
    // Options that avformat_open_input() did not use stay in the dictionary, which must be freed
    // on success and failure alike.
    av_dict_free(&options);
    // On failure FFmpeg has freed the context itself.
    return Format(result < 0 ? nullptr : opened);
}

double clockwiseDegrees(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, 36 bytes; shorter side data would be read past its end.
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    // FFmpeg gives NaN for a matrix that cannot be inverted, taken here as no turn. A
    // counterclockwise 90 becomes -90, not 270, so callers must expect negative angles.
    return std::isnan(counterClockwise) ? 0 : -counterClockwise;
}

QImage frameImage(const AVFrame* frame, QSize size) {
    if (!size.isValid() || size.isEmpty()) size = QSize(frame->width, frame->height);
    SwsContext* scaler =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), size.width(),
                       size.height(), AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    // swscale's vector code may write past the end of rows it was not given with its own alignment
    // and padding, so it scales into an FFmpeg buffer that is then copied.
    uint8_t* planes[4] = {};
    int strides[4] = {};
    QImage image;
    // Rows are padded to multiples of 64 bytes, so strides[0] may exceed the pixels: a width of
    // 100 needs 400 bytes and gets 448. The extra row leaves room behind the last one.
    if (av_image_alloc(planes, strides, size.width(), size.height() + 1, AV_PIX_FMT_RGBA, 64) >= 0) {
        if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0)
            image =
                QImage(planes[0], size.width(), size.height(), strides[0], QImage::Format_RGBA8888).copy();
        av_freep(&planes[0]);
    }
    sws_freeContext(scaler);
    return image;
}

} // namespace MediaCodecs
