// Rebuilding the catalog from a standalone backup found on a drive.
#include "catalog/Catalog.h"
#include "catalog/CatalogBackupCheck.h"
#include "catalog/CatalogBackupFiles.h"
#include "catalog/CatalogBackupRows.h"
#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <filesystem>
#include <future>

using namespace CatalogBackupParts;

namespace {

// The connection's PRAGMA data_version: it changes whenever another connection commits.
std::optional<qint64> dataVersion(Sqlite::Connection& db) {
    Sqlite::Statement row(db, QStringLiteral("PRAGMA data_version;"));
    if (!row.next()) return std::nullopt;
    return row.integer(0);
}

// Whether another connection holds the database's write lock now.
bool isBusy(Sqlite::Connection& db) {
    if (!db.tryExec("BEGIN IMMEDIATE;")) return true;
    static_cast<void>(db.tryExec("ROLLBACK;"));
    return false;
}

// Whether two readings of a file's status show the same file, unchanged: the same identity, size
// and modification time.
bool sameFile(const std::optional<FileStatus>& a, const std::optional<FileStatus>& b) {
    return a && b && a->device == b->device && a->inode == b->inode && a->size == b->size &&
           a->modified == b->modified;
}

const QString changedByOthers =
    QStringLiteral("Another program wrote to the library during the rebuild, so nothing was replaced. Quit "
                   "it and rebuild again.");

} // namespace

std::unique_ptr<Catalog> Catalog::restoredCatalog(Sqlite::Connection& backup, const QString& path,
                                                  int pageSize, const RebuildProgress& progress) {
    startDatabase(path, pageSize);
    std::unique_ptr<Catalog> restored;
    try {
        restored.reset(new Catalog(Url::fromPath(path), previewsDirectory_, Role::scratch));
    } catch (const BrindlowError&) {
        throw RecoveryError(QStringLiteral("Couldn't open ") + QFileInfo(path).fileName() + QLatin1Char('.'));
    }
    // Its connection is used from here on, by this thread:
    // the search index it reads on opening must be done,
    // and nobody searches the scratch catalog, so its index
    // need not follow the rows (the new rows' order is read
    // once they are all in).
    restored->onQueue([&restored] { restored->searchIndex_.reset(); });
    Sqlite::Connection& db = restored->db_;
    // Its pages are read once, by the copy into the
    // catalog: through the map, every one of them would
    // stay counted in this process's memory until the
    // scratch file is gone. It is scratch until then, so it
    // needs neither a write-ahead log (which closing it
    // would copy back into the file it is about to be
    // removed with) nor flushes; the journal in memory
    // still undoes a failed transaction or the probe. A
    // larger cache keeps more of the unique index of drives
    // and paths, which the rows are added to in no order of
    // its own, instead of writing its pages out and reading
    // them back. The indexes made after the rows sort on
    // worker threads.
    for (const char* pragma : {"PRAGMA mmap_size=0;", "PRAGMA journal_mode=MEMORY;",
                               "PRAGMA synchronous=OFF;", "PRAGMA cache_size=-65536;", "PRAGMA threads=3;"})
        static_cast<void>(db.tryExec(pragma));
    const OwnTables own = ownTables(db);
    refuseForeignSchema(backup, own);
    const bool attached = attachBackup(db, backup.fileName());
    // The rows, their indexes and the full-text rows, in
    // one transaction left open for the checks.
    const auto copyRows = [&] {
        // One transaction: until it is copied in, the new
        // file is only scratch.
        execOrRefuse(db, "BEGIN;", QStringLiteral("new catalog"));
        const std::set<QString> asStored = attached ? tablesAsStored(backup, db) : std::set<QString>();
        // The indexes of the other tables are made again
        // after the rows are in, each in one sorted pass,
        // instead of kept up to date row by row in random
        // order.
        std::vector<QStringList> indexes;
        for (QStringList& index : rowsOf(db, QStringLiteral("SELECT name, sql, tbl_name FROM "
                                                            "main.sqlite_master WHERE "
                                                            "type='index' AND sql IS NOT NULL;")))
            if (!asStored.count(index[2])) indexes.push_back(std::move(index));
        for (const QStringList& index : indexes)
            execOrRefuse(db, ("DROP INDEX " + quoted(index[0]).toUtf8()).constData(), index[0]);
        copyKnownRows(backup, db, own, progress, attached, asStored);
        for (const QStringList& index : indexes)
            execOrRefuse(db, index[1].toUtf8().constData(), index[0]);
        // The full-text rows are made from the restored
        // rows, never taken from the backup, with the texts
        // reindex() writes for an asset, in one statement
        // over every asset.
        execOrRefuse(db, "DROP TABLE assets_fts;", QStringLiteral("assets_fts"));
        execOrRefuse(db, fullTextDefinition, QStringLiteral("assets_fts"));
        execOrRefuse(db, fullTextFromAssets, QStringLiteral("assets_fts"));
    };
    // The integrity check reads every page of the backup;
    // it runs on a connection of its own while the rows are
    // copied, and the copy is used only when the backup is
    // whole. Its verdict comes first, also when the copy
    // fails on the same damage.
    auto whole = std::async(std::launch::async, [path = backup.fileName()] {
        Sqlite::Connection checked = openBackup(path);
        // The check looks up every row's entries in
        // each index: the upper pages of the indexes
        // stay in a cache of some size instead of read
        // again for every row.
        static_cast<void>(checked.tryExec("PRAGMA cache_size=-32768;"));
        refuseUnlessWhole(checked);
    });
    // Everything else that readies the new catalog is done
    // while the check still reads; the check's verdict is
    // waited for before anything of it is kept.
    try {
        copyRows();
        restored->migrate();
        refuseUnlessItWorks(db);
        // Its pages are read from here on in single passes:
        // by the order below and by the copy into the
        // catalog; the check's cache is still in use
        // meanwhile.
        static_cast<void>(db.tryExec("PRAGMA cache_size=-2048;"));
        // The new rows' search order, read here so that the
        // first search after the swap finds it ready; read
        // past the catalog's memory map, its pages do not
        // stay counted in this process's memory either. It
        // is only an aid: when it cannot be read, the first
        // search reads it as after any other change.
        try {
            restored->searchIndex_ = SearchIndex::build(db);
        } catch (const Sqlite::Error& error) {
            qWarning("The rebuilt library's search order "
                     "is read at its first search: %s",
                     error.what());
        }
    } catch (...) {
        whole.get();
        throw;
    }
    whole.get();
    execOrRefuse(db, "COMMIT;", QStringLiteral("new catalog"));
    if (attached) execOrRefuse(db, "DETACH DATABASE backup;", QStringLiteral("new catalog"));
    return restored;
}

class Catalog::RebuildTurn {
public:
    explicit RebuildTurn(Catalog& catalog) : catalog_(catalog) {
        const std::lock_guard guard(catalog_.workMutex_);
        // The work's rows would be swapped away under it,
        // and it would go on recording (and backing up onto
        // its drives) a library that lost them.
        if (catalog_.works_ > 0 || catalog_.rebuilding_)
            throw RecoveryError(QStringLiteral("The library can't be rebuilt while an "
                                               "archive run or a "
                                               "library job is using it. Try again when "
                                               "it has finished."));
        catalog_.rebuilding_ = true;
    }
    RebuildTurn(const RebuildTurn&) = delete;
    RebuildTurn& operator=(const RebuildTurn&) = delete;
    ~RebuildTurn() {
        {
            const std::lock_guard guard(catalog_.workMutex_);
            catalog_.rebuilding_ = false;
        }
        catalog_.workChanged_.notify_all();
    }

private:
    Catalog& catalog_;
};

void Catalog::rebuild(const QUrl& folder, const RebuildProgress& progress) {
    const RebuildTurn turn(*this);
    const QString chosen = Url::path(folder);
    const QString backupFolder = QFileInfo(chosen).fileName() == CatalogBackupParts::backupFolderName
                                     ? chosen
                                     : chosen + QLatin1Char('/') + CatalogBackupParts::backupFolderName;
    // Everything up to the swap works on connections of its
    // own, so the catalog answers meanwhile.
    QString livePath;
    int pageSize = 0;
    // Changes only with a commit by another connection: one
    // made before the swap was made by a writer that would
    // go on writing onto the rebuilt rows.
    std::optional<qint64> othersVersion;
    onQueue(failingWithSqliteReason([&] {
        Statement size(db_, QStringLiteral("PRAGMA page_size;"));
        livePath = db_.fileName();
        pageSize = size.next() ? int(size.integer(0)) : 0;
        othersVersion = dataVersion(db_);
    }));
    // The backup's tables are never adopted, only their
    // rows: they go into a new catalog of this version's
    // schema beside this one's file, whose pages then
    // replace this one's.
    const QString temporary = QFileInfo(livePath).absolutePath() + QLatin1Char('/') + partialName();
    RemovedAtEnd cleanup(temporary);
    std::unique_ptr<Catalog> restored;
    // The report of every row copied comes last, when only
    // the swap is left.
    qint64 rows = 0;
    const RebuildProgress copied = [&](qint64 done, qint64 total) {
        rows = total;
        if (progress && done < total) progress(done, total);
    };
    failingWithSqliteReason([&] {
        const QString backupPath = pathUnder(QStringLiteral("Catalog.sqlite"), backupFolder);
        const std::optional<FileStatus> before = FileStatus::read(backupPath, FollowLinks::No);
        Sqlite::Connection backup = openBackup(backupPath);
        restored = restoredCatalog(backup, temporary, pageSize, copied);
        // The rows and their index entries go over as the
        // backup stores them, vouched for by the integrity
        // check, which reads the file on a connection of
        // its own at the same time: a file written
        // meanwhile (an archive run still writing the
        // drive's backup) could give the new catalog index
        // entries that disagree with its rows.
        if (!sameFile(before, FileStatus::read(backupPath, FollowLinks::No)))
            throw RecoveryError(refusal(QStringLiteral("the backup changed while it was read")));
    })();
    // The previews folder is checked before anything is
    // saved aside or copied.
    const QString previews = pathUnder(QStringLiteral("Previews"), backupFolder);
    std::error_code error;
    const auto previewsStatus = std::filesystem::status(QFile::encodeName(previews).toStdString(), error);
    if (error) throw FileSystemError(error.value(), previews);
    if (!std::filesystem::is_directory(previewsStatus)) throw FileSystemError(ENOTDIR, previews);

    // Beside the previews folder, also when its URL ends in
    // "/".
    const QString ownPreviews = QDir::cleanPath(Url::path(previewsDirectory_));
    const QUrl safetyFolder =
        Url::fromPath(QFileInfo(ownPreviews).absolutePath() + QStringLiteral("/Before Rebuild ") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The safety copy is read through a connection of its
    // own, in one read transaction. A commit after it (the
    // catalog's own writes included) changes that
    // connection's data version; the swap then saves aside
    // again, on the queue, so that nothing written
    // meanwhile is lost.
    std::optional<qint64> savedAt;
    Sqlite::Connection reader;
    failingWithSqliteReason([&] {
        reader = Sqlite::Connection(livePath, Sqlite::Connection::Mode::readWrite);
        reader.setBusyTimeout(5000);
        reader.exec("BEGIN;");
        const qint64 version = dataVersion(reader).value_or(-1);
        if (Statement(reader, QStringLiteral("SELECT 1 FROM assets LIMIT 1")).next()) {
            snapshot(safetyFolder, reader);
            savedAt = version;
        }
        reader.exec("COMMIT;");
    })();

    // Previews and face thumbnails ("Faces/…"): real files
    // only, never through a link. One that appeared
    // meanwhile (an archive run writing the same preview)
    // is kept.
    QDirIterator entries(previews, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        if (!entry.isFile() || entry.isSymLink() || entry.suffix().toLower() != QStringLiteral("jpg"))
            continue;
        const QString destination = pathUnder(entry.filePath().mid(previews.size() + 1), ownPreviews);
        if (FileOps::exists(destination)) continue;
        try {
            copyInto(entry.filePath(), ownPreviews, destination);
        } catch (const FileSystemError& failure) {
            if (failure.errorNumber() != EEXIST || !FileOps::exists(destination)) throw;
        }
    }

    std::unique_ptr<SearchIndex> order = std::move(restored->searchIndex_);
    if (progress) progress(rows, rows);
    // The swap: the only part that holds the queue.
    onQueue(failingWithSqliteReason([&] {
        const bool changedSince = !savedAt || dataVersion(reader) != savedAt;
        if (dataVersion(db_) != othersVersion) throw RecoveryError(changedByOthers);
        if (changedSince && Statement(db_, QStringLiteral("SELECT 1 FROM assets LIMIT 1")).next())
            snapshot(safetyFolder, db_);
        // The copy writes the whole catalog. In
        // write-ahead-log mode every page would be written
        // twice, into the log and again into the file when
        // the log is checkpointed; with a rollback journal
        // only the pages it replaces are saved first, and a
        // copy cut short is still undone. That mode needs
        // the file to itself: when another connection holds
        // it, the copy goes through the log; the mode is
        // asked without waiting, as another connection does
        // not let go of the file for this.
        reader = Sqlite::Connection();
        db_.setBusyTimeout(0);
        const bool journalled = db_.tryExec("PRAGMA journal_mode=DELETE;") && [&] {
            Statement mode(db_, QStringLiteral("PRAGMA journal_mode;"));
            return mode.next() && mode.bytes(0) == "delete";
        }();
        // The index is dropped before the copy: its words
        // borrow from this connection's tokenizer, and the
        // copy replaces pages under the connection without
        // counting as its changes.
        searchIndex_.reset();
        // Without waiting either: a connection writing now
        // is one that would write on after it. Card offload
        // records read before may be gone after, also when
        // the copy is cut short.
        offloadGeneration_.fetch_add(1, std::memory_order_acq_rel);
        try {
            copyDatabase(restored->db_, db_);
        } catch (...) {
            // Asked still without waiting.
            const bool othersWrite = dataVersion(db_) != othersVersion || isBusy(db_);
            db_.setBusyTimeout(busyTimeoutMilliseconds);
            if (journalled) static_cast<void>(db_.tryExec("PRAGMA journal_mode=WAL;"));
            if (othersWrite) throw RecoveryError(changedByOthers);
            throw;
        }
        db_.setBusyTimeout(busyTimeoutMilliseconds);
        if (journalled) static_cast<void>(db_.tryExec("PRAGMA journal_mode=WAL;"));
        restored.reset(); // before its files are removed
        migrate();
        centroids_.clear();
        centroidsLoaded_ = false;
        if (order) {
            order->adopt(db_);
            searchIndex_ = std::move(order);
        }
    }));
}
