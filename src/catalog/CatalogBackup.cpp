// The standalone catalog backup written to drives, and rebuilding the catalog from one.
#include "catalog/Catalog.h"
#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "platform/files/RecoveryPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <limits>

namespace {

const QString backupFolderName = QStringLiteral("Brindlow Library Backup");

QString partialName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".partial");
}

QString pathUnder(const QString& relative, const QString& root) {
    return Url::path(Recovery::path(relative, Url::fromPath(root)));
}

// Makes the folders down to `path` beneath `root` without following a link on the way: a drive
// that carries a planted "Brindlow Library Backup" link must not receive the backup elsewhere.
void makeFolders(const QString& root, const QString& path) {
    DriveFiles::openFolder(root, path, DriveFiles::CreateMissing::Yes);
}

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
void copyInto(const QString& source, const QString& root, const QString& destination) {
    makeFolders(root, QFileInfo(destination).absolutePath());
    FileOps::copy(
        source, destination, [](const QString& taken) -> QString { throw FileSystemError(EEXIST, taken); },
        FileOps::Verify::No);
}

QString refusal(const QString& what) {
    return QStringLiteral("Couldn't validate catalog backup (") + what + QStringLiteral(").");
}

// Every row of a statement with at most one text parameter, as text columns. A statement SQLite
// refuses refuses the backup with SQLite's reason.
std::vector<QStringList> rowsOf(Sqlite::Connection& db, const QString& sql,
                                const QString& parameter = QString()) {
    try {
        Sqlite::Statement statement(db, sql,
                                    parameter.isNull() ? std::vector<Sqlite::Value>{}
                                                       : std::vector<Sqlite::Value>{parameter});
        std::vector<QStringList> result;
        while (statement.next()) {
            QStringList row;
            for (int c = 0; c < statement.columnCount(); ++c)
                row.append(statement.text(c));
            result.push_back(row);
        }
        return result;
    } catch (const Sqlite::Error& error) {
        throw RecoveryError(refusal(error.message()));
    }
}

// The first column of the first row, or absent (also when the statement fails).
std::optional<QString> valueOf(Sqlite::Connection& db, const char* sql) {
    try {
        Sqlite::Statement statement(db, QString::fromUtf8(sql));
        if (statement.next()) return statement.optionalText(0);
    } catch (const Sqlite::Error&) {
        // Absent: the caller reports SQLite's message in its place.
    }
    return std::nullopt;
}

// A read-only connection to a backup database that cannot be made to run anything by its schema.
Sqlite::Connection openBackup(const QString& path) {
    const QString refused = QStringLiteral("Couldn't open ") + QFileInfo(path).fileName() + QLatin1Char('.');
    // A FIFO or a device in place of the file would block SQLite's open until someone writes to
    // it, and the catalog queue with it; so the type is read without opening anything, and only
    // a regular file, not a link, is opened. Someone who swaps the file in the instant between
    // this check and the open below could still slip a FIFO in; SQLite opens files by name, so
    // no check of ours can close that window.
    const auto status = FileStatus::read(path, FollowLinks::No);
    if (!status || !status->isRegular()) throw RecoveryError(refused);
    try {
        // Immutable: SQLite reads this one file as it is, takes no locks and never looks for a
        // journal, write-ahead log or shared-memory file beside it. A backup is put in place whole by
        // a rename, so any such file beside it is someone else's: a hot journal would change what is
        // read, a FIFO in its place would block the open for ever, and a drive's file system may
        // refuse the locks or shared memory. Should the file change while it is read, the rows are at
        // worst as untrustworthy as any backup's, and they pass the same checks.
        Sqlite::Connection backup(path, Sqlite::Connection::Mode::immutable);
        // Without these guards the backup's schema could run its own SQL functions while it is read,
        // so a connection that refuses them reads nothing.
        backup.distrustSchema();
        return backup;
    } catch (const Sqlite::Error& error) {
        qWarning("Catalog backup %s refused: %s", qUtf8Printable(path), error.what());
        throw RecoveryError(refused);
    }
}

// A column of the catalog's own schema; a required one is part of its table's key or NOT NULL,
// which every version of the catalog has had.
struct OwnColumn {
    QString name;
    bool required = false;
};

// The plain tables of a catalog this version has just created, with their columns in order: the
// one schema there is, read back rather than written out again.
using OwnTables = std::map<QString, std::vector<OwnColumn>>;

OwnTables ownTables(Sqlite::Connection& fresh) {
    OwnTables tables;
    for (const QStringList& table :
         rowsOf(fresh, QStringLiteral("SELECT name FROM pragma_table_list WHERE schema='main' AND "
                                      "type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\';"))) {
        auto& columns = tables[table[0]];
        for (const QStringList& column :
             rowsOf(fresh, QStringLiteral("SELECT name, \"notnull\" OR pk FROM pragma_table_info(?);"),
                    table[0]))
            columns.push_back({column[0], column[1] != QStringLiteral("0")});
    }
    return tables;
}

bool hasColumn(const std::vector<OwnColumn>& columns, const QString& name) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const OwnColumn& column) { return column.name == name; });
}

// SQLite's own tables and the full-text table's shadow tables: plain tables with data only.
bool isInternalTable(const QString& name) {
    static const QStringList names = {"sqlite_sequence",  "sqlite_stat1",       "assets_fts_data",
                                      "assets_fts_idx",   "assets_fts_content", "assets_fts_docsize",
                                      "assets_fts_config"};
    return names.contains(name);
}

// A backup comes from a drive anyone may have written. Besides the integrity check, refuse
// anything the catalog would not create itself: triggers and views (they run SQL when the backup
// is read), other tables or columns, generated columns, and indexes over expressions or with
// conditions.
void refuseForeignSchema(Sqlite::Connection& backup, const OwnTables& own) {
    const auto objects =
        rowsOf(backup, QStringLiteral("SELECT type, name, tbl_name, COALESCE(sql,'') FROM sqlite_master;"));
    for (const QStringList& object : objects) {
        const QString &type = object[0], &name = object[1], &table = object[2], &sql = object[3];
        const QString unexpected = refusal(QStringLiteral("unexpected ") + type + QLatin1Char(' ') + name);
        const bool isVirtual = sql.startsWith(QStringLiteral("CREATE VIRTUAL"), Qt::CaseInsensitive);
        if (type == QStringLiteral("table")) {
            if (name == QStringLiteral("assets_fts")) {
                if (!sql.startsWith(QStringLiteral("CREATE VIRTUAL TABLE assets_fts USING fts5(")))
                    throw RecoveryError(unexpected);
                continue;
            }
            if (isVirtual) throw RecoveryError(unexpected);
            if (isInternalTable(name)) continue;
            const auto known = own.find(name);
            if (known == own.end()) throw RecoveryError(unexpected);
            for (const QStringList& column :
                 rowsOf(backup, QStringLiteral("SELECT name, hidden FROM pragma_table_xinfo(?);"), name))
                if (!hasColumn(known->second, column[0]) || column[1] != QStringLiteral("0"))
                    throw RecoveryError(refusal(QStringLiteral("unexpected column ") + column[0] +
                                                QStringLiteral(" in ") + name));
            continue;
        }
        if (type != QStringLiteral("index") || !own.count(table)) throw RecoveryError(unexpected);
        const bool automatic = name.startsWith(QStringLiteral("sqlite_autoindex_"));
        if (!automatic && !name.startsWith(QStringLiteral("idx_"))) throw RecoveryError(unexpected);
        for (const QStringList& column :
             rowsOf(backup, QStringLiteral("SELECT cid FROM pragma_index_xinfo(?);"), name))
            if (column[0] == QStringLiteral("-2")) throw RecoveryError(unexpected);
        for (const QStringList& index :
             rowsOf(backup, QStringLiteral("SELECT name, partial FROM pragma_index_list(?);"), table))
            if (index[0] == name && index[1] != QStringLiteral("0")) throw RecoveryError(unexpected);
    }
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Copies the rows of one table from the backup into the new catalog, `columns` only. The values
// go over as SQLite holds them; the new table's own types, keys and constraints apply to them.
// Rows copied so far and the rows to copy, told every so many rows.
class RowCount {
public:
    RowCount(qint64 total, const Catalog::RebuildProgress& progress) : total_(total), progress_(progress) {}
    void add(qint64 rows = 1) {
        const qint64 before = done_;
        done_ += rows;
        if (done_ / 8192 != before / 8192) tell();
    }
    void tell() const {
        if (progress_) progress_(std::min(done_, total_), total_);
    }

private:
    qint64 done_ = 0, total_;
    const Catalog::RebuildProgress& progress_;
};

// Attaches the backup at `path` to the new catalog's connection as "backup" (read-only, read as
// it is), so that its rows go over inside SQLite instead of one bound row at a time. False when
// this SQLite does not read URI names in ATTACH (the rows then go over row by row).
bool attachBackup(Sqlite::Connection& fresh, const QString& path) {
    if (!sqlite3_compileoption_used("USE_URI")) return false;
    const QString uri = QStringLiteral("file:") +
                        QString::fromLatin1(QFile::encodeName(path).toPercentEncoding("/")) +
                        QStringLiteral("?mode=ro&immutable=1");
    try {
        // The backup's schema is read by this connection now: it must not run SQL of its own.
        fresh.distrustSchema();
        Sqlite::Statement(fresh, QStringLiteral("ATTACH DATABASE ? AS backup;"), {uri}).run();
        Sqlite::Statement file(fresh,
                               QStringLiteral("SELECT file FROM pragma_database_list WHERE name='backup';"));
        if (file.next() && file.text(0) == path) return true;
        static_cast<void>(fresh.tryExec("DETACH DATABASE backup;"));
    } catch (const Sqlite::Error& error) {
        qWarning("The catalog backup %s is copied row by row: %s", qUtf8Printable(path), error.what());
    }
    return false;
}

// Copies the rows of a rowid table of the attached backup in windows of rowids, each one
// statement inside SQLite, telling the rows copied after each.
void copyAttachedRows(Sqlite::Connection& fresh, const QString& table, const QString& names,
                      RowCount& count) {
    constexpr qint64 window = 32768;
    Sqlite::Statement next(fresh,
                           QStringLiteral("SELECT min(rowid) FROM backup.") + quoted(table) +
                               QStringLiteral(" WHERE rowid >= ?;"),
                           {std::numeric_limits<qint64>::min()});
    Sqlite::Statement copy(fresh, QStringLiteral("INSERT INTO main.") + quoted(table) + QLatin1Char('(') +
                                      names + QStringLiteral(") SELECT ") + names +
                                      QStringLiteral(" FROM backup.") + quoted(table) +
                                      QStringLiteral(" WHERE rowid BETWEEN ? AND ? ORDER BY rowid;"));
    // Ids far apart (a backup may hold any) cost one look-up of the next id per window.
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    for (std::optional<qint64> low = next.next() ? next.optionalInteger(0) : std::nullopt; low;) {
        const qint64 last = *low > largest - (window - 1) ? largest : *low + (window - 1);
        copy.rebind({*low, last});
        copy.run();
        count.add(fresh.changes());
        if (last == largest) break;
        next.rebind({last + 1});
        low = next.next() ? next.optionalInteger(0) : std::nullopt;
    }
}

// Whether the backup's `table` is stored by rowid (not WITHOUT ROWID): whether a read of its rowid
// compiles. None of the catalog's columns is called so. Not asked through pragma table_list, which
// first opens every virtual table of the database: the backup's full-text table would then read its
// own data, which is never used and may claim any size.
bool storedByRowid(Sqlite::Connection& backup, const QString& table) {
    try {
        Sqlite::Statement probe(backup, QStringLiteral("SELECT _rowid_ FROM ") + quoted(table) +
                                            QStringLiteral(" LIMIT 0;"));
        return true;
    } catch (const Sqlite::Error&) {
        return false; // any other fault shows again when the rows are read
    }
}

void copyRows(Sqlite::Connection& backup, Sqlite::Connection& fresh, const QString& table,
              const QStringList& columns, RowCount& count, bool attached, bool asStored) {
    QStringList names, parameters;
    for (const QString& column : columns) {
        names << quoted(column);
        parameters << QStringLiteral("?");
    }
    try {
        if (asStored) {
            // Into the empty table of the same definition, SQLite moves the records and the
            // entries of every index as they are stored, in their order, without building an
            // index entry by entry; the integrity check vouches for them.
            Sqlite::Statement(fresh, QStringLiteral("INSERT INTO main.") + quoted(table) +
                                         QStringLiteral(" SELECT * FROM backup.") + quoted(table) +
                                         QLatin1Char(';'))
                .run();
            count.add(fresh.changes());
            return;
        }
        if (attached && storedByRowid(backup, table)) {
            copyAttachedRows(fresh, table, names.join(','), count);
            return;
        }
        Sqlite::Statement read(backup, QStringLiteral("SELECT ") + names.join(',') +
                                           QStringLiteral(" FROM ") + quoted(table) + QLatin1Char(';'));
        Sqlite::Statement write(fresh, QStringLiteral("INSERT INTO ") + quoted(table) + QLatin1Char('(') +
                                           names.join(',') + QStringLiteral(") VALUES(") +
                                           parameters.join(',') + QStringLiteral(");"));
        while (read.next()) {
            write.rebindColumns(read);
            write.run();
            count.add();
        }
    } catch (const Sqlite::Error& error) {
        throw RecoveryError(refusal(table + QStringLiteral(": ") + error.message()));
    }
}

// Copies every table the catalog knows from the backup into the new catalog: the columns both
// have, in the new catalog's definitions. Tables from an older version may lack tables and columns
// (they stay empty or NULL), never a key or NOT NULL column. The backup's AUTOINCREMENT counters
// are not taken: the new catalog counts on from the highest id it was given.
void copyKnownRows(Sqlite::Connection& backup, Sqlite::Connection& fresh, const OwnTables& own,
                   const Catalog::RebuildProgress& progress, bool attached,
                   const std::set<QString>& asStored) {
    std::vector<QString> present;
    qint64 total = 0;
    for (const auto& entry : own) {
        const QString& table = entry.first;
        if (rowsOf(backup, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;"),
                   table)
                .empty())
            continue;
        present.push_back(table);
        total += rowsOf(backup, QStringLiteral("SELECT COUNT(*) FROM ") + quoted(table) + QLatin1Char(';'))
                     .front()
                     .value(0)
                     .toLongLong();
    }
    RowCount count(total, progress);
    count.tell();
    for (const QString& table : present) {
        const std::vector<OwnColumn>& ownColumns = own.at(table);
        QStringList present;
        for (const QStringList& column :
             rowsOf(backup, QStringLiteral("SELECT name FROM pragma_table_info(?);"), table))
            present << column[0];
        QStringList copied;
        for (const OwnColumn& column : ownColumns) {
            if (present.contains(column.name))
                copied << column.name;
            else if (column.required)
                throw RecoveryError(refusal(QStringLiteral("missing column ") + column.name +
                                            QStringLiteral(" in ") + table));
        }
        copyRows(backup, fresh, table, copied, count, attached, asStored.count(table) > 0);
    }
    count.tell();
}

// The tables of the attached backup whose rows and index entries can go over as stored: a rowid
// table defined exactly as the new catalog defines it (the same text: the same columns in the same
// order, the same keys and constraints), holding every index the new catalog has on it, each
// defined the same. Other tables (from another version) go over column by column.
std::set<QString> tablesAsStored(Sqlite::Connection& backup, Sqlite::Connection& fresh) {
    std::set<QString> tables;
    for (const QStringList& table : rowsOf(
             fresh, QStringLiteral("SELECT m.name FROM main.sqlite_master m JOIN backup.sqlite_master b "
                                   "ON b.type='table' AND b.name=m.name AND b.sql=m.sql WHERE m.type='table' "
                                   "AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND m.name NOT LIKE "
                                   "'assets\\_fts%' ESCAPE '\\';"))) {
        const bool sameIndexes =
            rowsOf(
                fresh,
                QStringLiteral("SELECT name, sql FROM main.sqlite_master WHERE type='index' AND tbl_name=?1 "
                               "AND sql IS NOT NULL EXCEPT SELECT name, sql FROM backup.sqlite_master "
                               "WHERE type='index' AND tbl_name=?1;"),
                table[0])
                .empty();
        if (sameIndexes && storedByRowid(backup, table[0])) tables.insert(table[0]);
    }
    return tables;
}

// The integrity check and the count of the six tables a backup must have.
// The first problem of an integrity report, on one line: SQLite's report runs over many lines
// (a "*** in database main ***" heading, one line per page) that mean nothing in a message.
QString firstProblem(const QString& report) {
    for (const QString& line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QStringLiteral("***"))) return trimmed;
    }
    return report.simplified();
}

void refuseUnlessWhole(Sqlite::Connection& backup) {
    const QString integrity = valueOf(backup, "PRAGMA integrity_check").value_or(backup.errorMessage());
    const QString tables = valueOf(backup, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                           "('assets','companions','volumes','people','assets_fts','faces')")
                               .value_or(QStringLiteral("0"));
    if (integrity == QStringLiteral("ok") && tables == QStringLiteral("6")) return;
    if (integrity != QStringLiteral("ok"))
        qWarning("The catalog backup's integrity check reports:\n%s", qUtf8Printable(integrity));
    throw RecoveryError(
        refusal(tables + QStringLiteral(" of 6 tables, integrity: ") + firstProblem(integrity)));
}

// Runs SQL on the new catalog; a failure refuses the backup with `what` and SQLite's reason.
void execOrRefuse(Sqlite::Connection& db, const char* sql, const QString& what) {
    try {
        db.exec(sql);
    } catch (const Sqlite::Error& error) {
        throw RecoveryError(refusal(what + QStringLiteral(": ") + error.message()));
    }
}

// Refuses a new catalog that could not do its work: an asset without its full-text row could not
// be found, and ids at the top of their range (a backup may hold any id) leave AUTOINCREMENT no
// number for the next asset or face.
void refuseUnlessItWorks(Sqlite::Connection& fresh) {
    const auto unindexed = rowsOf(fresh, QStringLiteral("SELECT (SELECT COUNT(*) FROM assets) - "
                                                        "(SELECT COUNT(*) FROM assets_fts);"));
    if (unindexed.empty() || unindexed.front().value(0) != QStringLiteral("0"))
        throw RecoveryError(refusal(QStringLiteral("assets missing from the full-text index")));
    std::optional<QString> notRecorded;
    try {
        fresh.exec("SAVEPOINT probe; INSERT INTO assets(volume_uuid, rel_path) VALUES(hex(randomblob(16)), "
                   "'probe'); INSERT INTO faces(asset_id) VALUES(last_insert_rowid());");
    } catch (const Sqlite::Error& error) {
        notRecorded = error.message();
    }
    // A probe that cannot be undone would be restored as an asset of its own.
    std::optional<QString> notUndone;
    try {
        fresh.exec("ROLLBACK TO probe; RELEASE probe;");
    } catch (const Sqlite::Error& error) {
        notUndone = error.message();
    }
    if (notRecorded) throw RecoveryError(refusal(QStringLiteral("no room for new assets: ") + *notRecorded));
    if (notUndone)
        throw RecoveryError(refusal(QStringLiteral("the probe could not be undone: ") + *notUndone));
}

// Makes the file at `path` an empty WAL database with `pageSize` bytes a page, before the catalog
// creates its schema in it: the online backup that later copies it over the catalog's database
// cannot change the page size of a database in WAL mode.
void startDatabase(const QString& path, int pageSize) {
    const QByteArray pragmas =
        "PRAGMA page_size=" + QByteArray::number(pageSize) + "; PRAGMA journal_mode=WAL;";
    try {
        Sqlite::Connection(path, Sqlite::Connection::Mode::readWrite).exec(pragmas.constData());
    } catch (const Sqlite::Error& error) {
        qWarning("Could not start %s: %s", qUtf8Printable(path), error.what());
        throw RecoveryError(QStringLiteral("Couldn't open ") + QFileInfo(path).fileName() + QLatin1Char('.'));
    }
}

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

void Catalog::copyDatabase(Sqlite::Connection& source, Sqlite::Connection& destination) {
    // The online backup is SQLite's own interface and copies pages under a live connection.
    sqlite3_backup* backup = source.isOpen() && destination.isOpen()
                                 ? sqlite3_backup_init(destination.handle(), "main", source.handle(), "main")
                                 : nullptr;
    if (!backup) throw RecoveryError(QStringLiteral("Couldn't open the catalog snapshot."));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK)
        throw RecoveryError(
            QStringLiteral("Couldn't finish the catalog snapshot (%1, %2).").arg(step).arg(finish));
}

void Catalog::snapshot(const QUrl& folder, Sqlite::Connection& source) {
    const QString backupFolder = pathUnder(backupFolderName, Url::path(folder));
    const QString previews = pathUnder(QStringLiteral("Previews"), backupFolder);
    // The chosen folder itself is the caller's (a drive's root, the support folder): only what is
    // made inside it is walked without links.
    QDir().mkpath(Url::path(folder));
    makeFolders(Url::path(folder), previews);
    const QString database = pathUnder(QStringLiteral("Catalog.sqlite"), backupFolder);
    const QString temporary = backupFolder + QLatin1Char('/') + partialName();
    RemovedAtEnd cleanup(temporary);
    {
        Sqlite::Connection copy;
        try {
            copy = Sqlite::Connection(temporary, Sqlite::Connection::Mode::readWrite);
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

void Catalog::writeBackup(const QUrl& folder) {
    refuseBackupFromFallback();
    onQueue(failingWithSqliteReason([&] { snapshot(folder, db_); }));
}

std::unique_ptr<Catalog> Catalog::restoredCatalog(Sqlite::Connection& backup, const QString& path,
                                                  int pageSize, const RebuildProgress& progress) {
    startDatabase(path, pageSize);
    std::unique_ptr<Catalog> restored;
    try {
        restored.reset(new Catalog(Url::fromPath(path), previewsDirectory_, Role::scratch));
    } catch (const BrindlowError&) {
        throw RecoveryError(QStringLiteral("Couldn't open ") + QFileInfo(path).fileName() + QLatin1Char('.'));
    }
    // Its connection is used from here on, by this thread: the search index it reads on opening
    // must be done, and nobody searches the scratch catalog, so its index need not follow the rows
    // (the new rows' order is read once they are all in).
    restored->onQueue([&restored] { restored->searchIndex_.reset(); });
    Sqlite::Connection& db = restored->db_;
    // Its pages are read once, by the copy into the catalog: through the map, every one of them
    // would stay counted in this process's memory until the scratch file is gone. It is scratch
    // until then, so it needs neither a write-ahead log (which closing it would copy back into the
    // file it is about to be removed with) nor flushes; the journal in memory still undoes a
    // failed transaction or the probe.
    // A larger cache keeps more of the unique index of drives and paths, which the rows are added
    // to in no order of its own, instead of writing its pages out and reading them back. The
    // indexes made after the rows sort on worker threads.
    for (const char* pragma : {"PRAGMA mmap_size=0;", "PRAGMA journal_mode=MEMORY;",
                               "PRAGMA synchronous=OFF;", "PRAGMA cache_size=-65536;", "PRAGMA threads=3;"})
        static_cast<void>(db.tryExec(pragma));
    const OwnTables own = ownTables(db);
    refuseForeignSchema(backup, own);
    const bool attached = attachBackup(db, backup.fileName());
    // The rows, their indexes and the full-text rows, in one transaction left open for the checks.
    const auto copyRows = [&] {
        // One transaction: until it is copied in, the new file is only scratch.
        execOrRefuse(db, "BEGIN;", QStringLiteral("new catalog"));
        const std::set<QString> asStored = attached ? tablesAsStored(backup, db) : std::set<QString>();
        // The indexes of the other tables are made again after the rows are in, each in one sorted
        // pass, instead of kept up to date row by row in random order.
        std::vector<QStringList> indexes;
        for (QStringList& index :
             rowsOf(db, QStringLiteral("SELECT name, sql, tbl_name FROM main.sqlite_master WHERE "
                                       "type='index' AND sql IS NOT NULL;")))
            if (!asStored.count(index[2])) indexes.push_back(std::move(index));
        for (const QStringList& index : indexes)
            execOrRefuse(db, ("DROP INDEX " + quoted(index[0]).toUtf8()).constData(), index[0]);
        copyKnownRows(backup, db, own, progress, attached, asStored);
        for (const QStringList& index : indexes)
            execOrRefuse(db, index[1].toUtf8().constData(), index[0]);
        // The full-text rows are made from the restored rows, never taken from the backup, with the
        // texts reindex() writes for an asset, in one statement over every asset.
        execOrRefuse(db, "DROP TABLE assets_fts;", QStringLiteral("assets_fts"));
        execOrRefuse(db, fullTextDefinition, QStringLiteral("assets_fts"));
        execOrRefuse(db, fullTextFromAssets, QStringLiteral("assets_fts"));
    };
    // The integrity check reads every page of the backup; it runs on a connection of its own
    // while the rows are copied, and the copy is used only when the backup is whole. Its verdict
    // comes first, also when the copy fails on the same damage.
    auto whole = std::async(std::launch::async, [path = backup.fileName()] {
        Sqlite::Connection checked = openBackup(path);
        // The check looks up every row's entries in each index: the upper pages of the indexes
        // stay in a cache of some size instead of read again for every row.
        static_cast<void>(checked.tryExec("PRAGMA cache_size=-32768;"));
        refuseUnlessWhole(checked);
    });
    // Everything else that readies the new catalog is done while the check still reads; the
    // check's verdict is waited for before anything of it is kept.
    try {
        copyRows();
        restored->migrate();
        refuseUnlessItWorks(db);
        // Its pages are read from here on in single passes: by the order below and by the copy into
        // the catalog; the check's cache is still in use meanwhile.
        static_cast<void>(db.tryExec("PRAGMA cache_size=-2048;"));
        // The new rows' search order, read here so that the first search after the swap finds it
        // ready; read past the catalog's memory map, its pages do not stay counted in this
        // process's memory either. It is only an aid: when it cannot be read, the first search
        // reads it as after any other change.
        try {
            restored->searchIndex_ = SearchIndex::build(db);
        } catch (const Sqlite::Error& error) {
            qWarning("The rebuilt library's search order is read at its first search: %s", error.what());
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
        // The work's rows would be swapped away under it, and it would go on recording (and
        // backing up onto its drives) a library that lost them.
        if (catalog_.works_ > 0 || catalog_.rebuilding_)
            throw RecoveryError(QStringLiteral("The library can't be rebuilt while an archive run or a "
                                               "library job is using it. Try again when it has finished."));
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
    const QString backupFolder = QFileInfo(chosen).fileName() == backupFolderName
                                     ? chosen
                                     : chosen + QLatin1Char('/') + backupFolderName;
    // Everything up to the swap works on connections of its own, so the catalog answers meanwhile.
    QString livePath;
    int pageSize = 0;
    // Changes only with a commit by another connection: one made before the swap was made by a
    // writer that would go on writing onto the rebuilt rows.
    std::optional<qint64> othersVersion;
    onQueue(failingWithSqliteReason([&] {
        Statement size(db_, QStringLiteral("PRAGMA page_size;"));
        livePath = db_.fileName();
        pageSize = size.next() ? int(size.integer(0)) : 0;
        othersVersion = dataVersion(db_);
    }));
    // The backup's tables are never adopted, only their rows: they go into a new catalog of this
    // version's schema beside this one's file, whose pages then replace this one's.
    const QString temporary = QFileInfo(livePath).absolutePath() + QLatin1Char('/') + partialName();
    RemovedAtEnd cleanup(temporary);
    std::unique_ptr<Catalog> restored;
    // The report of every row copied comes last, when only the swap is left.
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
        // The rows and their index entries go over as the backup stores them, vouched for by the
        // integrity check, which reads the file on a connection of its own at the same time: a
        // file written meanwhile (an archive run still writing the drive's backup) could give the
        // new catalog index entries that disagree with its rows.
        if (!sameFile(before, FileStatus::read(backupPath, FollowLinks::No)))
            throw RecoveryError(refusal(QStringLiteral("the backup changed while it was read")));
    })();
    // The previews folder is checked before anything is saved aside or copied.
    const QString previews = pathUnder(QStringLiteral("Previews"), backupFolder);
    std::error_code error;
    const auto previewsStatus = std::filesystem::status(QFile::encodeName(previews).toStdString(), error);
    if (error) throw FileSystemError(error.value(), previews);
    if (!std::filesystem::is_directory(previewsStatus)) throw FileSystemError(ENOTDIR, previews);

    // Beside the previews folder, also when its URL ends in "/".
    const QString ownPreviews = QDir::cleanPath(Url::path(previewsDirectory_));
    const QUrl safetyFolder =
        Url::fromPath(QFileInfo(ownPreviews).absolutePath() + QStringLiteral("/Before Rebuild ") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The safety copy is read through a connection of its own, in one read transaction. A commit
    // after it (the catalog's own writes included) changes that connection's data version; the
    // swap then saves aside again, on the queue, so that nothing written meanwhile is lost.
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

    // Previews and face thumbnails ("Faces/…"): real files only, never through a link. One that
    // appeared meanwhile (an archive run writing the same preview) is kept.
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
        // The copy writes the whole catalog. In write-ahead-log mode every page would be written
        // twice, into the log and again into the file when the log is checkpointed; with a
        // rollback journal only the pages it replaces are saved first, and a copy cut short is
        // still undone. That mode needs the file to itself: when another connection holds it, the
        // copy goes through the log; the mode is asked without waiting, as another connection does
        // not let go of the file for this.
        reader = Sqlite::Connection();
        db_.setBusyTimeout(0);
        const bool journalled = db_.tryExec("PRAGMA journal_mode=DELETE;") && [&] {
            Statement mode(db_, QStringLiteral("PRAGMA journal_mode;"));
            return mode.next() && mode.bytes(0) == "delete";
        }();
        // The index is dropped before the copy: its words borrow from this connection's tokenizer,
        // and the copy replaces pages under the connection without counting as its changes.
        searchIndex_.reset();
        // Without waiting either: a connection writing now is one that would write on after it.
        // Card offload records read before may be gone after, also when the copy is cut short.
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

std::optional<QUrl> Catalog::previewURL(const std::optional<QString>& name) const {
    if (!name) return std::nullopt;
    return Url::fromPath(Url::path(previewsDirectory_) + QLatin1Char('/') + *name);
}
