// What a file is, decided from its name alone: RAW, image, video or sidecar, and likely screenshots.
#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// Every test compares the lower-cased last extension with a fixed set, so IMG_1.CR2 is RAW and
// clip.mov.xmp is a sidecar. Nothing is read from the file. Safe on any thread.
namespace FileTypes {

const QSet<QString>& rawExtensions();
const QSet<QString>& imageExtensions();
const QSet<QString>& videoExtensions();
const QSet<QString>& sidecarExtensions();

// The text after the last "." of the last path component, lower-cased; empty when there is none.
QString ext(const QUrl& url);
QString ext(const QString& fileName);

bool isRaw(const QUrl& url);
bool isImage(const QUrl& url);
bool isVideo(const QUrl& url);
bool isSidecar(const QUrl& url);
bool isSidecar(const QString& fileName);
bool isMedia(const QUrl& url);
// Media or sidecar: what a scan keeps.
bool isRelevant(const QUrl& url);

// Screenshot-like names, or a PNG with no camera model at all (an empty model counts as present).
bool looksLikeScreenshot(const QUrl& url, const std::optional<QString>& camera);

} // namespace FileTypes
