// Pixel measures: the grey copy's size, focus score, exposure, the difference hash and its distance,
// and their calibration on our decoder and downscaler.
#include "analysis/GrayBuffer.h"
#include "analysis/ImageAnalyzer.h"

#include "Fixtures.h"
#include "support/TempFiles.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace {

// Pixels are stored row by row without padding, so the tests below overwrite single ones at index
// y × width + x.
GrayBuffer buffer(qint64 width, qint64 height, std::uint8_t fill = 0) {
    return GrayBuffer{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width * height), fill)};
}

// The default RGB32 has no alpha channel. A test about transparency has to ask for ARGB32, or the
// colour's alpha would be lost before the code under test saw it.
QImage filled(QSize size, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// At 90 × 80 each cell of the 9 × 8 hash grid covers exactly 10 × 10 pixels, so neighbouring cells
// differ by 20 levels. Levels run from 250 down to 72, or from 20 up to 198, and so stay inside a
// byte without clipping.
QImage horizontalRamp(bool darkerToTheRight) {
    QImage image(90, 80, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x) {
        const int level = darkerToTheRight ? 250 - x * 2 : 20 + x * 2;
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(x, y, qRgb(level, level, level));
    }
    return image;
}

// The matrix wraps the copy's own memory, and its row step comes from bytesPerLine. The blur reads
// from a clone and writes into that view; size and type already match, so OpenCV does not
// reallocate and the result lands in the returned image. The empty kernel size makes OpenCV derive
// it from sigma. Calling bits() detaches the copy, which leaves the caller's picture unchanged.
QImage blurred(const QImage& image, double sigma) {
    QImage copy = image.convertToFormat(QImage::Format_RGB32);
    cv::Mat view(copy.height(), copy.width(), CV_8UC4, copy.bits(), static_cast<size_t>(copy.bytesPerLine()));
    cv::GaussianBlur(view.clone(), view, cv::Size(), sigma);
    return copy;
}

// The picture must not be null: make returns nothing for one, and the result is dereferenced
// unchecked.
double focusOf(const QImage& image) {
    return GrayBuffer::make(image, ImageAnalyzer::analysisSize)->focusScore();
}

} // namespace

TEST(PixelMeasures, GreyCopySizes) {
    // The longer side is brought down to 768 and the other follows: 4000 × 3000 scales by 0.192 to
    // 768 × 576. Smaller pictures keep their size, but neither side drops below 8: 2000 × 10 would
    // give a height of 3.84 and gets 8, and 3 × 5 becomes 8 × 8.
    const struct {
        QSize picture;
        QSize grey;
    } cases[] = {
        {{4000, 3000}, {768, 576}}, {{500, 300}, {500, 300}}, {{2000, 10}, {768, 8}},
        {{3, 5}, {8, 8}},           {{768, 768}, {768, 768}}, {{1000, 3000}, {256, 768}},
    };
    for (const auto& c : cases) {
        const auto grey = GrayBuffer::make(filled(c.picture, Qt::gray), 768);
        ASSERT_TRUE(grey);
        EXPECT_EQ(QSize(static_cast<int>(grey->width), static_cast<int>(grey->height)), c.grey)
            << c.picture.width();
        EXPECT_EQ(grey->pixels.size(), static_cast<size_t>(c.grey.width() * c.grey.height()));
    }
    // A null picture gives an empty optional, which callers can tell apart from a real hash of 0.
    EXPECT_FALSE(GrayBuffer::make(QImage(), 768));
    EXPECT_FALSE(ImageAnalyzer::dHash(QImage()));
}

TEST(PixelMeasures, UniformAndRampPictures) {
    for (int level : {0, 77, 200, 255}) {
        const QImage image = filled(QSize(300, 200), QColor(level, level, level));
        const auto grey = GrayBuffer::make(image, 768);
        EXPECT_EQ(grey->focusScore(), 0);
        // The mean is on a scale of 0 to 1, so level 77 gives about 0.302. The tolerance only
        // absorbs floating-point rounding.
        EXPECT_NEAR(grey->exposure().mean, level / 255.0, 1e-9);
        EXPECT_EQ(ImageAnalyzer::dHash(image), 0u);
    }
    // A hash bit is set when a cell is strictly darker than its left neighbour. Falling brightness
    // therefore sets all 64 bits, while rising brightness, like the equal cells above, sets none.
    EXPECT_EQ(ImageAnalyzer::dHash(horizontalRamp(true)), ~quint64(0));
    EXPECT_EQ(ImageAnalyzer::dHash(horizontalRamp(false)), 0u);

    // Darker only in the top row's first step: bit 0, the lowest.
    QImage one = filled(QSize(9, 8), Qt::white);
    // A 9 × 8 picture has one pixel per hash cell, so nothing is averaged. The step from x = 0 to
    // 1 gets darker and sets its bit; the step from 1 to 2 gets brighter and leaves its bit clear.
    one.setPixel(1, 0, qRgb(0, 0, 0));
    EXPECT_EQ(ImageAnalyzer::dHash(one), 1u);
}

TEST(PixelMeasures, HammingDistance) {
    EXPECT_EQ(ImageAnalyzer::hamming(0x8000000000000000ull, 0), 1);
    EXPECT_EQ(ImageAnalyzer::hamming(0x0123456789abcdefull, ~0x0123456789abcdefull), 64);
    EXPECT_EQ(ImageAnalyzer::hamming(42, 42), 0);
}

TEST(PixelMeasures, ExposureCountsClippedPixels) {
    GrayBuffer grey = buffer(8, 8, 128);
    // Both limits are inclusive: 250 and 255 count as highlights and 249 does not, 5 and 0 count
    // as shadows and 6 does not. The other 58 pixels stay at 128 and affect only the mean.
    const std::uint8_t edges[] = {250, 255, 5, 0, 6, 249};
    std::copy(std::begin(edges), std::end(edges), grey.pixels.begin());
    const GrayBuffer::Exposure exposure = grey.exposure();
    EXPECT_DOUBLE_EQ(exposure.highlights, 2.0 / 64);
    EXPECT_DOUBLE_EQ(exposure.shadows, 2.0 / 64);
    EXPECT_DOUBLE_EQ(exposure.mean, (250 + 255 + 5 + 0 + 6 + 249 + 58 * 128) / 64.0 / 255.0);
}

// Transparent parts are drawn over black in both the grey copy and the hash picture.
TEST(PixelMeasures, TransparencyComesOutBlack) {
    const QImage clear = filled(QSize(64, 64), QColor(255, 255, 255, 0), QImage::Format_ARGB32);
    EXPECT_EQ(GrayBuffer::make(clear, 768)->exposure().mean, 0);
    QImage half = filled(QSize(90, 80), Qt::white, QImage::Format_ARGB32);
    // The edge at x = 50 falls on a cell border, so no cell mixes white and black. Each row then
    // sets only its fifth bit, 0x10, once for each of the eight bytes.
    for (int x = 50; x < 90; ++x)
        for (int y = 0; y < 80; ++y)
            half.setPixelColor(x, y, QColor(255, 255, 255, 0));
    // Columns of 10 pixels, white then (from the sixth) black: only the step into the sixth is darker.
    EXPECT_EQ(ImageAnalyzer::dHash(half), 0x1010101010101010ull);
}

TEST(PixelMeasures, FocusScoreIsTheMeanOfTheThreeSharpestTiles) {
    // 64 × 64: tiles of 16 × 16. Noise of different strength in four tiles, the rest flat.
    GrayBuffer grey = buffer(64, 64, 128);
    // Refills one whole tile, so a later call replaces the earlier noise. The fixed seed and
    // wrapping 32-bit arithmetic give the same pixels on each run. Values span 128 ± amplitude,
    // for instance 28 to 228 at 100, so the amplitude must not exceed 127 or they would leave the
    // byte range.
    const auto noise = [&](int tileX, int tileY, int amplitude, quint32 seed) {
        quint32 state = seed;
        for (int y = tileY * 16; y < tileY * 16 + 16; ++y)
            for (int x = tileX * 16; x < tileX * 16 + 16; ++x) {
                state = state * 1664525u + 1013904223u;
                grey.pixels[static_cast<size_t>(y * 64 + x)] =
                    static_cast<std::uint8_t>(128 - amplitude + (state >> 24) % (2 * amplitude + 1));
            }
    };
    noise(0, 0, 100, 1);
    noise(3, 0, 90, 2);
    noise(0, 3, 80, 3);
    noise(2, 2, 10, 4);
    const double score = grey.focusScore();
    EXPECT_GT(score, 0);
    noise(2, 2, 30, 5); // still below the three sharpest tiles
    EXPECT_DOUBLE_EQ(grey.focusScore(), score);
    // At amplitude 120 this tile joins the top three and pushes out the one at 80, so the mean
    // rises.
    noise(2, 2, 120, 6);
    EXPECT_GT(grey.focusScore(), score);

    // Each inner pixel differs from its four neighbours by 255, which adds up to +1020 or -1020.
    // Both signs occur equally often, so their mean is 0 and their variance is 1020².
    GrayBuffer checkerboard = buffer(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            checkerboard.pixels[static_cast<size_t>(y * 16 + x)] = (x + y) % 2 ? 255 : 0;
    EXPECT_DOUBLE_EQ(checkerboard.focusScore(), 1020.0 * 1020.0);
}

// The blur threshold of 70 and the hash distances keep their meaning on our decoder and downscaler:
// a sharp scene scores above 70, the same scene softened by a Gaussian of σ 1.5 or 3 below it; a
// re-encoded or resized copy stays within 3 hash bits, while different scenes are far apart.
TEST(PixelMeasures, CalibrationOfBlurAndHashThresholds) {
    TempFolder folder;
    for (int seed : {1, 2, 3}) {
        const QImage scene = Fixtures::scene(QSize(768, 512), seed);
        // The scene goes through a JPEG file and the thumbnail decoder, so the threshold is
        // checked against what encoding and decoding do to sharpness.
        const QString sharpPath =
            Fixtures::writeJpeg(folder.file(QStringLiteral("sharp%1.jpg").arg(seed)), scene);
        const QImage decoded =
            ImageAnalyzer::thumbnail(Fixtures::url(sharpPath), 768, ImageAnalyzer::Decode::full);
        EXPECT_GT(focusOf(decoded), 70) << seed;
        for (double sigma : {1.5, 3.0}) {
            const QString path = Fixtures::writeJpeg(
                folder.file(QStringLiteral("soft%1-%2.jpg").arg(seed).arg(sigma)), blurred(scene, sigma));
            const QImage soft =
                ImageAnalyzer::thumbnail(Fixtures::url(path), 768, ImageAnalyzer::Decode::full);
            EXPECT_LT(focusOf(soft), 70) << seed << " sigma " << sigma;
        }
    }

    const QImage original = Fixtures::scene(QSize(2400, 1600), 7);
    const QString full = Fixtures::writeJpeg(folder.file("original.jpg"), original);
    const quint64 hash = *ImageAnalyzer::dHash(
        ImageAnalyzer::thumbnail(Fixtures::url(full), 768, ImageAnalyzer::Decode::full));
    // All copies keep the 3:2 shape of the original, so ignoring the aspect ratio while scaling
    // distorts nothing and only size and compression differ.
    const QString copies[] = {
        Fixtures::writeJpeg(folder.file("reencoded.jpg"), original, {.quality = 60}),
        Fixtures::writeJpeg(folder.file("half.jpg"),
                            original.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                            {.quality = 80}),
        Fixtures::writeJpeg(folder.file("small.jpg"),
                            original.scaled(600, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                            {.quality = 75}),
    };
    for (const QString& copy : copies) {
        const QImage decoded =
            ImageAnalyzer::thumbnail(Fixtures::url(copy), 768, ImageAnalyzer::Decode::full);
        EXPECT_LE(ImageAnalyzer::hamming(hash, *ImageAnalyzer::dHash(decoded)), 3) << copy.toStdString();
    }
    for (int seed : {8, 9, 10}) {
        const quint64 other = *ImageAnalyzer::dHash(Fixtures::scene(QSize(2400, 1600), seed));
        // Beyond the default look-alike limit of 10 bits.
        EXPECT_GT(ImageAnalyzer::hamming(hash, other), 10) << seed;
    }
}
