// Faces on real portraits: rectangles with the lower-left origin, landmarks and eye outlines, and
// the capture-quality score.
#include "support/Portraits.h"

#include "platform/vision/FaceEmbedder.h"
#include "platform/vision/FaceQuality.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Height divided by width of the points' bounding box: an outline 0.5 wide and 0.1 high gives 0.2.
// The starting limits assume coordinates well inside ±1e9, and the points must differ in x, as the
// width is the divisor.
double aspect(const std::vector<QPointF>& points) {
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (const QPointF& p : points) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    return (y1 - y0) / (x1 - x0);
}

// An empty kernel size makes OpenCV work out the kernel from sigma, so a stronger blur
// automatically gets a wider one.
QImage blurred(const QImage& image, double sigma) {
    cv::Mat rgb = VisionImage::rgb(image);
    cv::GaussianBlur(rgb, rgb, cv::Size(0, 0), sigma);
    return VisionImage::toImage(rgb);
}

} // namespace

TEST(FaceBox, ConvertsBetweenLowerLeftFractionsAndTopLeftPixels) {
    const FaceBox box{0.1, 0.2, 0.3, 0.4};
    // The top edge in pixels is what remains above the box: (1 - 0.2 - 0.4) × 500 = 200. The
    // height is 0.4 × 500 = 200, while x only needs scaling: 0.1 × 1000 = 100.
    EXPECT_EQ(box.toPixels(1000, 500), QRectF(100, 200, 300, 200));
    const FaceBox back = FaceBox::fromPixels(QRectF(100, 200, 300, 200), 1000, 500);
    EXPECT_NEAR(back.x, 0.1, 1e-12);
    EXPECT_NEAR(back.y, 0.2, 1e-12);
    EXPECT_NEAR(back.width, 0.3, 1e-12);
    EXPECT_NEAR(back.height, 0.4, 1e-12);
    // A picture without size offers nothing to divide by, so the result is the default box.
    EXPECT_EQ(FaceBox::fromPixels(QRectF(1, 1, 1, 1), 0, 0), FaceBox{});
}

TEST(FaceBox, BoxesThatAreNoNumbersGiveEmptyResults) {
    const QImage picture = portrait(1);
    REQUIRE_PORTRAIT(picture);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Covers not-a-number, both infinities, a width of zero, and 1e300, which is finite but far
    // outside any picture. Each box goes through landmarks, quality and embedding, and each stage
    // must answer with nothing instead of failing.
    for (const FaceBox& box :
         {FaceBox{nan, 0.2, 0.1, 0.1}, FaceBox{0.2, 0.2, inf, 0.1}, FaceBox{0.2, -inf, 0.1, 0.1},
          FaceBox{0.2, 0.2, 0.0, 0.1}, FaceBox{1e300, 0.2, 0.1, 0.1}}) {
        EXPECT_FALSE(box.isUsable());
        const FaceLandmarks face = DlibFaceLandmarker::landmarksAt(picture, box);
        EXPECT_TRUE(face.points.empty());
        EXPECT_TRUE(face.leftEye.empty());
        EXPECT_FALSE(FaceQuality::measure(picture, face).has_value());
        EXPECT_TRUE(NetFaceEmbedder().embed(picture, box).empty());
    }
    // The counterpart to the loop: an ordinary box is accepted, so the check does not simply
    // refuse everything.
    EXPECT_TRUE((FaceBox{0.2, 0.2, 0.1, 0.1}).isUsable());
}

TEST(FaceDetector, FindsRealFacesWithTheOriginAtTheLowerLeft) {
    const QImage picture = portrait(1, 720);
    REQUIRE_PORTRAIT(picture);
    // The same picture above an empty band of equal height: every face must move to the upper half,
    // which with the origin at the lower left means y of 0.5 and more.
    QImage tall(picture.width(), picture.height() * 2, QImage::Format_RGB32);
    tall.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so the drawing is complete before
    // the detector reads the picture.
    QPainter(&tall).drawImage(0, 0, picture);

    const HogFaceDetector detector;
    const std::vector<FaceBox> faces = detector.detect(picture);
    const std::vector<FaceBox> raised = detector.detect(tall);
    ASSERT_GE(faces.size(), 3u);
    // With equal counts each face has a counterpart to be matched with below.
    ASSERT_EQ(raised.size(), faces.size());
    for (const FaceBox& face : faces) {
        EXPECT_GE(face.x, 0.0);
        EXPECT_LE(face.x + face.width, 1.0);
        EXPECT_GT(face.width, 0.0);
        // Faces are paired by x, because the added band leaves horizontal positions unchanged, and
        // the two lists need not be in the same order.
        const FaceBox& same =
            *std::min_element(raised.begin(), raised.end(), [&](const FaceBox& a, const FaceBox& b) {
                return std::abs(a.x - face.x) < std::abs(b.x - face.x);
            });
        // Doubling the height halves the fraction, and the band below adds one half: a face at y =
        // 0.3 must turn up at 0.65. With the origin at the top it would be at 0.15.
        EXPECT_NEAR(same.y, 0.5 + face.y / 2, 0.01);
    }
    // A null picture and an even grey one both give an empty list, not an error or a false face.
    EXPECT_TRUE(detector.detect(QImage()).empty());
    QImage flat(400, 300, QImage::Format_RGB32);
    flat.fill(Qt::gray);
    EXPECT_TRUE(detector.detect(flat).empty());
}

TEST(FaceLandmarker, GivesSixtyEightPointsAndOpenEyeOutlines) {
    if (!DlibFaceLandmarker::available()) GTEST_SKIP() << "libdlib-data's landmark model is not installed";
    int faces = 0, open = 0;
    for (int n : {1, 3, 6}) {
        const QImage picture = portrait(n, 1200);
        REQUIRE_PORTRAIT(picture);
        for (const FaceLandmarks& face : DlibFaceLandmarker().landmarks(picture)) {
            ASSERT_EQ(face.points.size(), 68u);
            ASSERT_EQ(face.leftEye.size(), 6u);
            ASSERT_EQ(face.rightEye.size(), 6u);
            // The nose tip lies inside the face box, which places the box's origin correctly.
            const QRectF box = face.box.toPixels(picture.width(), picture.height());
            // Two coordinate systems meet here: the 68 points are pixels of the picture counted
            // from the top, so the box is converted to match, whereas the eye outlines are
            // fractions of the box counted from its bottom.
            EXPECT_TRUE(box.contains(face.points[30]));
            // The subject's left eye is on the right of the picture and, in box fractions, both sit
            // in the upper half.
            EXPECT_GT(face.leftEye[0].x(), face.rightEye[0].x());
            EXPECT_GT(face.leftEye[0].y(), 0.5);
            ++faces;
            // An eye counts as open when its outline is at least 0.17 as high as it is wide, and
            // both eyes must pass.
            if (aspect(face.leftEye) >= 0.17 && aspect(face.rightEye) >= 0.17) ++open;
        }
    }
    // Every person in these portraits has open eyes; one of the detections is a round badge.
    EXPECT_GE(faces, 10);
    // Allows exactly one detection to fall short, however many faces are found.
    EXPECT_GE(open, faces - 1);
}

TEST(FaceQuality, ScoreStaysInRangeForEveryInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The comparisons at the end show which way each signal works: more of the first or second
    // raises the score, more of the third or fourth lowers it. The best case therefore has large
    // values in front and zeros behind.
    const FaceQualitySignals best{5000, 400, 0, 0};
    const struct {
        FaceQualitySignals cues;
        double low, high;
    } cases[] = {
        {best, 0.95, 1.0},
        {{0, 0, 1, 0}, 0.0, 0.01},
        {{nan, nan, nan, nan}, 0.0, 0.01},
        {{inf, inf, -inf, inf}, 0.0, 0.71},
        {{-5, -5, -1, 0}, 0.29, 0.31},
    };
    // The table holds ranges because the exact score may shift. Not-a-number must end near 0, and
    // infinities must still give a finite score. Signals of 0, 0, 1, 0 have to score near 0, but
    // -5, -5, -1, 0 near 0.3, so below-zero input keeps a low third signal's share.
    for (const auto& c : cases) {
        const float score = FaceQuality::score(c.cues);
        EXPECT_TRUE(std::isfinite(score));
        EXPECT_GE(score, c.low);
        EXPECT_LE(score, c.high);
    }
    // Each signal moves the score the right way.
    EXPECT_GT(FaceQuality::score({400, 120, 0.1, 0}), FaceQuality::score({50, 120, 0.1, 0}));
    EXPECT_GT(FaceQuality::score({400, 160, 0.1, 0}), FaceQuality::score({400, 60, 0.1, 0}));
    EXPECT_GT(FaceQuality::score({400, 120, 0.1, 0}), FaceQuality::score({400, 120, 0.7, 0}));
    EXPECT_GT(FaceQuality::score({400, 120, 0.1, 0}), FaceQuality::score({400, 120, 0.1, 0.6}));
}

TEST(FaceQuality, RealFacesScoreLowerWhenBlurred) {
    const QImage picture = portrait(6);
    REQUIRE_PORTRAIT(picture);
    if (!DlibFaceLandmarker::available()) GTEST_SKIP() << "libdlib-data's landmark model is not installed";
    const DlibFaceQualityEstimator estimator;
    const auto sharp = estimator.assess(picture);
    const auto soft = estimator.assess(blurred(picture, 2.5));
    // Ensures that there is something to average and that the division by the count below is
    // valid.
    ASSERT_GE(sharp.size(), 3u);
    double sharpSum = 0, softSum = 0;
    for (const auto& face : sharp) {
        // Must be an ASSERT, since the lines after it read the value.
        ASSERT_TRUE(face.quality.has_value());
        EXPECT_GT(*face.quality, 0.0f);
        EXPECT_LE(*face.quality, 1.0f);
        sharpSum += *face.quality;
    }
    // Blurred faces may lack a score; they add nothing to the sum but still count in the average.
    for (const auto& face : soft)
        if (face.quality) softSum += *face.quality;
    // Averages are compared and not sums, because blurring may change how many faces are found.
    // The divisor is at least 1, so if no face survives, the soft average is 0 / 1 = 0 and the
    // comparison still holds.
    EXPECT_GT(sharpSum / sharp.size(), softSum / std::max<size_t>(1, soft.size()));
}

// Both detectors search an enlarged copy, by different amounts, so matching boxes show that the
// results are given in fractions of the original picture and not of the copy.
TEST(FaceDetector, EnlargedSearchGivesBoxesOfThePictureItself) {
    const QImage picture = portrait(1, 720);
    REQUIRE_PORTRAIT(picture);
    const std::vector<FaceBox> doubled = HogFaceDetector(1).detect(picture);
    const std::vector<FaceBox> enlarged = HogFaceDetector::enlargedBy(1.25).detect(picture);
    ASSERT_GE(doubled.size(), 3u);
    ASSERT_EQ(enlarged.size(), doubled.size());
    for (const FaceBox& face : doubled) {
        // Pairs each face with the box whose lower-left corner is nearest, so the order of the two
        // lists does not matter.
        const FaceBox& same =
            *std::min_element(enlarged.begin(), enlarged.end(), [&](const FaceBox& a, const FaceBox& b) {
                return std::hypot(a.x - face.x, a.y - face.y) < std::hypot(b.x - face.x, b.y - face.y);
            });
        // The tolerance grows with the face: for one 0.2 wide the centres may differ by 0.04.
        // Searches at different scales do not land on exactly the same box, and the widths below
        // may differ by a quarter.
        EXPECT_NEAR(same.x + same.width / 2, face.x + face.width / 2, face.width * 0.2);
        EXPECT_NEAR(same.y + same.height / 2, face.y + face.height / 2, face.height * 0.2);
        EXPECT_NEAR(same.width / face.width, 1.0, 0.25);
    }
    // A factor of 1 or less searches the picture at its own size.
    EXPECT_EQ(HogFaceDetector::enlargedBy(0.5).detect(picture), HogFaceDetector(0).detect(picture));
}
