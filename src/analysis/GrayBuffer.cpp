/*
 * Reduces a picture to a small plane of grey bytes and derives a sharpness score and exposure
 * shares from it. Both measurements only read the plane that make fills, so their order does not
 * matter. The sharpness pass relies on rows without padding, because it reaches the pixels above
 * and below by stepping width bytes.
 */
#include "analysis/GrayBuffer.h"

#include "analysis/Resample.h"

#include <algorithm>
#include <array>
#include <functional>

std::optional<GrayBuffer> GrayBuffer::make(const QImage& image, qint64 maxSide) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const double longer = std::max(image.width(), image.height());
    // The cap at 1 prevents enlarging. With maxSide 1000, a 4000 × 3000 picture gets factor 0.25
    // and becomes 1000 × 750, while 4000 × 20 comes to 5 rows and is raised to 8.
    const double factor = std::min(static_cast<double>(maxSide) / longer, 1.0);
    const auto side = [&](int length) {
        return std::max<qint64>(8, static_cast<qint64>(static_cast<double>(length) * factor));
    };
    GrayBuffer buffer;
    buffer.width = side(image.width());
    buffer.height = side(image.height());
    buffer.pixels =
        Resample::grey(image, QSize(static_cast<int>(buffer.width), static_cast<int>(buffer.height)));
    if (buffer.pixels.empty()) return std::nullopt;
    return buffer;
}

double GrayBuffer::focusScore() const {
    std::array<double, 16> sum{};
    std::array<double, 16> squares{};
    std::array<qint64, 16> count{};
    const std::uint8_t* p = pixels.data();
    // The outermost pixels are skipped because they lack at least one of the four neighbours.
    for (qint64 y = 1; y < height - 1; ++y) {
        const qint64 rowBand = std::min<qint64>(3, (4 * y) / height);
        const std::uint8_t* row = p + y * width;
        for (qint64 x = 1; x < width - 1; ++x) {
            const int laplacian = row[x - 1] + row[x + 1] + row[x - width] + row[x + width] - 4 * row[x];
            const qint64 tile = 4 * rowBand + std::min<qint64>(3, (4 * x) / width);
            sum[tile] += laplacian;
            squares[tile] += static_cast<double>(laplacian) * laplacian;
            ++count[tile];
        }
    }
    std::vector<double> variances;
    for (size_t tile = 0; tile < 16; ++tile) {
        if (count[tile] == 0) continue;
        const double n = static_cast<double>(count[tile]);
        const double mean = sum[tile] / n;
        // Mean of the squares less the square of the mean; rounding can push this slightly below
        // zero, hence the floor.
        variances.push_back(std::max(0.0, squares[tile] / n - mean * mean));
    }
    if (variances.empty()) return 0;
    std::sort(variances.begin(), variances.end(), std::greater<>());
    // Averaging only the top tiles keeps a blurred background from lowering the score: variances
    // 900, 600, 300 and thirteen zeros give 600.
    const size_t taken = std::min<size_t>(3, variances.size());
    double total = 0;
    for (size_t i = 0; i < taken; ++i)
        total += variances[i];
    return total / static_cast<double>(taken);
}

GrayBuffer::Exposure GrayBuffer::exposure() const {
    qint64 sum = 0;
    qint64 highlights = 0;
    qint64 shadows = 0;
    for (const std::uint8_t value : pixels) {
        sum += value;
        if (value >= 250)
            ++highlights;
        else if (value <= 5)
            ++shadows;
    }
    const double n = static_cast<double>(width * height);
    return {static_cast<double>(sum) / n / 255.0, static_cast<double>(highlights) / n,
            static_cast<double>(shadows) / n};
}
