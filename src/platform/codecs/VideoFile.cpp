#include "platform/codecs/VideoFile.h"

#include "platform/codecs/ImageFit.h"
#include "platform/codecs/MediaCodecs.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

using MediaCodecs::Frame;

// FFmpeg's own log lines about damaged files would drown everything else; failures show as no frame.
void quietLogsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Quarter turns clockwise that make the stored picture upright, from the display matrix.
int quarterTurns(const AVStream* stream) {
    const long turns = std::lround(MediaCodecs::clockwiseDegrees(stream) / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

// The stored size stretched by the sample aspect ratio, as a player draws it before turning it.
QSize stretched(int width, int height, AVRational sampleAspect) {
    if (sampleAspect.num > 0 && sampleAspect.den > 0 && sampleAspect.num != sampleAspect.den)
        width = std::max(1, static_cast<int>(std::lround(width * av_q2d(sampleAspect))));
    return QSize(width, height);
}

} // namespace

struct VideoFile::State {
    QString path;
    MediaCodecs::Format format;
    MediaCodecs::Codec codec;
    AVStream* stream = nullptr;

    void open();
    Frame nearest(double seconds, bool seek, double& gap);
};

void VideoFile::State::open() {
    codec.reset();
    format.reset();
    stream = nullptr;
    format = MediaCodecs::openVideo(path);
    if (!format) return;
    AVFormatContext* opened = format.get();
    if (avformat_find_stream_info(opened, nullptr) < 0) return;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) return;
    stream = opened->streams[index];
    // A track whose decoder cannot start still has a size and a duration; it only gives no frames.
    MediaCodecs::Codec context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return;
    // Callers decode several files at once, one per core; extra decoder threads would only contend.
    context->thread_count = 1;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return;
    codec = std::move(context);
}

// Decodes forward (from the key frame before `seconds` when `seek`, else from where the file stands)
// and keeps the frame nearest the time; `gap` is its distance in seconds.
Frame VideoFile::State::nearest(double seconds, bool seek, double& gap) {
    const double timeBase = av_q2d(stream->time_base);
    // The movie's time 0 is the container's start, which may precede the video's first frame.
    int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (format->start_time != AV_NOPTS_VALUE)
        start = av_rescale_q(format->start_time, AVRational{1, AV_TIME_BASE}, stream->time_base);
    const auto secondsOf = [&](int64_t pts) { return static_cast<double>(pts - start) * timeBase; };
    if (seek) {
        const auto target = start + static_cast<int64_t>(std::floor(seconds / timeBase));
        if (av_seek_frame(format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(codec.get());
    }

    MediaCodecs::Packet packet(av_packet_alloc());
    Frame decoded(av_frame_alloc());
    Frame best;
    gap = INFINITY;
    bool ended = false;
    for (;;) {
        if (!ended) {
            if (av_read_frame(format.get(), packet.get()) < 0) {
                ended = true;
                avcodec_send_packet(codec.get(), nullptr); // drain the frames the decoder still holds
            } else {
                if (packet->stream_index == stream->index) avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        bool passed = false;
        while (avcodec_receive_frame(codec.get(), decoded.get()) >= 0) {
            const int64_t pts = decoded->best_effort_timestamp;
            const double at = pts == AV_NOPTS_VALUE ? seconds : secondsOf(pts);
            if (std::fabs(at - seconds) < gap) {
                gap = std::fabs(at - seconds);
                best.reset(av_frame_clone(decoded.get()));
            }
            av_frame_unref(decoded.get());
            if (at >= seconds) passed = true;
        }
        // Frames come in time order: once one reaches the time, later ones only lie further away.
        if (passed || ended) return best;
    }
}

VideoFile::VideoFile(const QString& path) : state_(std::make_unique<State>()) {
    quietLogsOnce();
    state_->path = path;
    state_->open();
}

VideoFile::~VideoFile() = default;

bool VideoFile::isOpen() const {
    return state_->stream != nullptr;
}

QSize VideoFile::size() const {
    if (!isOpen()) return {};
    AVStream* stream = state_->stream;
    const QSize drawn = stretched(stream->codecpar->width, stream->codecpar->height,
                                  av_guess_sample_aspect_ratio(state_->format.get(), stream, nullptr));
    return quarterTurns(stream) % 2 == 1 ? drawn.transposed() : drawn;
}

std::optional<double> VideoFile::duration() const {
    if (!isOpen()) return std::nullopt;
    const AVFormatContext* format = state_->format.get();
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    const AVStream* stream = state_->stream;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    return std::nullopt;
}

QImage VideoFile::frame(double seconds, double tolerance, QSize box) {
    if (!state_->codec) return {};
    double gap = INFINITY;
    Frame best = state_->nearest(seconds, true, gap);
    if (!best || gap > tolerance) {
        // Streams without key frames (AVCHD with recovery points, say) give nothing after a seek;
        // decode them from the very start instead.
        state_->open();
        if (!state_->codec) return {};
        best = state_->nearest(seconds, false, gap);
    }
    if (!best || gap > tolerance) return {};

    const int turns = quarterTurns(state_->stream);
    const bool sideways = turns % 2 == 1;
    const QSize drawn = stretched(best->width, best->height, best->sample_aspect_ratio);
    // Fitted as shown, then scaled before the turn, so in the stored orientation.
    const QSize target = ImageFit::within(sideways ? drawn.transposed() : drawn, box);
    const QImage image = MediaCodecs::frameImage(best.get(), sideways ? target.transposed() : target);
    if (image.isNull()) return {};
    return turns == 0 ? image : image.transformed(QTransform().rotate(90.0 * turns));
}
