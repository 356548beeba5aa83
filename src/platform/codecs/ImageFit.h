// The one rule for the size a picture is reduced to: inside a box, aspect kept, never enlarged.
#pragma once

#include <QSize>

// Pure; safe on any thread.
namespace ImageFit {

// `size` reduced to lie inside `box` with its aspect kept: the side that meets the box takes the
// box's length, the other is scaled in proportion (rounded, at least 1). `size` itself when it already
// fits, when it is not a valid size, or when `box` is invalid or empty (no limit).
QSize within(QSize size, QSize box);

// The box `side` × `side`; an invalid box (no limit) for a side of 0 or less.
QSize square(qint64 side);

} // namespace ImageFit
