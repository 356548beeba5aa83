// The one way URLs become text and back. URL strings are keys (saved culls, cache keys, tie-breaks
// by length), so every layer must spell a URL the same way.
#pragma once

#include <QString>
#include <QUrl>

namespace Url {

// A local path as a file URL ("file:///a/My%20Photo.jpg"). A relative path is made absolute
// against the working folder first.
QUrl fromPath(const QString& path);

// The absolute, fully percent-encoded text of a URL.
QString string(const QUrl& url);

// Parses absolute URL text strictly; gives an invalid QUrl for anything that is not one.
QUrl fromString(const QString& text);

// The local path of a file URL; empty for any other URL.
QString path(const QUrl& url);

} // namespace Url
