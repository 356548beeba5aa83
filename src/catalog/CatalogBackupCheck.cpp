// Reading a catalog backup defensively and refusing one the catalog would not have written.
#include "catalog/CatalogBackupCheck.h"

#include "core/Errors.h"
#include "platform/files/FileStatus.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace CatalogBackupParts {

namespace {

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

// The first problem of an integrity report, on one line: SQLite's report runs over many lines
// (a "*** in database main ***" heading, one line per page) that mean nothing in a message.
QString firstProblem(const QString& report) {
    for (const QString& line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QStringLiteral("***"))) return trimmed;
    }
    return report.simplified();
}

} // namespace

QString refusal(const QString& what) {
    return QStringLiteral("Couldn't validate catalog backup (") + what + QStringLiteral(").");
}

std::vector<QStringList> rowsOf(Sqlite::Connection& db, const QString& sql, const QString& parameter) {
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

void execOrRefuse(Sqlite::Connection& db, const char* sql, const QString& what) {
    try {
        db.exec(sql);
    } catch (const Sqlite::Error& error) {
        throw RecoveryError(refusal(what + QStringLiteral(": ") + error.message()));
    }
}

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

} // namespace CatalogBackupParts
