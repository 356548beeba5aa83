// Copying a checked backup's rows into a new catalog of this version's schema.
#pragma once

#include "catalog/Catalog.h"
#include "catalog/CatalogBackupCheck.h"

#include <set>

namespace CatalogBackupParts {

// Attaches the backup at `path` to the new catalog's connection as "backup" (read-only, read as
// it is), so that its rows go over inside SQLite instead of one bound row at a time. False when
// this SQLite does not read URI names in ATTACH (the rows then go over row by row).
bool attachBackup(Sqlite::Connection& fresh, const QString& path);

// Copies every table the catalog knows from the backup into the new catalog: the columns both
// have, in the new catalog's definitions. Tables from an older version may lack tables and columns
// (they stay empty or NULL), never a key or NOT NULL column. The backup's AUTOINCREMENT counters
// are not taken: the new catalog counts on from the highest id it was given.
void copyKnownRows(Sqlite::Connection& backup, Sqlite::Connection& fresh, const OwnTables& own,
                   const Catalog::RebuildProgress& progress, bool attached,
                   const std::set<QString>& asStored);

// The tables of the attached backup whose rows and index entries can go over as stored: a rowid
// table defined exactly as the new catalog defines it (the same text: the same columns in the same
// order, the same keys and constraints), holding every index the new catalog has on it, each
// defined the same. Other tables (from another version) go over column by column.
std::set<QString> tablesAsStored(Sqlite::Connection& backup, Sqlite::Connection& fresh);

// Makes the file at `path` an empty WAL database with `pageSize` bytes a page, before the catalog
// creates its schema in it: the online backup that later copies it over the catalog's database
// cannot change the page size of a database in WAL mode.
void startDatabase(const QString& path, int pageSize);

} // namespace CatalogBackupParts
