// Pictures, JPEG files and clips the analysis tests generate for themselves.
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

namespace Fixtures {

// A detailed, sharp scene (shapes, lines, text) that differs per seed, with nothing symmetric, so a
// wrong turn or mirror shows.
QImage scene(QSize size, int seed = 1);

// A picture whose four quadrants have distinct flat colours: red top left, green top right, blue
// bottom left, white bottom right.
QImage quadrants(QSize size);

// Blue sky over green grass: the top half sky, the bottom half foliage.
QImage outdoors(QSize size);

// Black `text` in DejaVu Sans of `pointSize` on white, wrapped within the page's margins.
QImage page(QSize size, const QString& text, int pointSize);

struct JpegOptions {
    int quality = 92;
    std::optional<int> orientation;    // EXIF orientation tag
    std::optional<QImage> exifPreview; // stored as the EXIF thumbnail
};
// Writes `image` as a JPEG with the EXIF asked for; returns its path.
QString writeJpeg(const QString& path, const QImage& image, const JpegOptions& options = {});

QUrl url(const QString& path);

} // namespace Fixtures
