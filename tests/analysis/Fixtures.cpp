/*
 * Draws the pictures the tests work on and writes them as JPEG files, with Exif data when asked.
 * The drawing functions depend on their arguments alone, so a test gets the same kind of picture
 * on each run; the random-looking scene takes its numbers from a seeded generator. Writing goes
 * through Qt first, and Exiv2 then edits the finished file in place.
 */
#include "Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <exiv2/exiv2.hpp>

#include <stdexcept>

namespace Fixtures {

// The seed fixes the sequence of numbers, so adding or removing a draw from the generator changes
// everything painted after it.
QImage scene(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    image.fill(QColor::fromHsv(random.bounded(360), 60, 200));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int w = size.width();
    const int h = size.height();
    for (int i = 0; i < 60; ++i) {
        painter.setPen(
            QPen(QColor::fromHsv(random.bounded(360), 200, random.bounded(40, 255)), 1 + random.bounded(4)));
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(255), random.bounded(255)));
        // Shapes may run over the right and bottom edges, where the painter clips them. In a
        // picture 600 wide, box widths go from 50 to 169.
        const QRect box(random.bounded(w), random.bounded(h), w / 12 + random.bounded(w / 5),
                        h / 12 + random.bounded(h / 5));
        if (i % 3 == 0)
            painter.drawEllipse(box);
        else if (i % 3 == 1)
            painter.drawRect(box);
        else
            painter.drawLine(box.topLeft(), box.bottomRight());
    }
    QFont font;
    // Small pictures would otherwise get unreadable or zero-sized text; a height of 300 gives 21
    // pixels.
    font.setPixelSize(std::max(8, h / 14));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(w / 10, h / 3, w, h / 3), QStringLiteral("Brindlow %1 sample").arg(seed));
    return image;
}

QImage page(QSize size, const QString& text, int pointSize) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), pointSize));
    painter.setPen(Qt::black);
    painter.drawText(image.rect().adjusted(40, 40, -40, -40), Qt::AlignCenter | Qt::TextWordWrap, text);
    return image;
}

// The right and bottom parts take the odd pixel, so a width of 5 splits into 2 and 3. A new QImage
// is uninitialised, and a gap would show random colours. Four different colours make any turn or
// mirroring visible.
QImage quadrants(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    return image;
}

QImage outdoors(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int horizon = size.height() / 2;
    painter.fillRect(0, 0, size.width(), horizon, QColor(90, 150, 225));
    painter.fillRect(0, horizon, size.width(), size.height() - horizon, QColor(60, 140, 50));
    return image;
}

QString writeJpeg(const QString& path, const QImage& image, const JpegOptions& options) {
    if (!image.save(path, "JPEG", options.quality))
        throw std::runtime_error("cannot write " + path.toStdString());
    // Without Exif options the file stays just as Qt wrote it.
    if (!options.orientation && !options.exifPreview) return path;
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    // This is a copy: the edits below reach the file through setExifData() and writeMetadata().
    Exiv2::ExifData exif = file->exifData();
    // The 16-bit type makes Exiv2 store a short, the type Exif defines for this tag. The pixels
    // themselves are not turned.
    if (options.orientation) exif["Exif.Image.Orientation"] = static_cast<uint16_t>(*options.orientation);
    if (options.exifPreview) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        options.exifPreview->save(&buffer, "JPEG", 90);
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                               static_cast<long>(bytes.size()));
    }
    file->setExifData(exif);
    file->writeMetadata();
    return path;
}

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

} // namespace Fixtures
