/*
 * Compares aspect ratios by cross-multiplying in 64 bits, pins the side that meets the box and
 * derives the other from it; square() builds such a box from one length.
 */
#include "platform/codecs/ImageFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ImageFit {

QSize within(QSize size, QSize box) {
    if (!box.isValid() || box.isEmpty() || !size.isValid() || size.isEmpty()) return size;
    // Without this return the scaling below would enlarge a smaller picture.
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    const auto scaledSide = [](int length, int to, int from) {
        const double exact =
            static_cast<double>(length) * static_cast<double>(to) / static_cast<double>(from);
        // 4000 × 10 in a 100 × 100 box gives a height of 0.25, which rounds to 0 and would make
        // the size empty.
        return std::max(1, static_cast<int>(std::lround(exact)));
    };
    // The width meets the box first when the picture is relatively wider than the box.
    const bool widthBound =
        static_cast<qint64>(size.width()) * box.height() >= static_cast<qint64>(size.height()) * box.width();
    if (widthBound) return QSize(box.width(), scaledSide(size.height(), box.width(), size.width()));
    return QSize(scaledSide(size.width(), box.height(), size.height()), box.height());
}

QSize square(qint64 side) {
    if (side <= 0) return {};
    // Clamped while still 64-bit, since a longer side would not survive the cast to int.
    const int bounded = static_cast<int>(std::min<qint64>(side, std::numeric_limits<int>::max()));
    return QSize(bounded, bounded);
}

} // namespace ImageFit
