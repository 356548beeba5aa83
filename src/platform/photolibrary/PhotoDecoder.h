// Pixel sizes, durations and pictures of the files a photo library holds, at the sizes its image
// requests ask for, through the one decoding stack (StillDecoders, VideoFile).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Every call reads the file on the caller's thread and keeps nothing; any number may run at once.
// Nothing here throws: a file that cannot be read gives an empty size or a null image.
namespace PhotoDecoder {

enum class Kind { still, video };

struct Probe {
    QSize size;                     // as displayed: EXIF orientation and video rotation applied
    std::optional<double> duration; // seconds, videos only
};

Probe probe(const QString& path, Kind kind);

// The whole picture (a video's first frame) fitted inside `fit` with its aspect kept and never
// enlarged; an invalid `fit` means the full size. Decodes scaled where the format allows it.
QImage image(const QString& path, Kind kind, QSize fit);

// A small picture that costs far less than image(): a JPEG decoded at a fraction of its size, or
// the preview stored inside a HEIF or RAW file. Null when the file offers no cheap way.
QImage quickImage(const QString& path, Kind kind, QSize fit);

// `size` scaled to lie inside `fit` with its aspect kept, never larger than itself; `size` when
// `fit` is invalid (ImageFit::within).
QSize fitted(QSize size, QSize fit);

} // namespace PhotoDecoder
