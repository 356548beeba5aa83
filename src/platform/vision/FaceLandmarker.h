// Face landmarks: the 68-point outline of each face, with the eye outlines the closed-eye test
// reads, and the dlib implementation over Debian's shape model.
#pragma once

#include "platform/vision/FaceDetector.h"

#include <QPointF>

#include <vector>

struct FaceLandmarks {
    FaceBox box;
    // All 68 points in picture pixels, origin at the top left (empty when the model is missing).
    std::vector<QPointF> points;
    // The eye outlines, six points each, as fractions of `box` with the origin at its lower left.
    // "Left" is the subject's left eye (the one on the right of the picture). The outlines are
    // turned upright first (the roll of the line through both eyes is undone), and their vertical
    // coordinates scaled by eyeHeightGain, so that the height-to-width aspect of an outline is
    // below 0.17 for a closed eye and above it for an open one (open eyes measure 0.25 to 0.5).
    std::vector<QPointF> leftEye;
    std::vector<QPointF> rightEye;

    static constexpr double eyeHeightGain = 1.0;
};

class FaceLandmarker {
public:
    virtual ~FaceLandmarker() = default;
    // The faces of `picture` with their landmarks, in the detector's order. Never throws; a
    // missing model gives an empty list. Safe to call from several threads at once.
    virtual std::vector<FaceLandmarks> landmarks(const QImage& picture) const = 0;
};

// dlib's 68-point shape predictor (Debian's libdlib-data), loaded once per process, on faces from
// the HOG detector.
class DlibFaceLandmarker final : public FaceLandmarker {
public:
    explicit DlibFaceLandmarker(int upsampleSteps = 1) : detector_(upsampleSteps) {}
    std::vector<FaceLandmarks> landmarks(const QImage& picture) const override;

    // The landmarks of one face already found at `box`; `points` stays empty when the model is
    // missing.
    static FaceLandmarks landmarksAt(const QImage& picture, const FaceBox& box);
    // The landmarks of several faces already found, in their order; the picture is converted once.
    static std::vector<FaceLandmarks> landmarksAt(const QImage& picture, const std::vector<FaceBox>& boxes);

    // Whether the shape model could be loaded (a clear warning is logged once when not).
    static bool available();

private:
    HogFaceDetector detector_;
};
