#include "platform/files/RegularFile.h"

#include "core/Errors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool isRegularFile(const QString& path) {
    const auto status = FileStatus::read(path, FollowLinks::Yes);
    return status && status->isRegular();
}

namespace {

// The refusal of anything that is not a regular file, in words a failure line can show.
[[noreturn]] void refuse(const QString& path, mode_t mode) {
    if (S_ISDIR(mode)) throw FileSystemError(EISDIR, path);
    if (S_ISLNK(mode))
        throw FileSystemError(ELOOP, path, QStringLiteral("Is a symbolic link, not a regular file"));
    const char* kind = S_ISFIFO(mode)                   ? "Is a named pipe, not a regular file"
                       : S_ISSOCK(mode)                 ? "Is a socket, not a regular file"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "Is a device, not a regular file"
                                                        : "Is not a regular file";
    throw FileSystemError(EINVAL, path, QString::fromLatin1(kind));
}

// A socket cannot be opened at all (ENXIO) and a link is refused by O_NOFOLLOW (ELOOP); the
// entry's own status says what stood there, which tells the user more than the errno.
[[noreturn]] void openFailed(const QString& path, const QByteArray& encoded, FollowLinks follow, int error) {
    if (error != ENXIO && !(error == ELOOP && follow == FollowLinks::No)) throw FileSystemError(error, path);
    struct stat info {};
    const int read =
        follow == FollowLinks::Yes ? ::stat(encoded.constData(), &info) : ::lstat(encoded.constData(), &info);
    if (read == 0 && !S_ISREG(info.st_mode)) refuse(path, info.st_mode);
    throw FileSystemError(error, path);
}

} // namespace

int openRegularFile(const QString& path, FollowLinks follow, int extraFlags, struct stat* status) {
    const QByteArray encoded = QFile::encodeName(path);
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags | (follow == FollowLinks::No ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(encoded.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) openFailed(path, encoded, follow, errno);

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(error, path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(path, info.st_mode);
    }
    // Regular files ignore O_NONBLOCK today, but a descriptor handed on should behave as a plain one.
    const int current = ::fcntl(fd, F_GETFL);
    if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(error, path);
    }
    if (status) *status = info;
    return fd;
}
