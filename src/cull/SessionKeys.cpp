// The keys that name a saved cull and the match keys that tie a fresh item to its saved self.
#include "cull/SessionStore.h"

#include "platform/files/Sha256.h"

#include <QDir>

#include <algorithm>

namespace SessionStore {

namespace {

// "." and ".." removed, no trailing slash, symbolic links left as they are: a folder reached
// through a link is another folder to the user, and resolving would make keys depend on the
// state of the disk.
QString standardisedPath(const QUrl& url) {
    // Only a file URL (or a bare path) names a file: the path of any other scheme is no path here.
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return {};
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty()) return path;
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString digestKey(const QByteArray& text) {
    Sha256 digest;
    digest.add(text);
    return QString::fromLatin1(digest.finish().toHex()).left(24);
}

QString modificationSeconds(const MediaItem& item) {
    if (!item.fileModDate) return QStringLiteral("0");
    // Integer division cuts toward zero, also for dates before 1970.
    return QString::number(item.fileModDate->toMSecsSinceEpoch() / 1000);
}

} // namespace

QString key(const std::vector<QUrl>& roots) {
    // UTF-8 byte order is the order of Unicode scalar values; UTF-16 order is not.
    std::vector<QByteArray> paths;
    paths.reserve(roots.size());
    for (const QUrl& root : roots)
        paths.push_back(standardisedPath(root).toUtf8());
    std::sort(paths.begin(), paths.end());
    QByteArray joined;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += paths[i];
    }
    return digestKey(joined);
}

QString key(const PhotosSource::Scope& scope) {
    return digestKey(scope.key().toUtf8());
}

bool isFileKey(const QString& key) {
    if (key.isEmpty() || key.size() > 64) return false;
    return std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
    });
}

QString matchKey(const MediaItem& item) {
    const QString bar = QStringLiteral("|");
    if (item.photosID) return QStringLiteral("p|") + *item.photosID + bar + modificationSeconds(item);
    return standardisedPath(item.url) + bar + QString::number(item.fileSize) + bar +
           modificationSeconds(item);
}

} // namespace SessionStore
