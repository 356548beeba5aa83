// The compare view's geometry as tables: fit, drawn rectangle, pan, double click, pinch, pane grid,
// the "100%" zoom and the badge's focus text.
#include "ui/cull/CompareGeometry.h"
#include "ui/cull/ComparePane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace CompareGeometry;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A wide pane and a wider picture: fit 0.25, drawn 1000 × 250 at (0, 125) at fit.
const QSizeF pane(1000, 500);
const QSizeF picture(4000, 1000);

} // namespace

TEST(CompareGeometry, FitIsAbsentForPanesAndPicturesWithoutArea) {
    struct Case {
        QSizeF pane, picture;
        std::optional<double> fit;
    };
    const Case cases[] = {
        {{1000, 500}, {4000, 1000}, 0.25},
        {{1000, 500}, {1000, 4000}, 0.125},
        {{1000, 500}, {100, 50}, 10},            // smaller than the pane: fit enlarges
        {{0, 0}, {4000, 1000}, std::nullopt},    // not laid out yet
        {{1000, 0}, {4000, 1000}, std::nullopt}, // no height
        {{1000, 500}, {0, 0}, std::nullopt},     // a picture without pixels
        {{1000, 500}, {-5, 10}, std::nullopt},
        {{notANumber, 500}, {4000, 1000}, std::nullopt},
        {{infinity, infinity}, {4000, 1000}, std::nullopt},
        {{1e-300, 1e-300}, {1e300, 1e300}, std::nullopt}, // underflows to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit(c.pane, c.picture), c.fit) << c.pane.width() << "x" << c.pane.height() << " "
                                                 << c.picture.width() << "x" << c.picture.height();
}

TEST(CompareGeometry, DrawnRectangleFollowsScaleAndCentre) {
    struct Case {
        QSizeF pane, picture;
        double zoom;
        QPointF center;
        std::optional<QRectF> drawn;
    };
    const Case cases[] = {
        {pane, picture, 0, middle, QRectF(0, 125, 1000, 250)},
        {pane, picture, 1, middle, QRectF(-1500, -250, 4000, 1000)},
        // centre at the right edge: that edge sits at the pane's middle
        {pane, picture, 1, QPointF(1, 0.5), QRectF(-3500, -250, 4000, 1000)},
        {pane, picture, 1, QPointF(0, 0), QRectF(500, 250, 4000, 1000)},
        // a zoom below fit draws at fit
        {pane, picture, 0.1, middle, QRectF(0, 125, 1000, 250)},
        // a picture smaller than the pane at "100%" stays at its fit
        {pane, QSizeF(100, 50), 1, middle, QRectF(0, 0, 1000, 500)},
        {QSizeF(0, 0), picture, 1, middle, std::nullopt},
        {pane, QSizeF(), 0, middle, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drawnRect(c.pane, c.picture, c.zoom, c.center), c.drawn) << c.zoom;
}

TEST(CompareGeometry, PanMovesTheCentreByTheDrawnSizeAndStopsAtTheEdges) {
    struct Case {
        double zoom;
        QPointF start, translation;
        std::optional<QPointF> center;
    };
    const Case cases[] = {
        {0, middle, QPointF(-500, 0), std::nullopt}, // fit does not pan
        {-1, middle, QPointF(-500, 0), std::nullopt},
        {notANumber, middle, QPointF(-500, 0), std::nullopt},
        // drawn 4000 × 1000 at zoom 1: half its width to the left moves x up by 0.5
        {1, middle, QPointF(-2000, 0), QPointF(1, 0.5)},
        {1, middle, QPointF(-1000, 250), QPointF(0.75, 0.25)},
        {1, middle, QPointF(-8000, -8000), QPointF(1, 1)},
        {1, middle, QPointF(8000, 8000), QPointF(0, 0)},
        {2, QPointF(0.2, 0.2), QPointF(0, 0), QPointF(0.2, 0.2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panned(pane, picture, c.zoom, c.start, c.translation), c.center) << c.zoom;
    EXPECT_EQ(panned(QSizeF(), picture, 1, middle, QPointF(10, 10)), std::nullopt);
    EXPECT_EQ(panned(pane, QSizeF(0, 10), 1, middle, QPointF(10, 10)), std::nullopt);
}

TEST(CompareGeometry, DoubleClickTogglesBetweenFitAndTheClickedPointAtHundredPercent) {
    struct Case {
        double zoom;
        QPointF location;
        std::optional<ZoomAndCenter> next;
    };
    const Case cases[] = {
        // fitted picture drawn at (0, 125) 1000 × 250
        {0, QPointF(1000, 250), ZoomAndCenter{0.5, QPointF(1, 0.5)}}, // right edge
        {0, QPointF(250, 312.5), ZoomAndCenter{0.5, QPointF(0.25, 0.75)}},
        {0, QPointF(500, 10), ZoomAndCenter{0.5, QPointF(0.5, 0)}}, // border above: top edge
        {0, QPointF(-50, 499), ZoomAndCenter{0.5, QPointF(0, 1)}},
        {0.5, QPointF(1000, 250), ZoomAndCenter{0, middle}}, // a second one: back to fit
        {4, QPointF(0, 0), ZoomAndCenter{0, middle}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doubleClicked(pane, picture, c.zoom, middle, c.location, 0.5), c.next) << c.zoom;
    EXPECT_EQ(doubleClicked(QSizeF(), picture, 0, middle, QPointF(1, 1), 0.5), std::nullopt);
    EXPECT_EQ(doubleClicked(pane, QSizeF(), 0, middle, QPointF(1, 1), 0.5), std::nullopt);
    EXPECT_EQ(doubleClicked(pane, picture, 0, middle, QPointF(notANumber, 1), 0.5), std::nullopt);
}

TEST(CompareGeometry, PinchStopsAtFourAndAtThePanesFit) {
    EXPECT_EQ(pinchStart(pane, picture, 0), 0.25); // from fit: the pane's fit
    EXPECT_EQ(pinchStart(pane, picture, 1.5), 1.5);
    EXPECT_EQ(pinchStart(QSizeF(), picture, 0), std::nullopt);
    struct Case {
        QSizeF picture;
        double start, magnification;
        std::optional<double> zoom;
    };
    const Case cases[] = {
        {picture, 0.25, 2, 0.5},
        {picture, 0.25, 1000, maxZoom},
        {picture, 0.5, 0.01, 0.25}, // in: stops at fit, never back to fit mode (0)
        {picture, 0.25, 0, std::nullopt},
        {picture, 0.25, -2, std::nullopt},
        {picture, 0.25, notANumber, std::nullopt},
        {picture, 0.25, infinity, std::nullopt},
        {picture, notANumber, 2, std::nullopt},
        {picture, 1e300, 1e300, std::nullopt}, // overflows
        // a picture whose fit passes the limit stays at the limit, and so draws at its fit
        {QSizeF(10, 5), 100, 2, maxZoom},
        {QSizeF(), 1, 2, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pinched(pane, c.picture, c.start, c.magnification), c.zoom)
            << c.start << " " << c.magnification;
}

TEST(CompareGeometry, PanesFillTwoColumnsAndOneOrTwoRows) {
    const QSizeF area(1000, 600);
    struct Case {
        int count;
        std::vector<QRectF> rects;
    };
    const Case cases[] = {
        {0, {}},
        {1, {QRectF(0, 0, 1000, 598)}},
        {2, {QRectF(0, 0, 499, 598), QRectF(501, 0, 499, 598)}},
        // the third alone in the left column of the second row, each (600 / 2 − 2) tall
        {3, {QRectF(0, 0, 499, 298), QRectF(501, 0, 499, 298), QRectF(0, 300, 499, 298)}},
        {4,
         {QRectF(0, 0, 499, 298), QRectF(501, 0, 499, 298), QRectF(0, 300, 499, 298),
          QRectF(501, 300, 499, 298)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paneRects(area, c.count), c.rects) << c.count;
    // An area not laid out yet gives panes without area, never negative sizes.
    for (const QRectF& r : paneRects(QSizeF(0, 0), 3))
        EXPECT_TRUE(r.width() == 0 && r.height() == 0);
}

TEST(CompareGeometry, HundredPercentIsOneDevicePixelPerPicturePixel) {
    EXPECT_EQ(hundredPercent(1.0), 1);
    EXPECT_EQ(hundredPercent(2.0), 0.5);
    EXPECT_EQ(hundredPercent(1.25), 0.8);
    EXPECT_EQ(hundredPercent(std::nullopt), 0.5); // no screen
    EXPECT_EQ(hundredPercent(0.0), 0.5);
    EXPECT_EQ(hundredPercent(notANumber), 0.5);
}

TEST(CompareGeometry, FocusTextDropsTheFractionAndCountsNonFiniteScoresAsZero) {
    const std::pair<std::optional<double>, QString> cases[] = {
        {std::nullopt, "focus 0"},
        {123.9, "focus 123"},
        {0.99, "focus 0"},
        {-3.7, "focus -3"},
        {notANumber, "focus 0"},
        {infinity, "focus 0"},
        {-infinity, "focus 0"},
        {1e300, "focus 9200000000000000000"}, // beyond the integer's range: stops at its end
    };
    for (const auto& [sharpness, text] : cases)
        EXPECT_EQ(ComparePane::focusText(sharpness), text);
}
