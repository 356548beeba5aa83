// Face rectangles in a picture: the interface the analysis reads, and its dlib HOG implementation.
#pragma once

#include "platform/vision/VisionImage.h"

#include <QImage>

#include <vector>

class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    // The faces of `picture`, strongest first, as fractions with the origin at the lower left. A face
    // cut by the frame has its whole box, which then reaches past the picture's edge.
    // Never throws; an unusable picture gives no faces. Safe to call from several threads at once.
    virtual std::vector<FaceBox> detect(const QImage& picture) const = 0;
};

// dlib's frontal HOG detector. Without upsampling it finds faces of about 80 pixels and more; each
// upsampling step doubles the picture first and halves that size, at four times the cost. A step
// that would make the picture's longer side exceed 2048 pixels is left out, so a 1600-pixel picture
// is searched at its own size.
class HogFaceDetector final : public FaceDetector {
public:
    explicit HogFaceDetector(int upsampleSteps = 1) : upsampleSteps_(upsampleSteps) {}
    // Searches the picture enlarged by `factor` (above 1, smoothly) instead of doubled: faces down
    // to about 80 / factor pixels are found at factor² times the cost of the picture's own size,
    // where doubling costs four times. The same 2048-pixel limit applies; boxes are the picture's.
    static HogFaceDetector enlargedBy(double factor);
    std::vector<FaceBox> detect(const QImage& picture) const override;

private:
    int upsampleSteps_;
    double enlargement_ = 1;
};
