// The standalone catalog backup written to drives.
#include "catalog/Catalog.h"
#include "catalog/CatalogBackupFiles.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <filesystem>

using namespace CatalogBackupParts;

namespace {

// What stopped SQLite's online backup, in words: its result codes mean nothing to a reader.
QString snapshotFailure(int code) {
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("there is no space left on the drive it is written to");
    case SQLITE_IOERR:
        return QStringLiteral("the drive reported an error while it was read or written");
    case SQLITE_READONLY:
        return QStringLiteral("the drive it is written to is read-only");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("the system refused access to it");
    case SQLITE_CANTOPEN:
        return QStringLiteral("a file it needs couldn't be opened");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("another program was using the library");
    case SQLITE_NOMEM:
        return QStringLiteral("the computer ran out of memory");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("the library's database is damaged");
    default:
        return QString::fromUtf8(sqlite3_errstr(code));
    }
}

} // namespace

void Catalog::copyDatabase(Sqlite::Connection& source, Sqlite::Connection& destination) {
    // The online backup is SQLite's own interface and copies pages under a live connection.
    sqlite3_backup* backup = source.isOpen() && destination.isOpen()
                                 ? sqlite3_backup_init(destination.handle(), "main", source.handle(), "main")
                                 : nullptr;
    if (!backup) throw RecoveryError(QStringLiteral("Couldn't open the catalog snapshot."));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step == SQLITE_DONE && finish == SQLITE_OK) return;
    qWarning("The catalog snapshot stopped: step %d, finish %d", step, finish);
    throw RecoveryError(QStringLiteral("Couldn't finish the catalog snapshot: ") +
                        snapshotFailure(step != SQLITE_DONE ? step : finish) + QLatin1Char('.'));
}

void Catalog::snapshot(const QUrl& folder, Sqlite::Connection& source) {
    const QString backupFolder = pathUnder(CatalogBackupParts::backupFolderName, Url::path(folder));
    const QString previews = pathUnder(QStringLiteral("Previews"), backupFolder);
    // The chosen folder itself is the caller's (a drive's root, the support folder): only what is
    // made inside it is walked without links.
    QDir().mkpath(Url::path(folder));
    makeFolders(Url::path(folder), previews);
    const QString database = pathUnder(QStringLiteral("Catalog.sqlite"), backupFolder);
    // A backup killed while it wrote left its partial database (the whole catalog's size) behind;
    // each one cut short would add another.
    removeStalePartials(backupFolder);
    const QString temporary = backupFolder + QLatin1Char('/') + partialName();
    RemovedAtEnd cleanup(temporary);
    // Held until the backup ends: it tells another program's backup into this folder that the
    // partial file is not a leftover.
    std::optional<FileLock> held;
    {
        Sqlite::Connection copy;
        try {
            copy = Sqlite::Connection(temporary, Sqlite::Connection::Mode::readWrite);
            held = holdPartial(temporary);
        } catch (const Sqlite::Error& error) {
            qWarning("Could not open %s: %s", qUtf8Printable(temporary), error.what());
            throw RecoveryError(QStringLiteral("Couldn't open ") + QFileInfo(temporary).fileName() +
                                QLatin1Char('.'));
        }
        copyDatabase(source, copy);
        if (!copy.tryExec("PRAGMA journal_mode=DELETE"))
            throw RecoveryError(QStringLiteral("Couldn't finalize the standalone catalog backup."));
    }

    std::set<QString> names;
    {
        Statement rows(
            source, QStringLiteral("SELECT thumb FROM assets WHERE thumb IS NOT NULL UNION SELECT thumb FROM "
                                   "faces WHERE thumb IS NOT NULL"));
        while (rows.next())
            names.insert(rows.text(0));
    }
    const QString ownPreviews = Url::path(previewsDirectory_);
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        QString source, copy;
        try {
            source = pathUnder(name, ownPreviews);
            copy = pathUnder(name, previews);
        } catch (const RecoveryError& error) {
            // One bad name in the catalog must not stop every later backup of everything else.
            qWarning("Catalog backup skips the preview %s: %s", qUtf8Printable(name), error.what());
            continue;
        }
        if (FileOps::exists(copy) || !FileOps::exists(source)) continue;
        copyInto(source, Url::path(folder), copy);
    }

    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(),
                            QFile::encodeName(database).toStdString(), error);
    if (error) throw FileSystemError(error.value(), database);
    // So that the rename of the new database survives a power cut.
    FileOps::flushFolder(backupFolder);
}

QString Catalog::backupFolderName() {
    return CatalogBackupParts::backupFolderName;
}

void Catalog::writeBackup(const QUrl& folder) {
    refuseBackupFromFallback();
    onQueue(failingWithSqliteReason([&] { snapshot(folder, db_); }));
}

std::optional<QUrl> Catalog::previewURL(const std::optional<QString>& name) const {
    if (!name) return std::nullopt;
    return Url::fromPath(Url::path(previewsDirectory_) + QLatin1Char('/') + *name);
}
