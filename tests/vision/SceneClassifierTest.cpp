// Scene labels: the rules over scripted cues, and the measured cues of real and drawn pictures.
#include "support/Portraits.h"

#include "platform/vision/SceneClassifier.h"

#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace {

// Tests scene labelling at two levels: SceneRules::labels on hand-set SceneCues, and
// RuleSceneClassifier::classify on pictures, where the cues are measured first. Both return labels
// with confidences, which names() reduces to identifiers for comparison. The rule table isolates
// single cues by copying one set and changing one field. The picture test draws a page and an
// outdoor scene and takes a group picture from portrait(), then repeats the group with faces
// supplied by the caller.
QStringList names(const std::vector<SceneLabel>& labels) {
    QStringList out;
    for (const SceneLabel& label : labels)
        out << label.identifier;
    return out;
}

QImage documentPage() {
    QImage page(700, 900, QImage::Format_RGB32);
    page.fill(QColor(250, 250, 246));
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList lines{
        QStringLiteral("Invoice number 2024-117"),      QStringLiteral("Delivery to the north office"),
        QStringLiteral("Three boxes of printer paper"), QStringLiteral("Two desk lamps with bulbs"),
        QStringLiteral("Total due within thirty days"), QStringLiteral("Thank you for your order")};
    // The y value is the text baseline, so six lines sit at 120 to 420 and the lower half of the
    // page stays blank.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(50, 120 + 60 * i, lines[i]);
    // The painter has to let go of the page before the loop below writes to its pixels directly.
    painter.end();
    // A photographed page: uneven light and sensor grain.
    std::mt19937 random(7);
    // The seed is fixed, so runs with one standard library repeat the same grain; the algorithm
    // behind normal_distribution is left to the library, so exact pixels may differ elsewhere.
    std::normal_distribution<double> grain(0.0, 3.0);
    for (int y = 0; y < page.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            // Darkening grows along the diagonal: 0 at the top left, -6 at the centre (350, 450),
            // almost -12 at the bottom right.
            const double shade = -12.0 * (x + y) / (page.width() + page.height());
            // Each call draws fresh grain, so the three channels vary independently. The clamp
            // matters because qRgb keeps only the low eight bits: paper at 250 with grain of +6
            // gives 256, which would wrap to 0 instead of staying at 255.
            auto channel = [&](int v) { return std::clamp(int(v + shade + grain(random)), 0, 255); };
            line[x] = qRgb(channel(qRed(line[x])), channel(qGreen(line[x])), channel(qBlue(line[x])));
        }
    }
    return page;
}

} // namespace

TEST(SceneRules, LabelsFollowTheCues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SceneCues portrait;
    portrait.faces = 1;
    // One face at 0.3 earns "portrait", while the five at 0.1 below earn "group_photo" and no
    // "portrait".
    portrait.largestFaceWidth = 0.3;
    portrait.smiles = 1;
    SceneCues group;
    group.faces = 5;
    group.largestFaceWidth = 0.1;
    SceneCues paper;
    paper.textCharacters = 160;
    paper.textCoverage = 0.2;
    paper.paper = 0.8;
    paper.meanLuma = 0.9;
    paper.distinctColours = 0.6;
    // Differs from paper only in distinctColours, 0.03 against 0.6, so that cue alone must cost it
    // the "document" label.
    SceneCues screenshot = paper;
    screenshot.distinctColours = 0.03;
    SceneCues paperWithFace = paper;
    paperWithFace.faces = 1;
    SceneCues shortText = paper;
    shortText.textCharacters = 20;
    SceneCues landscape;
    landscape.skyTop = 0.7;
    landscape.green = 0.4;
    landscape.meanLuma = 0.5;
    SceneCues night;
    night.meanLuma = 0.05;
    night.dark = 0.9;
    // Comparisons with NaN are false, so a rule that rejects on "value below limit" would let
    // these through; the expected list is empty to rule that out.
    SceneCues broken;
    broken.largestFaceWidth = nan;
    broken.textCoverage = nan;
    broken.paper = nan;
    broken.skyTop = nan;
    broken.meanLuma = nan;
    broken.dark = nan;

    const struct {
        const char* name;
        SceneCues cues;
        QStringList expected;
    } cases[] = {
        {"portrait",
         portrait,
         {QStringLiteral("people"), QStringLiteral("portrait"), QStringLiteral("smile")}},
        {"group", group, {QStringLiteral("people"), QStringLiteral("group_photo")}},
        {"paper with text", paper, {QStringLiteral("document")}},
        // A face on paper or too little text is no document: that label marks pictures as paperwork.
        {"paper with a face", paperWithFace, {QStringLiteral("people")}},
        {"paper with a few words", shortText, {}},
        {"a screenshot of text", screenshot, {}},
        {"landscape", landscape, {QStringLiteral("sky"), QStringLiteral("foliage")}},
        {"night", night, {QStringLiteral("night")}},
        {"nothing measurable", broken, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto labels = SceneRules::labels(c.cues);
        QStringList got = names(labels);
        QStringList expected = c.expected;
        // Both lists are sorted because the table states which labels appear, not their order;
        // labels itself keeps its order for the confidence checks below.
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected);
        for (size_t i = 0; i < labels.size(); ++i) {
            // Confidences lie above 0 and up to 1 inclusive; a NaN would fail both checks.
            EXPECT_GT(labels[i].confidence, 0.0f);
            EXPECT_LE(labels[i].confidence, 1.0f);
            if (i > 0) {
                // Labels come strongest first, and equal neighbours are allowed.
                EXPECT_LE(labels[i].confidence, labels[i - 1].confidence);
            }
            // A rule that emits a new identifier must also have it in the vocabulary, or this
            // search fails.
            const auto& words = SceneClassifier::vocabulary();
            EXPECT_NE(std::find(words.begin(), words.end(), labels[i].identifier), words.end());
        }
    }
}

TEST(RuleSceneClassifier, LabelsRealAndDrawnPictures) {
    const RuleSceneClassifier classifier;
    EXPECT_TRUE(classifier.classify(QImage()).empty());

    const QStringList page = names(classifier.classify(documentPage()));
    EXPECT_TRUE(page.contains(QStringLiteral("document"))) << qPrintable(page.join(u','));

    QImage sky(640, 480, QImage::Format_RGB32);
    QPainter painter(&sky);
    // Blue fills the upper half and green the lower, so one picture has to yield both labels from
    // separate regions.
    painter.fillRect(0, 0, 640, 240, QColor(90, 150, 225));
    painter.fillRect(0, 240, 640, 240, QColor(60, 140, 50));
    painter.end();
    const QStringList outdoors = names(classifier.classify(sky));
    EXPECT_TRUE(outdoors.contains(QStringLiteral("sky"))) << qPrintable(outdoors.join(u','));
    EXPECT_TRUE(outdoors.contains(QStringLiteral("foliage"))) << qPrintable(outdoors.join(u','));
    EXPECT_FALSE(outdoors.contains(QStringLiteral("document")));

    const QImage group = portrait(6);
    REQUIRE_PORTRAIT(group);
    const QStringList people = names(classifier.classify(group));
    EXPECT_TRUE(people.contains(QStringLiteral("people"))) << qPrintable(people.join(u','));
    EXPECT_TRUE(people.contains(QStringLiteral("group_photo"))) << qPrintable(people.join(u','));
    EXPECT_FALSE(people.contains(QStringLiteral("document")));
    // Faces found by the caller are used as they are.
    EXPECT_EQ(names(classifier.classify(group, HogFaceDetector(0).detect(group))), people);
    // An empty face list counts as a result, not as a request to detect: the same group picture
    // then loses its "people" label.
    EXPECT_FALSE(names(classifier.classify(group, {})).contains(QStringLiteral("people")));
}
