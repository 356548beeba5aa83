// Both parts are computed on a small, slightly blurred copy, which is what makes recompression and
// mild softening all but invisible to the print; shifts and small turns move the coarse grids
// little.
#include "platform/vision/FeaturePrint.h"

#include "platform/vision/VisionImage.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

constexpr int layoutSide = 8;
constexpr int gridSide = 4;
constexpr int orientationBins = 8;
constexpr size_t layoutLength = layoutSide * layoutSide * 3;
constexpr size_t gradientLength = gridSide * gridSide * orientationBins;
// Colour layout against structure; the squares sum to 1 so the whole print has unit length.
constexpr double layoutWeight = 0.6;
constexpr double gradientWeight = 0.8;

void scaleToLength(std::vector<float>& values, size_t begin, size_t end, double length) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(values[i]) * values[i];
    if (!(sum > 0) || !std::isfinite(sum)) {
        // A flat picture has no gradients: spread the weight evenly so the print keeps unit length.
        const double even = length / std::sqrt(double(end - begin));
        for (size_t i = begin; i < end; ++i)
            values[i] = float(even);
        return;
    }
    const double factor = length / std::sqrt(sum);
    for (size_t i = begin; i < end; ++i)
        values[i] = float(values[i] * factor);
}

} // namespace

// From bench_featureprint on the shared camera samples and the face-api portraits (23 pictures).
const float FeaturePrint::distanceScale = 0.72f;

size_t FeaturePrint::length() {
    return layoutLength + gradientLength;
}

FeaturePrint FeaturePrint::of(const QImage& picture) {
    const cv::Mat rgb = VisionImage::rgb(picture);
    if (rgb.empty() || rgb.cols < 2 || rgb.rows < 2) return {};
    cv::Mat small;
    cv::resize(rgb, small, cv::Size(64, 64), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(0, 0), 1.0);

    FeaturePrint print;
    print.version = currentVersion;
    print.values.assign(length(), 0.0f);

    cv::Mat lab;
    small.convertTo(lab, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(lab, lab, cv::COLOR_RGB2Lab);
    cv::Mat layout;
    cv::resize(lab, layout, cv::Size(layoutSide, layoutSide), 0, 0, cv::INTER_AREA);
    const double meanLightness = cv::mean(layout)[0];
    for (int y = 0; y < layoutSide; ++y)
        for (int x = 0; x < layoutSide; ++x) {
            const cv::Vec3f p = layout.at<cv::Vec3f>(y, x);
            const size_t at = size_t(y * layoutSide + x) * 3;
            print.values[at] = float((p[0] - meanLightness) / 100.0);
            print.values[at + 1] = p[1] / 100.0f;
            print.values[at + 2] = p[2] / 100.0f;
        }

    cv::Mat grey, gx, gy;
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    grey.convertTo(grey, CV_32F, 1.0 / 255.0);
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    const int cell = 64 / gridSide;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = gx.at<float>(y, x);
            const float dy = gy.at<float>(y, x);
            const double magnitude = std::hypot(dx, dy);
            if (!(magnitude > 0)) continue;
            // Unsigned orientation in [0, π), shared linearly between the two nearest bins.
            double angle = std::atan2(dy, dx);
            if (angle < 0) angle += M_PI;
            const double position = angle / M_PI * orientationBins - 0.5;
            const int lower = int(std::floor(position));
            const double share = position - lower;
            const size_t base = layoutLength + size_t((y / cell) * gridSide + x / cell) * orientationBins;
            print.values[base + size_t((lower + orientationBins) % orientationBins)] +=
                float(magnitude * (1 - share));
            print.values[base + size_t((lower + 1) % orientationBins)] += float(magnitude * share);
        }

    scaleToLength(print.values, 0, layoutLength, layoutWeight);
    scaleToLength(print.values, layoutLength, length(), gradientWeight);
    return print;
}

float FeaturePrint::rawDistance(const FeaturePrint& a, const FeaturePrint& b) {
    if (!a.isValid() || !b.isValid()) return std::numeric_limits<float>::max();
    double sum = 0;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const double d = double(a.values[i]) - b.values[i];
        sum += d * d;
    }
    const double distance = std::sqrt(sum);
    return std::isfinite(distance) ? float(distance) : std::numeric_limits<float>::max();
}

float FeaturePrint::distance(const FeaturePrint& a, const FeaturePrint& b) {
    const float raw = rawDistance(a, b);
    if (raw == std::numeric_limits<float>::max()) return raw;
    return raw * distanceScale;
}
