/*
 * Shows one item's thumbnail and keeps it in step with a loader that answers later. setItem and
 * showEvent lead to load, which takes a cached picture at once or leaves a request whose key is
 * held in waiting_; arrived accepts the answer for that key alone. All that is drawn sits in
 * look_, which the static paint turns into a picture, a symbol or a spinner, so delegates can use
 * it without a widget. A hidden view holds no request and asks again when shown.
 */
#include "ui/common/ThumbView.h"

#include "ui/common/Animations.h"
#include "ui/common/Colors.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/common/ThumbnailLoader.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int spinnerSteps = 12;
constexpr qreal spinnerSide = 16;
} // namespace

ThumbView::ThumbView(QWidget* parent, ThumbnailLoader* loader)
    : QWidget(parent), loader_(loader ? *loader : ThumbnailLoader::shared()) {
    // The loader's signal reaches every view connected to it, so arrived has to sort out the
    // answers meant for this one.
    connect(&loader_, &ThumbnailLoader::ready, this, &ThumbView::arrived);
}

void ThumbView::setItem(const MediaItem& item, qint64 size, ContentMode mode) {
    // Another item's picture under this item's name would have the user decide on the wrong
    // photo: it goes at once, and the spinner shows until this item's own picture is in.
    if (item.url != item_.url) {
        look_.image = QImage();
        look_.failed = false;
    }
    item_ = item;
    size_ = size;
    look_.cloudOnly = item.isCloudOnly;
    look_.mode = mode;
    const QString key = ThumbnailLoader::key(item, size);
    if (key != key_) {
        key_ = key;
        // Releases the request under its old key, which waiting_ still holds; load then sets the
        // new one.
        stopWaiting();
        if (isVisible()) load();
    }
    updateSpinnerTimer();
    update();
}

void ThumbView::load() {
    // The second test keeps a repeated call from asking twice for a load already under way.
    if (key_.isEmpty() || waiting_ == key_) return;
    if (const auto hit = loader_.cached(item_, size_)) {
        look_.image = *hit;
        look_.failed = false;
        update();
        return;
    }
    waiting_ = loader_.request(item_, size_, this);
}

void ThumbView::stopWaiting() {
    if (waiting_.isEmpty()) return;
    loader_.release(waiting_, this);
    waiting_.clear();
}

void ThumbView::arrived(const QString& key, const QImage& image) {
    // Drops answers for other views, for an earlier item or size, and for requests given up by
    // hiding.
    if (key != waiting_) return;
    waiting_.clear();
    look_.image = image;
    // A null image is how a failed load arrives; it also replaces a picture kept from another
    // size.
    look_.failed = image.isNull();
    updateSpinnerTimer();
    update();
}

QString ThumbView::placeholderSymbol(const Look& look) {
    if (!look.image.isNull()) return {};
    if (look.cloudOnly) return QStringLiteral("icloud");
    return look.failed ? QStringLiteral("photo") : QString();
}

bool ThumbView::showsSpinner(const Look& look) {
    // The exact complement of the other two cases: when there is neither a picture nor a
    // placeholder symbol, this is true, and paint relies on that in its last branch.
    return look.image.isNull() && !look.failed && !look.cloudOnly;
}

void ThumbView::paint(QPainter& painter, const QRectF& rect, const Look& look, const QPalette& palette) {
    painter.save();
    // In fill mode the picture is larger than the rectangle: 400 × 300 in a 100 × 100 cell is
    // drawn 133 × 100, and the clip cuts off the sides. In fit mode it becomes 100 × 75.
    painter.setClipRect(rect);
    if (!look.image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF picture = look.image.size();
        QSizeF scaled =
            picture.scaled(rect.size(), look.mode == ContentMode::fill ? Qt::KeepAspectRatioByExpanding
                                                                       : Qt::KeepAspectRatio);
        const QRectF target(rect.center().x() - scaled.width() / 2, rect.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, look.image);
        painter.restore();
        return;
    }
    painter.fillRect(rect, Colors::withOpacity(Colors::quaternaryFill(palette), 0.5));
    const QString symbol = placeholderSymbol(look);
    if (!symbol.isEmpty()) {
        const qreal side = std::min(QFontMetricsF(TextStyles::font(TextStyle::title2)).height() * 1.1,
                                    std::min(rect.width(), rect.height()));
        const QRectF symbolRect(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
        Symbols::paint(painter, symbolRect, symbol, Colors::secondary(palette));
    } else {
        const qreal side = std::min(spinnerSide, std::min(rect.width(), rect.height()));
        const QRectF spinnerRect(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
        // Multiplied rather than set, so an opacity the caller already gave the painter still
        // counts.
        painter.setOpacity(painter.opacity() * 0.6);
        Spinner::paint(painter, spinnerRect, look.spinnerPhase, Colors::primary(palette));
    }
    painter.restore();
}

QSize ThumbView::sizeHint() const {
    return {160, 120};
}

void ThumbView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), look_, palette());
}

void ThumbView::showEvent(QShowEvent*) {
    // Like a view coming on screen anew: a failed picture is tried again.
    load();
    updateSpinnerTimer();
}

void ThumbView::hideEvent(QHideEvent*) {
    stopWaiting();
    updateSpinnerTimer();
}

// Starts or stops the timer to match the present state and may be called repeatedly; it has to
// follow changes to visibility or look_.
void ThumbView::updateSpinnerTimer() {
    const bool spin = isVisible() && showsSpinner(look_) && Animations::enabled();
    if (spin && !spinnerTimer_) spinnerTimer_ = startTimer(80);
    if (!spin && spinnerTimer_) {
        killTimer(spinnerTimer_);
        spinnerTimer_ = 0;
        spinnerStep_ = 0;
        look_.spinnerPhase = 0;
    }
}

void ThumbView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spinnerTimer_) return QWidget::timerEvent(event);
    spinnerStep_ = (spinnerStep_ + 1) % spinnerSteps;
    look_.spinnerPhase = qreal(spinnerStep_) / spinnerSteps;
    // Comes after the step so that, if animations have been switched off, its reset to phase 0 is
    // what gets painted.
    updateSpinnerTimer();
    update();
}
