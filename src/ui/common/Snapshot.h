// Writes one window's picture to PNG files, for automated screenshots and window tests.
#pragma once

#include <QString>

#include <cstdio>

class QWidget;

namespace Snapshot {

// Writes `window` as drawn (grab()) to `path`, and as rendered into an ARGB32-premultiplied image at
// the window's pixel ratio to `path` without its extension plus ".layer.png" (Qt Widgets have no
// layers, so every window has one). Then prints "snapshot window frame (x, y, w, h) content (x, y,
// w, h)" on `out`: the window's geometry and the captured bounds. Never throws: without a window
// nothing happens; a window that cannot be captured gets no line; a file that cannot be written is
// skipped. Each of these says why on `err`, so a run that wrote nothing does not pass unnoticed.
// Answers whether the picture at `path` was written. Main thread.
bool write(QWidget* window, const QString& path, std::FILE* out = stdout, std::FILE* err = stderr);

// `path` without the extension of its file name: "/tmp/shot.png" → "/tmp/shot", "/tmp/shot" as it is.
QString withoutExtension(const QString& path);

// A number as the snapshot lines write it: shortest decimal form, with ".0" when it has no point.
QString number(double value);

} // namespace Snapshot
