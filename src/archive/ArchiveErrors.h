// Errors the archive engine raises in more than one place, with the words the user sees.
#pragma once

#include "core/Errors.h"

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

} // namespace ArchiveErrors
