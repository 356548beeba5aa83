/*
 * Marks a picture's sharpest edges on a transparent overlay. The picture becomes a grey buffer,
 * whose size the overlay shares, and each inner pixel is rated by how far it differs from its four
 * neighbours. Pixels that reach a threshold drawn from the picture's own non-zero ratings are
 * painted.
 */
#include "analysis/FocusPeaking.h"

#include "analysis/GrayBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ImageAnalyzer {

namespace {

constexpr double percentile = 0.97;
constexpr double baseThreshold = 28;
constexpr QRgb peak = 0xFF28FF5A; // red 40, green 255, blue 90, opaque

} // namespace

std::optional<QImage> focusPeaking(const QImage& picture, qint64 maxSide, double strength) {
    // A NaN would lose the comparison in std::max below and silently switch the floor off.
    if (std::isnan(strength)) return std::nullopt;
    const auto grey = GrayBuffer::make(picture, maxSide);
    if (!grey) return std::nullopt;
    const qint64 w = grey->width;
    const qint64 h = grey->height;
    const std::uint8_t* pixels = grey->pixels.data();

    std::vector<int> magnitude(size_t(w * h), 0);
    std::vector<int> nonzero;
    // Edge pixels lack a neighbour, so they keep 0 and are never marked.
    for (qint64 y = 1; y < h - 1; ++y) {
        for (qint64 x = 1; x < w - 1; ++x) {
            const qint64 at = y * w + x;
            const int value =
                std::abs(pixels[at - 1] + pixels[at + 1] + pixels[at - w] + pixels[at + w] - 4 * pixels[at]);
            magnitude[size_t(at)] = value;
            if (value > 0) nonzero.push_back(value);
        }
    }
    if (nonzero.empty()) return std::nullopt;
    const size_t n = nonzero.size();
    // With 50 non-zero values the index is 48, so the second largest sets the threshold. If that
    // value is 20, a strength of 1 raises the threshold to 28, while a strength of 2 has a floor
    // of 14 and leaves it at 20.
    const size_t index = std::min(n - 1, size_t(double(n) * percentile));
    std::nth_element(nonzero.begin(), nonzero.begin() + std::ptrdiff_t(index), nonzero.end());
    // A strength of 0 makes the floor infinite and marks nothing; a negative one leaves the
    // percentile alone.
    const double threshold = std::max(double(nonzero[index]), baseThreshold / strength);

    QImage overlay(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    if (overlay.isNull()) return std::nullopt;
    overlay.fill(Qt::transparent);
    for (qint64 y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(overlay.scanLine(int(y)));
        for (qint64 x = 0; x < w; ++x) {
            if (magnitude[size_t(y * w + x)] < threshold) continue;
            std::uint8_t* pixel = row + 4 * x;
            pixel[0] = qRed(peak);
            pixel[1] = qGreen(peak);
            pixel[2] = qBlue(peak);
            pixel[3] = qAlpha(peak);
        }
    }
    return overlay;
}

} // namespace ImageAnalyzer
