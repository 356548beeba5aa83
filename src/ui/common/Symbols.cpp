#include "ui/common/Symbols.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextStream>

#include <mutex>

namespace {

struct Layers {
    QString base;  // resource path of the base SVG
    QString badge; // empty for a one-layer symbol
};

struct Table {
    QStringList names;
    QHash<QString, Layers> layers;
};

QString resourceFor(const QString& file) {
    return QStringLiteral(":/symbols/") + file + QStringLiteral(".svg");
}

const Table& table() {
    static const Table loaded = [] {
        Table t;
        QFile file(QStringLiteral(":/symbols/Symbols.table"));
        if (!file.open(QIODevice::ReadOnly)) qFatal("The symbol table is not embedded in this program");
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty() || line.startsWith(u'#')) continue;
            const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
            if (fields.size() < 2) continue;
            t.names << fields[0];
            t.layers.insert(fields[0], Layers{resourceFor(fields[1]),
                                              fields.size() > 2 ? resourceFor(fields[2]) : QString()});
        }
        return t;
    }();
    return loaded;
}

// QSvgRenderer is not safe to share between threads, so each render makes its own; the bytes are
// read once.
QByteArray svgBytes(const QString& resource) {
    static std::mutex mutex;
    static QHash<QString, QByteArray> bytes;
    std::lock_guard lock(mutex);
    auto found = bytes.find(resource);
    if (found != bytes.end()) return *found;
    QFile file(resource);
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    bytes.insert(resource, data);
    return data;
}

// One layer: the SVG drawn in black, then its coverage filled with the colour.
QImage tinted(const QString& resource, QSize pixels, const QColor& color) {
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QSvgRenderer renderer(svgBytes(resource));
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(layer.rect(), color);
    return layer;
}

class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, QColor color, std::optional<QColor> badge)
        : name_(std::move(name)), color_(color), badge_(badge) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        if (mode == QIcon::Disabled) painter->setOpacity(painter->opacity() * 0.5);
        Symbols::paint(*painter, rect, name_, color_, badge_);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` comes in device pixels already; the icon sets the pixel ratio on what it answers.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal) override {
        QImage image = Symbols::image(name_, std::min(size.width(), size.height()), 1.0, color_, badge_);
        if (mode == QIcon::Disabled) {
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(image.rect(), QColor(0, 0, 0, 128));
        }
        return QPixmap::fromImage(image);
    }
    QIconEngine* clone() const override { return new SymbolEngine(name_, color_, badge_); }
    QString key() const override { return QStringLiteral("brindlow-symbol"); }

private:
    QString name_;
    QColor color_;
    std::optional<QColor> badge_;
};

} // namespace

namespace Symbols {

QStringList names() {
    return table().names;
}

bool has(const QString& name) {
    return table().layers.contains(name);
}

bool hasBadge(const QString& name) {
    return !table().layers.value(name).badge.isEmpty();
}

namespace {

QImage render(const QString& name, qreal side, qreal devicePixelRatio, const QColor& color,
              std::optional<QColor> badgeColor) {
    const int pixels = std::max(1, qRound(side * devicePixelRatio));
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const auto found = table().layers.constFind(name);
    if (found == table().layers.constEnd()) {
        out.setDevicePixelRatio(devicePixelRatio);
        return out;
    }

    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in device pixels; the ratio is set once the layers are in place.
    p.drawImage(QPoint(0, 0), tinted(found->base, out.size(), color));
    if (found->badge.isEmpty()) {
        p.end();
        out.setDevicePixelRatio(devicePixelRatio);
        return out;
    }

    // The badge sits on the lower right, with a transparent ring cut out of the base around it so
    // the two colours never touch.
    const qreal badge = pixels * 0.58;
    const QRectF badgeRect(pixels - badge, pixels - badge, badge, badge);
    const qreal ring = pixels * 0.07;
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(badgeRect.adjusted(-ring, -ring, ring, ring));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(badgeRect.topLeft(),
                tinted(found->badge, badgeRect.size().toSize(), badgeColor.value_or(color)));
    p.end();
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

} // namespace

// Grids paint the same few symbols on every tile of every frame, and parsing and drawing the SVG is
// far dearer than the copy of a finished picture; so each size, colour and pixel ratio is drawn
// once. The cache is bounded by bytes, and shared by every thread that paints, under a lock.
QImage image(const QString& name, qreal side, qreal devicePixelRatio, const QColor& color,
             std::optional<QColor> badgeColor) {
    static std::mutex mutex;
    static QCache<QString, QImage> drawn(32 * 1024); // in KiB
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(name)
                            .arg(std::max(1, qRound(side * devicePixelRatio)))
                            .arg(devicePixelRatio)
                            .arg(color.rgba())
                            .arg(badgeColor ? QString::number(badgeColor->rgba()) : QString());
    {
        std::lock_guard lock(mutex);
        if (const QImage* found = drawn.object(key)) return *found;
    }
    const QImage picture = render(name, side, devicePixelRatio, color, badgeColor);
    std::lock_guard lock(mutex);
    drawn.insert(key, new QImage(picture), std::max<qsizetype>(1, picture.sizeInBytes() / 1024));
    return picture;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color,
           std::optional<QColor> badgeColor) {
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage picture = image(name, side, ratio, color, badgeColor);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawImage(target, picture);
}

QIcon icon(const QString& name, const QColor& color, std::optional<QColor> badgeColor) {
    return QIcon(new SymbolEngine(name, color, badgeColor));
}

} // namespace Symbols
