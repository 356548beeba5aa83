// The named symbol images the screens draw: one table maps each name to SVGs of the embedded icon set.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QRectF;

namespace Symbols {

// Every name of the table, in table order.
QStringList names();
bool has(const QString& name);
// Whether the name is drawn in two layers (a base and a badge over its lower right corner).
bool hasBadge(const QString& name);

// The symbol rendered into a square of `side` device-independent pixels at `devicePixelRatio`, the
// base tinted `color` and a badge `badgeColor` (the base colour when absent). An unknown name gives
// a transparent image, never an exception: a screen must not fail over an icon. Any thread.
QImage image(const QString& name, qreal side, qreal devicePixelRatio, const QColor& color,
             std::optional<QColor> badgeColor = std::nullopt);

// Draws the symbol fitted and centred in `rect` at the painter's device pixel ratio.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color,
           std::optional<QColor> badgeColor = std::nullopt);

// An icon for buttons and menus that renders at whatever size and pixel ratio it is asked for. In the
// disabled mode it is drawn at half opacity.
QIcon icon(const QString& name, const QColor& color, std::optional<QColor> badgeColor = std::nullopt);

} // namespace Symbols
