// Room platform/vision: the vision requests (feature prints, faces, landmarks, scene labels, text)
// and the models they load. It may use core, files and codecs, and builds as a library of its own.
//
// Pixel views of a QImage for the vision libraries, and the face box in the form callers expect.
#pragma once

#include <QImage>
#include <QRectF>

#include <opencv2/core.hpp>

// A face rectangle as fractions of the picture with the origin at the lower left, as the item
// analysis and face finding read it.
struct FaceBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const FaceBox&) const = default;

    // All four numbers finite, near the picture (within one picture size of it) and the size above
    // 0: only such a box is ever turned into whole pixels, so that no NaN, infinity or huge value
    // reaches an integer conversion.
    bool isUsable() const;

    // Pixels with the origin at the top left, for a picture of `pictureWidth` × `pictureHeight`.
    QRectF toPixels(int pictureWidth, int pictureHeight) const;
    static FaceBox fromPixels(const QRectF& rect, int pictureWidth, int pictureHeight);
};

namespace VisionImage {

// An 8-bit RGB copy (CV_8UC3, R first), or an empty matrix for a null image.
cv::Mat rgb(const QImage& image);

// An 8-bit grey copy (CV_8UC1), or an empty matrix for a null image.
cv::Mat grey(const QImage& image);

// The matrix as a QImage (RGB888 for three channels, Grayscale8 for one), deep-copied.
QImage toImage(const cv::Mat& mat);

} // namespace VisionImage
