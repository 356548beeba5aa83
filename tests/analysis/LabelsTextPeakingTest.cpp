// Scene labels and text for catalog records (scripted and real Tesseract), and focus peaking.
#include "analysis/FocusPeaking.h"
#include "analysis/Labels.h"

#include "Fixtures.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <limits>

using ImageAnalyzer::Vision;

namespace {

// The lists are captured by copy, so the Vision needs nothing else kept alive. The faces, print
// and landmarks requests are left empty: labels and text for a record must do without them. Labels
// are asked with no known faces, and text with language correction on, where item analysis asks
// with it off.
Vision scripted(std::vector<SceneLabel> labels, std::vector<TextLine> lines) {
    return {{},
            {},
            [labels](const QImage&, const std::vector<FaceBox>* known) {
                EXPECT_EQ(known, nullptr);
                return labels;
            },
            {},
            [lines](const QImage&, LanguageCorrection correction) {
                EXPECT_EQ(correction, LanguageCorrection::On);
                return lines;
            }};
}

// The scripted requests ignore the picture, so any valid one will do.
const QImage anyPicture = [] {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}();

// Two flat halves whose grey levels differ by `step`: every edge pixel has a magnitude of `step`.
QImage halves(int step) {
    QImage image(200, 100, QImage::Format_Grayscale8);
    image.fill(100);
    // The edge lies between columns 99 and 100. The painter is a temporary that ends with this
    // statement, so the drawing is finished before the image is returned. `step` may be at most
    // 155, or the grey level would pass 255.
    QPainter(&image).fillRect(100, 0, 100, 100, QColor(100 + step, 100 + step, 100 + step));
    return image;
}

// Counts the pixels that are not fully transparent. Each of them must have the one marking colour,
// fully opaque; another colour fails the test but is still counted.
int marked(const QImage& overlay) {
    int count = 0;
    for (int y = 0; y < overlay.height(); ++y)
        for (int x = 0; x < overlay.width(); ++x) {
            const QRgb pixel = overlay.pixel(x, y);
            if (qAlpha(pixel) == 0) continue;
            EXPECT_EQ(pixel, qRgba(40, 255, 90, 255));
            ++count;
        }
    return count;
}

} // namespace

TEST(Labels, LimitAndConfidence) {
    const Vision vision = scripted({{QStringLiteral("group_photo"), 0.9f},
                                    {QStringLiteral("sky"), 0.5f},
                                    {QStringLiteral("dim"), 0.1f},
                                    {QStringLiteral("beach"), 0.3f},
                                    {QStringLiteral("snow"), 0.31f}},
                                   {});
    EXPECT_TRUE(ImageAnalyzer::labels(anyPicture, 0, vision).empty());
    // A negative limit gives an empty list, the same as 0.
    EXPECT_TRUE(ImageAnalyzer::labels(anyPicture, -1, vision).empty());
    // "beach" at 0.3 stays ahead of "snow" at 0.31: the order given is kept, not sorted again.
    // Only "dim" at 0.1 is dropped.
    EXPECT_EQ(ImageAnalyzer::labels(anyPicture, 6, vision),
              (std::vector<QString>{"group photo", "sky", "beach", "snow"}));
    EXPECT_EQ(ImageAnalyzer::labels(anyPicture, 2, vision), (std::vector<QString>{"group photo", "sky"}));
}

TEST(RecognizeText, ConfidentLinesJoinedAndCut) {
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ImageAnalyzer::recognizeText(anyPicture, scripted({}, {})), QString());
    const Vision mixed = scripted({}, {{QStringLiteral("Invoice"), 0.9f, {}},
                                       {QStringLiteral("smudge"), 0.4f, {}},
                                       {QStringLiteral("garbage"), notANumber, {}},
                                       {QStringLiteral("No. 42"), 0.41f, {}}});
    // A line at exactly 0.4 is dropped and one at 0.41 is kept; the lines left are joined by a
    // blank.
    EXPECT_EQ(ImageAnalyzer::recognizeText(anyPicture, mixed), QStringLiteral("Invoice No. 42"));

    // 1998 letters, the blank, then emoji of two code units each: the cut keeps one whole emoji.
    const Vision longText =
        scripted({}, {{QString(1998, QLatin1Char('a')), 0.9f, {}}, {QStringLiteral("👍👍👍"), 0.9f, {}}});
    const QString cut = ImageAnalyzer::recognizeText(anyPicture, longText);
    // 1998 letters, one blank and one emoji make 2000 characters as a reader counts them.
    EXPECT_EQ(ImageAnalyzer::characterCount(cut), 2000);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("a 👍")));
    // The last emoji takes two code units, so 1998 + 1 + 2 = 2001. A cut at 2000 units would have
    // split it in half.
    EXPECT_EQ(cut.size(), 2001);
}

TEST(RecognizeText, TesseractReadsARenderedLine) {
    const QImage page = Fixtures::page(QSize(1000, 200), QStringLiteral("Harbour lights at dusk"), 36);
    const QString text = ImageAnalyzer::recognizeText(page);
    // An empty answer is taken as a missing language model and skips the test; any other text must
    // match exactly.
    if (text.isEmpty()) GTEST_SKIP() << "Tesseract's English model is not installed (tesseract-ocr-eng)";
    EXPECT_EQ(text, QStringLiteral("Harbour lights at dusk"));
}

TEST(FocusPeaking, NothingToMark) {
    QImage flat(300, 200, QImage::Format_RGB32);
    flat.fill(QColor(90, 120, 30));
    // No edge at all gives no overlay, which differs from an overlay without marks.
    EXPECT_FALSE(ImageAnalyzer::focusPeaking(flat, 2400, 1));
    EXPECT_FALSE(ImageAnalyzer::focusPeaking(QImage(), 2400, 1));
    // This step is well above what strength 1 needs, so the NaN strength alone must be the reason.
    EXPECT_FALSE(ImageAnalyzer::focusPeaking(halves(40), 2400, std::numeric_limits<double>::quiet_NaN()));
}

TEST(FocusPeaking, StrengthSetsTheFloor) {
    // The least step that marks is 28 / strength: 28 at strength 1 and 14 at strength 2, with one
    // level less marking nothing. Strength 0 marks nothing even at a step of 60.
    const struct {
        int step;
        double strength;
        bool marks;
    } cases[] = {{27, 1, false}, {28, 1, true}, {20, 1, false}, {20, 2, true},
                 {13, 2, false}, {14, 2, true}, {60, 0, false}};
    for (const auto& c : cases) {
        const auto overlay = ImageAnalyzer::focusPeaking(halves(c.step), 2400, c.strength);
        // The picture has an edge, so an overlay is expected even where no pixel reaches the
        // floor.
        ASSERT_TRUE(overlay) << c.step;
        EXPECT_EQ(overlay->size(), QSize(200, 100));
        // Both columns beside the edge, on every interior row.
        EXPECT_EQ(marked(*overlay), c.marks ? 2 * 98 : 0) << "step " << c.step << " strength " << c.strength;
    }
}

TEST(FocusPeaking, MarksAboutTheTopThreePercentAndKeepsTheGreyCopysSize) {
    QImage noise(400, 300, QImage::Format_Grayscale8);
    // The fixed seed gives the same noise, and so the same share, in every run.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.scanLine(y)[x] = uchar(random.bounded(256));
    // The longer side of 400 is brought down to 200, which makes 300 into 150.
    const auto overlay = ImageAnalyzer::focusPeaking(noise, 200, 1);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->size(), QSize(200, 150));
    // The outermost pixels cannot be marked, so the share is taken of 198 × 148 = 29304.
    const double interior = 198.0 * 148.0;
    const double share = marked(*overlay) / interior;
    // Between 880 and 1025 marked pixels. The range is open upwards because pixels of equal
    // magnitude at the cut may be marked together.
    EXPECT_GE(share, 0.03);
    EXPECT_LT(share, 0.035);

    // Smaller than maxSide: its own size, thin sides raised to 8.
    const auto thin = ImageAnalyzer::focusPeaking(noise.copy(0, 0, 300, 5), 2400, 1);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->size(), QSize(300, 8));
}
