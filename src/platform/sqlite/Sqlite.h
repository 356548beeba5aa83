// Room platform/sqlite: the one connection, statement and transaction class of every database.
// It may use core only.
//
// SQLite connections, prepared statements and transactions, with one error rule for every database.
#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct fts5_api;

namespace Sqlite {

// One statement parameter: text, 64-bit integer, 64-bit float, blob or NULL.
using Value = std::variant<QString, qint64, double, QByteArray, std::nullptr_t>;

// The storage class of a column's value in the current row.
enum class Type { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

// SQLite refused to open, prepare, bind or step: its result code and its own message (which
// callers may show), and for logs the SQL text it refused, when there was one. Every failure of
// this layer throws it; the owner of a database decides what a failure means to its callers.
class Error : public AppError {
public:
    Error(int code, QString message, QByteArray sql = {});
    int code() const noexcept { return code_; }
    const QByteArray& sql() const noexcept { return sql_; }

private:
    int code_;
    QByteArray sql_;
};

// One open database connection, closed when it goes out of scope. A connection is used by one thread
// at a time (it is opened without SQLite's own locking); the owner serialises its use.
class Connection {
public:
    enum class Mode {
        readWrite, // created when missing
        // Read-only, taking no locks and never looking for a journal, write-ahead log or
        // shared-memory file beside the file: the file is read exactly as it is.
        immutable,
    };

    Connection() = default; // not open
    // Throws Error when the file cannot be opened.
    Connection(const QString& path, Mode mode);
    // A close that SQLite refuses (a statement still open) is logged.
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // For what only SQLite's own interface offers (online backup, update hooks).
    sqlite3* handle() const { return db_; }

    // Runs SQL text without parameters, one or more statements; throws Error.
    void exec(const char* sql);
    // As exec(), for statements whose failure the caller may pass over (a pragma SQLite declines):
    // false, with SQLite's reason on the log.
    [[nodiscard]] bool tryExec(const char* sql);

    // Waits up to `milliseconds` for a lock another connection holds, instead of failing at once.
    void setBusyTimeout(int milliseconds);
    // Keeps the database's schema from running SQL functions of its own (triggers, views, defaults)
    // while it is read: defensive mode and an untrusted schema. Throws Error when refused.
    void distrustSchema();

    qint64 lastInsertRowID() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    // Whether a transaction is open (SQLite is not in autocommit mode).
    bool inTransaction() const;
    // The path of the main database file.
    QString fileName() const;
    // SQLite's message for the connection's last failure.
    QString errorMessage() const;
    // The full-text extension's own interface (its tokenizers, for matching text the way the
    // table does), or null where this SQLite was built without it or refuses the request.
    fts5_api* fullTextInterface();

    // The integers a query gives, gathered inside SQLite: the query passes each to the aggregate
    // collect_integers(value, ?1), whose ?1 is bound here, its own parameters following from ?2.
    // For lists of hundreds of thousands (a common word's full-text matches), where handing every
    // row back through a step costs several times what finding it does. `reserve` is room taken
    // at once. Throws Error.
    std::vector<qint64> collectIntegers(const QString& sql, const std::vector<Value>& values,
                                        size_t reserve = 0);

    // Runs `work` in a Transaction and returns its result; see there.
    template <typename F> auto transaction(F&& work);

private:
    [[noreturn]] void fail(int code) const;

    sqlite3* db_ = nullptr;
};

// Everything between construction and commit() is one transaction: BEGIN IMMEDIATE, which takes
// the write lock first so that a busy file is waited for instead of failing half-way, or, inside a
// transaction that is already open, a savepoint of it. Destroyed without commit() (an exception,
// a failed commit) it rolls back; a rollback that fails is logged, and SQLite may have rolled back
// by itself (a full disk). Statements of the work must be finalized before the rollback runs.
// Throws Error when it cannot begin or commit.
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& db_;
    bool outermost_;
    bool done_ = false;
};

template <typename F> auto Connection::transaction(F&& work) {
    Transaction transaction(*this);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        transaction.commit();
    } else {
        auto result = work();
        transaction.commit();
        return result;
    }
}

// One prepared statement with its parameters bound at positions 1, 2, 3, ..., finalized when it
// goes out of scope. Every failure throws Error. Text binds as UTF-8 and an empty buffer as a
// zero-length blob, never NULL; SQLite copies every value before the call returns.
class Statement {
public:
    Statement(Connection& db, const QString& sql, const std::vector<Value>& values = {});
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Steps a read: true while a row is available, false at the end.
    bool next();
    // Steps a write once; it must run to completion.
    void run();
    // Resets the statement and binds `values` in place of the earlier parameters.
    void rebind(const std::vector<Value>& values);
    // Resets the statement and binds the columns of `row`'s current row, in order, exactly as SQLite
    // holds them (text bytes untouched), in place of the earlier parameters.
    void rebindColumns(const Statement& row);
    // Binds a pointer that only SQL functions of this program asking for the same `type` read.
    void bindPointer(int position, void* pointer, const char* type);

    // Column readers for the current row. NULL reads as empty text, 0, 0.0 or an empty buffer;
    // the optional readers give absent for NULL.
    int columnCount() const;
    Type type(int column) const;
    bool isNull(int column) const { return type(column) == Type::null; }
    // The column's bytes as text, valid until the next step; empty for NULL.
    QByteArrayView bytes(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::optional<qint64> optionalInteger(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    void bind(const std::vector<Value>& values);
    [[noreturn]] void fail(int code) const;

    sqlite3_stmt* statement_ = nullptr;
};

} // namespace Sqlite
