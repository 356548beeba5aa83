// The catalog's prepared statement and its parameter values; for Catalog's bodies on its queue.
#pragma once

#include "catalog/Catalog.h"
#include "platform/sqlite/Sqlite.h"

// A platform statement that also reads the catalog's points in time (REAL Unix seconds). Every
// failure throws Sqlite::Error; Catalog::onQueueOrEmpty() turns it into the operation's empty answer.
class Catalog::Statement : public Sqlite::Statement {
public:
    using Sqlite::Statement::Statement;
    QDateTime date(int column) const;
    std::optional<QDateTime> optionalDate(int column) const;
};

// Parameter values for optional fields: NULL when absent.
Catalog::SQLValue sqlText(const std::optional<QString>& text);
Catalog::SQLValue sqlReal(const std::optional<double>& value);
Catalog::SQLValue sqlDate(const std::optional<QDateTime>& date);

// The complete-copy rule between two asset rows `a` and `b`: b holds every companion hash of a at
// least as often as a does (the copy count of the search, the other drives of an asset).
inline constexpr const char* completeCopyFragment =
    "NOT EXISTS (SELECT 1 FROM companions ca WHERE ca.asset_id=a.id AND\n"
    "    (SELECT COUNT(*) FROM companions cb WHERE cb.asset_id=b.id AND cb.sha256=ca.sha256) <\n"
    "    (SELECT COUNT(*) FROM companions cc WHERE cc.asset_id=a.id AND cc.sha256=ca.sha256))";

// The full-text table as this version creates it (as SQLite keeps it in its schema, which drops
// the semicolon).
inline constexpr const char* fullTextDefinition =
    "CREATE VIRTUAL TABLE assets_fts USING fts5(file_name, folder, camera, labels, ocr, people, "
    "tokenize='unicode61');";

// Fills the full-text table from every asset row in one statement, with the texts reindex()
// writes for an asset (a rebuild makes the table afresh this way, never taking it from a backup).
inline constexpr const char* fullTextFromAssets =
    "INSERT INTO assets_fts(rowid,file_name,folder,camera,labels,ocr,people) SELECT id, "
    "replace(COALESCE(file_name,''),'_',' ')||' '||COALESCE(file_name,''), "
    "replace(COALESCE(folder,''),'/',' '), COALESCE(camera,''), COALESCE(labels,''), "
    "COALESCE(ocr,''), COALESCE(people,'') FROM assets;";
