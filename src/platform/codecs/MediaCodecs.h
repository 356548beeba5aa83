// Owners for libheif and FFmpeg objects, and the few decoding steps every user of them needs.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <optional>

// Safe on any thread for distinct objects; nothing throws: failures give null images or absent values.
namespace MediaCodecs {

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;

// Whether the file's first bytes are those of the HEIF family (HEIC, HEIF, AVIF), read or not by
// this libheif.
bool isHeif(const QString& path);

// A HEIF file read and its primary image; the handle needs the context alive.
struct HeifPrimary {
    HeifContext context;
    HeifHandle handle;
};
std::optional<HeifPrimary> openHeif(const QString& path);

// The image behind `handle` as RGBA. libheif applies the file's rotation and mirroring while
// decoding, so the result is upright: applying the EXIF orientation as well would turn it twice.
QImage decodeHeif(heif_image_handle* handle);

struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Format = std::unique_ptr<AVFormatContext, FormatClose>;
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// The video file at `path` opened for its streams, or null when FFmpeg cannot open it as a camera
// container. Every reader of video files opens them here: a file's content must never make FFmpeg
// read anything but that file. Only the file protocol is allowed, the path is given to it
// explicitly (so a name holding ":" is never taken for a protocol), and only the demuxers of the
// containers cameras and phones record (QuickTime/MP4, AVI, MPEG-TS, Matroska) may claim it; a
// playlist or concat script saved as ".mov" is refused instead of having the files it lists decoded.
Format openVideo(const QString& path);

// How far clockwise, in degrees, the track's display matrix turns its pictures to show them as
// recorded; 0 without a matrix.
double clockwiseDegrees(const AVStream* stream);

// The frame converted to RGBA at `size` (its own size when invalid), area-averaged when reduced.
// Null when the conversion cannot be set up.
QImage frameImage(const AVFrame* frame, QSize size = {});

} // namespace MediaCodecs
