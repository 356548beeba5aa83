// The 128-d face-recognition network (a 29-layer residual net on 150×150 RGB face chips), rebuilt
// from its tfjs weights manifest and evaluated with OpenCV matrix maths.
#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class FaceRecognitionNet {
public:
    // Reads the manifest ("…-weights_manifest.json") and the weight files beside it. Throws
    // AppError with a message naming the file when a file is missing, short or malformed, or a
    // layer the network needs is absent or of the wrong shape.
    static std::unique_ptr<FaceRecognitionNet> load(const QString& manifestPath);

    // The raw 128 values for one 150×150 RGB chip (CV_8UC3, R first). Throws AppError for a chip of
    // another size or type. Const and stateless: safe from several threads at once.
    std::vector<float> describe(const cv::Mat& chip) const;

private:
    struct Conv {
        int kernel = 0;
        cv::Mat weights;  // (kernel·kernel·in) × out, rows ordered (ky, kx, in)
        cv::Mat shift;    // 1 × out: bias·scale + scale bias
        cv::Mat multiply; // 1 × out
    };
    struct Residual {
        Conv first;
        Conv second;
        bool down = false;
    };

    FaceRecognitionNet() = default;
    static cv::Mat convolve(const cv::Mat& input, int height, int width, const Conv& conv, int stride,
                            int pad, bool relu, int& outHeight, int& outWidth);
    cv::Mat residual(const cv::Mat& input, int& height, int& width, const Residual& block) const;

    Conv stem_;
    std::vector<Residual> blocks_;
    cv::Mat fc_; // 256 × 128
};
