// Files whose content is not on this disk yet: the placeholders that cloud-storage mounts (FUSE
// clients such as rclone's VFS or the desktop sync tools' on-demand modes) leave until a read.
#pragma once

#include "platform/files/FileStatus.h"

#include <QString>

namespace DatalessFiles {

// Linux has no "dataless" flag, but such a placeholder is a regular file with a size and no
// allocated blocks; reading it makes the mount fetch the content, and blocks appear. A real local
// file of size > 0 always has blocks, an empty file is complete as it is, and a symbolic link is
// judged as itself. Any error reading the status answers false. Safe on any thread.
bool isDataless(const QString& path);
// The same test on a status already read without following links.
bool isDataless(const FileStatus& status);

// Asks for the content without waiting for it: a detached thread reads the file through to its end
// (which is what makes such a mount fetch it) and ends on the first error. Errors are ignored by
// design: the caller keeps checking isDataless() and decides by its own deadline.
void startFetching(const QString& path);

// Opens the file, reads at most one byte and closes it, ignoring every error: the first read is
// what wakes a mount that fetches lazily.
void touchFirstByte(const QString& path);

} // namespace DatalessFiles
