// A move that gives way to whatever holds the target's name, for callers with their own answer to
// a taken name (use what is there, pick another name, or swap it deliberately).
#pragma once

#include "platform/files/FileOps.h"

#include <QString>

namespace FileOps {

// Renames the file or folder `source` to `target` in the same file system without ever replacing
// anything there (RENAME_NOREPLACE, as move() does), then flushes the target's folder (with
// FolderFlush::ByCaller the caller flushes it, once for several moves). Returns false, with nothing
// moved, when something is at `target`, also when it appeared just before the rename. Throws
// FileSystemError for any other failure; the source is then where it was. Runs on the caller's
// thread.
bool moveIfFree(const QString& source, const QString& target, FolderFlush flush = FolderFlush::EachMove);

} // namespace FileOps
