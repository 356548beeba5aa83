// Real photo and video files made by the tests: JPEG through QImageWriter, HEIC through libheif's
// encoder tool, QuickTime movies through the ffmpeg tool.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

namespace GeneratedMedia {

// A JPEG of `size` with a gradient and a few shapes, so it compresses like a photo; `seed` varies it.
QString writeJpeg(const QString& path, QSize size, int seed = 1);
// A JPEG of noise at full quality: about 3 MB for 1600 × 1200, several chunks of any read.
QString writeNoisyJpeg(const QString& path, QSize size);
// A HEIC with a stored thumbnail of at most `thumbnail` pixels (0: none); empty when heif-enc fails.
QString writeHeic(const QString& path, QSize size, int thumbnail = 0);
// A QuickTime movie of `seconds` seconds; empty when ffmpeg fails.
QString writeMov(const QString& path, QSize size, double seconds);
// A lossless 64 × 48 clip whose grey level rises with time (level = seconds × `levelPerSecond`), so
// the frame a decoder picks tells its time; empty when ffmpeg fails.
QString writeRampClip(const QString& path, double seconds, double levelPerSecond);

} // namespace GeneratedMedia
