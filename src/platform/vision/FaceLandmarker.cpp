// The 68-point shape model: points 36-41 outline the eye on the right of the picture (the
// subject's right eye), 42-47 the other.
#include "platform/vision/FaceLandmarker.h"

#include "platform/vision/Models.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/serialize.h>

#include <QStringList>
#include <QtGlobal>

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// The model is large (about 100 MB in memory), so one copy serves every thread; the predictor
// keeps no state between calls.
const dlib::shape_predictor* sharedPredictor() {
    static std::unique_ptr<dlib::shape_predictor> predictor;
    static std::once_flag once;
    // Concurrent first callers wait here until the one load has finished. A missing file or a
    // failed load leaves the predictor null for the rest of the process, since the block is not
    // run again.
    std::call_once(once, [] {
        const QString path = VisionModels::findSystem(
            {QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat")},
            QStringLiteral("libdlib-data"));
        if (path.isEmpty()) return;
        try {
            // Read into a local object first, so a file that fails half-way never becomes the
            // shared predictor.
            auto loaded = std::make_unique<dlib::shape_predictor>();
            dlib::deserialize(path.toStdString()) >> *loaded;
            predictor = std::move(loaded);
        } catch (const std::exception& error) {
            qWarning("Could not load the face landmark model %s: %s", qUtf8Printable(path), error.what());
        }
    });
    return predictor.get();
}

// Mean of the six points starting at `first`. The caller must have checked that they exist;
// predict() does so by insisting on 68 points.
QPointF centre(const std::vector<QPointF>& points, int first) {
    QPointF sum;
    for (int i = first; i < first + 6; ++i)
        sum += points[i];
    return sum / 6.0;
}

// The eye outline as fractions of the box, after turning the face upright about the box centre:
// the eye test measures the outline's height against its width, and a tilted head would otherwise
// read as wide-open eyes.
std::vector<QPointF> eyeInBox(const std::vector<QPointF>& points, int first, const QRectF& box, double roll) {
    std::vector<QPointF> eye;
    if (box.width() <= 0 || box.height() <= 0) return eye;
    // Rotating by minus the roll levels the eye line. With a roll of 45 degrees, an offset of (10,
    // 10) from the box centre becomes about (14.1, 0).
    const double c = std::cos(-roll);
    const double s = std::sin(-roll);
    const QPointF middle = box.center();
    for (int i = first; i < first + 6; ++i) {
        const QPointF d = points[i] - middle;
        const QPointF upright(middle.x() + d.x() * c - d.y() * s, middle.y() + d.x() * s + d.y() * c);
        const double x = (upright.x() - box.left()) / box.width();
        // Picture y grows downwards and the box fraction upwards, hence bottom minus y: in a box
        // from 100 to 300, a point at y 160 gives 0.7. Nothing is clamped, so a point outside the
        // box falls outside 0 to 1.
        const double y = (box.bottom() - upright.y()) / box.height() * FaceLandmarks::eyeHeightGain;
        eye.emplace_back(x, y);
    }
    return eye;
}

FaceLandmarks predict(const cv::Mat& rgb, const FaceBox& box) {
    // Each early return below hands back this value, the box with empty lists, so callers
    // recognise failure by `points` being empty.
    FaceLandmarks face{box, {}, {}, {}};
    const dlib::shape_predictor* predictor = sharedPredictor();
    if (!predictor || rgb.empty() || !box.isUsable()) return face;
    const QRectF pixels = box.toPixels(rgb.cols, rgb.rows);
    const dlib::rectangle rect(std::lround(pixels.left()), std::lround(pixels.top()),
                               std::lround(pixels.right()), std::lround(pixels.bottom()));
    const dlib::full_object_detection shape = (*predictor)(dlib::cv_image<dlib::rgb_pixel>(rgb), rect);
    // The fixed indexes up to 47 used below, and 68-point checks elsewhere, rely on this count.
    if (shape.num_parts() != 68) return face;
    for (unsigned long i = 0; i < shape.num_parts(); ++i)
        face.points.emplace_back(static_cast<double>(shape.part(i).x()),
                                 static_cast<double>(shape.part(i).y()));
    // Runs from the eye on the left of the picture to the one on the right, so a level face has
    // roll 0. Centres at (100, 200) and (160, 230) give atan2(30, 60), about 27 degrees, clockwise
    // on screen. Taking the difference the other way round would add half a turn and set the
    // outlines upside down.
    const QPointF across = centre(face.points, 42) - centre(face.points, 36);
    const double roll = std::atan2(across.y(), across.x());
    face.rightEye = eyeInBox(face.points, 36, pixels, roll);
    face.leftEye = eyeInBox(face.points, 42, pixels, roll);
    return face;
}

} // namespace

bool DlibFaceLandmarker::available() {
    return sharedPredictor() != nullptr;
}

FaceLandmarks DlibFaceLandmarker::landmarksAt(const QImage& picture, const FaceBox& box) {
    try {
        return predict(VisionImage::rgb(picture), box);
    } catch (const std::exception& error) {
        qWarning("Face landmarks failed: %s", error.what());
        return FaceLandmarks{box, {}, {}, {}};
    }
}

std::vector<FaceLandmarks> DlibFaceLandmarker::landmarksAt(const QImage& picture,
                                                           const std::vector<FaceBox>& boxes) {
    std::vector<FaceLandmarks> faces;
    // Without the model the list is empty even when boxes were given, so a caller must check its
    // size before pairing the two by index.
    if (!available() || boxes.empty()) return faces;
    const cv::Mat rgb = VisionImage::rgb(picture);
    for (const FaceBox& box : boxes) {
        try {
            faces.push_back(predict(rgb, box));
        } catch (const std::exception& error) {
            qWarning("Face landmarks failed: %s", error.what());
            // A failed face still takes its place, which keeps entry i belonging to boxes[i].
            faces.push_back(FaceLandmarks{box, {}, {}, {}});
        }
    }
    return faces;
}

std::vector<FaceLandmarks> DlibFaceLandmarker::landmarks(const QImage& picture) const {
    if (!available()) return {};
    const cv::Mat rgb = VisionImage::rgb(picture);
    std::vector<FaceLandmarks> faces;
    // One try surrounds the whole loop: a failure keeps the faces already predicted and drops the
    // rest, unlike the overload for given boxes, which goes on with the next face.
    try {
        for (const FaceBox& box : detector_.detect(picture))
            faces.push_back(predict(rgb, box));
    } catch (const std::exception& error) {
        qWarning("Face landmarks failed: %s", error.what());
    }
    return faces;
}
