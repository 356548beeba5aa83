// Re-encoding one video file into an HEVC QuickTime movie (FFmpeg with libx265).
#pragma once

#include <QString>

#include <memory>

// One export: opened from a source file, then run once into a target path on the caller's thread,
// while any other thread reads its progress or asks it to cancel. Nothing throws; every failure is
// an answer. What the export writes:
// - video: every frame decoded, converted by libswscale only when libx265 cannot take its pixel
//   format, encoded by libx265 at CRF `crf` with preset `preset`, tagged 'hvc1' (FFmpeg's default
//   'hev1' is a tag many players refuse), with the source's display matrix, so a portrait clip
//   stays upright without turning its pixels;
// - sound: the first audio stream, copied as it is when a QuickTime movie can hold its codec, else
//   re-encoded to AAC;
// - the container's metadata (creation time, location, make, model and the rest) as the source
//   has it, less the file-type brands and the encoder name, which describe the source file;
// - the movie header where FFmpeg puts it by default, at the end: no second pass to move it to
//   the front for streaming.
class HevcExport {
public:
    enum class Status { completed, failed, cancelled };
    struct Result {
        Status status = Status::failed;
        QString error; // FFmpeg's words when failed; empty otherwise
    };

    // libx265's constant-quality setting and preset: a high quality for camera footage at a speed a
    // user can wait for; on a noisy 1080p clip "slow" took about seven times as long as "medium".
    static constexpr int crf = 20;
    static constexpr const char* preset = "medium";

    // Whether the first video stream of the file is tagged 'hvc1'. The other HEVC tag 'hev1', no
    // video stream or a file FFmpeg cannot open give false. Any thread.
    static bool isTaggedHvc1(const QString& path);

    // The export of `source`, or null when it cannot be converted: not a camera container FFmpeg
    // reads (MediaCodecs::openVideo), no video stream with a decoder, or no libx265 in this FFmpeg.
    static std::unique_ptr<HevcExport> open(const QString& source);
    ~HevcExport();
    HevcExport(const HevcExport&) = delete;
    HevcExport& operator=(const HevcExport&) = delete;

    // Writes the movie into the file at `target`, which the caller has created (so that creating it
    // never replaces anything) and which is truncated first. Call once. On failure or cancellation
    // `target` holds a partial movie that the caller removes. Blocks the caller's thread.
    Result run(const QString& target);
    // How much of the source has been written, 0 to 1: the last written timestamp over the source's
    // duration. Any thread.
    double progress() const;
    // Stops the export at its next packet, or at once when FFmpeg waits on a file; run() then
    // answers cancelled. Any thread, any time, also before run().
    void cancel();

private:
    HevcExport();
    struct State;
    std::unique_ptr<State> state_;
};
