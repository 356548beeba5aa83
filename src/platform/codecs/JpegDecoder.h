// Colour JPEGs through libjpeg-turbo directly, with the same pixels as Qt's reader.
#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include <optional>

// Reads the file on the caller's thread, keeps nothing, is safe on any thread and never throws.
namespace JpegDecoder {

struct Decoded {
    QImage picture;         // at `storedTarget` (turned upright), as Qt's reader gives it
    QImage beforeReduction; // the DCT-scaled picture it was smoothly reduced from, turned upright
};

// The file decoded at the smallest eighth of its size that still covers `storedTarget` (given in
// the file's stored orientation, never larger than the stored picture; invalid: the whole size),
// reduced smoothly to exactly that size, then turned by `transformation`: what QImageReader gives
// with that scaled size and automatic transformation, pixel for pixel, as RGB32, with the embedded
// ICC profile as its colour space (described, not applied, as Qt's reader does). Absent for a file
// that is not a three-component colour JPEG and for any decoding error, where callers use Qt's
// reader. Null pictures when the file is refused for its size: a decoded picture over Qt's
// allocation limit (QImageReader::allocationLimit(), which Qt's reader refuses as well), or a file
// that needs more than that limit inside libjpeg (a progressive one keeps every coefficient of the
// picture), or a file too small to hold the picture it declares (plausibleSize(), grey and CMYK
// files included); callers then do not ask Qt's reader either, which has no bound of these kinds.
std::optional<Decoded> decode(const QString& path, QSize storedTarget,
                              QImageIOHandler::Transformations transformation);

// Whether a file of `fileBytes` bytes can plausibly hold a complete picture of the `declared` size:
// a picture its bytes cannot fill is refused before anything is allocated for it, as a few hundred
// bytes that claim a huge picture would otherwise cost gigabytes and minutes to decode. The bound is
// far below what real files of any content take (see the definition).
bool plausibleSize(QSize declared, qint64 fileBytes);

// A picture stored inside another file (an EXIF thumbnail, a RAW's preview), read by Qt's reader
// as `format` ("JPEG"), or as its content says when `format` is null. Null when it cannot be read,
// and for a JPEG far too small for the size it declares (plausibleSize()), which Qt's reader would
// otherwise decode at that size.
QImage readEmbedded(const QByteArray& bytes, const char* format = nullptr);

// The numerator over 8 of the DCT scale for `storedTarget`: the largest reduction whose result
// still covers it (1 to 8; 8 for an invalid target).
int scaleEighths(QSize stored, QSize storedTarget);

} // namespace JpegDecoder
