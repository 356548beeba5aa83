/*
 * Sorts files into kinds by looking up their extension in fixed sets. The URL tests first cut out
 * the last path component, then take its extension through ext(), which lower-cases it to match
 * the sets' spelling. isMedia() and isRelevant() are built from the narrower tests, so an
 * extension added to a set reaches them too.
 */
#include "platform/codecs/FileTypes.h"

#include <QStringList>

namespace FileTypes {

namespace {

QSet<QString> setOf(std::initializer_list<const char*> names) {
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; the path "/" gives an empty name.
QString lastComponent(const QUrl& url) {
    QString path = url.path();
    while (path.endsWith(u'/') && path.size() > 1)
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

// Function-local statics: initialised once, thread-safe, then read-only.
const QSet<QString>& rawExtensions() {
    static const QSet<QString> set =
        setOf({"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf", "rw2",
               "pef", "srw", "x3f", "3fr", "fff", "iiq", "mos", "erf", "mef", "mrw", "kdc", "rwl"});
    return set;
}

// "hif" is the name Canon's cameras give their HEIF pictures.
const QSet<QString>& imageExtensions() {
    static const QSet<QString> set = setOf(
        {"jpg", "jpeg", "heic", "heif", "hif", "png", "tif", "tiff", "webp", "gif", "bmp", "avif", "jxl"});
    return set;
}

const QSet<QString>& videoExtensions() {
    static const QSet<QString> set =
        setOf({"mov", "mp4", "m4v", "avi", "mts", "m2ts", "3gp", "mkv", "insv", "lrv"});
    return set;
}

const QSet<QString>& sidecarExtensions() {
    static const QSet<QString> set = setOf({"xmp", "aae", "thm"});
    return set;
}

QString ext(const QString& fileName) {
    // "a.tar.GZ" gives "gz" and ".jpg" gives "jpg"; a name ending in a dot gives an empty text, as
    // does one without a dot.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0) return {};
    return fileName.mid(dot + 1).toLower();
}

QString ext(const QUrl& url) {
    return ext(lastComponent(url));
}

bool isRaw(const QUrl& url) {
    return rawExtensions().contains(ext(url));
}
bool isImage(const QUrl& url) {
    return imageExtensions().contains(ext(url));
}
bool isVideo(const QUrl& url) {
    return videoExtensions().contains(ext(url));
}
bool isSidecar(const QUrl& url) {
    return sidecarExtensions().contains(ext(url));
}
bool isSidecar(const QString& fileName) {
    return sidecarExtensions().contains(ext(fileName));
}
bool isMedia(const QUrl& url) {
    return isRaw(url) || isImage(url) || isVideo(url);
}
bool isRelevant(const QUrl& url) {
    return isMedia(url) || isSidecar(url);
}

bool looksLikeScreenshot(const QUrl& url, const std::optional<QString>& camera) {
    const QString name = lastComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = (dot < 0 ? name : name.left(dot)).toLower();
    static const QStringList prefixes = {QStringLiteral("screenshot"), QStringLiteral("screen shot"),
                                         QStringLiteral("simulator screen shot"),
                                         QStringLiteral("img_screenshot")};
    // Compared with the lower-cased name without its extension, so "Screenshot 1.PNG" matches.
    for (const QString& prefix : prefixes)
        if (base.startsWith(prefix)) return true;
    // Catches names that carry the word further in, such as "my_screenshot_2.jpg".
    if (base.contains(QStringLiteral("screenshot_"))) return true;
    // Reached only when the name gives no hint; a JPEG without a camera model is not taken for a
    // screenshot.
    return ext(url) == QStringLiteral("png") && !camera.has_value();
}

} // namespace FileTypes
