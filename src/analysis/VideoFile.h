// One video file opened for its duration and for frames at chosen times (FFmpeg).
#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// Not shared between threads: each task opens its own. Nothing throws; a file FFmpeg cannot open or
// decode gives isOpen() false, an absent duration or a null frame.
class VideoFile {
public:
    explicit VideoFile(const QString& path);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    bool isOpen() const;
    // Seconds; absent when the container does not know it (a live stream, a broken header).
    std::optional<double> duration() const;
    // The decoded frame nearest `seconds` (from the start of the video), accepted when it lies within
    // `tolerance` seconds of it. The frame is shown as a player shows it: turned by the track's display
    // matrix and stretched by its sample aspect ratio, then reduced to fit inside maxPixel × maxPixel
    // (0: no limit; never enlarged).
    QImage frame(double seconds, double tolerance, qint64 maxPixel);

private:
    struct State;
    std::unique_ptr<State> state_;
};
