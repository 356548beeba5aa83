// The weights favour sharpness: among shots of the same face, focus is what a person notices
// first; size and pose separate a face in the crowd from the subject.
#include "platform/vision/FaceQuality.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Needed before clamping, because std::clamp hands NaN straight through and it would reach the
// score.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace

namespace FaceQuality {

float score(const FaceQualitySignals& cues) {
    const double sharpness = std::max(0.0, finiteOr(cues.sharpness, 0.0));
    const double width = std::max(0.0, finiteOr(cues.widthPixels, 0.0));
    // Unreadable cues count as the worst case: a yaw of 1 or a roll of half a turn brings `facing`
    // to 0.
    const double yaw = std::clamp(finiteOr(cues.yaw, 1.0), 0.0, 1.0);
    const double roll = std::abs(finiteOr(cues.roll, M_PI));
    // Levels off towards 1, so extra sharpness counts for less and less: 120 gives about 0.63, 360
    // about 0.95.
    const double sharp = 1.0 - std::exp(-sharpness / 120.0);
    // Faces up to 40 pixels wide score 0, 120 pixels 0.5, and 200 or more 1.
    const double size = std::clamp((width - 40.0) / 160.0, 0.0, 1.0);
    const double facing = std::clamp(1.0 - yaw, 0.0, 1.0) * std::clamp(1.0 - roll / (M_PI / 2), 0.0, 1.0);
    // The weights add up to 1. Sharpness 120, width 120, yaw 0.2 and no roll give 0.28 + 0.125 +
    // 0.24, about 0.65.
    return float(std::clamp(0.45 * sharp + 0.25 * size + 0.3 * facing, 0.0, 1.0));
}

std::optional<FaceQualitySignals> measure(const QImage& picture, const FaceLandmarks& face) {
    if (face.points.size() != 68 || picture.isNull() || !face.box.isUsable()) return std::nullopt;
    FaceQualitySignals cues;
    const QRectF pixels = face.box.toPixels(picture.width(), picture.height());
    cues.widthPixels = pixels.width();

    // The box may reach past the picture, so only its visible part is examined for sharpness,
    // while widthPixels keeps the whole width.
    const QRect crop = pixels.toAlignedRect().intersected(picture.rect());
    if (crop.width() >= 8 && crop.height() >= 8) {
        cv::Mat grey = VisionImage::grey(picture.copy(crop));
        // Every face is brought to 128 pixels wide, since the Laplacian's variance depends on
        // scale and could not be compared between sizes otherwise. A crop of 200 by 300 becomes
        // 128 by 192.
        cv::resize(grey, grey, cv::Size(128, std::max(8, crop.height() * 128 / crop.width())), 0, 0,
                   cv::INTER_AREA);
        cv::Mat laplacian;
        cv::Laplacian(grey, laplacian, CV_64F);
        cv::Scalar mean, deviation;
        cv::meanStdDev(laplacian, mean, deviation);
        cues.sharpness = deviation[0] * deviation[0];
    }

    // Outer eye corners (36, 45) and the nose tip (30): facing the camera, the nose sits midway.
    const QPointF outerRight = face.points[36];
    const QPointF outerLeft = face.points[45];
    const QPointF nose = face.points[30];
    const QPointF across = outerLeft - outerRight;
    const double span = std::hypot(across.x(), across.y());
    if (span > 0) {
        const QPointF toNose = nose - outerRight;
        // Projects the nose onto the line between the eye corners, so a tilted head does not
        // matter: 0 is the first corner, 1 the second. A nose at 0.7 gives a yaw of 0.4.
        const double along = (toNose.x() * across.x() + toNose.y() * across.y()) / (span * span);
        cues.yaw = std::clamp(std::abs(along - 0.5) * 2.0, 0.0, 1.0);
        cues.roll = std::atan2(across.y(), across.x());
    } else {
        // Coinciding corners give no direction; full yaw makes the facing part of the score 0.
        cues.yaw = 1.0;
    }
    return cues;
}

} // namespace FaceQuality

std::vector<FaceQualityObservation> DlibFaceQualityEstimator::assess(const QImage& picture) const {
    std::vector<FaceQualityObservation> faces;
    const std::vector<FaceBox> boxes = detector_.detect(picture);
    // One conversion of the picture for all its faces, not one per face.
    const std::vector<FaceLandmarks> landmarks = DlibFaceLandmarker::landmarksAt(picture, boxes);
    for (size_t i = 0; i < boxes.size(); ++i) {
        FaceQualityObservation observation{boxes[i], std::nullopt};
        // Without the landmark model the list is empty, and each face is still reported, with its
        // quality absent rather than 0.
        if (i < landmarks.size()) {
            const auto cues = FaceQuality::measure(picture, landmarks[i]);
            if (cues) observation.quality = FaceQuality::score(*cues);
        }
        faces.push_back(observation);
    }
    return faces;
}
