/*
 * Re-encodes a movie's first real video stream to HEVC through libx265 into a QuickTime file, with
 * the first audio stream copied or converted to AAC. open() prepares the input and the video
 * decoder; run() then builds the output, writes its header and lets transcode() pass each packet
 * through decoder, encoder and write(). Inner steps throw Failure, which run() turns into a
 * Result. The atomics `progress` and `cancelled` can be used from another thread during run(). The
 * input is read to its end and never rewound, so an object serves one export.
 */
#include "platform/codecs/HevcExport.h"

#include "platform/codecs/MediaCodecs.h"

#include <QFile>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using MediaCodecs::Codec;
using MediaCodecs::Frame;
using MediaCodecs::Packet;

// Freeing the context doesn't close its file, so that comes first. After a completed export
// transcode() has already closed it and `pb` is null.
struct OutputClose {
    void operator()(AVFormatContext* f) const {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResamplerFree {
    // swr_free() wants the address of a pointer; the parameter serves as that pointer.
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using Output = std::unique_ptr<AVFormatContext, OutputClose>;

// An FFmpeg failure carried out of the export's inner steps to run(), which turns it into an answer.
struct Failure {
    QString text;
};

QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg reports errors as negative numbers. Zero and positive results pass, such as the sample
// count av_audio_fifo_write() returns.
void check(int code) {
    if (code < 0) throw Failure{errorText(code)};
}

// FFmpeg polls this during blocking reads and writes; a 1 makes the operation give up with an
// error.
int interrupted(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Cover art also appears as a video stream, marked as an attached picture, and is skipped so that
// it isn't exported in place of the movie.
const AVStream* firstVideo(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

const AVStream* firstAudio(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return format->streams[i];
    return nullptr;
}

// Answers null instead of throwing, so that open() can refuse the source while addAudio() makes a
// Failure of it.
Codec openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    Codec context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    // Tells the decoder the unit of the packets' timestamps.
    context->pkt_timebase = stream->time_base;
    context->thread_count = 0; // as many as FFmpeg sees fit, as the ffmpeg tool decodes
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

// The encoder's list ends with AV_PIX_FMT_NONE. An encoder without a list takes nothing here,
// which leads addVideo() to YUV 4:2:0.
bool takes(const AVCodec* encoder, AVPixelFormat format) {
    for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
        if (*f == format) return true;
    return false;
}

// Metadata of the source file that would misdescribe the copy.
void dropSourceOnlyKeys(AVDictionary** metadata) {
    // Setting a key to null removes it.
    for (const char* key : {"major_brand", "minor_version", "compatible_brands", "encoder"})
        av_dict_set(metadata, key, nullptr, 0);
}

} // namespace

struct HevcExport::State {
    MediaCodecs::Format input;
    // Both streams belong to `input`; `audio` stays null for a movie without sound.
    const AVStream* video = nullptr;
    const AVStream* audio = nullptr;
    Codec decoder;
    double duration = 0; // seconds; 0 when unknown
    std::atomic<double> progress{0};
    std::atomic<bool> cancelled{false};

    Output output;
    AVStream* videoOut = nullptr;
    AVStream* audioOut = nullptr;
    Codec encoder;
    // Made by encodeVideo() at the first frame that doesn't match the encoder's format or size.
    std::unique_ptr<SwsContext, ScalerFree> scaler;
    Frame converted;
    // Sound re-encoded to AAC: decoder, resampler to the encoder's format, and a queue that cuts
    // the samples into the encoder's frame size.
    Codec audioDecoder;
    // Null while the sound is copied unchanged; transcode() chooses between copying and converting
    // by this.
    Codec audioEncoder;
    std::unique_ptr<SwrContext, ResamplerFree> resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    // Timestamp of the next AAC frame, counted in samples from 0, since the audio encoder's time
    // base is one sample.
    int64_t nextSample = 0;

    // `timestamp` moved so that the copy starts at 0: MPEG-TS camera files start anywhere, and the
    // movie would otherwise begin with that long a gap.
    int64_t shifted(int64_t timestamp, AVRational timeBase) const {
        // With a start of 1400000 microseconds and a time base of 1/90000, the shift is 126000
        // ticks, so 129600 becomes 3600, or 0.04 seconds. An unknown timestamp stays unknown.
        if (timestamp == AV_NOPTS_VALUE || input->start_time == AV_NOPTS_VALUE) return timestamp;
        return timestamp - av_rescale_q(input->start_time, AV_TIME_BASE_Q, timeBase);
    }
    void openOutput(const QString& target);
    void addVideo();
    void addAudio();
    void write(AVPacket* packet, const AVCodecContext* from, AVStream* to);
    void drain(AVCodecContext* codec, AVStream* to);
    void encodeVideo(AVFrame* frame);
    void decodeVideo(const AVPacket* packet);
    void encodeAudio(AVFrame* frame);
    void queueAudio(const AVFrame* frame);
    void sendQueuedAudio(bool all);
    void decodeAudio(const AVPacket* packet);
    void copyAudio(AVPacket* packet);
    void transcode();
};

void HevcExport::State::openOutput(const QString& target) {
    AVFormatContext* made = nullptr;
    check(avformat_alloc_output_context2(&made, nullptr, "mov", nullptr));
    output.reset(made);
    output->interrupt_callback = {interrupted, &cancelled};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The path goes to the file protocol explicitly, so a name holding ":" is never a protocol.
    const QByteArray url = "file:" + QFile::encodeName(target);
    const int opened =
        avio_open2(&output->pb, url.constData(), AVIO_FLAG_WRITE, &output->interrupt_callback, &options);
    // Freed before the check, since a throw would skip it.
    av_dict_free(&options);
    check(opened);
}

// Needs openOutput() first, because the container's flags decide how the encoder is set up.
void HevcExport::State::addVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) throw Failure{QStringLiteral("no HEVC encoder")};
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw Failure{errorText(AVERROR(ENOMEM))};
    encoder->width = decoder->width;
    encoder->height = decoder->height;
    // Keeps the source's pixel format where libx265 takes it, so 10-bit video stays 10-bit;
    // encodeVideo() converts the frames otherwise.
    encoder->pix_fmt = takes(codec, decoder->pix_fmt) ? decoder->pix_fmt : AV_PIX_FMT_YUV420P;
    encoder->sample_aspect_ratio = decoder->sample_aspect_ratio;
    // Frames keep the source's timestamps, so the copy plays at the source's (variable) rate.
    encoder->time_base = video->time_base;
    encoder->framerate = av_guess_frame_rate(input.get(), const_cast<AVStream*>(video), nullptr);
    // The colour description is carried over because the samples are not converted to another
    // colour space; without it a player would have to guess how to show them.
    encoder->color_range = decoder->color_range;
    encoder->color_primaries = decoder->color_primaries;
    encoder->color_trc = decoder->color_trc;
    encoder->colorspace = decoder->colorspace;
    encoder->chroma_sample_location = decoder->chroma_sample_location;
    // Such containers keep the codec's parameter sets in their header rather than in the packets,
    // and the encoder must know this before it is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // FFmpeg hands the thread count to libx265 as its number of frame threads: the context's
    // default of 1 would encode one frame at a time, where 0 lets libx265 pick for the machine, as
    // the ffmpeg tool's default does.
    encoder->thread_count = 0;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "crf", crf, 0);
    av_dict_set(&options, "preset", preset, 0);
    av_dict_set(&options, "x265-params", "log-level=error", 0);
    const int opened = avcodec_open2(encoder.get(), codec, &options);
    av_dict_free(&options);
    check(opened);

    videoOut = avformat_new_stream(output.get(), nullptr);
    if (!videoOut) throw Failure{errorText(AVERROR(ENOMEM))};
    check(avcodec_parameters_from_context(videoOut->codecpar, encoder.get()));
    // The tag Apple's players expect for HEVC, and the one isTaggedHvc1() looks for.
    videoOut->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    // Only a wish: avformat_write_header() may pick another time base, which is why write()
    // rescales to the stream's own.
    videoOut->time_base = encoder->time_base;
    videoOut->sample_aspect_ratio = encoder->sample_aspect_ratio;
    av_dict_copy(&videoOut->metadata, video->metadata, 0);
    dropSourceOnlyKeys(&videoOut->metadata);
    size_t size = 0;
    // The matrix holds the recorded rotation. Frames are encoded as stored, so without it a
    // portrait clip would play on its side.
    if (const uint8_t* matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
        uint8_t* copy = av_stream_new_side_data(videoOut, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (!copy) throw Failure{errorText(AVERROR(ENOMEM))};
        std::memcpy(copy, matrix, size);
    }
}

void HevcExport::State::addAudio() {
    if (!audio) return;
    audioOut = avformat_new_stream(output.get(), nullptr);
    if (!audioOut) throw Failure{errorText(AVERROR(ENOMEM))};
    av_dict_copy(&audioOut->metadata, audio->metadata, 0);
    dropSourceOnlyKeys(&audioOut->metadata);
    // Sound the container can hold is copied without loss. This path returns with no decoder or
    // encoder made.
    if (avformat_query_codec(output->oformat, audio->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
        check(avcodec_parameters_copy(audioOut->codecpar, audio->codecpar));
        // The source container's tag may mean something else in a QuickTime movie.
        audioOut->codecpar->codec_tag = 0;
        audioOut->time_base = audio->time_base;
        return;
    }
    audioDecoder = openDecoder(audio);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!audioDecoder || !codec) throw Failure{QStringLiteral("the sound can't be converted")};
    audioEncoder.reset(avcodec_alloc_context3(codec));
    if (!audioEncoder) throw Failure{errorText(AVERROR(ENOMEM))};
    audioEncoder->sample_rate = audioDecoder->sample_rate;
    // Planar floats are what FFmpeg's own AAC encoder takes; the resampler converts to them.
    audioEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&audioEncoder->ch_layout, audioDecoder->ch_layout.nb_channels);
    // 96000 bits per second for mono and 192000 for stereo; more channels stay at 192000.
    audioEncoder->bit_rate = 96000 * std::min(audioDecoder->ch_layout.nb_channels, 2);
    audioEncoder->time_base = {1, audioEncoder->sample_rate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER) audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(audioEncoder.get(), codec, nullptr));
    check(avcodec_parameters_from_context(audioOut->codecpar, audioEncoder.get()));
    audioOut->time_base = audioEncoder->time_base;

    AVChannelLayout sourceLayout{};
    // Some files tell only how many channels there are, not their places. The resampler is then
    // given the usual layout for that count, such as stereo for 2.
    if (audioDecoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&sourceLayout, audioDecoder->ch_layout.nb_channels);
    else
        check(av_channel_layout_copy(&sourceLayout, &audioDecoder->ch_layout));
    SwrContext* made = nullptr;
    const int allocated = swr_alloc_set_opts2(
        &made, &audioEncoder->ch_layout, audioEncoder->sample_fmt, audioEncoder->sample_rate, &sourceLayout,
        audioDecoder->sample_fmt, audioDecoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&sourceLayout);
    resampler.reset(made);
    check(allocated);
    check(swr_init(resampler.get()));
    // Starts with room for one sample; av_audio_fifo_write() enlarges it as needed.
    fifo.reset(av_audio_fifo_alloc(audioEncoder->sample_fmt, audioEncoder->ch_layout.nb_channels, 1));
    if (!fifo) throw Failure{errorText(AVERROR(ENOMEM))};
}

// `from` is the encoder that made the packet, or null for a packet copied from the source's audio,
// whose time base then applies.
void HevcExport::State::write(AVPacket* packet, const AVCodecContext* from, AVStream* to) {
    av_packet_rescale_ts(packet, from ? from->time_base : audio->time_base, to->time_base);
    packet->stream_index = to->index;
    // The byte position in the source means nothing in the copy.
    packet->pos = -1;
    if (to == videoOut && packet->pts != AV_NOPTS_VALUE && duration > 0) {
        const double seconds = static_cast<double>(packet->pts) * av_q2d(to->time_base);
        // Packets arrive in decoding order, so their display times jump back and forth. The
        // current progress as lower bound keeps it from falling: in a 20-second movie, 5 seconds
        // gives 0.25, and a later packet at 4.9 leaves it there.
        progress.store(std::clamp(seconds / duration, progress.load(), 1.0));
    }
    // Takes over the packet's data and leaves the packet blank, so drain() can use it again. It
    // also holds packets back as needed to interleave sound and picture.
    check(av_interleaved_write_frame(output.get(), packet));
}

// Writes every packet the encoder has ready.
void HevcExport::State::drain(AVCodecContext* codec, AVStream* to) {
    Packet packet(av_packet_alloc());
    if (!packet) throw Failure{errorText(AVERROR(ENOMEM))};
    for (;;) {
        const int received = avcodec_receive_packet(codec, packet.get());
        // The encoder either wants more input or has been emptied after its flush; both are normal
        // ends.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        check(received);
        write(packet.get(), codec, to);
    }
}

// A null frame starts the encoder's flush, after which it takes no more frames.
void HevcExport::State::encodeVideo(AVFrame* frame) {
    AVFrame* sent = frame;
    // The encoder's format and size are fixed once it is opened, so a source that changes either
    // midway is converted as well.
    if (frame && (frame->format != encoder->pix_fmt || frame->width != encoder->width ||
                  frame->height != encoder->height)) {
        // The call reuses the old context or frees it and makes a new one, so the pointer must
        // give up ownership first.
        scaler.reset(sws_getCachedContext(
            scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            encoder->width, encoder->height, encoder->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler) throw Failure{QStringLiteral("the picture format can't be converted")};
        converted.reset(av_frame_alloc());
        if (!converted) throw Failure{errorText(AVERROR(ENOMEM))};
        converted->format = encoder->pix_fmt;
        converted->width = encoder->width;
        converted->height = encoder->height;
        check(av_frame_get_buffer(converted.get(), 0));
        check(sws_scale_frame(scaler.get(), converted.get(), frame));
        check(av_frame_copy_props(converted.get(), frame));
        sent = converted.get();
    }
    if (sent) {
        // The encoder shares the source's time base, so no rescaling is needed here.
        sent->pts = shifted(frame->best_effort_timestamp, video->time_base);
        // A decoded frame still carries its type from the source, which the encoder would take as
        // an order; cleared, it chooses its own.
        sent->pict_type = AV_PICTURE_TYPE_NONE;
    }
    check(avcodec_send_frame(encoder.get(), sent));
    drain(encoder.get(), videoOut);
}

// Takes out every ready frame after each packet, so the decoder has room for the next one. A null
// packet flushes it.
void HevcExport::State::decodeVideo(const AVPacket* packet) {
    check(avcodec_send_packet(decoder.get(), packet));
    Frame frame(av_frame_alloc());
    if (!frame) throw Failure{errorText(AVERROR(ENOMEM))};
    for (;;) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        check(received);
        encodeVideo(frame.get());
        av_frame_unref(frame.get());
    }
}

void HevcExport::State::encodeAudio(AVFrame* frame) {
    check(avcodec_send_frame(audioEncoder.get(), frame));
    drain(audioEncoder.get(), audioOut);
}

void HevcExport::State::queueAudio(const AVFrame* frame) {
    Frame resampled(av_frame_alloc());
    if (!resampled) throw Failure{errorText(AVERROR(ENOMEM))};
    // Only the format is set; swr_convert_frame() allocates the samples itself.
    resampled->format = audioEncoder->sample_fmt;
    resampled->sample_rate = audioEncoder->sample_rate;
    check(av_channel_layout_copy(&resampled->ch_layout, &audioEncoder->ch_layout));
    // A null frame empties the resampler's own delay buffer.
    check(swr_convert_frame(resampler.get(), resampled.get(), frame));
    // The resampler may return nothing while it fills its delay buffer.
    if (resampled->nb_samples > 0)
        check(av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(resampled->data),
                                  resampled->nb_samples));
}

// Sends the queued samples in frames of the encoder's size; with `all`, the rest as a last short one.
void HevcExport::State::sendQueuedAudio(bool all) {
    // With 2500 samples queued and a frame size of 1024, two frames go out and 452 samples wait;
    // `all` sends those too. Their timestamps are 0, 1024 and 2048.
    const int frameSize = audioEncoder->frame_size > 0 ? audioEncoder->frame_size : 1024;
    while (av_audio_fifo_size(fifo.get()) >= frameSize || (all && av_audio_fifo_size(fifo.get()) > 0)) {
        Frame frame(av_frame_alloc());
        if (!frame) throw Failure{errorText(AVERROR(ENOMEM))};
        frame->nb_samples = std::min(frameSize, av_audio_fifo_size(fifo.get()));
        frame->format = audioEncoder->sample_fmt;
        frame->sample_rate = audioEncoder->sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &audioEncoder->ch_layout));
        check(av_frame_get_buffer(frame.get(), 0));
        check(av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples));
        frame->pts = nextSample;
        nextSample += frame->nb_samples;
        encodeAudio(frame.get());
    }
}

void HevcExport::State::decodeAudio(const AVPacket* packet) {
    check(avcodec_send_packet(audioDecoder.get(), packet));
    Frame frame(av_frame_alloc());
    if (!frame) throw Failure{errorText(AVERROR(ENOMEM))};
    for (;;) {
        const int received = avcodec_receive_frame(audioDecoder.get(), frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        check(received);
        queueAudio(frame.get());
        av_frame_unref(frame.get());
        sendQueuedAudio(false);
    }
}

// Both timestamps move by the same amount, which keeps decoding time in step with display time.
void HevcExport::State::copyAudio(AVPacket* packet) {
    packet->pts = shifted(packet->pts, audio->time_base);
    packet->dts = shifted(packet->dts, audio->time_base);
    write(packet, nullptr, audioOut);
}

void HevcExport::State::transcode() {
    Packet packet(av_packet_alloc());
    if (!packet) throw Failure{errorText(AVERROR(ENOMEM))};
    for (;;) {
        // Leaves without a trailer, so the target stays an unfinished file; run() reports the
        // cancellation.
        if (cancelled.load()) return;
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) break;
        check(read);
        // Packets of other streams, such as subtitles or further sound tracks, are dropped.
        if (packet->stream_index == video->index)
            decodeVideo(packet.get());
        else if (audio && packet->stream_index == audio->index)
            audioEncoder ? decodeAudio(packet.get()) : copyAudio(packet.get());
        av_packet_unref(packet.get());
    }
    // The decoder is flushed before the encoder: its last frames must still reach an encoder that
    // accepts them.
    decodeVideo(nullptr);
    encodeVideo(nullptr);
    // Each stage is emptied into the next, in the order the sound travels: decoder, resampler,
    // queue, encoder. Another order would lose the end of the sound.
    if (audioEncoder) {
        decodeAudio(nullptr);
        queueAudio(nullptr);
        sendQueuedAudio(true);
        encodeAudio(nullptr);
    }
    // Writes the movie's index, without which players can't read the file.
    check(av_write_trailer(output.get()));
    // Closed here rather than by the deleter, so that an error in writing the last buffered bytes
    // still fails the export.
    check(avio_closep(&output->pb));
    progress.store(1.0);
}

HevcExport::HevcExport() : state_(std::make_unique<State>()) {}

HevcExport::~HevcExport() = default;

bool HevcExport::isTaggedHvc1(const QString& path) {
    const MediaCodecs::Format format = MediaCodecs::openVideo(path);
    if (!format || avformat_find_stream_info(format.get(), nullptr) < 0) return false;
    const AVStream* video = firstVideo(format.get());
    return video && video->codecpar->codec_tag == MKTAG('h', 'v', 'c', '1');
}

// Null when the source can't be opened, has no video that can be decoded, or libx265 is missing,
// so these cases show before a target is created.
std::unique_ptr<HevcExport> HevcExport::open(const QString& source) {
    std::unique_ptr<HevcExport> made(new HevcExport());
    State& s = *made->state_;
    s.input = MediaCodecs::openVideo(source);
    if (!s.input) return nullptr;
    s.input->interrupt_callback = {interrupted, &s.cancelled};
    if (avformat_find_stream_info(s.input.get(), nullptr) < 0) return nullptr;
    s.video = firstVideo(s.input.get());
    if (!s.video || !avcodec_find_encoder_by_name("libx265")) return nullptr;
    s.decoder = openDecoder(s.video);
    if (!s.decoder) return nullptr;
    s.audio = firstAudio(s.input.get());
    // An unknown duration is negative or 0 and falls through to the video stream's. If both are
    // unknown, progress stays at 0 until the end sets it to 1.
    if (s.input->duration > 0)
        s.duration = static_cast<double>(s.input->duration) / AV_TIME_BASE;
    else if (s.video->duration > 0)
        s.duration = static_cast<double>(s.video->duration) * av_q2d(s.video->time_base);
    return made;
}

HevcExport::Result HevcExport::run(const QString& target) {
    State& s = *state_;
    try {
        s.openOutput(target);
        av_dict_copy(&s.output->metadata, s.input->metadata, 0);
        dropSourceOnlyKeys(&s.output->metadata);
        s.addVideo();
        s.addAudio();
        AVDictionary* options = nullptr;
        // Every metadata key as the source names it (Apple's "com.apple.quicktime.*" among them),
        // where the plain QuickTime tags would keep only a few.
        av_dict_set(&options, "movflags", "use_metadata_tags", 0);
        // Both streams must exist by now, since the header describes them.
        const int written = avformat_write_header(s.output.get(), &options);
        av_dict_free(&options);
        check(written);
        s.transcode();
    } catch (const Failure& failure) {
        // A cancelled read or write surfaces as an FFmpeg error, so the flag is asked before the
        // failure is believed.
        if (s.cancelled.load()) return {Status::cancelled, {}};
        return {Status::failed, failure.text};
    }
    // transcode() returns normally when it sees the flag between packets, so a normal return alone
    // doesn't mean completion.
    if (s.cancelled.load()) return {Status::cancelled, {}};
    return {Status::completed, {}};
}

double HevcExport::progress() const {
    return state_->progress.load();
}

// Only sets the flag; run() stops at the next packet or at FFmpeg's next poll.
void HevcExport::cancel() {
    state_->cancelled.store(true);
}
