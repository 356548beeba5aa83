// The quality block on a real session: the focus meter against the threshold and the group's
// sharpest member, exposure, faces and eyes, the analysis error, and values that are not numbers.
#include "ui/cull/QualityBlock.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/ReviewSession.h"
#include "ui/common/Colors.h"
#include "ui/common/MeterBar.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <limits>

using namespace SheetDriving;

namespace {

// NaN compares unequal to everything, itself included, and any ordering test with it is false, so
// a missing check would quietly pick a wrong branch instead of failing.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// What a meter row shows.
struct Shown {
    double fill;
    QString text;
    QColor colour;
};

// Each test builds a ReviewShoot, passes it to show() and reads the rows back through meter() and
// visible(). The session is a real one, so thresholds and groups reach the block the way they do
// in use.
class QualityBlockTest : public ::testing::Test {
protected:
    void SetUp() override { settle(); }
    // Writes the default settings back, so that a threshold stored by one test cannot change the
    // numbers of the next.
    void TearDown() override { CullSettings().save(); }

    // Takes the shoot by value, so a test can show several items of the same shoot in turn.
    void show(ReviewShoot shoot, const QString& name) {
        // The block refers to the session inside the old review, so it must go before that review
        // is replaced.
        block.reset();
        review = std::make_unique<ReviewSession>(std::move(shoot));
        block = std::make_unique<QualityBlock>(*review->session);
        block->setItem(*review->session->item(review->shoot.id(name)));
        block->resize(312, block->sizeHint().height());
        block->show();
    }
    // Relies on the naming of the rows: the label is the row name plus "Text" and the bar is the
    // row name plus "Bar".
    Shown meter(const QString& row) const {
        auto* text = child<QLabel>(block.get(), row + "Text");
        return {child<MeterBar>(block.get(), row + "Bar")->fraction(), text->text(),
                text->palette().color(QPalette::WindowText)};
    }
    bool visible(const QString& name) const {
        return child<QWidget>(block.get(), name)->isVisibleTo(block.get());
    }

    // Declared before the block so that it is destroyed after it, the same order show() keeps by
    // hand.
    std::unique_ptr<ReviewSession> review;
    std::unique_ptr<QualityBlock> block;
};

} // namespace

TEST_F(QualityBlockTest, FocusOfAnUngroupedItemAgainstTheDefaultThreshold) {
    struct Case {
        std::optional<double> sharpness;
        double fill;
        const char* word;
        QColor colour;
    };
    // The threshold is 70 and a lone item's bar is full at four times that, 280: 140 / 280 = 0.5
    // and 69.9 / 280 = 0.2496. Below 70 the word is "Blurry", from 70 "Soft" and from 2.2 × 70 =
    // 154 "Sharp". Only "Blurry" is orange. A missing, NaN or infinite value counts as zero.
    const Case cases[] = {
        {140, 0.5, "Soft", Colors::green()},
        {154, 0.55, "Sharp", Colors::green()},
        {69.9, 0.2496, "Blurry", Colors::orange()},
        {70, 0.25, "Soft", Colors::green()},           // the threshold itself is not blurry
        {308, 1.0, "Sharp", Colors::green()},          // 2.2 × 70 is sharp; past 4 × 70 the bar is full
        {std::nullopt, 0, "Blurry", Colors::orange()}, // not analysed
        {notANumber, 0, "Blurry", Colors::orange()},
        {infinite, 0, "Blurry", Colors::orange()},
    };
    for (const Case& c : cases) {
        ReviewShoot shoot;
        shoot.add("a.JPG").sharpness = c.sharpness;
        show(shoot, "a.JPG");
        const Shown focus = meter("focus");
        const std::string what = c.sharpness ? std::to_string(*c.sharpness) : "none";
        EXPECT_NEAR(focus.fill, c.fill, 0.001) << what;
        EXPECT_EQ(focus.text, c.word) << what;
        EXPECT_EQ(focus.colour, c.colour) << what;
    }
    // No brightness was set on these items, so the exposure row stays hidden.
    EXPECT_FALSE(visible("exposure"));
    EXPECT_EQ(QualityBlock::focusWord(154, 70), "Sharp");
}

// Inside a group the bar is measured against the sharpest finite member instead of the threshold:
// 140 / 560 = 0.25. The lone item has the same sharpness but no group, so it falls back to 140 /
// 280 = 0.5.
TEST_F(QualityBlockTest, TheGroupsSharpestMemberFillsTheBar) {
    ReviewShoot shoot;
    shoot.add("best.JPG").sharpness = 560;
    shoot.add("soft.JPG").sharpness = 140;
    shoot.add("unread.JPG").sharpness = infinite; // a broken measurement must not shrink every other bar
    shoot.add("lone.JPG").sharpness = 140;
    shoot.group(GroupKind::burst, {"best.JPG", "soft.JPG", "unread.JPG"}, QStringLiteral("best.JPG"));
    show(shoot, "best.JPG");
    EXPECT_DOUBLE_EQ(meter("focus").fill, 1.0);
    show(shoot, "soft.JPG");
    EXPECT_DOUBLE_EQ(meter("focus").fill, 0.25);
    show(shoot, "lone.JPG");
    EXPECT_DOUBLE_EQ(meter("focus").fill, 0.5);
}

// show() is called once only; the later readings come from the same block, which must react to the
// session's new settings by itself.
TEST_F(QualityBlockTest, AMovedThresholdRewordsAndRecoloursAtOnce) {
    ReviewShoot shoot;
    shoot.add("a.JPG").sharpness = 140;
    show(shoot, "a.JPG");
    EXPECT_EQ(meter("focus").text, "Soft");
    CullSettings settings = review->session->settings();
    settings.blurThreshold = 150;
    review->session->setSettings(settings);
    EXPECT_EQ(meter("focus").text, "Blurry");
    EXPECT_EQ(meter("focus").colour, Colors::orange());
    // The full mark moves with the threshold: 4 × 150 = 600.
    EXPECT_NEAR(meter("focus").fill, 140.0 / 600, 0.001);
    settings.blurThreshold = 60;
    review->session->setSettings(settings);
    // With a threshold of 60, sharp begins at 2.2 × 60 = 132, so 140 now qualifies.
    EXPECT_EQ(meter("focus").text, "Sharp");
}

TEST_F(QualityBlockTest, ExposureReadsTheIssuesDarkFirst) {
    struct Case {
        std::optional<double> luma;
        std::initializer_list<qint64> issues;
        const char* text; // empty: no exposure row
        QColor colour;
    };
    // The bar is the brightness itself, while word and colour come from the issues, so 0.5 with
    // both issues still reads "Dark". Without a usable brightness the row is hidden, even when an
    // issue is set.
    const Case cases[] = {
        {0.5, {}, "OK", Colors::green()},
        {0.05, {MediaIssues::dark}, "Dark", Colors::orange()},
        {0.97, {MediaIssues::overexposed}, "Blown", Colors::orange()},
        {0.5, {MediaIssues::dark, MediaIssues::overexposed}, "Dark", Colors::orange()},
        {std::nullopt, {MediaIssues::dark}, "", {}},
        {notANumber, {}, "", {}},
    };
    for (const Case& c : cases) {
        ReviewShoot shoot;
        MediaItem& item = shoot.add("a.JPG", c.issues);
        item.meanLuma = c.luma;
        show(shoot, "a.JPG");
        const QString what = QString::fromUtf8(c.text);
        EXPECT_EQ(visible("exposure"), !what.isEmpty()) << c.text;
        // Nothing more to compare in a hidden row, and reading the brightness below would
        // dereference an empty optional.
        if (what.isEmpty()) continue;
        EXPECT_EQ(meter("exposure").text, what);
        EXPECT_EQ(meter("exposure").colour, c.colour) << c.text;
        EXPECT_NEAR(meter("exposure").fill, *c.luma, 0.001) << c.text;
    }
}

TEST_F(QualityBlockTest, FacesAndEyes) {
    struct Case {
        qint64 faces;
        std::optional<float> quality;
        qint64 closed;
        const char* percent; // empty: no faces rows
        const char* eyes;
        const char* symbol;
    };
    // The percentage is the face quality, 0.734 giving "73%", and a missing or NaN quality counts
    // as 0. With no faces both rows are hidden, even though a quality of 0.9 is present.
    const Case cases[] = {
        {2, 0.734f, 1, "73%", "1 of 2 closed", "eye.slash"},
        {2, std::nullopt, 0, "0%", "All open", "eye"},
        {1, std::numeric_limits<float>::quiet_NaN(), 0, "0%", "All open", "eye"},
        {0, 0.9f, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        ReviewShoot shoot;
        MediaItem& item = shoot.add("a.JPG");
        item.faceCount = c.faces;
        item.faceQuality = c.quality;
        item.eyesClosed = c.closed;
        show(shoot, "a.JPG");
        const bool hasFaces = *c.percent != 0;
        EXPECT_EQ(visible("faces"), hasFaces) << c.faces;
        EXPECT_EQ(visible("eyes"), hasFaces) << c.faces;
        if (!hasFaces) continue;
        EXPECT_EQ(child<QLabel>(block.get(), "facesLabel")->text(),
                  QStringLiteral("Faces (%1)").arg(c.faces));
        EXPECT_EQ(meter("faces").text, c.percent);
        EXPECT_EQ(meter("faces").colour, Colors::blue());
        // The comparison of the value with itself is false only for NaN, so both unusable cases
        // expect an empty bar.
        EXPECT_NEAR(meter("faces").fill, c.quality && *c.quality == *c.quality ? *c.quality : 0, 0.001);
        auto* eyes = child<QLabel>(block.get(), "eyesText");
        EXPECT_EQ(eyes->text(), c.eyes);
        EXPECT_EQ(eyes->palette().color(QPalette::WindowText), c.closed ? Colors::orange() : Colors::green());
        // The symbol's name is read from a property, because the drawn picture has no text to
        // compare.
        EXPECT_EQ(child<QLabel>(block.get(), "eyesSymbol")->property("symbol").toString(), c.symbol);
    }
}

// The error line is added to the block without replacing the focus row, which still reads "Blurry"
// because the failed item has no sharpness.
TEST_F(QualityBlockTest, AFailedAnalysisShowsItsErrorInOrange) {
    ReviewShoot shoot;
    shoot.add("a.JPG").analysisError = QStringLiteral("Could not read this file");
    shoot.add("b.JPG");
    show(shoot, "a.JPG");
    auto* error = child<QLabel>(block.get(), "analysisError");
    EXPECT_TRUE(error->isVisibleTo(block.get()));
    EXPECT_EQ(error->text(), "Could not read this file");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), Colors::orange());
    EXPECT_EQ(meter("focus").text, "Blurry");
    // The label exists for an item without an error too; it is only hidden.
    show(shoot, "b.JPG");
    EXPECT_FALSE(visible("analysisError"));
}
