// Replacing a file's whole content so that a reader sees either the old or the new bytes, never a mix.
#pragma once

#include "platform/files/FileOps.h"

#include <QByteArray>
#include <QString>

namespace AtomicFile {

// Writes `bytes` to a hidden file beside `path` (DriveFiles::workName() of its name: one that a
// write killed before its rename left is taken over by the next), flushed (a failed flush fails
// the write), and renames it into place, keeping the permissions of a regular file it replaces; a
// link at `path` is replaced, never written through. Then flushes the folder. A failure leaves the
// old file as it was. Throws FileSystemError with the system's description; a folder that will
// not flush is logged instead, as the new content is in place by then. Runs on the caller's thread.
void write(const QString& path, const QByteArray& bytes);

// Writes `bytes` as a new file at `path` that replaces nothing, and returns the path it took. The
// bytes go to a hidden file beside it first and are flushed (a failed fsync or close fails the
// write); only then is that renamed into place without replacing, so a reader sees the whole file
// or none, and a file that appeared at `path` after the caller's free-name check is kept: the
// write takes `nextName` of it instead. On any failure the hidden file is removed and nothing new
// is at `path`. Throws FileSystemError (errno, path); runs on the caller's thread.
QString writeNew(const QString& path, const QByteArray& bytes, const FileOps::NextName& nextName);

} // namespace AtomicFile
