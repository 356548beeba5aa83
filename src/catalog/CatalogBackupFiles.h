// The files of a catalog backup: its names, the temporary files it leaves nowhere and its preview
// copies; shared by writing a backup and rebuilding from one. Catalog's bodies only.
#pragma once

#include "core/Errors.h"
#include "platform/sqlite/Sqlite.h"

#include <QFile>
#include <QString>

namespace CatalogBackupParts {

inline const QString backupFolderName = QStringLiteral("Brindlow Library Backup");

// A new "<UUID>.partial" name for a temporary file.
QString partialName();

// `relative` joined under `root`; throws RecoveryError for a path that would leave it.
QString pathUnder(const QString& relative, const QString& root);

// Makes the folders down to `path` beneath `root` without following a link on the way: a drive
// that carries a planted "Brindlow Library Backup" link must not receive the backup elsewhere.
void makeFolders(const QString& root, const QString& path);

// Removes a temporary file when the operation ends, however it ends; a failure to remove is ignored.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(QString path) : path_(std::move(path)) {}
    ~RemovedAtEnd() {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path_ + QLatin1String(suffix));
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    QString path_;
};

// Copies `source` to `destination` (flushed, through a partial file that never stays), creating
// the destination's folder. Never replaces: a file that appeared there meanwhile fails the copy.
void copyInto(const QString& source, const QString& root, const QString& destination);

// A backup's or rebuild's work on the catalog, wrapped so that a statement of the catalog's own
// that SQLite refuses fails the operation with SQLite's reason, as its other failures do, instead
// of leaving previews or a safety copy out unnoticed.
template <typename F> auto failingWithSqliteReason(F work) {
    return [work = std::move(work)]() mutable {
        try {
            work();
        } catch (const Sqlite::Error& error) {
            throw RecoveryError(QStringLiteral("Couldn't read the catalog (") + error.message() +
                                QStringLiteral(")."));
        }
    };
}

} // namespace CatalogBackupParts
