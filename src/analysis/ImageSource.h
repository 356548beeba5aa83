// Still pictures from files at a bounded size: the stand-in for a platform image source.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Analysis's sizes and choices over the shared still decoders (which pick the decoder, so a JPEG saved
// under a RAW name still decodes): a square bound, the embedded preview or the full picture, and
// every reduction by area averaging. Results are upright and never enlarged. Safe on any thread;
// nothing throws: a file that cannot be read gives a null image.
namespace ImageSource {

enum class Origin {
    previewIfPresent, // the embedded preview when the file holds one, else the full picture
    fullPicture,      // always decoded from the full picture
};

struct Properties {
    std::optional<QSize> pixelSize; // as shown; absent when the file does not state it
};

// Absent when no decoder can open the file.
std::optional<Properties> properties(const QString& path);

struct Thumbnail {
    QImage image;             // null when nothing could be decoded
    bool fromPreview = false; // the file's embedded preview, not its full picture
    // From the full picture only: the decode `image` was reduced from (upright; for a JPEG the
    // picture at the DCT scale just above `image`), and the picture's size as the file states it.
    QImage decoded;
    std::optional<QSize> pixelSize;
};

// The picture with its longer side at most `maxPixel` (> 0).
Thumbnail thumbnail(const QString& path, qint64 maxPixel, Origin origin);

// `image` reduced by area averaging so that it fits inside `maxPixel` × `maxPixel`, as thumbnail()
// reduces what a decoder gives; the image itself when it already fits.
QImage fitted(const QImage& image, qint64 maxPixel);

} // namespace ImageSource
