// Copyright and keywords stamped onto an archived copy: into the picture file itself where that
// keeps its image data untouched, else into an XMP sidecar beside it.
#pragma once

#include "platform/files/DriveFiles.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// Stateless; runs on the caller's thread (the run's), one file at a time. Nothing throws: every
// failure turns into the sidecar fallback or an absent answer.
namespace ImageMetadataWriter {

// Lower-case extensions whose files may carry the credits themselves.
const QSet<QString>& embeddable();

// Writes the credits for the copy at `url`. Absent when both are empty (nothing is touched); `url`
// itself when they were embedded, so its bytes changed; else what sidecar() answers.
std::optional<QUrl> apply(const QUrl& url, const QString& copyright, const std::vector<QString>& keywords);

// Embeds the credits into the file, keeping its other metadata, its compressed image data and its
// modification date: the work happens on the copy ".<name>.bd-meta" beside it, flushed to the
// device and renamed over the file in one step. False when the file's format cannot be written
// losslessly here (HEIC and HEIF among them), or any step fails; the file is then as it was and the
// temporary copy is gone.
bool embed(const QUrl& url, const QString& copyright, const std::vector<QString>& keywords);

// Where the sidecar of `url` lies: "<stem>.xmp" in the same folder. Reads nothing on disk.
QUrl sidecarLocation(const QUrl& url);

// The sidecar "<stem>.xmp" beside `url`, created or with the credit lines added to its existing
// description, written atomically. Its location, or absent when it could not be written or an
// existing one has a description the lines cannot be added to (that file is left as it was).
std::optional<QUrl> sidecar(const QUrl& url, const QString& copyright, const std::vector<QString>& keywords);

// Whether the credits can go into a file named like `url` itself: an embeddable extension whose
// format is written here (not HEIC or HEIF).
bool embedsInto(const QUrl& url);

// Embeds the credits into the regular file `name` of `folder` (a partial file whose format
// `promisingName` names): it is copied to `workName` beside it, the credits are written and
// flushed there, and the work file is renamed over it. False when any step fails; the file is then
// as it was and the work file gone.
bool embedInFolder(const DriveFiles::Folder& folder, const QString& name, const QString& workName,
                   const QString& promisingName, const QString& copyright,
                   const std::vector<QString>& keywords);

// The bytes of the sidecar whose content lies at `path` once the credit lines are in, as sidecar()
// makes them: its description with the lines added, or a fresh sidecar when `path` holds no UTF-8
// text with a description (nothing, a link, another kind of file). Absent when the lines cannot be
// added to its description.
std::optional<QByteArray> creditedSidecar(const QString& path, const QString& copyright,
                                          const std::vector<QString>& keywords);

// The text of a sidecar made from nothing.
QString freshSidecar(const QString& copyright, const std::vector<QString>& keywords);

} // namespace ImageMetadataWriter
