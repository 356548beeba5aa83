// The picture of one media item at a requested pixel size, with a spinner while it loads and a
// symbol when it cannot be shown; as a widget and as a paint function for delegates.
#pragma once

#include "media/MediaItem.h"

#include <QImage>
#include <QPalette>
#include <QWidget>

class ThumbnailLoader;

class ThumbView : public QWidget {
    Q_OBJECT
public:
    enum class ContentMode {
        fit, // the whole picture visible
        fill // the frame covered, the picture cropped
    };

    // What a thumbnail shows, for delegates that draw cells themselves.
    struct Look {
        QImage image;        // null while none has arrived
        bool failed = false; // the last load gave nothing
        bool cloudOnly = false;
        ContentMode mode = ContentMode::fit;
        qreal spinnerPhase = 0; // 0–1
    };

    // `loader` defaults to the shared front over the shared thumbnail cache.
    explicit ThumbView(QWidget* parent = nullptr, ThumbnailLoader* loader = nullptr);

    // The item, the pixel size asked of the cache (360 for grid cells, 1200 the inspector, 2600 the
    // loupe) and the content mode. A change of the item's URL, the size or its cloud-only state loads
    // again once the view is on screen. Another item (another URL) drops the picture shown at once
    // and shows the spinner until its own arrives; the same item at another size or cloud state
    // keeps its picture meanwhile. An answer for an earlier item or size is never shown.
    void setItem(const MediaItem& item, qint64 size, ContentMode mode = ContentMode::fit);

    const QImage& image() const { return look_.image; }
    bool failed() const { return look_.failed; }
    // The placeholder symbol now shown ("icloud", "photo"), or empty for a picture or the spinner.
    QString placeholderSymbol() const { return placeholderSymbol(look_); }
    bool showsSpinner() const { return showsSpinner(look_); }
    QString loadKey() const { return key_; }

    static QString placeholderSymbol(const Look& look);
    static bool showsSpinner(const Look& look);
    // Draws `look` into `rect`: the picture in its content mode, else the placeholder.
    static void paint(QPainter& painter, const QRectF& rect, const Look& look, const QPalette& palette);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void load();
    void stopWaiting();
    void arrived(const QString& key, const QImage& image);
    void updateSpinnerTimer();

    ThumbnailLoader& loader_;
    MediaItem item_;
    qint64 size_ = 0;
    QString key_;     // of the current item and size
    QString waiting_; // the key asked of the loader and not yet answered
    Look look_;
    int spinnerTimer_ = 0;
    int spinnerStep_ = 0;
};
