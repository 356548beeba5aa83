// The one safe join of a recorded relative path onto a chosen root folder.
#pragma once

#include <QString>
#include <QUrl>

namespace Recovery {

// The file URL of `relativePath` ("/"-separated, as the catalog and backups record it) under the
// folder `root`, with the components unchanged (a link inside the root stays in the answer).
//
// Throws RecoveryError "Invalid archive path <relativePath>." when any component is empty (so an
// empty path, a leading, trailing or doubled "/"), "." or "..". Throws RecoveryError "Archive path
// leaves the selected folder." when, with every symbolic link along both paths followed (dangling
// ones included, so a later write cannot follow one out), the result does not lie strictly inside
// the root (compared exactly, as Linux names are), or when a link cannot be followed. Reads link targets;
// creates nothing. Any thread.
QUrl path(const QString& relativePath, const QUrl& root);

} // namespace Recovery
