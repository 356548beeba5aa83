// One picture of the compare view: loading, drawing, gestures and the badge.
#include "ui/cull/ComparePane.h"

#include "analysis/FocusPeaking.h"
#include "analysis/ImageAnalyzer.h"
#include "core/LastingPools.h"
#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "ui/common/Colors.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextStyles.h"
#include "ui/cull/CompareGeometry.h"

#include <QFontMetricsF>
#include <QFuture>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent>

#include <cmath>
#include <limits>

namespace {

// Opacity of the peaking layer over the picture.
constexpr double peakingOpacity = 0.9;
// The longer side of the peaking layer, and its strength.
constexpr qint64 peakingSide = 2400;
constexpr double peakingStrength = 1;
// A reduced copy serves scales within this fraction of its own.
constexpr double reducedTolerance = 0.02;
// One notch of Ctrl+wheel magnifies by this much, as a pinch would.
constexpr double wheelStep = 1.25;

// Pictures the painter can draw without converting them whole on every frame.
QImage drawable(QImage picture) {
    if (picture.isNull()) return picture;
    if (picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied)
        return picture;
    return std::move(picture).convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                        : QImage::Format_RGB32);
}

// Peaking layers are measured one at a time: each briefly needs several buffers of the layer's size,
// which for four panes at once would come on top of their full pictures.
QThreadPool& peakingPool() {
    static QThreadPool* pool = [] {
        auto* made = LastingPools::keep(new QThreadPool);
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

// A picture as the load hands it over: the whole picture, and a copy of it at most peakingSide
// pixels long when it is larger. The copy is the first picture drawn below 100 % (until one for the
// exact scale comes), and the peaking layer is measured on it: the layer is that long at most
// anyway, and measuring the whole picture would take further full-size copies of it (a 45-MP
// picture would briefly need twice its memory again).
struct Loaded {
    QImage full;
    QImage preview;
};

Loaded load(const MediaItem& item) {
    Loaded loaded{drawable(ImageAnalyzer::image(item, 0, Decode::full)), {}};
    if (std::max(loaded.full.width(), loaded.full.height()) > peakingSide)
        loaded.preview = drawable(loaded.full.scaled(QSize(peakingSide, peakingSide), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
    return loaded;
}

struct BadgeItem {
    QString symbol; // none when empty
    QString text;
    QColor colour;
    bool semibold = false;
};

} // namespace

ComparePane::ComparePane(const MediaItem& item, QWidget* parent) : QWidget(parent), item_(item) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(10, 10);
    spinner_ = new Spinner(this, 32);
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The spinner takes its colour from the text colour, which must read on the pane's black.
    QPalette light = spinner_->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    spinner_->setPalette(light);
}

ComparePane::~ComparePane() = default;

void ComparePane::setItem(const MediaItem& item) {
    item_ = item;
    update();
}

void ComparePane::setBest(bool best) {
    if (best_ == best) return;
    best_ = best;
    update();
}

void ComparePane::setView(double zoom, QPointF center, bool peaking, bool active) {
    if (zoom_ == zoom && center_ == center && peaking_ == peaking && active_ == active) return;
    zoom_ = zoom;
    center_ = center;
    peaking_ = peaking;
    active_ = active;
    update();
}

QString ComparePane::focusText(std::optional<double> sharpness) {
    double value = sharpness.value_or(0);
    if (!std::isfinite(value)) value = 0;
    // Converting a double outside the integer's range is undefined; such a score stops at the end.
    constexpr double largest = 9.2e18;
    const qint64 whole = static_cast<qint64>(std::clamp(std::trunc(value), -largest, largest));
    return QStringLiteral("focus %1").arg(whole);
}

namespace {

std::vector<BadgeItem> badgeItems(const MediaItem& item, bool best) {
    std::vector<BadgeItem> items;
    if (best) items.push_back({QStringLiteral("crown.fill"), {}, Colors::best()});
    items.push_back({{}, item.fileName(), Qt::white, true});
    items.push_back({{}, ComparePane::focusText(item.sharpness), Qt::white});
    if (item.eyesClosed >= 1)
        items.push_back({QStringLiteral("eye.slash"), QStringLiteral("eyes closed"), Colors::orange()});
    if (item.flag == CullFlag::pick)
        items.push_back({QStringLiteral("checkmark.circle.fill"), QStringLiteral("Keep"), Colors::pick()});
    if (item.flag == CullFlag::reject)
        items.push_back({QStringLiteral("xmark.circle.fill"), QStringLiteral("Reject"), Colors::reject()});
    return items;
}

} // namespace

QStringList ComparePane::badgeTexts() const {
    QStringList texts;
    for (const BadgeItem& item : badgeItems(item_, best_))
        texts << (item.text.isEmpty() ? item.symbol : item.text);
    return texts;
}

bool ComparePane::showsSpinner() const {
    return !spinner_->isHidden();
}

double ComparePane::hundredPercent() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return CompareGeometry::hundredPercent(screen ? std::optional<double>(screen->devicePixelRatio())
                                                  : std::nullopt);
}

// ---- loading ----

void ComparePane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loadStarted_) startLoading();
}

void ComparePane::startLoading() {
    loadStarted_ = true;
    OwnedFuture::then(this, QtConcurrent::run(&CullPools::user(), [item = item_] { return load(item); }),
                      [this](Loaded loaded) {
                          full_ = std::move(loaded.full);
                          answered_ = true;
                          if (full_.isNull()) {
                              // Nothing to show or mark: the spinner stays, and peaking has nothing more to
                              // say.
                              peakingAnswered_ = true;
                              emit answered();
                              return;
                          }
                          if (!loaded.preview.isNull()) {
                              reduced_ = loaded.preview;
                              reducedScale_ = double(reduced_.width()) / full_.width();
                          }
                          spinner_->hide();
                          update();
                          emit answered();
                          measurePeaking(loaded.preview.isNull() ? full_ : loaded.preview);
                      });
}

void ComparePane::measurePeaking(const QImage& picture) {
    // The layer is made whether or not peaking is on, so the switch acts at once.
    OwnedFuture::then(
        this,
        QtConcurrent::run(
            &peakingPool(),
            [picture] {
                return drawable(
                    ImageAnalyzer::focusPeaking(picture, peakingSide, peakingStrength).value_or(QImage()));
            }),
        [this](QImage layer) {
            peak_ = std::move(layer);
            peakingAnswered_ = true;
            update();
            emit answered();
        });
}

void ComparePane::wantReduced(double deviceScale) {
    const auto serves = [deviceScale](double scale) {
        return std::abs(scale - deviceScale) <= deviceScale * reducedTolerance;
    };
    if (!reduced_.isNull() && serves(reducedScale_)) return;
    if (reducing_ && serves(*reducing_)) return;
    wantedScale_ = deviceScale;
    if (reducing_) return; // the newest wish is taken up when the running copy comes back

    const double scale = deviceScale;
    const QSize target(std::max(1, qRound(full_.width() * scale)),
                       std::max(1, qRound(full_.height() * scale)));
    reducing_ = scale;
    wantedScale_.reset();
    OwnedFuture::then(this,
                      QtConcurrent::run(&CullPools::user(),
                                        [picture = full_, target] {
                                            return picture.scaled(target, Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation);
                                        }),
                      [this, scale](QImage copy) {
                          reducing_.reset();
                          reduced_ = drawable(std::move(copy));
                          reducedScale_ = scale;
                          if (wantedScale_) {
                              const double wanted = *wantedScale_;
                              wantedScale_.reset();
                              wantReduced(wanted);
                          }
                          update();
                      });
}

// ---- drawing ----

void ComparePane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSpinner();
}

void ComparePane::placeSpinner() {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void ComparePane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!full_.isNull()) paintPicture(painter);
    paintBadge(painter);
    paintFrame(painter);
}

void ComparePane::drawVisiblePart(QPainter& painter, const QImage& image, const QRectF& drawn) {
    if (image.isNull()) return;
    const double ratio = devicePixelRatioF();
    QRectF target = drawn;
    // One image pixel per device pixel (the "100%" zoom, or a reduced copy made for the scale shown):
    // placed on whole device pixels the drawing is a plain copy of rows instead of a resampling.
    const bool oneToOne = std::abs(drawn.width() * ratio - image.width()) < 1 &&
                          std::abs(drawn.height() * ratio - image.height()) < 1;
    if (oneToOne)
        target = QRectF(std::round(drawn.left() * ratio) / ratio, std::round(drawn.top() * ratio) / ratio,
                        image.width() / ratio, image.height() / ratio);
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty()) return;
    const double sx = image.width() / target.width();
    const double sy = image.height() / target.height();
    const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                        visible.width() * sx, visible.height() * sy);
    painter.drawImage(visible, image, source);
}

void ComparePane::paintPicture(QPainter& painter) {
    const std::optional<QRectF> drawn = CompareGeometry::drawnRect(size(), full_.size(), zoom_, center_);
    if (!drawn) return;
    const double deviceScale = drawn->width() / full_.width() * devicePixelRatioF();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (deviceScale < 1) {
        wantReduced(deviceScale);
        // Until the copy for this scale is back, the nearest one (or the picture) stands in.
        drawVisiblePart(painter, reduced_.isNull() ? full_ : reduced_, *drawn);
    } else {
        drawVisiblePart(painter, full_, *drawn);
    }
    if (!peaking_ || peak_.isNull()) return;
    // Unsmoothed, so the marks stay crisp pixels over the picture.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setOpacity(peakingOpacity);
    drawVisiblePart(painter, peak_, *drawn);
    painter.setOpacity(1);
}

void ComparePane::paintBadge(QPainter& painter) {
    const std::vector<BadgeItem> items = badgeItems(item_, best_);
    const QFont caption = TextStyles::font(TextStyle::caption);
    QFont bold = caption;
    bold.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(caption);
    const QFontMetricsF boldMetrics(bold);
    constexpr double spacing = 8, insetX = 8, insetY = 5, margin = 8;
    const double iconSide = std::round(metrics.height());
    const double height = metrics.height() + 2 * insetY;

    // Widths of everything but the name, so the name is the one elided when the pane is narrow.
    double fixed = 2 * insetX;
    for (const BadgeItem& item : items) {
        if (!item.symbol.isEmpty()) fixed += iconSide + (item.text.isEmpty() ? 0 : 4);
        if (!item.semibold) fixed += metrics.horizontalAdvance(item.text);
    }
    fixed += spacing * (items.size() - 1);
    const double room = std::max(0.0, width() - 2 * margin - fixed);

    std::vector<QString> texts;
    double total = fixed;
    for (const BadgeItem& item : items) {
        if (!item.semibold) {
            texts.push_back(item.text);
            continue;
        }
        texts.push_back(boldMetrics.elidedText(item.text, Qt::ElideMiddle, room));
        total += boldMetrics.horizontalAdvance(texts.back());
    }

    const QRectF capsule(margin, this->height() - margin - height, total, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, qRound(255 * 0.65)));
    painter.drawRoundedRect(capsule, height / 2, height / 2);
    double x = capsule.left() + insetX;
    for (size_t i = 0; i < items.size(); ++i) {
        const BadgeItem& item = items[i];
        if (!item.symbol.isEmpty()) {
            Symbols::paint(painter, QRectF(x, capsule.top() + (height - iconSide) / 2, iconSide, iconSide),
                           item.symbol, item.colour);
            x += iconSide + (item.text.isEmpty() ? 0 : 4);
        }
        if (!texts[i].isEmpty()) {
            painter.setFont(item.semibold ? bold : caption);
            painter.setPen(item.colour);
            const double advance = (item.semibold ? boldMetrics : metrics).horizontalAdvance(texts[i]);
            painter.drawText(QRectF(x, capsule.top(), advance + 1, height), Qt::AlignLeft | Qt::AlignVCenter,
                             texts[i]);
            x += advance;
        }
        x += spacing;
    }
    painter.restore();
}

void ComparePane::paintFrame(QPainter& painter) {
    if (!active_) return;
    constexpr double lineWidth = 3;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Colors::accent(palette()), lineWidth));
    painter.setBrush(Qt::NoBrush);
    const double half = lineWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 2, 2);
    painter.restore();
}

// ---- gestures ----

void ComparePane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressAt_ = event->position();
    dragStart_.reset();
    dragging_ = false;
    emit chosen();
}

void ComparePane::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF translation = event->position() - *pressAt_;
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < CompareGeometry::dragThreshold) return;
    dragging_ = true;
    if (!(zoom_ > 0) || full_.isNull()) return;
    if (!dragStart_) dragStart_ = center_;
    const std::optional<QPointF> center =
        CompareGeometry::panned(size(), full_.size(), zoom_, *dragStart_, translation);
    if (center) emit viewRequested(zoom_, *center);
}

void ComparePane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressAt_.reset();
    dragStart_.reset();
    dragging_ = false;
}

void ComparePane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    emit chosen();
    if (full_.isNull()) return;
    const std::optional<CompareGeometry::ZoomAndCenter> next = CompareGeometry::doubleClicked(
        size(), full_.size(), zoom_, center_, event->position(), hundredPercent());
    if (next) emit viewRequested(next->zoom, next->center);
}

void ComparePane::pinch(double magnification) {
    if (full_.isNull()) return;
    if (!pinchStart_) pinchStart_ = CompareGeometry::pinchStart(size(), full_.size(), zoom_);
    if (!pinchStart_) return;
    const std::optional<double> zoom =
        CompareGeometry::pinched(size(), full_.size(), *pinchStart_, magnification);
    if (zoom) emit viewRequested(*zoom, center_);
}

bool ComparePane::event(QEvent* event) {
    if (event->type() != QEvent::NativeGesture) return QWidget::event(event);
    const auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
    case Qt::EndNativeGesture:
        pinchStart_.reset();
        magnification_ = 1;
        return true;
    case Qt::ZoomNativeGesture:
        // Each event carries the change since the last one; the pinch's magnification is their product.
        magnification_ *= 1 + gesture->value();
        pinch(magnification_);
        return true;
    default:
        return QWidget::event(event);
    }
}

void ComparePane::wheelEvent(QWheelEvent* event) {
    // Where the display server sends no touchpad gestures, Ctrl+wheel is a pinch of one step.
    if (!(event->modifiers() & Qt::ControlModifier)) return QWidget::wheelEvent(event);
    const double notches = event->angleDelta().y() / 120.0;
    event->accept();
    if (notches == 0) return;
    pinchStart_.reset();
    pinch(std::pow(wheelStep, notches));
    pinchStart_.reset();
}
