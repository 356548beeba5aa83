/*
 * Moves a file to the Trash through Qt and returns its new path only if isInTrash() accepts it.
 * Otherwise the file is moved back and the call ends in an exception.
 */
#include "platform/Trash.h"

#include "core/Errors.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace Trash {

// "/.Trash-1000/files/a.jpg" matches; the "files" folder itself doesn't, since a name must follow
// it.
bool isInTrash(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("/(Trash|\\.Trash-\\d+|\\.Trash/\\d+)/files/[^/]"));
    return pattern.match(QDir::cleanPath(path)).hasMatch();
}

QString moveToTrash(const QString& path) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty() && !QDir().mkpath(dataHome)) throw FileSystemError(errno, dataHome);

    QFile file(path);
    if (!file.moveToTrash()) throw AppError(file.errorString());
    // After a successful move, Qt makes the QFile point to the file's new place.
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
