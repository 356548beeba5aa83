// Pictures of media items at bounded sizes, and the perceptual hash measured on them.
#pragma once

#include "media/Decode.h"
#include "media/MediaItem.h"
#include "media/ThumbnailProvider.h"

#include <QImage>
#include <QUrl>

#include <cstdint>
#include <optional>

// Every stage that looks at pixels gets its picture here. The operations keep no state, run on the
// caller's thread and may run on many threads at once; none throws and none says why a picture could
// not be made: a missing, unreadable or undecodable file, a cloud placeholder or a video without a
// frame all give a null QImage, and the caller chooses its message. The photo-library and video
// operations block while the library or the decoder works, so they belong on background threads.
// Pictures come back upright (orientation tags, HEIF transforms and video display matrices applied)
// and are never enlarged.
namespace ImageAnalyzer {

// The longer side in pixels at which photos are measured.
inline constexpr qint64 analysisSize = 768;
// The largest longer side a full picture is decoded at.
inline constexpr qint64 fullImageCap = 12000;

// The one decoding choice, the thumbnail cache's (media/Decode.h), named here for image access's callers.
using Decode = ::Decode;

// The item's picture with its longer side at most `maxPixel` (0: no limit). Only the primary file
// is read. In order, without falling back: a photo-library item comes from the library; a cloud-only
// item whose file is still a placeholder gives none; a video gives its default frame (at most 1920
// pixels when `maxPixel` is 0); else a thumbnail of the file, or its full picture for 0.
QImage image(const MediaItem& item, qint64 maxPixel, Decode decode);

// image(item, maxPixel, Decode::full) and, for a still file decoded from its full picture, the
// larger decode that picture was reduced from (null otherwise) with the picture's size as the file
// states it: a caller that needs the item at a second, larger size takes it from there instead of
// decoding the file again.
struct Decoded {
    QImage picture;
    QImage larger;
    std::optional<QSize> pixelSize;
};
Decoded imageAndDecode(const MediaItem& item, qint64 maxPixel);

// The file's picture with its longer side at most `maxPixel` (> 0). In fast mode an embedded preview
// is used when the file holds one, unless it is smaller than half of `maxPixel`; then the full picture
// is decoded after all (and the small preview is kept only when that fails).
QImage thumbnail(const QUrl& url, qint64 maxPixel, Decode decode);

// The whole, upright picture, its longer side capped at 12,000 pixels (4000 when the file does not
// state its pixel size).
QImage fullImage(const QUrl& url);

// One frame of a video, fitted inside maxPixel × maxPixel (0: no limit). `at` is a fraction of the
// duration; without it the frame at half the length, at most one second in; at one second when the
// duration is unknown. Any frame within half a second of that time is accepted.
QImage videoFrame(const QUrl& url, qint64 maxPixel, std::optional<double> at = std::nullopt);

// The picture reduced so its longer side is at most `maxSide` (sides cut toward zero, at least 1),
// as 8-bit RGBA with premultiplied alpha; the picture itself (the same shared data) when it already
// fits, and also when the reduced bitmap cannot be made.
QImage scaled(const QImage& image, qint64 maxSide);

// The 64-bit difference hash: the picture stretched to 9 × 8 grey levels; bit 8 × row + column is
// set when the pixel right of it is darker (row 0 at the top fills the lowest byte). Absent for a
// null image.
std::optional<quint64> dHash(const QImage& image);

// Bits in which two hashes differ, 0 to 64.
int hamming(quint64 a, quint64 b);

// Image access as the shared thumbnail cache calls it; the application installs these at start-up.
ThumbnailProvider::Sources thumbnailSources();

} // namespace ImageAnalyzer
