// Copying a checked backup's rows into a new catalog, inside SQLite where it can.
#include "catalog/CatalogBackupRows.h"

#include "core/Errors.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace CatalogBackupParts {

namespace {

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

// Copies the rows of one table from the backup into the new catalog, `columns` only. The values
// go over as SQLite holds them; the new table's own types, keys and constraints apply to them.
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

} // namespace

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

} // namespace CatalogBackupParts
