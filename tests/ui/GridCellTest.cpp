// The grid tile: its clock text, its badges and tooltips, and the pixels of its border and fade.
#include "ui/cull/GridCell.h"
#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/TextStyles.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Kind = GridCell::Element::Kind;

// Both dates are one fixed UTC instant, so a tile built from this item never depends on the clock
// or time zone of the machine. Flag, rating, issues and drives are left for each test to set.
MediaItem photo(MediaKind kind = MediaKind::photo) {
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    MediaItem item(QUrl::fromLocalFile(QStringLiteral("/shoot/a.jpg")), {}, kind, 1000, 0, taken, taken,
                   std::nullopt);
    return item;
}

// The order of the members matters: the group badge takes the item's position from it, counting
// from 1.
MediaGroup groupOf(GroupKind kind, std::vector<QUuid> members) {
    return MediaGroup{QUuid::createUuid(), kind, std::move(members), std::nullopt};
}

// Layout results are in this rectangle's coordinates, so the corner checks below compare directly
// with its edges.
const QRectF tile(0, 0, 200, 200);

// Lays the cell out afresh on each call and keeps the layout's order. A kind that is not shown
// gives an empty vector, on which at(0) throws and fails the test instead of reading past the end.
std::vector<GridCell::Element> elements(const GridCell& cell, Kind kind) {
    std::vector<GridCell::Element> out;
    for (const GridCell::Element& e : cell.layout(tile))
        if (e.kind == kind) out.push_back(e);
    return out;
}

QString texts(const GridCell& cell, Kind kind) {
    QStringList out;
    for (const GridCell::Element& e : elements(cell, kind))
        out << (e.text.isEmpty() ? e.symbol : e.text);
    return out.join(u' ');
}

} // namespace

// Rounding comes before the split into fields, so a carry moves up: 59.5 becomes 60 seconds and
// reads 1:00, and 3599.5 becomes 3600 and reads 1:00:00. The 0.5 case rules out rounding halves to
// even, which would give 0:00. Minutes get a leading zero once there is an hour in front of them.
TEST(GridCellDuration, RoundsHalvesAwayFromZeroIntoAClock) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},         {75, "1:15"},      {59.5, "1:00"},      {59.49, "0:59"},
        {3599.5, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}, {0.5, "0:01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GridCell::duration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    // Neither value has an integer equivalent, and converting one is undefined in C++, so they
    // must be caught before rounding to whole seconds. The empty text is also what leaves a video
    // tile with its icon alone.
    EXPECT_EQ(GridCell::duration(std::numeric_limits<double>::quiet_NaN()), QString());
    EXPECT_EQ(GridCell::duration(std::numeric_limits<double>::infinity()), QString());
}

TEST(GridCellBadges, GroupBadgeAndCrownOnlyInsideAGroup) {
    MediaItem item = photo();
    // The best-in-group mark stays set while the group pointer is null, which shows that the crown
    // needs the group as well as the mark.
    item.isBestInGroup = true;
    const GridCell alone{item, nullptr};
    EXPECT_TRUE(elements(alone, Kind::groupBadge).empty());
    EXPECT_TRUE(elements(alone, Kind::bestPick).empty());

    // The item is third of seven members, hence 3/7 below.
    const MediaGroup burst =
        groupOf(GroupKind::burst, {QUuid::createUuid(), QUuid::createUuid(), item.id, QUuid::createUuid(),
                                   QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()});
    const GridCell inBurst{item, &burst};
    EXPECT_EQ(texts(inBurst, Kind::groupBadge), QStringLiteral("Burst 3/7"));
    ASSERT_EQ(elements(inBurst, Kind::bestPick).size(), 1u);
    EXPECT_EQ(elements(inBurst, Kind::bestPick)[0].tooltip, QStringLiteral("Best frame in this group"));

    // A member list without the item counts it first.
    const MediaGroup dups =
        groupOf(GroupKind::exactDuplicate, {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()});
    EXPECT_EQ(texts(GridCell{item, &dups}, Kind::groupBadge), QStringLiteral("Dup 1/3"));
    const MediaGroup same = groupOf(GroupKind::sameImage, {QUuid::createUuid(), item.id});
    EXPECT_EQ(texts(GridCell{item, &same}, Kind::groupBadge), QStringLiteral("Same photo 2/2"));
}

TEST(GridCellBadges, DrivesShowOneSymbolAndACountFromTwo) {
    MediaItem item = photo();
    item.archivedOn = {QStringLiteral("Alpha")};
    const GridCell one{item};
    EXPECT_EQ(elements(one, Kind::archived).size(), 1u);
    EXPECT_TRUE(elements(one, Kind::copyCount).empty());

    item.archivedOn = {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
    const GridCell three{item};
    EXPECT_EQ(texts(three, Kind::copyCount), QStringLiteral("×3"));
    const GridCell::Element drive = elements(three, Kind::archived).at(0);
    EXPECT_EQ(drive.tooltip, QStringLiteral("Already on: Alpha, Beta, Gamma"));
    // Looking up the tooltip by position must agree with the layout for the same tile: the centre
    // of the drive symbol finds the drive's own text.
    EXPECT_EQ(three.tooltip(tile, drive.rect.center()), drive.tooltip);
    // The count stands right after the drive symbol, both in the top-right corner.
    const GridCell::Element count = elements(three, Kind::copyCount).at(0);
    EXPECT_LT(drive.rect.right(), count.rect.left());
    // The badges keep 6 points from the tile's edges, so the right limit here is 200 - 6 = 194.
    // The 0.01 absorbs floating-point error in the summed widths.
    EXPECT_LE(count.rect.right(), tile.right() - 6 + 0.01);
    EXPECT_GE(drive.rect.top(), tile.top() + 6 - 0.01);
}

TEST(GridCellBadges, StripElementsFollowKindRatingAndIssues) {
    MediaItem video = photo(MediaKind::video);
    EXPECT_EQ(texts(GridCell{video}, Kind::video), QStringLiteral("video.fill"));
    video.duration = 75;
    EXPECT_EQ(texts(GridCell{video}, Kind::video), QStringLiteral("video.fill 1:15"));
    video.duration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(texts(GridCell{video}, Kind::video), QStringLiteral("video.fill"));

    MediaItem raw = photo(MediaKind::raw);
    EXPECT_EQ(texts(GridCell{raw}, Kind::raw), QStringLiteral("RAW"));

    MediaItem item = photo();
    EXPECT_TRUE(elements(GridCell{item}, Kind::stars).empty());
    item.rating = 5;
    EXPECT_EQ(texts(GridCell{item}, Kind::stars), QStringLiteral("★★★★★"));

    // Two of these issues, the exact duplicate and the resized copy, share a single duplicate
    // badge, and being softer than the best frame shows as the blurry badge.
    item.issues = MediaIssues::of({MediaIssues::exactDuplicate, MediaIssues::resizedCopy, MediaIssues::junk,
                                   MediaIssues::cloudOnly, MediaIssues::softerThanBest});
    const GridCell issues{item};
    EXPECT_EQ(elements(issues, Kind::duplicate).size(), 1u);
    EXPECT_EQ(elements(issues, Kind::junk).at(0).tooltip, QStringLiteral("Junk"));
    EXPECT_EQ(elements(issues, Kind::blurry).at(0).tooltip,
              QStringLiteral("Blurry / softer than the best frame"));
    EXPECT_EQ(elements(issues, Kind::cloudOnly).at(0).tooltip,
              QStringLiteral("Only in iCloud — not downloaded"));
    // A named kind of junk replaces the general "Junk" tooltip; the issue itself must still be set
    // for the badge to appear.
    item.junkKind = QStringLiteral("WhatsApp image");
    EXPECT_EQ(elements(GridCell{item}, Kind::junk).at(0).tooltip, QStringLiteral("WhatsApp image"));

    // Issues without a badge leave the strip empty.
    MediaItem quiet = photo();
    quiet.issues = MediaIssues::of(
        {MediaIssues::nearDuplicate, MediaIssues::burst, MediaIssues::screenshot, MediaIssues::largeVideo});
    // The whole layout is expected to be empty, not just the strip, so the item must bring no
    // drive badge either.
    EXPECT_TRUE(quiet.archivedOn.empty());
    EXPECT_TRUE(GridCell{quiet}.layout(tile).empty());
}

TEST(GridCellBorder, FirstMatchingRuleWins) {
    MediaItem pick = photo();
    pick.flag = CullFlag::pick;
    MediaItem reject = photo();
    reject.flag = CullFlag::reject;
    const MediaItem plain = photo();
    // The order of precedence is marked, selected, pick, reject. The first case meets three rules
    // at once, being marked, selected and a reject, and must come out orange; the second is a
    // selected pick and takes the accent colour over green.
    const struct {
        GridCell cell;
        QColor colour;
        qreal width;
    } cases[] = {
        {GridCell{reject, nullptr, true, true}, Colors::orange(), 3},
        {GridCell{pick, nullptr, true, false}, Colors::accent(), 3},
        {GridCell{pick}, Colors::green(), 2},
        {GridCell{reject}, Colors::red(), 2},
        {GridCell{plain}, QColor(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cell.border().colour, c.colour);
        EXPECT_EQ(c.cell.border().width, c.width);
    }
    // The keeper's check shows beside the selection's border.
    EXPECT_EQ(elements(GridCell{pick, nullptr, true, false}, Kind::keeper).size(), 1u);
}

TEST(GridCellLayout, ANewApplicationFontResizesTheTextElements) {
    MediaItem item = photo(MediaKind::raw);
    item.rating = 3;
    // The same cell is measured before, during and after the font change, so sizes remembered from
    // the first layout would fail here.
    const GridCell cell{item};
    const QFont before = QGuiApplication::font();
    const qreal rawWidth = elements(cell, Kind::raw).at(0).rect.width();
    const qreal starsHeight = elements(cell, Kind::stars).at(0).rect.height();
    QFont larger = before;
    larger.setPointSizeF(before.pointSizeF() * 2);
    QApplication::setFont(larger);
    const qreal largerRawWidth = elements(cell, Kind::raw).at(0).rect.width();
    const qreal largerStarsHeight = elements(cell, Kind::stars).at(0).rect.height();
    // The application font is shared by the whole process, so it goes back before the checks and
    // later tests see the usual one.
    QApplication::setFont(before);
    // The font doubles, but growth by half is enough to pass, as the element's box need not scale
    // exactly with its text.
    EXPECT_GT(largerRawWidth, rawWidth * 1.5);
    EXPECT_GT(largerStarsHeight, starsHeight * 1.5);
    EXPECT_EQ(elements(cell, Kind::raw).at(0).rect.width(), rawWidth) << "and back with the font";
}

namespace {

// Paints a cell on mid grey with a white picture and returns the image.
QImage painted(const GridCell& cell) {
    // The 200-point tile sits 20 pixels inside the image on each side, which leaves grey around it
    // where a glow can be seen.
    QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(128, 128, 128));
    QPainter painter(&image);
    // The callback paints opaque white in the frame it is handed, so any fading found in the
    // pixels comes from the cell's own painting.
    cell.paint(painter, QRectF(20, 20, 200, 200), [](QPainter& p, const QRectF& frame) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(frame, GridCell::pictureRadius, GridCell::pictureRadius);
    });
    return image;
}

// Compares channel by channel with the tolerance included, and ignores alpha.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(GridCellPixels, MarkedRejectHasOrangeBorderFadedPictureAndRedCross) {
    MediaItem item = photo();
    item.flag = CullFlag::reject;
    const QImage image = painted(GridCell{item, nullptr, false, true});
    const QColor orange = Colors::orange();
    // Three points of orange at the left edge, then the backing.
    for (int x : {20, 21, 22})
        EXPECT_TRUE(near(image.pixelColor(x, 120), orange))
            << x << " " << image.pixelColor(x, 120).name().toStdString();
    // A border 3 wide starting at x = 20 covers columns 20 to 22, so column 23 is the first one
    // past it.
    EXPECT_FALSE(near(image.pixelColor(23, 120), orange));
    // The picture at 35%: white over the nearly black backing.
    const QColor faded = image.pixelColor(70, 70);
    // The backing is 0.15 × 128 = 19.2, so the blend is 89.25 + 12.48, cut to 101.
    EXPECT_NEAR(faded.red(), int(0.35 * 255 + 0.65 * 0.15 * 128), 8);
    // The cross in the middle is red.
    int red = 0;
    // The tile's centre is at (120, 120), and this square reaches 8 pixels to each side of it. The
    // faded picture is near 101 in every channel, so it cannot pass the red threshold of 180 by
    // itself.
    for (int y = 112; y <= 128; ++y)
        for (int x = 112; x <= 128; ++x)
            if (const QColor c = image.pixelColor(x, y); c.red() > 180 && c.green() < 90) ++red;
    EXPECT_GT(red, 20);
    // Outside the tile, no glow without the selection.
    EXPECT_TRUE(near(image.pixelColor(18, 120), QColor(128, 128, 128), 1));
}

TEST(GridCellPixels, SelectedPickHasAccentBorderAndGlowAndAPlainPictureHasNoBorder) {
    MediaItem item = photo();
    item.flag = CullFlag::pick;
    const QImage selected = painted(GridCell{item, nullptr, true, false});
    const QColor accent = Colors::accent();
    for (int x : {20, 22})
        EXPECT_TRUE(near(selected.pixelColor(x, 120), accent)) << x;
    // Column 18 lies two pixels outside the tile, the same spot that stays grey for the unselected
    // reject above.
    EXPECT_FALSE(near(selected.pixelColor(18, 120), QColor(128, 128, 128), 2)) << "no glow outside the tile";
    // This is the point that reads about 101 on a faded reject.
    EXPECT_TRUE(near(selected.pixelColor(70, 70), Qt::white, 1)) << "a pick is not faded";

    // With no flag, selection or mark the border has width 0, so column 20 shows the backing
    // itself, 19.2 rounded to 19.
    const QImage plain = painted(GridCell{photo()});
    // The backing's own edge: black at 85% over grey.
    EXPECT_TRUE(near(plain.pixelColor(20, 120), QColor(19, 19, 19), 6))
        << plain.pixelColor(20, 120).name().toStdString();
    // The middle stays white, as no cross is drawn over an item that is not rejected.
    EXPECT_TRUE(near(plain.pixelColor(120, 120), Qt::white, 1));
}
