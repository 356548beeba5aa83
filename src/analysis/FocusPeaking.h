// Focus peaking: a transparent overlay marking the sharpest edges of a picture in green.
#pragma once

#include <QImage>

#include <optional>

namespace ImageAnalyzer {

// The overlay at the size of the picture's grey copy (longer side at most `maxSide`, never enlarged,
// sides below 8 raised to 8), not the picture's own: callers scale it over the picture. Pixels whose
// Laplacian magnitude reaches the 97th percentile of the nonzero ones, and at least 28 / strength,
// are opaque green; the rest is transparent. Absent for a null picture, one without any edge, or a
// strength that is not a number. RGBA, 8 bits a channel, premultiplied. Pure; safe on any thread.
std::optional<QImage> focusPeaking(const QImage& picture, qint64 maxSide, double strength);

} // namespace ImageAnalyzer
