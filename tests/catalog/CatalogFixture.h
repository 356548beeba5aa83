// A catalog on a real file in a temporary folder, and a second plain connection to look inside it.
#pragma once

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "support/TempFiles.h"

#include <QStringList>

#include "support/QtPrint.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <ostream>
#include <stdexcept>

// A plain SQLite connection of the test's own, as another program would open the catalog file.
class SqliteFile {
public:
    explicit SqliteFile(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.toStdString());
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void exec(const QString& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(text + " in " + sql.toStdString());
        }
    }

    // Every row as text; NULL reads as "NULL" so that it differs from the empty text.
    std::vector<QStringList> rows(const QString& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql.toStdString());
        std::vector<QStringList> result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row.append(text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
            }
            result.push_back(row);
        }
        sqlite3_finalize(statement);
        return result;
    }

    // The first column of the first row, or "none" when there is no row.
    QString value(const QString& sql) {
        const auto all = rows(sql);
        return all.empty() ? QStringLiteral("none") : all.front().value(0);
    }

    // The column names of a table in their order.
    QStringList columns(const QString& table) {
        QStringList names;
        for (const auto& row : rows(QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(")")))
            names.append(row.value(1));
        return names;
    }

private:
    sqlite3* db_ = nullptr;
};

class CatalogTest : public ::testing::Test {
protected:
    QString databasePath() const { return folder.path() + QStringLiteral("/Catalog.sqlite"); }
    void reopen() {
        catalog.reset();
        catalog = std::make_unique<Catalog>(Url::fromPath(databasePath()));
    }

public:
    // A photo on `volume` at `relPath` with the given content hash; the rest plain.
    static Catalog::NewAsset photo(const QString& volume, const QString& relPath,
                                   std::optional<QString> sha256 = std::nullopt) {
        return Catalog::NewAsset{volume,
                                 relPath,
                                 MediaKind::photo,
                                 1000,
                                 std::move(sha256),
                                 std::nullopt,
                                 std::nullopt,
                                 4000,
                                 3000,
                                 std::nullopt,
                                 {},
                                 0,
                                 std::nullopt,
                                 QString(),
                                 std::nullopt,
                                 std::nullopt};
    }

protected:
    TempFolder folder;
    std::unique_ptr<Catalog> catalog = std::make_unique<Catalog>(Url::fromPath(databasePath()));
    SqliteFile raw{databasePath()};
};
