// What the cull grid takes from the shared UI kit, gathered in one place: colours, text styles,
// symbols, number and word formatting, the thumbnail front and the file manager reveal.
#pragma once

#include "media/MediaItem.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <deque>
#include <optional>
#include <vector>

namespace CullGridKit {

// The named system colours the cull screens use, and the roles.
enum class Named { red, orange, yellow, green, blue, purple, pink };
QColor named(Named colour);
QColor accent();
QColor secondary();
// One colour per group kind, the same wherever a group is shown.
QColor groupKind(GroupKind kind);

// Text styles relative to the application font.
QFont caption2(QFont::Weight weight = QFont::Normal);
QFont callout(QFont::Weight weight = QFont::Normal);
// Equal-width digits: the counts of the filter bar keep their width as they change.
QFont tabularDigits(const QFont& base);

// The symbol image `name` at `pixels` logical pixels high, tinted; a two-colour symbol takes a
// second colour for its badge layer. Cached per name, size, colours and pixel ratio.
QPixmap symbol(const QString& name, int pixels, const QColor& colour, qreal pixelRatio,
               const QColor& second = {});

// 12,345 in the locale's grouping.
QString groupedInteger(qint64 value);
// Shown texts written for the other platform, in this one's words.
QString platformWords(const QString& text);

// One switch for every animation of the screens (tests and screenshots turn them off).
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// Shows the files selected in the file manager, in one window when it can.
void reveal(const std::vector<QUrl>& files);

// Thumbnails for views that paint: answers what is cached at once and loads the rest off the main
// thread, newest request first, announcing each arrival with ready(). Main thread.
class ThumbFront : public QObject {
    Q_OBJECT
public:
    static ThumbFront& shared();
    // The cache key of an item's picture at `size`.
    static QString key(const MediaItem& item, qint64 size);
    // The cached picture, else none and a load is queued (unless it failed before).
    std::optional<QImage> image(const MediaItem& item, qint64 size);
    // The last load of this key found no picture.
    bool failed(const QString& key) const { return failed_.contains(key); }

signals:
    void ready(const QString& key);

private:
    struct Request {
        QString key;
        MediaItem item;
        qint64 size;
    };
    void pump();
    std::deque<Request> queue_; // newest at the front
    QSet<QString> queued_;
    QSet<QString> running_;
    QSet<QString> failed_;
};

} // namespace CullGridKit
