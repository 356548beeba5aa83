// Reading a catalog backup from a drive as outside input: opening it defensively, refusing a
// schema the catalog would not make, a damaged file or a new catalog that could not do its work.
#pragma once

#include "platform/sqlite/Sqlite.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace CatalogBackupParts {

// "Couldn't validate catalog backup (<what>)."
QString refusal(const QString& what);

// Every row of a statement with at most one text parameter, as text columns. A statement SQLite
// refuses refuses the backup with SQLite's reason.
std::vector<QStringList> rowsOf(Sqlite::Connection& db, const QString& sql,
                                const QString& parameter = QString());

// A read-only connection to a backup database that cannot be made to run anything by its schema.
// Throws RecoveryError ("Couldn't open <name>.") for anything but a regular file SQLite opens.
Sqlite::Connection openBackup(const QString& path);

// A column of the catalog's own schema; a required one is part of its table's key or NOT NULL,
// which every version of the catalog has had.
struct OwnColumn {
    QString name;
    bool required = false;
};

// The plain tables of a catalog this version has just created, with their columns in order: the
// one schema there is, read back rather than written out again.
using OwnTables = std::map<QString, std::vector<OwnColumn>>;

OwnTables ownTables(Sqlite::Connection& fresh);

// A backup comes from a drive anyone may have written. Besides the integrity check, refuse
// anything the catalog would not create itself: triggers and views (they run SQL when the backup
// is read), other tables or columns, generated columns, and indexes over expressions or with
// conditions.
void refuseForeignSchema(Sqlite::Connection& backup, const OwnTables& own);

// A table or column name in double quotes.
QString quoted(const QString& name);

// The integrity check and the count of the six tables a backup must have.
void refuseUnlessWhole(Sqlite::Connection& backup);

// Runs SQL on the new catalog; a failure refuses the backup with `what` and SQLite's reason.
void execOrRefuse(Sqlite::Connection& db, const char* sql, const QString& what);

// Refuses a new catalog that could not do its work: an asset without its full-text row could not
// be found, and ids at the top of their range (a backup may hold any id) leave AUTOINCREMENT no
// number for the next asset or face.
void refuseUnlessItWorks(Sqlite::Connection& fresh);

} // namespace CatalogBackupParts
