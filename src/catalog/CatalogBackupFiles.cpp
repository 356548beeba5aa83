// The files of a catalog backup: names, folders made without links, preview copies.
#include "catalog/CatalogBackupFiles.h"

#include "core/Url.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileLock.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "platform/files/RecoveryPath.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>

namespace CatalogBackupParts {

// Makes, locks and clears the temporary files of a backup folder, and copies files in beneath a
// root. The clean-up knows a leftover by two things: the exact form of the name made here, so the
// pattern below must change with it, and a lock it can take itself, which a running backup holds
// through holdPartial(). Copying creates the destination's folders first, then the file.
QString partialName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".partial");
}

void removeStalePartials(const QString& backupFolder) {
    // partialName()'s form: the upper-case text of a UUID, then ".partial"; SQLite's own files
    // beside it add their suffix.
    static const QRegularExpression ours(QStringLiteral(
        "^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.partial)(-journal|-wal|-shm)?$"));
    const QStringList names =
        QDir(backupFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const auto isPlainFile = [&](const QString& name) {
        // The link itself is read, not its target, so a link to a regular file doesn't count; a
        // name gone since the listing has no status and is skipped.
        const auto status = FileStatus::read(backupFolder + QLatin1Char('/') + name, FollowLinks::No);
        return status && status->isRegular();
    };
    const auto remove = [&](const QString& name) {
        if (!QFile::remove(backupFolder + QLatin1Char('/') + name))
            qWarning("Couldn't remove the leftover %s in %s", qUtf8Printable(name),
                     qUtf8Printable(backupFolder));
    };
    // The databases first: a journal stays while its database is a backup under way.
    for (const QString& name : names) {
        const QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch() || !match.captured(2).isEmpty() || !isPlainFile(name)) continue;
        try {
            // The lock lives until the end of this block, so it is still held while the file is
            // removed.
            const std::optional<FileLock> unheld =
                FileLock::tryLock(backupFolder + QLatin1Char('/') + name, FileLock::Create::No);
            if (unheld) remove(name); // else a backup under way holds it
        } catch (const FileSystemError& error) {
            qWarning("Couldn't look at the leftover %s: %s", qUtf8Printable(name), error.what());
        }
    }
    for (const QString& name : names) {
        const QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch() || match.captured(2).isEmpty() || !isPlainFile(name)) continue;
        // Asks the disk, not the list: "<UUID>.partial-wal" goes in this same run if the first
        // loop removed "<UUID>.partial", and stays if that was locked or couldn't be removed.
        if (FileStatus::read(backupFolder + QLatin1Char('/') + match.captured(1), FollowLinks::No)) continue;
        remove(name);
    }
}

std::optional<FileLock> holdPartial(const QString& path) {
    try {
        // An empty result can also mean that another holder has the lock; only an error is logged.
        return FileLock::tryLock(path, FileLock::Create::No);
    } catch (const FileSystemError& error) {
        qWarning("The backup's partial file %s is not locked: %s", qUtf8Printable(path), error.what());
        return std::nullopt;
    }
}

QString pathUnder(const QString& relative, const QString& root) {
    return Url::path(Recovery::path(relative, Url::fromPath(root)));
}

void makeFolders(const QString& root, const QString& path) {
    DriveFiles::openFolder(root, path, DriveFiles::CreateMissing::Yes);
}

void copyInto(const QString& source, const QString& root, const QString& destination) {
    makeFolders(root, QFileInfo(destination).absolutePath());
    // The callback throws instead of returning another name, so a taken destination ends the copy
    // with EEXIST.
    FileOps::copy(
        source, destination, [](const QString& taken) -> QString { throw FileSystemError(EEXIST, taken); },
        FileOps::Verify::No);
}

} // namespace CatalogBackupParts
