// The files of a catalog backup: its names, the temporary files it leaves nowhere and its preview
// copies; shared by writing a backup and rebuilding from one. Catalog's bodies only.
#pragma once

#include "core/Errors.h"
#include "platform/files/FileLock.h"
#include "platform/sqlite/Sqlite.h"

#include <QFile>
#include <QString>

#include <optional>

namespace CatalogBackupParts {

inline const QString backupFolderName = QStringLiteral("Brindlow Library Backup");

// A new "<UUID>.partial" name for a temporary file.
QString partialName();

// Removes what a backup cut short (the process killed while it wrote) left in `backupFolder`: a
// "<UUID>.partial" database that no backup holds any more, and the "-journal", "-wal" or "-shm"
// files beside one that is gone. Only regular files named exactly so are touched: a look-alike
// name, a link or a folder stays. A backup under way holds a lock on its partial file (see
// holdPartial()), so another program's backup into the same folder keeps its files. Failures to
// remove are logged and ignored. Any thread.
void removeStalePartials(const QString& backupFolder);

// A lock on the partial database at `path` for as long as the backup writing it runs; none where
// the drive's file system cannot lock (the backup goes on: the lock only guards against another
// program's clean-up). Any thread.
std::optional<FileLock> holdPartial(const QString& path);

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
