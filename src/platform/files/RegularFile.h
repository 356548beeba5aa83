// Opening a path that comes from outside the program as a regular file only, so that a named pipe,
// a device or a socket standing where a photo, a copy or a backup was expected is refused at once
// instead of blocking the thread for ever or reading without end.
#pragma once

#include "platform/files/FileStatus.h"

#include <QString>

#include <sys/stat.h>

// Opens `path` for reading (O_RDONLY | O_CLOEXEC | `extraFlags`, e.g. O_DIRECT) and returns the
// descriptor, which the caller owns and closes. The open itself is non-blocking, so a named pipe
// without a writer cannot stall it; the descriptor's status is then read with fstat and anything
// but a regular file is closed and refused; the descriptor handed back is blocking again. With
// FollowLinks::No a symbolic link at `path` itself is refused as well (O_NOFOLLOW). `status`, when
// given, receives the fstat of the descriptor returned, so it describes the very file opened.
// Throws FileSystemError: the open's own errno (ENOENT, EACCES, EINVAL for a refused O_DIRECT …),
// EISDIR for a folder, ELOOP "Is a symbolic link, not a regular file" for a link not to be
// followed, EINVAL "Is a named pipe, not a regular file" (or a device, or a socket) for the rest.
// Runs on the caller's thread; any number may run at once.
int openRegularFile(const QString& path, FollowLinks follow, int extraFlags = 0,
                    struct stat* status = nullptr);

// Whether `path` names a regular file, links followed, without opening it. For the decoders and
// readers that take a file name and open it themselves (exiv2, LibRaw, libheif, FFmpeg, Qt's image
// reader): asked first, it keeps them from blocking on a named pipe that stands where a scanned
// file was. It cannot close the moment between this check and their own open; only a reader that
// accepts a descriptor could.
bool isRegularFile(const QString& path);
