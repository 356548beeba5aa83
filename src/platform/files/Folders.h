// Creating folder paths and asking which device a path lies on.
#pragma once

#include "core/Errors.h"

#include <QString>

#include <optional>

namespace Folders {

// Creates `path` with every missing folder above it; an existing folder is fine. Throws
// FileSystemError (errno, the folder that could not be made) otherwise. Runs on the caller's thread.
void create(const QString& path);

// The device of `path`, or of its nearest existing folder above it when it does not exist (links
// followed); nothing when not even "/" can be read. A mount point that was lazily unmounted is a
// plain folder of the disk below, so its answer changes: that is how a dead drive is noticed.
std::optional<quint64> deviceOfNearest(const QString& path);

// The mount that `path`, or its nearest existing folder above it, lies on (links followed): the
// kernel's mount ID. Unlike the device number it is the same all over one mounted file system,
// also inside a btrfs subvolume, which has a device number of its own; and a lazily unmounted
// mount point answers with the mount below it. Where the kernel gives no mount ID, the device
// number stands in. Nothing when not even "/" can be read.
std::optional<quint64> mountOfNearest(const QString& path);

// Whether `folder` is a folder (links followed) in which this process may create files: false for
// a missing one, a file, a read-only drive or one without write permission. Never throws.
bool takesNewFiles(const QString& folder);
// Why `folder` takes no new files, in the system's words for `folder` (ENOTDIR for a file, EROFS
// for a read-only drive, EACCES without write permission); nothing when it takes them. Never throws.
std::optional<FileSystemError> refusalOfNewFiles(const QString& folder);

} // namespace Folders
