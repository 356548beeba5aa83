/*
 * Captures one window in two ways, a grab saved at the given path and a separate render saved
 * beside it as ".layer.png", then prints the window's geometry as one line. The write function
 * drives the rest: save encodes each image and complain reports failures on err, while rectText
 * and number format the printed rectangles. Only the first picture decides the answer; a layer
 * that cannot be saved shows up on err alone.
 */
#include "ui/common/Snapshot.h"

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QWidget>

#include <charconv>
#include <cmath>

namespace {

void complain(std::FILE* err, const QString& text) {
    std::fputs(("snapshot: " + text + "\n").toUtf8().constData(), err);
    std::fflush(err);
}

// Qt's own writer, so that the reason of a failure can be told.
bool save(const QImage& image, const QString& path, std::FILE* err) {
    // The format is fixed here, so the file is a PNG whatever extension the path carries.
    QImageWriter writer(path, "png");
    if (writer.write(image)) return true;
    // Both values go in with one arg call, so a path that itself contains "%2" is not filled in a
    // second time.
    complain(err, QStringLiteral("could not write %1: %2").arg(path, writer.errorString()));
    return false;
}

QString rectText(double x, double y, double width, double height) {
    using Snapshot::number;
    return QStringLiteral("(%1, %2, %3, %4)").arg(number(x), number(y), number(width), number(height));
}

} // namespace

namespace Snapshot {

QString withoutExtension(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty()) return path;
    // Only the last suffix goes, together with its dot: "a.b.png" has 7 characters and keeps 7 - 3
    // - 1 = 3, "a.b".
    return path.left(path.size() - suffix.size() - 1);
}

QString number(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, end - buffer);
    // The value 3 arrives as "3" and becomes "3.0"; 0.5 and 1e+20 stay as they are, and so do
    // infinities and NaN.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
    return text;
}

bool write(QWidget* window, const QString& path, std::FILE* out, std::FILE* err) {
    if (!window) return false;
    const QString title = window->windowTitle().isEmpty()
                              ? QString::fromLatin1(window->metaObject()->className())
                              : window->windowTitle();
    const QPixmap picture = window->grab();
    if (picture.isNull()) {
        complain(err, QStringLiteral("window \"%1\" could not be captured").arg(title));
        return false;
    }
    const bool written = save(picture.toImage(), path, err);

    // What a view's layer shows: the widget rendered into a bitmap of its own, alpha premultiplied,
    // at the pixel ratio of the screen it is on.
    const qreal scale = window->devicePixelRatioF();
    // Fractions are cut off: a width of 101 at ratio 1.5 gives 151 pixels.
    const QSize pixels(int(window->width() * scale), int(window->height() * scale));
    if (pixels.isEmpty()) {
        complain(err, QStringLiteral("window \"%1\" has no area to render").arg(title));
    } else {
        QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(scale);
        // A new QImage holds uninitialised memory, which would show through wherever the widget
        // paints nothing.
        layer.fill(Qt::transparent);
        window->render(&layer, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        save(layer, withoutExtension(path) + QStringLiteral(".layer.png"), err);
    }

    const QRect frame = window->geometry();
    const QRect bounds = window->rect();
    const QString line = QStringLiteral("snapshot window frame %1 content %2\n")
                             .arg(rectText(frame.x(), frame.y(), frame.width(), frame.height()),
                                  rectText(bounds.x(), bounds.y(), bounds.width(), bounds.height()));
    std::fputs(line.toUtf8().constData(), out);
    std::fflush(out);
    return written;
}

} // namespace Snapshot
