// Image feature prints: our own versioned, unit-length descriptor of a whole picture, for telling
// look-alike shots apart from unrelated ones, and the distance between two prints.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

struct FeaturePrint {
    // Version 1: an 8×8 Lab colour layout (lightness relative to its mean) and 8-bin gradient
    // orientation histograms on a 4×4 grid, each part scaled to unit length and weighted.
    static constexpr std::int32_t currentVersion = 1;
    // Distances are the Euclidean distance of the unit vectors times this scale, chosen with
    // bench/bench_featureprint so that slightly altered copies of a picture (shifted, turned,
    // brightened, recompressed, softened) mostly fall at or below 0.3 and unrelated pictures
    // mostly above 0.48, the thresholds the look-alike grouping uses.
    static const float distanceScale;

    std::int32_t version = 0;
    std::vector<float> values; // unit length

    bool isValid() const { return version == currentVersion && values.size() == length(); }
    static size_t length();

    // The print of `picture`, or an invalid (empty) print for a null picture. Never throws.
    static FeaturePrint of(const QImage& picture);

    // The scaled distance, 0 for identical prints. Prints of different versions or lengths, or
    // invalid ones, are at the largest finite float, so that no distance test passes.
    static float distance(const FeaturePrint& a, const FeaturePrint& b);
    // The unscaled Euclidean distance, for calibration.
    static float rawDistance(const FeaturePrint& a, const FeaturePrint& b);
};
