// Conversions between Qt's image type and OpenCV matrices.
#include "platform/vision/VisionImage.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

bool FaceBox::isUsable() const {
    // Fractions of the picture: anything far outside it is as unusable as a NaN, and would
    // overflow once multiplied up to pixels.
    auto within = [](double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; };
    return within(x, -1, 2) && within(y, -1, 2) && within(width, 0, 3) && within(height, 0, 3) && width > 0 &&
           height > 0;
}

QRectF FaceBox::toPixels(int pictureWidth, int pictureHeight) const {
    return QRectF(x * pictureWidth, (1.0 - (y + height)) * pictureHeight, width * pictureWidth,
                  height * pictureHeight);
}

FaceBox FaceBox::fromPixels(const QRectF& rect, int pictureWidth, int pictureHeight) {
    if (pictureWidth <= 0 || pictureHeight <= 0) return {};
    const double w = pictureWidth;
    const double h = pictureHeight;
    return {rect.x() / w, 1.0 - (rect.y() + rect.height()) / h, rect.width() / w, rect.height() / h};
}

namespace VisionImage {

namespace {

cv::Mat copyAs(const QImage& image, QImage::Format format, int type) {
    if (image.isNull()) return {};
    const QImage converted = image.convertToFormat(format);
    const cv::Mat view(converted.height(), converted.width(), type, const_cast<uchar*>(converted.constBits()),
                       static_cast<size_t>(converted.bytesPerLine()));
    return view.clone();
}

bool opaque(const QImage& image, int alphaByte) {
    for (int y = 0; y < image.height(); ++y) {
        const uchar* pixel = image.constScanLine(y) + alphaByte;
        const uchar* const end = pixel + qsizetype(image.width()) * 4;
        uchar all = 0xFF;
        for (; pixel != end; pixel += 4)
            all &= *pixel;
        if (all != 0xFF) return false;
    }
    return true;
}

// The colour-conversion code that reads the 32-bit picture's bytes straight into RGB, or -1. Only
// opaque pixels are read this way: there premultiplied and straight colour are the same numbers,
// which Qt's conversion (a copy through its own converter, then a second copy) also gives.
int directCode(const QImage& image) {
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) return -1;
    switch (image.format()) {
    case QImage::Format_RGB32:
        return cv::COLOR_BGRA2RGB;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return opaque(image, 3) ? cv::COLOR_BGRA2RGB : -1;
    case QImage::Format_RGBX8888:
        return cv::COLOR_RGBA2RGB;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return opaque(image, 3) ? cv::COLOR_RGBA2RGB : -1;
    default:
        return -1;
    }
}

} // namespace

cv::Mat rgb(const QImage& image) {
    if (image.isNull()) return {};
    if (const int code = directCode(image); code >= 0) {
        const cv::Mat view(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                           static_cast<size_t>(image.bytesPerLine()));
        cv::Mat result;
        cv::cvtColor(view, result, code);
        return result;
    }
    return copyAs(image, QImage::Format_RGB888, CV_8UC3);
}

cv::Mat grey(const QImage& image) {
    return copyAs(image, QImage::Format_Grayscale8, CV_8UC1);
}

QImage toImage(const cv::Mat& mat) {
    if (mat.empty()) return {};
    if (mat.type() == CV_8UC1)
        return QImage(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step),
                      QImage::Format_Grayscale8)
            .copy();
    cv::Mat rgb8;
    if (mat.type() == CV_8UC3)
        rgb8 = mat;
    else
        mat.convertTo(rgb8, CV_8UC3);
    return QImage(rgb8.data, rgb8.cols, rgb8.rows, static_cast<qsizetype>(rgb8.step), QImage::Format_RGB888)
        .copy();
}

} // namespace VisionImage
