// A picture file shown whole (a catalog preview), with a placeholder while it loads or when there
// is none; as a widget and as a paint function for delegates.
#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QUrl>
#include <QWidget>

#include <optional>

class PreviewFileLoader;

class PreviewFileView : public QWidget {
    Q_OBJECT
public:
    enum class ContentMode {
        fit, // the whole picture visible
        fill // the frame covered, the picture cropped
    };

    // How a picture (or its placeholder) is framed: cut to a rounded rectangle of `cornerRadius`
    // (a circle when it is half the side or more) on `background` (none: nothing behind it).
    struct Frame {
        ContentMode mode = ContentMode::fit;
        qreal cornerRadius = 0;
        std::optional<QColor> background;
    };

    // `loader` defaults to the shared front over the shared thumbnail cache.
    explicit PreviewFileView(QWidget* parent = nullptr, PreviewFileLoader* loader = nullptr);

    // The file to show; none shows the placeholder and reads nothing. A change of path reads again
    // once the view is on screen; the picture shown so far stays until the new one arrives.
    void setUrl(const std::optional<QUrl>& url);
    const std::optional<QUrl>& url() const { return url_; }
    void setFrame(const Frame& frame);

    const QImage& image() const { return image_; }
    // The key asked of the loader: the file's path, or "" for no file.
    const QString& loadKey() const { return key_; }
    // Whether a read was asked for and has not been answered yet.
    bool loading() const { return !waiting_.isNull(); }

    // Draws `image` into `rect` as `frame` says, or the placeholder when it is null: a faint fill
    // with the "photo" symbol in the tertiary colour, never a spinner.
    static void paint(QPainter& painter, const QRectF& rect, const QImage& image, const Frame& frame,
                      const QPalette& palette);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();
    void stopWaiting();
    void arrived(const QString& key, const QImage& image);

    PreviewFileLoader& loader_;
    std::optional<QUrl> url_;
    QString key_;
    QString waiting_; // null: nothing asked; may be "" for the no-file read
    QImage image_;
    Frame frame_;
    bool keyed_ = false; // setUrl was called at least once
};
