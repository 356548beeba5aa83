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
// failure is an answer (false or absent), on which the run puts the credits in a sidecar instead
// or writes none. The run (ItemCredits) writes them into its verified partial files.
namespace ImageMetadataWriter {

// Lower-case extensions whose files may carry the credits themselves.
const QSet<QString>& embeddable();

// Where the sidecar of `url` lies: "<stem>.xmp" in the same folder. Reads nothing on disk.
QUrl sidecarLocation(const QUrl& url);

// Whether the credits can go into a file named like `url` itself: an embeddable extension whose
// format is written here (not HEIC or HEIF).
bool embedsInto(const QUrl& url);

// Embeds the credits into the regular file `name` of `folder` (a partial file whose format
// `promisingName` names), keeping its other metadata and its compressed image data: it is copied
// to `workName` beside it, the credits are written and flushed there, and the work file is renamed
// over it. HEIC and HEIF cannot be written here. False when any step fails; the file is then
// as it was and the work file gone.
bool embedInFolder(const DriveFiles::Folder& folder, const QString& name, const QString& workName,
                   const QString& promisingName, const QString& copyright,
                   const std::vector<QString>& keywords);

// The bytes of the sidecar whose content lies at `path` once the credit lines are in: its
// description with the lines added after whatever it holds (earlier credits included), the Dublin
// Core prefix declared where it was not; or a fresh sidecar when `path` holds no UTF-8 text with a
// description (nothing, a link, another kind of file). Absent when the lines cannot be added to its
// description (one cut off mid-tag): no credits are then claimed for that file.
std::optional<QByteArray> creditedSidecar(const QString& path, const QString& copyright,
                                          const std::vector<QString>& keywords);

// The text of a sidecar made from nothing.
QString freshSidecar(const QString& copyright, const std::vector<QString>& keywords);

} // namespace ImageMetadataWriter
