// Pane and picture geometry of the compare view.
#include "ui/cull/CompareGeometry.h"

#include <algorithm>
#include <cmath>

namespace CompareGeometry {

namespace {

// Refuses NaN and infinity as well as zero and negatives, so the divisions below start from usable
// numbers.
bool isPositive(double value) {
    return std::isfinite(value) && value > 0;
}

bool hasArea(QSizeF size) {
    return isPositive(size.width()) && isPositive(size.height());
}

// Keeps a centre inside the picture. NaN would pass through std::clamp, so callers test for finite
// values first.
double clampUnit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

// The scale at which one picture pixel covers one device pixel: ratio 2 gives 0.5. An absent or
// unusable ratio is treated as 2.
double hundredPercent(std::optional<double> devicePixelRatio) {
    if (!devicePixelRatio || !isPositive(*devicePixelRatio)) return 0.5;
    return 1 / *devicePixelRatio;
}

// The smaller ratio wins, so the whole picture shows: 4000x2000 in an 800x600 pane gives min(0.2,
// 0.3) = 0.2.
std::optional<double> fit(QSizeF pane, QSizeF picture) {
    if (!hasArea(pane) || !hasArea(picture)) return std::nullopt;
    const double value = std::min(pane.width() / picture.width(), pane.height() / picture.height());
    // Extreme sizes can still make the quotient 0 or infinite.
    if (!isPositive(value)) return std::nullopt;
    return value;
}

// Zoom 0 stands for "fit"; any other zoom never draws smaller than the fit.
double scale(double fit, double zoom) {
    return zoom == 0 ? fit : std::max(fit, zoom);
}

std::optional<QRectF> drawnRect(QSizeF pane, QSizeF picture, double zoom, QPointF center) {
    const std::optional<double> fitted = fit(pane, picture);
    if (!fitted) return std::nullopt;
    const QSizeF drawn = picture * scale(*fitted, zoom);
    const QPointF middle(pane.width() * 0.5 + (0.5 - center.x()) * drawn.width(),
                         pane.height() * 0.5 + (0.5 - center.y()) * drawn.height());
    return QRectF(middle.x() - drawn.width() / 2, middle.y() - drawn.height() / 2, drawn.width(),
                  drawn.height());
}

// Dragging right moves the centre left: 200 across a drawn width of 2000 takes 0.5 to 0.4. At fit
// there is nothing to pan, and the negated test also turns away NaN.
std::optional<QPointF> panned(QSizeF pane, QSizeF picture, double zoom, QPointF start, QPointF translation) {
    if (!(zoom > 0)) return std::nullopt;
    const std::optional<QRectF> drawn = drawnRect(pane, picture, zoom, start);
    if (!drawn || !hasArea(drawn->size())) return std::nullopt;
    const QPointF moved(start.x() - translation.x() / drawn->width(),
                        start.y() - translation.y() / drawn->height());
    if (!std::isfinite(moved.x()) || !std::isfinite(moved.y())) return std::nullopt;
    return QPointF(clampUnit(moved.x()), clampUnit(moved.y()));
}

std::optional<ZoomAndCenter> doubleClicked(QSizeF pane, QSizeF picture, double zoom, QPointF center,
                                           QPointF location, double hundred) {
    const std::optional<QRectF> drawn = drawnRect(pane, picture, zoom, center);
    if (!drawn || !hasArea(drawn->size())) return std::nullopt;
    // Any zoom goes back to fit; only from fit does the clicked point become the new centre.
    if (zoom != 0) return ZoomAndCenter{0, middle};
    const QPointF clicked((location.x() - drawn->left()) / drawn->width(),
                          (location.y() - drawn->top()) / drawn->height());
    if (!std::isfinite(clicked.x()) || !std::isfinite(clicked.y()) || !isPositive(hundred))
        return std::nullopt;
    return ZoomAndCenter{hundred, QPointF(clampUnit(clicked.x()), clampUnit(clicked.y()))};
}

// A pinch multiplies its start, so from zoom 0 it must begin at the actual fit scale.
std::optional<double> pinchStart(QSizeF pane, QSizeF picture, double zoom) {
    const std::optional<double> fitted = fit(pane, picture);
    if (!fitted) return std::nullopt;
    return zoom != 0 && isPositive(zoom) ? zoom : *fitted;
}

// With fit and start both 0.2, magnification 2 gives 0.4, while 0.5 would give 0.1 and is raised
// to 0.2.
std::optional<double> pinched(QSizeF pane, QSizeF picture, double start, double magnification) {
    const std::optional<double> fitted = fit(pane, picture);
    if (!fitted || !isPositive(start) || !isPositive(magnification)) return std::nullopt;
    const double wanted = magnification * start;
    if (!isPositive(wanted)) return std::nullopt;
    // A picture so small that its fit passes maxZoom stays at maxZoom, which then draws at its fit.
    return std::min(std::max(*fitted, wanted), maxZoom);
}

// At most two columns, filled row by row: 3 panes make 2 rows with the last cell empty, and a
// single pane takes the full width.
std::vector<QRectF> paneRects(QSizeF area, int count) {
    if (count <= 0) return {};
    const int columns = std::min(count, 2);
    const int rows = (count + columns - 1) / columns;
    const double width = std::max(0.0, (area.width() - paneSpacing * (columns - 1)) / columns);
    const double pitch = area.height() / rows;
    // Each row gives up one spacing, the last included, so a gap remains under the bottom row too.
    const double height = std::max(0.0, pitch - paneSpacing);
    std::vector<QRectF> rects;
    rects.reserve(count);
    for (int i = 0; i < count; ++i)
        rects.emplace_back((i % columns) * (width + paneSpacing), (i / columns) * pitch, width, height);
    return rects;
}

} // namespace CompareGeometry
