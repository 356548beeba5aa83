// Face capture quality: our own 0-to-1 score of how well a face is caught (sharp, large, facing the
// camera). It only ranks faces and pictures against each other, within a group of shots.
#pragma once

#include "platform/vision/FaceLandmarker.h"

#include <optional>
#include <vector>

// What the score is made of, measured on one face (its cues).
struct FaceQualitySignals {
    double sharpness = 0;   // variance of the Laplacian of the face crop at 128 pixels wide
    double widthPixels = 0; // face width in the picture
    double yaw = 0;         // 0 facing the camera, 1 in full profile (from the nose against the eyes)
    double roll = 0;        // head tilt in radians
};

namespace FaceQuality {

// The 0-to-1 score: sharpness weighs 0.45, size 0.25, facing the camera 0.3. A signal that is not a
// finite number counts as the worst value, so the score is always a finite number in [0, 1].
float score(const FaceQualitySignals& cues);

// The cues of one face with its 68 landmarks in `picture`; absent without landmarks.
std::optional<FaceQualitySignals> measure(const QImage& picture, const FaceLandmarks& face);

} // namespace FaceQuality

struct FaceQualityObservation {
    FaceBox box;
    std::optional<float> quality; // absent when the face's landmarks could not be found
};

class FaceQualityEstimator {
public:
    virtual ~FaceQualityEstimator() = default;
    // Every face of `picture` with its capture quality, in the detector's order. Never throws;
    // safe from several threads at once.
    virtual std::vector<FaceQualityObservation> assess(const QImage& picture) const = 0;
};

// Faces from the HOG detector, scored from the dlib landmarks. Without the landmark model the faces
// are still reported, with no quality.
class DlibFaceQualityEstimator final : public FaceQualityEstimator {
public:
    explicit DlibFaceQualityEstimator(int upsampleSteps = 1) : detector_(upsampleSteps) {}
    explicit DlibFaceQualityEstimator(HogFaceDetector detector) : detector_(detector) {}
    std::vector<FaceQualityObservation> assess(const QImage& picture) const override;

private:
    HogFaceDetector detector_;
};
