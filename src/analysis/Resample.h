// Area-averaging resampling of pictures and grey copies, the one downscaler every measure assumes.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

// Area averaging (OpenCV INTER_AREA) for every reduction: thresholds on focus, exposure and hash
// distances are tuned to its smooth box filter. Pure; safe on any thread.
namespace Resample {

// `image` drawn at exactly `size` (stretched when the aspect differs) as 8-bit RGBA with
// premultiplied alpha. A null image or an empty size gives a null image.
QImage rgba(const QImage& image, QSize size);

// `image` drawn at exactly `size` as 8-bit grey, rows top to bottom, `size.width()` bytes a row.
// Transparent parts come out black, as if drawn over a zeroed bitmap. Empty for a null image.
std::vector<std::uint8_t> grey(const QImage& image, QSize size);

} // namespace Resample
