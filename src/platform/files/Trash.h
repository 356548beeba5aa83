// The freedesktop.org Trash: the home Trash under the XDG data folder, or a volume's own
// ".Trash-<uid>" for files on other drives.
#pragma once

#include <QString>

namespace Trash {

// Moves the file or folder at `path` into a Trash and returns where it now lies. Qt 6.4 does the
// move, but when the XDG data folder does not exist it puts the file into "files/" of the working
// folder instead; so that folder is created first, and the result is checked to lie in a Trash
// folder ("…/Trash/files/", "…/.Trash-<uid>/files/" or "…/.Trash/<uid>/files/"). A file that landed
// anywhere else is moved back to `path` and the call fails.
// Throws AppError with Qt's description, or FileSystemError; runs on the caller's thread.
QString moveToTrash(const QString& path);

// Whether `path` lies in the "files" folder of a Trash.
bool isInTrash(const QString& path);

} // namespace Trash
