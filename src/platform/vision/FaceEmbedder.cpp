// Face chips are aligned the way the network was trained: the 68 landmarks mapped onto a
// canonical face, with a quarter of padding around it.
#include "platform/vision/FaceEmbedder.h"

#include "core/Errors.h"
#include "platform/vision/FaceLandmarker.h"
#include "platform/vision/FaceRecognitionNet.h"
#include "platform/vision/Models.h"

#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/opencv/to_open_cv.h>

#include <QtGlobal>

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// Loads the network on the first call and hands the same pointer to every later one. It is null
// when the manifest or weights file is not found or loading throws AppError. That error is caught
// inside the once-block, so the attempt counts as done and is not repeated in this process.
const FaceRecognitionNet* sharedNet() {
    static std::unique_ptr<FaceRecognitionNet> net;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString manifest =
            VisionModels::find(QStringLiteral("face-api/face_recognition_model-weights_manifest.json"));
        if (manifest.isEmpty() ||
            VisionModels::find(QStringLiteral("face-api/face_recognition_model.bin")).isEmpty())
            return;
        try {
            net = FaceRecognitionNet::load(manifest);
        } catch (const AppError& error) {
            qWarning("%s", error.what());
        }
    });
    return net.get();
}

} // namespace

std::vector<float> FaceEmbedder::embedCrop(const QImage& crop) const {
    // A face of width w grown by half gives a crop of 1.5 w, so the face spans 2/3 of it with 1/6
    // left on each side: in a 300-pixel crop, pixels 50 to 250.
    return embed(crop, FaceBox{1.0 / 6.0, 1.0 / 6.0, 2.0 / 3.0, 2.0 / 3.0});
}

bool NetFaceEmbedder::available() {
    return sharedNet() != nullptr;
}

QImage NetFaceEmbedder::chip(const QImage& picture, const FaceBox& box) {
    if (!box.isUsable()) return {};
    const FaceLandmarks face = DlibFaceLandmarker::landmarksAt(picture, box);
    if (face.points.size() != 68) return {};
    try {
        std::vector<dlib::point> parts;
        for (const QPointF& p : face.points)
            parts.emplace_back(std::lround(p.x()), std::lround(p.y()));
        const QRectF pixels = box.toPixels(picture.width(), picture.height());
        const dlib::full_object_detection shape(
            dlib::rectangle(std::lround(pixels.left()), std::lround(pixels.top()),
                            std::lround(pixels.right()), std::lround(pixels.bottom())),
            parts);
        const cv::Mat rgb = VisionImage::rgb(picture);
        dlib::matrix<dlib::rgb_pixel> chip;
        dlib::extract_image_chip(dlib::cv_image<dlib::rgb_pixel>(rgb),
                                 dlib::get_face_chip_details(shape, 150, 0.25), chip);
        return VisionImage::toImage(dlib::toMat(chip));
    } catch (const std::exception& error) {
        qWarning("Face alignment failed: %s", error.what());
        return {};
    }
}

std::vector<float> NetFaceEmbedder::rawDescriptor(const QImage& chip) {
    const FaceRecognitionNet* net = sharedNet();
    if (!net || chip.isNull()) return {};
    try {
        return net->describe(VisionImage::rgb(chip));
    } catch (const AppError& error) {
        qWarning("%s", error.what());
        return {};
    }
}

std::vector<float> NetFaceEmbedder::embed(const QImage& picture, const FaceBox& box) const {
    if (!available()) return {};
    // Failures pass through as empty values: without landmarks chip() gives a null image,
    // rawDescriptor() turns that into an empty vector, and the test below returns it as no
    // embedding.
    const std::vector<float> raw = rawDescriptor(chip(picture, box));
    double sum = 0;
    for (float v : raw)
        sum += double(v) * v;
    // Written as !(sum > 0) so that NaN is refused along with zero; an infinite sum is caught by
    // isfinite. The division below needs a positive, finite length.
    if (raw.empty() || !(sum > 0) || !std::isfinite(sum)) return {};
    std::vector<float> embedding;
    embedding.reserve(raw.size());
    for (float v : raw)
        embedding.push_back(float(v / std::sqrt(sum)));
    return embedding;
}
