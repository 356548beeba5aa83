#include "platform/files/Trash.h"

#include "core/Errors.h"
#include "platform/files/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

bool isInTrash(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("/(Trash|\\.Trash-\\d+|\\.Trash/\\d+)/files/[^/]"));
    return pattern.match(QDir::cleanPath(path)).hasMatch();
}

namespace {

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

// The top folder of the file system holding `path`: the last folder upwards on its device.
QString topOf(const QString& path, dev_t device) {
    QString top = QFileInfo(path).absolutePath();
    while (top != QStringLiteral("/")) {
        const QString parent = QFileInfo(top).absolutePath();
        if (deviceOf(parent) != device) break;
        top = parent;
    }
    return top;
}

bool isLink(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// A file on another drive than the home folder's Trash goes into that drive's own Trash folder, which
// anyone able to write to the drive can plant as a link to somewhere else: that Trash is refused.
void refuseLinkedTrash(const QString& path, const QString& dataHome) {
    const std::optional<dev_t> device = deviceOf(path);
    if (!device || (!dataHome.isEmpty() && deviceOf(dataHome) == device)) return;
    const QString top = topOf(QFileInfo(path).absoluteFilePath(), *device);
    const QString prefix = top == QStringLiteral("/") ? QString() : top;
    for (const QString& trash : {prefix + QStringLiteral("/.Trash"),
                                 prefix + QStringLiteral("/.Trash-") + QString::number(::getuid())})
        if (isLink(trash))
            throw AppError(
                QStringLiteral("The Trash folder %1 is a link, so nothing was moved into it.").arg(trash));
}

} // namespace

QString moveToTrash(const QString& path) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty() && !QDir().mkpath(dataHome)) throw FileSystemError(errno, dataHome);
    refuseLinkedTrash(path, dataHome);

    QFile file(path);
    if (!file.moveToTrash()) throw AppError(file.errorString());
    const QString trashed = file.fileName();
    if (isInTrash(trashed)) return trashed;

    try {
        FileOps::move(trashed, path,
                      [](const QString& taken) -> QString { throw FileSystemError(EEXIST, taken); });
    } catch (const AppError&) {
        throw AppError(QStringLiteral("%1 was moved to %2, which is not a Trash folder.").arg(path, trashed));
    }
    throw AppError(QStringLiteral("%1 could not be put into a Trash folder.").arg(path));
}

} // namespace Trash
