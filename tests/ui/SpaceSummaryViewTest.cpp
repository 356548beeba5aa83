// The space summary sheet on a synthetic cull: the figure of distinct ticked items, the bars, the
// tidy case, the row actions and the footer.
#include "ui/cull/SpaceSummaryView.h"
#include "PhotoLibraryDialogsTestSupport.h"
#include "cull/ReviewSession.h"
#include "media/ByteFormat.h"
#include "ui/common/PhotoLibraryDialogs.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace SheetDriving;

namespace {

// blur: blurry and junk (1,200 bytes); dup2: an exact duplicate (5 MB); tiny: a 10-byte screenshot;
// big: a large video (2 MB); sim2: a look-alike; dup1 and sim1 are their groups' best.
ReviewShoot messyShoot() {
    // Seven items whose sizes are far enough apart that a total shows which of them were counted.
    ReviewShoot shoot;
    // The last two arguments together make the 1,200 bytes. With two issues the item lands in two
    // rows, which the distinct-count test depends on.
    shoot.add("blur", {MediaIssues::blurry, MediaIssues::junk}, 1000, 200);
    shoot.add("dup1", {}, 5'000'000);
    shoot.add("dup2", {}, 5'000'000);
    shoot.add("tiny", {MediaIssues::screenshot}, 10);
    shoot.add("big", {MediaIssues::largeVideo}, 2'000'000);
    shoot.add("sim1", {}, 3000);
    shoot.add("sim2", {}, 3000);
    // The id given last is the group's best and is never offered, so the duplicates row is worth
    // 5,000,000 bytes and not 10,000,000.
    shoot.group(GroupKind::exactDuplicate, {"dup1", "dup2"}, QStringLiteral("dup1"));
    shoot.group(GroupKind::similar, {"sim1", "sim2"}, QStringLiteral("sim1"));
    return shoot;
}

// Opens one sheet over a fresh session for each test and drives it through its child widgets'
// object names. The sheet is held by a QPointer, which turns null if closing deletes it, so
// closed() can still be asked afterwards.
class SpaceSummaryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        settle();
        window.resize(900, 800);
        window.show();
    }
    // Raises the session's flag before presenting, so a test that later finds it lowered knows
    // that leaving the sheet did that. The shoot is taken by value: a caller's own copy stays
    // usable.
    SpaceSummaryView* open(ReviewShoot shoot) {
        review = std::make_unique<ReviewSession>(std::move(shoot));
        review->session->setShowSpaceSummary(true);
        sheet = SpaceSummaryView::present(*review->session, &window);
        return sheet;
    }
    // A row's object name is its category id, as in SpaceCategory::id.
    QWidget* row(const QString& id) { return child<QWidget>(sheet.data(), id); }
    // Clicks only when the state differs, so asking for the present state changes nothing. The
    // click lands half a height in from the left, on the box itself (10, 10 for a box 20 high),
    // because the empty space right of a check box's content does not toggle it.
    void tick(const QString& id, bool on) {
        auto* box = child<QCheckBox>(row(id), "tick");
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    }
    QPushButton* mark() { return child<QPushButton>(sheet.data(), "mark"); }
    // Hidden and deleted both count as closed; the null check has to come first.
    bool closed() { return !sheet || !sheet->isVisible(); }

    QWidget window;
    std::unique_ptr<ReviewSession> review;
    QPointer<SpaceSummaryView> sheet;
};

} // namespace

TEST_F(SpaceSummaryViewTest, ATidyCullOffersNothingToMark) {
    ReviewShoot shoot;
    shoot.addAll({"a", "b"});
    open(shoot);
    const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
    QStringList texts;
    for (QLabel* label : labels)
        texts << label->text();
    EXPECT_TRUE(texts.contains("This library is already tidy"));
    EXPECT_TRUE(texts.contains("No duplicates, blurry shots or junk found."));
    EXPECT_EQ(mark()->text(), "Mark 0 as Rejects");
    EXPECT_FALSE(mark()->isEnabled());
    EXPECT_TRUE(child<QPushButton>(sheet.data(), "notNow")->isVisible());
    // With no categories the scrolling list of rows is not built at all.
    EXPECT_EQ(sheet->findChild<QScrollArea*>(), nullptr);
}

TEST_F(SpaceSummaryViewTest, TheFigureCountsEachTickedItemOnce) {
    open(messyShoot());
    QStringList ids;
    for (const SpaceCategory& category : sheet->report())
        ids << category.id;
    // The order is not by size: "bigvid" comes last with 2,000,000 bytes, after the 10 bytes of
    // "screens". A category that no item falls into, such as "resized", gets no row.
    EXPECT_EQ(ids, QStringList({"dups", "similar", "blurry", "screens", "junk", "bigvid"}));
    // These two start ticked without any click: dup2 (5,000,000) and blur (1,200) give two items
    // and 5,001,200 bytes.
    EXPECT_EQ(sheet->ticked(), QSet<QString>({"dups", "blurry"}));
    EXPECT_EQ(sheet->selectedBytes(), 5'001'200);
    EXPECT_EQ(sheet->shownBytes(), 5'001'200);
    EXPECT_EQ(mark()->text(), "Mark 2 as Rejects");
    EXPECT_EQ(child<QLabel>(sheet.data(), "from")->text(),
              "from 7 items in " + review->session->title() +
                  ". Tick what you want gone — they're marked as rejects for you to review first. Nothing is "
                  "deleted yet.");

    // "blur" is in the junk row too: ticking it adds no item and no byte.
    tick("junk", true);
    EXPECT_EQ(mark()->text(), "Mark 2 as Rejects");
    EXPECT_EQ(sheet->shownBytes(), 5'001'200);
    // The tiny screenshot is in no ticked row yet, so it does add one item and its 10 bytes.
    tick("screens", true);
    EXPECT_EQ(mark()->text(), "Mark 3 as Rejects");
    EXPECT_EQ(sheet->shownBytes(), 5'001'210);

    // Both rows holding "blur" must go: after "blurry" is unticked the item still counts through
    // "junk".
    for (const char* id : {"dups", "blurry", "junk", "screens"})
        tick(id, false);
    EXPECT_TRUE(sheet->ticked().isEmpty());
    EXPECT_EQ(sheet->shownBytes(), 0);
    EXPECT_EQ(mark()->text(), "Mark 0 as Rejects");
    EXPECT_FALSE(mark()->isEnabled());
    // Return marks and closes when something is ticked; with nothing ticked it must leave the
    // sheet open.
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    EXPECT_FALSE(closed());
}

TEST_F(SpaceSummaryViewTest, BarsScaleToTheLargestRowAndNeverVanish) {
    open(messyShoot());
    // Pairs the bar's whole width with the length of its filled part, which the bar exposes as a
    // property.
    const auto fill = [&](const QString& id) {
        QWidget* bar = child<QWidget>(row(id), "bar");
        return std::pair{bar->width(), bar->property("fillWidth").toDouble()};
    };
    const auto [width, largest] = fill("dups");
    // The bar must be wide enough for the 4-pixel minimum and the 40 percent fill below to be
    // clearly different lengths.
    ASSERT_GT(width, 100);
    EXPECT_DOUBLE_EQ(largest, width);
    // In proportion, 10 of 5,000,000 bytes would be far less than a pixel, so the fill is held at
    // 4.
    EXPECT_DOUBLE_EQ(fill("screens").second, 4.0);
    // 2,000,000 of the largest row's 5,000,000 bytes is 0.4 of the width.
    EXPECT_NEAR(fill("bigvid").second, width * 0.4, 0.5);
    // The rows' byte labels use the one byte format.
    EXPECT_EQ(child<QLabel>(row("dups"), "bytes")->text(), ByteFormat::string(5'000'000));
    EXPECT_EQ(child<QLabel>(row("blurry"), "count")->text(), "1");
}

TEST_F(SpaceSummaryViewTest, OnlyBigVideosOfferShrinkingAndEachRowShowsItsFilter) {
    open(messyShoot());
    for (const SpaceCategory& category : sheet->report())
        EXPECT_EQ(row(category.id)->findChild<QPushButton*>("shrink") != nullptr, category.id == "bigvid")
            << category.id.toStdString();

    // The mapping needs no open sheet, so ids without a row in this shoot are covered too. "burst"
    // and "similar" share one filter, and an unrecognised id falls back to showing everything.
    const std::pair<const char*, CullFilter> table[] = {
        {"dups", CullFilter::duplicates},
        {"resized", CullFilter::resized},
        {"burst", CullFilter::groups},
        {"similar", CullFilter::groups},
        {"blurry", CullFilter::blurry},
        {"eyes", CullFilter::eyesClosed},
        {"clips", CullFilter::clips},
        {"screens", CullFilter::screenshots},
        {"junk", CullFilter::junk},
        {"backed", CullFilter::backedUp},
        {"bigvid", CullFilter::largeVideos},
        {"other", CullFilter::all},
        {"", CullFilter::all},
    };
    for (const auto& [id, filter] : table)
        EXPECT_EQ(SpaceSummaryView::filterFor(id), filter) << id;

    // Showing a row only filters: "dups" and "blurry" are still ticked at this point, yet nothing
    // gets flagged.
    QTest::mouseClick(child<QPushButton>(row("similar"), "show"), Qt::LeftButton);
    EXPECT_TRUE(closed());
    EXPECT_EQ(review->session->filter(), CullFilter::groups);
    EXPECT_FALSE(review->session->showSpaceSummary());
    EXPECT_TRUE(review->session->rejects().empty());
}

TEST_F(SpaceSummaryViewTest, MarkingFlagsTheTickedItemsAndShowsTheRejects) {
    ReviewShoot shoot = messyShoot();
    shoot.item("blur").flag = CullFlag::reject; // a decision already made stays, and is not counted again
    open(shoot);
    // The button counts every distinct ticked item, including the one already rejected; the
    // message after marking counts only dup2, the one whose flag changed.
    EXPECT_EQ(mark()->text(), "Mark 2 as Rejects");
    EXPECT_EQ(sheet->findChild<QLabel*>("photosNote"), nullptr);
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    EXPECT_TRUE(closed());
    // After each id, R stands for a reject and a dash for no decision.
    EXPECT_EQ(review->flags(), "blurR dup1- dup2R tiny- big- sim1- sim2-");
    EXPECT_EQ(review->session->filter(), CullFilter::rejects);
    EXPECT_EQ(review->session->lastMessage(), "Marked 1 item as a reject. Review it, then Apply.");
    EXPECT_FALSE(review->session->showSpaceSummary());
    // Undoable as one step.
    review->session->undo();
    // Undo takes back dup2 alone; blur was rejected before the session began, so it stays.
    EXPECT_EQ(review->flags(), "blurR dup1- dup2- tiny- big- sim1- sim2-");
}

TEST_F(SpaceSummaryViewTest, PhotosCullsGetTheRecentlyDeletedNote) {
    ReviewShoot shoot = messyShoot();
    // Built by hand instead of with open(), which presents at once: the Photos scope has to be set
    // before the sheet is made.
    review = std::make_unique<ReviewSession>(shoot);
    review->session->setPhotosScope(PhotosSource::Scope{});
    sheet = SpaceSummaryView::present(*review->session, &window);
    auto* note = child<QLabel>(sheet.data(), "photosNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              "Photos you remove sit in Recently Deleted for 30 days before the space comes back in iCloud.");
    // Escape leaves without marking, although two rows are ticked from the start.
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(review->session->rejects().empty());
}

TEST_F(SpaceSummaryViewTest, ShrinkingHandsTheRowsVideosToTheSession) {
    open(messyShoot());
    QPushButton* shrink = child<QPushButton>(row("bigvid"), "shrink");
    EXPECT_EQ(shrink->toolTip(),
              "Makes a half-size copy next to each video; the original stays until you remove it");
    QTest::mouseClick(shrink, Qt::LeftButton);
    // The sheet closes even though the session turns the request down.
    EXPECT_TRUE(closed());
    // The shoot's "video" is a photo record, so the session refuses with its message.
    EXPECT_TRUE(review->session->lastMessage().has_value());
}

TEST_F(SpaceSummaryViewTest, WithAnimationsTheFigureCountsToTheNewTotal) {
    Animations::setEnabled(true);
    open(messyShoot());
    // Lets the opening count finish first, so the figure is known when the next tick starts a new
    // one.
    ASSERT_TRUE(EventLoop::waitUntil([&] { return sheet->shownBytes() == 5'001'200; }));
    tick("bigvid", true);
    // It starts from the figure shown and ends on the distinct ticked items' bytes.
    EXPECT_EQ(sheet->shownBytes(), 5'001'200);
    // The 2,000,000 bytes of the video join the 5,001,200 already ticked.
    EXPECT_TRUE(EventLoop::waitUntil([&] { return sheet->shownBytes() == 7'001'200; }));
    // The switch is shared by the whole process, and other tests here read the figure straight
    // after a tick, without waiting.
    Animations::setEnabled(false);
}

// The workspace makes a sheet that may wait behind another before it shows: the rows are those of
// the cull when it shows, and a keeper picked meanwhile is no longer offered.
TEST_F(SpaceSummaryViewTest, TheReportIsTakenWhenTheSheetShows) {
    review = std::make_unique<ReviewSession>(messyShoot());
    // Constructed directly, since present() would also show it; this leaves a gap in which the
    // cull can change.
    sheet = new SpaceSummaryView(*review->session, &window);
    EXPECT_TRUE(sheet->report().empty());
    review->session->setFlag(CullFlag::pick, std::vector<QUuid>{review->shoot.id("big")});
    SheetButtons::open(sheet.data());
    ASSERT_FALSE(sheet->report().empty());
    for (const SpaceCategory& category : sheet->report())
        EXPECT_FALSE(std::count(category.ids.begin(), category.ids.end(), review->shoot.id("big")))
            << category.id.toStdString();
    // "big" was the only large video, so its whole row is gone, while the untouched duplicates
    // still have theirs.
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("bigvid")), nullptr);
    EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("dups")), nullptr);
    EXPECT_GT(sheet->height(), 200) << "sized for the rows made when it showed";
}

// The rows' sizes stand as a column: every digit is as wide as every other.
TEST_F(SpaceSummaryViewTest, TheSizesUseDigitsOfOneWidth) {
    open(messyShoot());
    for (QLabel* bytes : sheet->findChildren<QLabel*>(QStringLiteral("bytes"))) {
        // Measured with each label's own font, taking zero as the reference width for the other
        // nine digits.
        const QFontMetricsF metrics(bytes->font());
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char(digit)),
                      metrics.horizontalAdvance(QLatin1Char('0')))
                << digit;
    }
}
