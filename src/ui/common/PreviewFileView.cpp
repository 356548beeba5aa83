/*
 * Shows one picture file by asking the loader for it only while the view is visible. Setting a new
 * path or hiding the view gives up the outstanding request; showing it again tries the cache first
 * and then asks anew. The loader announces every finished read to all views, so each keeps the key
 * it waits for and ignores the rest. Drawing is a static function that uses no view state.
 */
#include "ui/common/PreviewFileView.h"

#include "ui/common/Colors.h"
#include "ui/common/PreviewFileLoader.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

PreviewFileView::PreviewFileView(QWidget* parent, PreviewFileLoader* loader)
    : QWidget(parent), loader_(loader ? *loader : PreviewFileLoader::shared()) {
    connect(&loader_, &PreviewFileLoader::ready, this, &PreviewFileView::arrived);
}

void PreviewFileView::setUrl(const std::optional<QUrl>& url) {
    url_ = url;
    const QString key = PreviewFileLoader::key(url);
    // A null key_ compares equal to the "" of no file, so keyed_ is what tells the first call from
    // a repeated one.
    if (keyed_ && key == key_) return;
    keyed_ = true;
    key_ = key;
    stopWaiting();
    if (!url) {
        // Nothing to read: the placeholder at once.
        image_ = QImage();
        update();
        return;
    }
    // A hidden view asks for nothing yet; showEvent() loads it later.
    if (isVisible()) load();
}

void PreviewFileView::setFrame(const Frame& frame) {
    frame_ = frame;
    update();
}

void PreviewFileView::load() {
    if (!url_ || waiting_ == key_) return;
    if (const auto hit = loader_.cached(url_)) {
        image_ = *hit;
        update();
        return;
    }
    waiting_ = loader_.request(url_, this);
}

void PreviewFileView::stopWaiting() {
    if (waiting_.isNull()) return;
    loader_.release(waiting_, this);
    waiting_ = QString();
}

void PreviewFileView::arrived(const QString& key, const QImage& image) {
    // Also drops the answer to a read released after it had started, since such a read still
    // finishes.
    if (waiting_.isNull() || key != waiting_) return;
    waiting_ = QString();
    image_ = image;
    update();
}

void PreviewFileView::paint(QPainter& painter, const QRectF& rect, const QImage& image, const Frame& frame,
                            const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Limits the radius to half the shorter side: 100 asked on a 40 by 60 rectangle becomes 20.
    const qreal radius = std::min(frame.cornerRadius, std::min(rect.width(), rect.height()) / 2);
    if (radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(rect, radius, radius);
        // Intersecting keeps any clip the caller has already set, such as a delegate's cell.
        painter.setClipPath(clip, Qt::IntersectClip);
    } else {
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    if (frame.background) painter.fillRect(rect, *frame.background);
    if (!image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 400 by 300 picture in a 100 by 100 frame becomes 100 by 75 with fit, leaving 12.5
        // above and below. With fill it becomes about 133 by 100, and the clip cuts some 16.7 from
        // each side.
        const QSizeF scaled =
            QSizeF(image.size())
                .scaled(rect.size(), frame.mode == ContentMode::fill ? Qt::KeepAspectRatioByExpanding
                                                                     : Qt::KeepAspectRatio);
        const QRectF target(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, image);
        painter.restore();
        return;
    }
    painter.fillRect(rect, Colors::withOpacity(Colors::quaternaryFill(palette), 0.5));
    // The symbol follows the title2 text height but takes at most 60% of the shorter side, so it
    // still fits a small cell.
    const qreal side = std::min(QFontMetricsF(TextStyles::font(TextStyle::title2)).height() * 1.1,
                                std::min(rect.width(), rect.height()) * 0.6);
    const QRectF symbolRect(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    Symbols::paint(painter, symbolRect, QStringLiteral("photo"), Colors::tertiary(palette));
    painter.restore();
}

QSize PreviewFileView::sizeHint() const {
    return {160, 120};
}

void PreviewFileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), image_, frame_, palette());
}

void PreviewFileView::showEvent(QShowEvent*) {
    load();
}

void PreviewFileView::hideEvent(QHideEvent*) {
    stopWaiting();
}
