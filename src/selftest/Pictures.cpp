#include "selftest/Pictures.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/AtomicFile.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QPainter>
#include <QPen>

#include <exiv2/exiv2.hpp>

#include <algorithm>

namespace SelfTest {

namespace {

constexpr int jpegQuality = 90;

// Three draws, strictly in the order red, green, blue.
QColor colourFrom(SplitMix64& random) {
    const double red = random.fraction();
    const double green = random.fraction();
    const double blue = random.fraction();
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            1.0f);
}

// Four draws: x, y, then the size, so every shape takes its numbers in the same order.
QRectF rectFrom(SplitMix64& random, int w, int h) {
    const double x = random.fraction() * w;
    const double y = random.fraction() * h;
    const double width = random.fraction() * 260 + 20;
    const double height = random.fraction() * 200 + 20;
    return QRectF(x, y, width, height);
}

QPointF pointFrom(SplitMix64& random, int w, int h) {
    const double x = random.fraction() * w;
    const double y = random.fraction() * h;
    return QPointF(x, y);
}

// 72 pixels per inch: a new QImage takes its resolution from the screens of a QGuiApplication, and
// the encoders store it, so the same picture would be other bytes without one.
constexpr int dotsPerMeter = 2835;

std::optional<QByteArray> encoded(QImage picture, Png png) {
    picture.setDotsPerMeterX(dotsPerMeter);
    picture.setDotsPerMeterY(dotsPerMeter);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, png == Png::Yes ? "png" : "jpeg");
    // Only JPEG takes the quality: Qt's PNG writer reads it as a zlib level, and 90 comes out as
    // level 0, a file larger than the raw pixels.
    if (png == Png::No) writer.setQuality(jpegQuality);
    if (!writer.write(picture)) return std::nullopt;
    return bytes;
}

// The encoded file with its EXIF added in memory, so the file on disk is written once, whole.
std::optional<QByteArray> withCaptureDate(const QByteArray& file, const QString& date,
                                          const std::optional<QString>& sub) {
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(file.constData()), static_cast<long>(file.size()));
        Exiv2::ExifData exif;
        exif["Exif.Image.Model"] = std::string("TestCam");
        exif["Exif.Photo.DateTimeOriginal"] = date.toStdString();
        if (sub) exif["Exif.Photo.SubSecTimeOriginal"] = sub->toStdString();
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return std::nullopt;
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        return QByteArray(reinterpret_cast<const char*>(written.pData_), written.size_);
    } catch (const std::exception& error) { // Exiv2::Error among them
        qWarning("EXIF could not be added to a test picture: %s", error.what());
        return std::nullopt;
    }
}

} // namespace

QImage scene(std::uint64_t seed, double shift, int w, int h) {
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return picture;
    picture.fill(QColor::fromRgbF(0.45f, 0.5f, 0.55f, 1.0f));

    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn with the origin at the bottom left and y growing upwards, so a positive shift moves
    // the scene right and up.
    painter.translate(0, h);
    painter.scale(1, -1);
    painter.translate(shift, shift * 0.5);

    SplitMix64 random(seed);
    painter.setPen(Qt::NoPen);
    for (int shape = 0; shape < 160; ++shape) {
        const QColor fill = colourFrom(random);
        const QRectF rect = rectFrom(random, w, h);
        const bool filledRect = random.fraction() > 0.5;
        painter.setBrush(fill);
        if (filledRect)
            painter.drawRect(rect);
        else
            painter.drawEllipse(rect);
    }
    painter.setBrush(Qt::NoBrush);
    for (int segment = 0; segment < 120; ++segment) {
        const QColor stroke = colourFrom(random);
        const QPointF from = pointFrom(random, w, h);
        const QPointF to = pointFrom(random, w, h);
        painter.setPen(QPen(stroke, 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(from, to);
    }
    painter.end();
    return picture;
}

QImage blurred(const QImage& picture) {
    if (picture.isNull()) return picture;
    const QSize small(std::max(1, picture.width() / 14), std::max(1, picture.height() / 14));
    // Smooth scaling averages whole areas on the way down, so the small picture keeps no detail
    // that the way back up could show.
    return picture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage dark(const QImage& picture) {
    if (picture.isNull()) return picture;
    QImage result(picture.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) return result;
    result.fill(Qt::black);
    QPainter painter(&result);
    painter.setOpacity(0.06);
    painter.drawImage(result.rect(), picture);
    painter.end();
    return result;
}

bool write(const QImage& picture, const QUrl& to, const std::optional<QString>& date,
           const std::optional<QString>& sub, Png png) {
    const QString path = Url::path(to);
    if (picture.isNull() || path.isEmpty()) return false;
    std::optional<QByteArray> bytes = encoded(picture, png);
    if (bytes && date) bytes = withCaptureDate(*bytes, *date, sub);
    if (!bytes) return false;
    try {
        AtomicFile::write(path, *bytes);
    } catch (const AppError& error) {
        qWarning("%s: %s", qUtf8Printable(path), error.what());
        return false;
    }
    return true;
}

} // namespace SelfTest
