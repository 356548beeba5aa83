// One video file opened for its duration and for frames at chosen times (FFmpeg).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// Every reader of video pictures goes through here, and every file through MediaCodecs::openVideo
// (regular files, camera containers only). Not shared between threads: each task opens its own.
// Nothing throws; a file FFmpeg cannot open gives isOpen() false, an absent duration and no frames;
// a track it can open but not decode gives its size and duration and null frames.
class VideoFile {
public:
    explicit VideoFile(const QString& path);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // A video track was found and a decoder exists for it.
    bool isOpen() const;
    // Seconds; absent when the container does not know it (a live stream, a broken header).
    std::optional<double> duration() const;
    // The size a player shows the track at: stretched by its sample aspect ratio and turned by its
    // display matrix, as the frames come out. Invalid when not open.
    QSize size() const;
    // The decoded frame nearest `seconds` (from the start of the video), accepted when it lies within
    // `tolerance` seconds of it. The frame is shown as a player shows it: turned by the track's display
    // matrix (in quarter turns) and stretched by its sample aspect ratio, then reduced by area to fit
    // inside `box` (invalid: no limit; never enlarged).
    QImage frame(double seconds, double tolerance, QSize box);

private:
    struct State;
    std::unique_ptr<State> state_;
};
