// Errors the archive engine raises in more than one place, with the words the user sees.
#pragma once

#include "core/Errors.h"

#include <QStringList>

#include <exception>
#include <optional>

namespace ArchiveErrors {

// Error 3: nothing can be written into `folder`.
inline BrindlowError cannotWriteTo(const QString& folder) {
    return BrindlowError(3, QStringLiteral("Can't write to ") + folder);
}

// Error 41: a destination is the very file being archived, so copying would destroy it.
inline BrindlowError destinationIsOriginal() {
    return BrindlowError(41, QStringLiteral("The destination is the original file itself. Pick a folder "
                                            "that isn't the one you're archiving from."));
}

// When `error` says a file system no longer answers at all (ENOTCONN: a card pulled from its
// reader, a FUSE drive whose daemon is gone), the path it failed on; else none. The files there
// are not gone, nor changed: only out of reach.
std::optional<QString> unreachablePath(const std::exception_ptr& error);

// Adds to `errors`, once per run however many files it kept from the run, the line saying that
// the volume holding `path` can no longer be reached: "“CARD” can no longer be reached. Its files
// stay on it." The volume is named by its mount point in the mount table, which is read without
// asking the file system that no longer answers.
void noteUnreachable(QStringList& errors, const QString& path);

} // namespace ArchiveErrors
