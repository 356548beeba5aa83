// The colours of every screen, each defined once: roles of the palette and the named colours.
#pragma once

#include "media/MediaItem.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace Colors {

// Roles of a palette (the application's unless a widget passes its own). The accent is the
// palette's highlight.
QColor accent(const QPalette& palette = QGuiApplication::palette());
// Text one and two steps quieter than the window text, for details and hints.
QColor primary(const QPalette& palette = QGuiApplication::palette());
QColor secondary(const QPalette& palette = QGuiApplication::palette());
QColor tertiary(const QPalette& palette = QGuiApplication::palette());
// The faintest fill, behind placeholders and badges.
QColor quaternaryFill(const QPalette& palette = QGuiApplication::palette());

// The named colours, tuned to read on both light and dark windows.
QColor red();
QColor orange();
QColor yellow();
QColor green();
QColor teal();
QColor blue();
QColor purple();
QColor pink();
QColor gray();

// A group is drawn in its kind's colour wherever it is shown.
QColor group(GroupKind kind);
// A pick is green, a reject red; a group's best pick carries a yellow crown.
QColor pick();
QColor reject();
QColor best();

// `color` at `opacity` (0–1) of its own alpha.
QColor withOpacity(QColor color, qreal opacity);

} // namespace Colors
