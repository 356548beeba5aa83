/*
 * Derives colours from a palette or returns fixed ones, keeping no state. The quieter tones are
 * the window text at reduced alpha, so they follow light and dark palettes, while group kinds and
 * pick marks map to the fixed colours.
 */
#include "ui/common/Colors.h"

namespace Colors {

QColor withOpacity(QColor color, qreal opacity) {
    // Multiplies the alpha instead of replacing it, so calls add up: 0.5 applied to a colour at
    // 0.5 gives 0.25.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor accent(const QPalette& palette) {
    // Reads the active group, so the colour stays the same when the window loses focus.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor primary(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondary(const QPalette& palette) {
    return withOpacity(primary(palette), 0.55);
}

QColor tertiary(const QPalette& palette) {
    return withOpacity(primary(palette), 0.3);
}

QColor quaternaryFill(const QPalette& palette) {
    return withOpacity(primary(palette), 0.1);
}

QColor red() {
    return QColor(0xff, 0x3b, 0x30);
}
QColor orange() {
    return QColor(0xff, 0x95, 0x00);
}
QColor yellow() {
    return QColor(0xff, 0xcc, 0x00);
}
QColor green() {
    return QColor(0x28, 0xcd, 0x41);
}
QColor teal() {
    return QColor(0x30, 0xb0, 0xc7);
}
QColor blue() {
    return QColor(0x00, 0x7a, 0xff);
}
QColor purple() {
    return QColor(0xaf, 0x52, 0xde);
}
QColor pink() {
    return QColor(0xff, 0x2d, 0x55);
}
QColor gray() {
    return QColor(0x8e, 0x8e, 0x93);
}

QColor group(GroupKind kind) {
    switch (kind) {
    case GroupKind::exactDuplicate:
        return red();
    case GroupKind::burst:
        return purple();
    case GroupKind::similar:
        return blue();
    case GroupKind::resized:
        return pink();
    case GroupKind::sameImage:
        return orange();
    }
    // Reached by a value without a case above, which is drawn grey.
    return gray();
}

QColor pick() {
    return green();
}
QColor reject() {
    return red();
}
QColor best() {
    return yellow();
}

} // namespace Colors
