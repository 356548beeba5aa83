/*
 * Converts between local paths, QUrl and encoded text, answering unsuitable input with an invalid
 * QUrl or an empty string.
 */
#include "core/Url.h"

#include <QDir>

namespace Url {

QUrl fromPath(const QString& path) {
    return QUrl::fromLocalFile(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString string(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

QUrl fromString(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    // Text like "a/b.jpg" parses as valid but has no scheme, so isRelative() rejects it.
    if (!url.isValid() || url.isRelative()) return {};
    return url;
}

QString path(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : QString(); }

} // namespace Url
