// The demonstration shoot: a small synthetic shoot whose right answers are known in advance (a
// three-frame burst with a blurred frame, an exact duplicate in a subfolder, a scene of its own and
// a dark shot of it, a screenshot, and a Live Photo with its video and rating sidecar).
#pragma once

#include <QString>
#include <QUrl>

namespace SelfTest {

// The one-line XMP rating sidecar, with no packet wrapper and no whitespace between elements,
// giving `rating` in decimal as xmp:Rating. With rating 0 it is the shoot's unrated sidecar, 210
// characters long.
QString xmp(int rating);

// Writes the whole shoot into the local folder `folder`, creating it and its parents when missing;
// over an existing shoot it rewrites every file in place except the duplicate, whose copy refuses
// to replace what is there. Each file is tried once: one that cannot be written is left out (with
// a warning) and the rest is still written. The screenshot's file date is set to the moment its
// name states, local time. Answers how many files are missing or wrong (0 for a complete shoot);
// never throws. Needs no QGuiApplication; runs on the caller's thread.
int buildShoot(const QUrl& folder);

} // namespace SelfTest
