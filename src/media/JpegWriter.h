// Writes decoded pictures as JPEG files: catalog previews, face thumbnails, index-page thumbnails.
#pragma once

#include <QImage>
#include <QUrl>

namespace JpegWriter {

// The one encoder setting the program uses: quality 0.78 of the lossy scale.
inline constexpr int quality = 78;

// Writes `image` as a JPEG at the local file `url`, replacing a file of that name atomically: the
// bytes go to a temporary file beside it that is renamed over the target only once complete, so a
// failure leaves the old file (or no file) and no partial one. Creates no folders.
// Answers false for a null image, a non-file URL, a missing folder or a failed write; never throws.
// Safe on any thread.
bool write(const QImage& image, const QUrl& url);

} // namespace JpegWriter
