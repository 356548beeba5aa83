// The decoders behind ImageSource, one per family of still formats. Internal to analysis/.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Every function is safe on any thread and never throws: a file a decoder cannot read gives a null
// image or an absent value, and ImageSource decides what to try next. Results are upright.
namespace StillDecoders {

// What a decoder learnt from opening a file without decoding its pixels.
struct Opened {
    std::optional<QSize> pixelSize; // the stored size, when the file states it
};

// The EXIF orientation (1–8) applied to `image`; other values leave it as it is.
QImage oriented(const QImage& image, int exifOrientation);

// JPEG, PNG, TIFF, WebP, GIF and the rest Qt reads; the format is decided from the content.
std::optional<Opened> openQt(const QString& path);
// Decoded with the longer side at most `maxPixel` (0: whole), through the JPEG decoder's own
// scaling where it has one.
QImage decodeQt(const QString& path, qint64 maxPixel);
// The EXIF thumbnail of a JPEG or TIFF, turned upright by the main picture's orientation tag.
QImage exifPreview(const QString& path);

// HEIC, HEIF and AVIF through libheif, which applies the stored rotation and mirroring itself.
std::optional<Opened> openHeif(const QString& path);
QImage decodeHeif(const QString& path, qint64 maxPixel);
// The largest thumbnail image stored with the primary picture.
QImage heifPreview(const QString& path);

// Camera RAW through LibRaw.
std::optional<Opened> openRaw(const QString& path);
// The sensor data developed (at half size when that still covers `maxPixel`).
QImage decodeRaw(const QString& path, qint64 maxPixel);
// The embedded preview the camera wrote, JPEG or bitmap.
QImage rawPreview(const QString& path);

} // namespace StillDecoders
