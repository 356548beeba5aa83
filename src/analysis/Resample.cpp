#include "analysis/Resample.h"

#include <QColorSpace>

#include <opencv2/imgproc.hpp>

namespace Resample {

namespace {

// A view of the picture's pixels as premultiplied RGBA, without copying when it already is one.
QImage premultiplied(const QImage& image) {
    if (image.format() == QImage::Format_RGBA8888_Premultiplied) return image;
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

cv::Mat view(const QImage& image, int type) {
    return cv::Mat(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()));
}

int interpolation(QSize from, QSize to) {
    // Area averaging only reduces; enlarging (a side raised to the minimum) blends linearly.
    return (to.width() <= from.width() && to.height() <= from.height()) ? cv::INTER_AREA : cv::INTER_LINEAR;
}

} // namespace

QImage rgba(const QImage& image, QSize size) {
    if (image.isNull() || size.isEmpty()) return {};
    const QImage source = premultiplied(image);
    if (source.isNull()) return {};
    if (source.size() == size) return source;
    QImage result(size, QImage::Format_RGBA8888_Premultiplied);
    if (result.isNull()) return {};
    cv::Mat out = view(result, CV_8UC4);
    cv::resize(view(source, CV_8UC4), out, cv::Size(size.width(), size.height()), 0, 0,
               interpolation(source.size(), size));
    // The pixels keep the colours of the picture's own profile, so the smaller copy carries it on.
    result.setColorSpace(source.colorSpace());
    return result;
}

std::vector<std::uint8_t> grey(const QImage& image, QSize size) {
    if (image.isNull() || size.isEmpty()) return {};
    std::vector<std::uint8_t> pixels(static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()),
                                     0);
    cv::Mat out(size.height(), size.width(), CV_8UC1, pixels.data());
    cv::Mat full;
    if (image.format() == QImage::Format_Grayscale8) {
        full = view(image, CV_8UC1);
    } else {
        const QImage source = premultiplied(image);
        if (source.isNull()) return {};
        // Premultiplied colour is the picture over black, which is what transparent parts must become.
        cv::cvtColor(view(source, CV_8UC4), full, cv::COLOR_RGBA2GRAY);
    }
    if (full.cols == size.width() && full.rows == size.height()) {
        full.copyTo(out);
    } else {
        cv::resize(full, out, out.size(), 0, 0, interpolation(QSize(full.cols, full.rows), size));
    }
    return pixels;
}

} // namespace Resample
