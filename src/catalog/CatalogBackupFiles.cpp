// The files of a catalog backup: names, folders made without links, preview copies.
#include "catalog/CatalogBackupFiles.h"

#include "core/Url.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileOps.h"
#include "platform/files/RecoveryPath.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>

namespace CatalogBackupParts {

QString partialName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".partial");
}

QString pathUnder(const QString& relative, const QString& root) {
    return Url::path(Recovery::path(relative, Url::fromPath(root)));
}

void makeFolders(const QString& root, const QString& path) {
    DriveFiles::openFolder(root, path, DriveFiles::CreateMissing::Yes);
}

void copyInto(const QString& source, const QString& root, const QString& destination) {
    makeFolders(root, QFileInfo(destination).absolutePath());
    FileOps::copy(
        source, destination, [](const QString& taken) -> QString { throw FileSystemError(EEXIST, taken); },
        FileOps::Verify::No);
}

} // namespace CatalogBackupParts
