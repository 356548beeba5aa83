// One prepared catalog statement with its parameters bound; for Catalog's bodies on its queue.
#pragma once

#include "catalog/Catalog.h"
#include "core/Errors.h"

#include <QByteArrayView>

#include <type_traits>

#include <sqlite3.h>

// Prepared once, finalized when it goes out of scope; rebind() runs it again with new parameters. A
// statement that cannot be prepared is invalid: next() and run() then answer false, so the body
// gives its empty answer. Every failure is logged with SQLite's message and the statement's text.
class Catalog::Statement {
public:
    Statement(sqlite3* db, const QString& sql, const std::vector<SQLValue>& values = {});
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return statement_ != nullptr; }
    // Steps a read: true while a row is available.
    bool next();
    // For reads inside a write, where a failure must not pass for "no row": next(), throwing
    // StatementError when the statement could not be prepared or stepping failed.
    bool mustNext();
    // Steps a write once: true when it ran to completion (SQLITE_DONE). The answer is the only sign
    // that the write failed, so it must be used.
    [[nodiscard]] bool run();
    // For writes that must not fail silently: run(), throwing StatementError when it fails.
    void mustRun();
    // Resets the statement and binds `values` in place of the earlier parameters.
    void rebind(const std::vector<SQLValue>& values);
    // SQLite's message for the last failure of this statement (preparing or stepping).
    const QString& error() const { return error_; }

    // Column readers for the current row. NULL reads as empty text, 0, 0.0 or an empty buffer;
    // the optional readers give absent for NULL.
    bool isNull(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int column) const;
    // The column's bytes as text, valid until the next step; empty for NULL.
    QByteArrayView bytes(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    QDateTime date(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::optional<qint64> optionalInteger(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<QDateTime> optionalDate(int column) const;

private:
    void warn(const char* what);

    sqlite3* db_;
    QByteArray sql_;
    sqlite3_stmt* statement_ = nullptr;
    QString error_;
};

// SQLite refused a statement that an operation cannot do without; carries SQLite's message.
class StatementError : public AppError {
public:
    using AppError::AppError;
};

template <typename F> auto Catalog::transaction(F&& work) {
    // Inside a transaction that is already open, the work is a savepoint of it.
    const bool outermost = sqlite3_get_autocommit(db_) != 0;
    const auto step = [this](const char* sql) {
        if (!exec(sql)) throw StatementError(QString::fromUtf8(sqlite3_errmsg(db_)));
    };
    step(outermost ? "BEGIN IMMEDIATE;" : "SAVEPOINT work;");
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            work();
            step(outermost ? "COMMIT;" : "RELEASE work;");
        } else {
            auto result = work();
            step(outermost ? "COMMIT;" : "RELEASE work;");
            return result;
        }
    } catch (...) {
        // The statements of `work` are finalized by now, so nothing keeps the rollback from running.
        // SQLite may have rolled back by itself (a full disk); a rollback that fails is logged.
        if (!outermost)
            static_cast<void>(exec("ROLLBACK TO work; RELEASE work;"));
        else if (!sqlite3_get_autocommit(db_))
            static_cast<void>(exec("ROLLBACK;"));
        throw;
    }
}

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
