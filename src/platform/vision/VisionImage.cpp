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

} // namespace

cv::Mat rgb(const QImage& image) {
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
