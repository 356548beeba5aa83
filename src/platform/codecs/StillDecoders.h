// Room platform/codecs: decoding of stills and videos, EXIF and XMP, file types, scaled fits and
// the HEVC export, over Qt, libheif, LibRaw, exiv2 and FFmpeg. It may use core and files.
//
// Still pictures decoded from files, one decoder per family of formats, and the choice between them.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Every function reads the file on the caller's thread, keeps nothing, is safe on any thread and never
// throws: a file a decoder cannot read gives a null image or an absent value. Results are upright
// (EXIF orientation, HEIF rotation and mirroring applied). How large a picture is asked for, whether
// an embedded preview may stand in, and how a decoded picture is reduced further are the callers'.
namespace StillDecoders {

enum class Family {
    qt,   // JPEG, PNG, TIFF, WebP, GIF and the rest Qt reads; the format is decided from the content
    heif, // HEIC, HEIF and AVIF through libheif, which applies the stored rotation and mirroring itself
    raw,  // camera RAW through LibRaw
};

// What a decoder learnt from opening a file without decoding its pixels.
struct Opened {
    Family family = Family::qt;
    std::optional<QSize> pixelSize;   // the size as shown, when the file states it
    bool scalesWhileDecoding = false; // a reduced decode costs a fraction of a whole one (JPEG)
};

// The decoder for the file: a RAW name tries LibRaw first, HEIF content goes to libheif, everything
// else (and a RAW name LibRaw cannot read, such as a JPEG saved as .nef) to Qt. Absent for anything
// but a regular file, and when no decoder can open it.
std::optional<Opened> open(const QString& path);

// The whole picture, reduced while decoding where the format allows so that it fits inside `box`
// (invalid: no limit); a format that cannot (HEIF, PNG, a RAW's full sensor) may give more pixels,
// which the caller reduces with its own scaler.
QImage decode(const QString& path, const Opened& opened, QSize box);

// A decode and the picture the decoder reduced it from, for callers that want the same picture at a
// second, larger size without decoding the file again.
struct Decoded {
    QImage picture;         // what decode() gives
    QImage beforeReduction; // upright; a JPEG's DCT-scaled picture, else `picture` itself
};
Decoded decodeKeeping(const QString& path, const Opened& opened, QSize box);

// The preview the camera stored in the file: the EXIF thumbnail of a JPEG or TIFF, the largest
// thumbnail image of a HEIF picture, the embedded preview of a RAW. Null when there is none.
QImage preview(const QString& path, const Opened& opened);

// The EXIF orientation (1–8) applied to `image`; other values leave it as it is.
QImage oriented(const QImage& image, int exifOrientation);

// ---- the families, for open(), decode() and preview() above ----

std::optional<Opened> openQt(const QString& path);
QImage decodeQt(const QString& path, QSize box);
Decoded decodeQtKeeping(const QString& path, QSize box);
QImage exifPreview(const QString& path);

std::optional<Opened> openHeif(const QString& path);
// At the size the file declares for the picture: libheif has no reduced decode.
QImage decodeHeif(const QString& path);
QImage heifPreview(const QString& path);

std::optional<Opened> openRaw(const QString& path);
// The sensor data developed, at half size when that still covers `box`.
QImage decodeRaw(const QString& path, QSize box);
QImage rawPreview(const QString& path);

} // namespace StillDecoders
