// Where the compare view draws its panes and pictures, and how drags, double clicks and pinches move
// the shared zoom and pan.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

// Pure functions on points (logical pixels) and picture pixels; any thread. Zoom 0 means "fit"; any
// other zoom is points per picture pixel and is never applied below the pane's fit. A centre is the
// picture point, in fractions 0…1 from its left and top edges, that sits at the middle of each pane.
//
// A pane not laid out yet (no area) or a picture without pixels has no fit: every function that
// needs one answers nothing, so such a pane draws no picture and ignores its gestures, and neither
// a NaN nor an infinity can reach the shared zoom or centre.
namespace CompareGeometry {

// The largest zoom a pinch reaches: four points per picture pixel.
inline constexpr double maxZoom = 4;
// How far the pointer moves before a press becomes a pan.
inline constexpr double dragThreshold = 10;
// The space between panes, across and down.
inline constexpr double paneSpacing = 2;
// The shared centre before any pan: the middle of the picture.
inline constexpr QPointF middle{0.5, 0.5};

// The "100%" zoom: one picture pixel per device pixel of a screen with `devicePixelRatio` device
// pixels a point; 1/2 without a screen (nothing, or a ratio that is not positive and finite).
double hundredPercent(std::optional<double> devicePixelRatio);

// min(W / w, H / h); nothing when either size has no area or the quotient is not finite.
std::optional<double> fit(QSizeF pane, QSizeF picture);

// The scale a picture is drawn at: its fit at zoom 0, else the larger of fit and zoom.
double scale(double fit, double zoom);

// The picture's rectangle in the pane: its size times the scale, its middle moved from the pane's
// middle by (0.5 − centre) times that size. Nothing without a fit.
std::optional<QRectF> drawnRect(QSizeF pane, QSizeF picture, double zoom, QPointF center);

// The centre after a pan of `translation` points that began at `start`: start − translation / drawn
// size, each coordinate clamped to 0…1. Nothing at zoom 0 (fit does not pan) or without a fit.
std::optional<QPointF> panned(QSizeF pane, QSizeF picture, double zoom, QPointF start, QPointF translation);

// What a double click at `location` leaves: from a zoom, fit (zoom 0) at the middle; from fit, the
// clicked point of the fitted picture (a click in the border takes the nearest edge) at `hundred`.
// Nothing without a fit.
struct ZoomAndCenter {
    double zoom = 0;
    QPointF center;
    friend bool operator==(const ZoomAndCenter&, const ZoomAndCenter&) = default;
};
std::optional<ZoomAndCenter> doubleClicked(QSizeF pane, QSizeF picture, double zoom, QPointF center,
                                           QPointF location, double hundred);

// The zoom from which a pinch on this pane starts: the zoom, or the pane's fit when the view fits.
// Nothing without a fit.
std::optional<double> pinchStart(QSizeF pane, QSizeF picture, double zoom);

// The zoom after a pinch of magnification `magnification` (relative to its start) that started at
// `start`: m × start, at least the pane's fit and at most maxZoom, so a pinch never returns to fit
// mode. Nothing without a fit or for a magnification or start that is not positive and finite.
std::optional<double> pinched(QSizeF pane, QSizeF picture, double start, double magnification);

// The panes of `count` pictures in a grid area: min(count, 2) columns of equal width paneSpacing
// apart, one row below three pictures and two from three on, each pane (area height / rows −
// paneSpacing) tall; in reading order. Empty for no pictures.
std::vector<QRectF> paneRects(QSizeF area, int count);

} // namespace CompareGeometry
