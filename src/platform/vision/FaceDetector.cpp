// dlib's HOG face detector; the detector object is not safe to share, so each thread runs a copy.
#include "platform/vision/FaceDetector.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Upsampling a large picture costs time and memory (four times per step) for faces that are found
// at its own size anyway.
constexpr long maxUpsampledSide = 2048;

dlib::frontal_face_detector& threadDetector() {
    // Building the detector parses its serialised filters; copying a built one is much cheaper.
    static const dlib::frontal_face_detector prototype = dlib::get_frontal_face_detector();
    thread_local dlib::frontal_face_detector detector = prototype;
    return detector;
}

} // namespace

HogFaceDetector HogFaceDetector::enlargedBy(double factor) {
    HogFaceDetector detector(0);
    detector.enlargement_ = factor > 1 ? factor : 1;
    return detector;
}

std::vector<FaceBox> HogFaceDetector::detect(const QImage& picture) const {
    const cv::Mat rgb = VisionImage::rgb(picture);
    if (rgb.empty()) return {};
    try {
        // HOG on a colour picture takes the strongest gradient of three channels at every pixel;
        // on grey it does a third of the work and finds the same faces.
        dlib::array2d<unsigned char> image;
        dlib::assign_image(image, dlib::cv_image<dlib::rgb_pixel>(rgb));
        double factor = 1.0;
        const long longer = std::max(image.nr(), image.nc());
        if (enlargement_ > 1 && longer > 0) {
            const double enlargement = std::min(enlargement_, double(maxUpsampledSide) / double(longer));
            if (enlargement > 1) {
                dlib::array2d<unsigned char> larger(std::lround(image.nr() * enlargement),
                                                    std::lround(image.nc() * enlargement));
                dlib::resize_image(image, larger, dlib::interpolate_bilinear());
                factor = double(larger.nc()) / double(image.nc());
                dlib::swap(image, larger);
            }
        }
        for (int step = 0; step < upsampleSteps_ && std::max(image.nr(), image.nc()) * 2 <= maxUpsampledSide;
             ++step) {
            dlib::pyramid_up(image);
            factor *= 2.0;
        }
        std::vector<std::pair<double, dlib::rectangle>> found;
        threadDetector()(image, found, 0.0);
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<FaceBox> boxes;
        for (const auto& [score, rect] : found) {
            Q_UNUSED(score)
            // dlib's box of a face cut by the frame reaches past the picture's edge. It is kept
            // whole: its size is the face's, and the landmarks, the size limits and the grown
            // thumbnail crop of the callers are all measured from the whole face.
            const QRectF pixels(rect.left() / factor, rect.top() / factor, rect.width() / factor,
                                rect.height() / factor);
            boxes.push_back(FaceBox::fromPixels(pixels, rgb.cols, rgb.rows));
        }
        return boxes;
    } catch (const std::exception& error) {
        qWarning("Face detection failed: %s", error.what());
        return {};
    }
}
