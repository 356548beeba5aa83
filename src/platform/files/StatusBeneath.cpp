#include "platform/files/StatusBeneath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

StatusBeneath::StatusBeneath(const QString& root) {
    if (!root.isEmpty()) fd_ = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

StatusBeneath::~StatusBeneath() {
    if (fd_ >= 0) ::close(fd_);
}

StatusBeneath::Result StatusBeneath::status(const QString& relative) const {
    if (fd_ < 0) return {};
    // Only plain relative names: anything else is for the full safe join to judge.
    for (const QStringView part : QStringView(relative).split(QLatin1Char('/'), Qt::KeepEmptyParts))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    // The kernel refuses, with EXDEV, every step of the walk that would leave the folder.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do
        fd = static_cast<int>(
            ::syscall(SYS_openat2, fd_, QFile::encodeName(relative).constData(), &how, sizeof how));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {Answer::absent, std::nullopt};
        return {};
    }
    std::optional<FileStatus> status = FileStatus::readAt(fd, "", FollowLinks::Yes);
    ::close(fd);
    if (!status) return {};
    return {Answer::found, std::move(status)};
}
