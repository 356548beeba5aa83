/*
 * Wraps SQLite's C interface in owning objects that turn its error codes into exceptions. A
 * Connection opens the file and registers the aggregate that collectIntegers() relies on. A
 * Statement is compiled against a connection, bound, stepped, and read column by column while it
 * stands on a row. A Transaction brackets changes and undoes them unless commit() succeeded.
 * Statements and transactions only borrow their connection, so they must be gone before it closes.
 */
#include "platform/sqlite/Sqlite.h"

#include <QFile>
#include <QtGlobal>

#include <sqlite3.h>

#include <new>
#include <utility>

namespace Sqlite {

namespace {

// Serves both as the SQL function's name and as the type tag of the pointer passed to it.
constexpr const char* integerList = "collect_integers";

// The aggregate's step, called for each row with the integer and the list. The pointer comes out
// null unless it was bound with the same tag, so an ordinary SQL value in its place is ignored.
void collectInteger(sqlite3_context* context, int, sqlite3_value** values) {
    auto* list = static_cast<std::vector<qint64>*>(sqlite3_value_pointer(values[1], integerList));
    if (!list) return;
    // An exception must not travel through SQLite's C frames, so it is turned into an SQLite error
    // here.
    try {
        list->push_back(sqlite3_value_int64(values[0]));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context); // the statement fails with SQLITE_NOMEM
    }
}

void collectedIntegers(sqlite3_context* context) {
    sqlite3_result_null(context);
}

} // namespace

Error::Error(int code, QString message, QByteArray sql)
    : AppError(std::move(message)), code_(code), sql_(std::move(sql)) {}

Connection::Connection(const QString& path, Mode mode) {
    // Only ever used by one thread at a time, so SQLite's per-call locking would only cost time.
    int flags = SQLITE_OPEN_NOMUTEX;
    QByteArray name = QFile::encodeName(path);
    if (mode == Mode::readWrite) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        // Encoding keeps a "?" or "#" in a file name from ending the path: "a?b" becomes
        // "file:a%3Fb?immutable=1". Immutable makes SQLite skip locks and change checks, so the
        // file must not change while it is open.
        name = "file:" + name.toPercentEncoding("/") + "?immutable=1";
    }
    int result = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    // Callable from this program's own statements only, never from SQL the database file holds.
    if (result == SQLITE_OK && db_)
        result = sqlite3_create_function_v2(db_, integerList, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                            nullptr, &collectInteger, &collectedIntegers, nullptr);
    if (result == SQLITE_OK && db_) return;
    // SQLite usually hands out a handle even when opening fails; the message has to be copied from
    // it before it is closed. A null handle means there was no memory for one.
    const QString message = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(result, message);
}

// Closing a null handle does nothing, so a moved-from connection ends quietly.
Connection::~Connection() {
    // With a statement still open SQLite keeps the file open; that is a fault of the owner.
    if (sqlite3_close(db_) != SQLITE_OK)
        qWarning("SQLite connection to %s left open: %s", qUtf8Printable(fileName()), sqlite3_errmsg(db_));
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Takes over the old handle and closes it at the end of this block, once the new one is in
        // place.
        Connection closed(std::move(*this));
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Connection::fail(int code) const {
    throw Error(code, errorMessage());
}

// Runs several statements from one text and stops at the first that fails; those before it stay in
// effect unless a transaction undoes them.
void Connection::exec(const char* sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (result == SQLITE_OK) return;
    // Copied before the buffer, which SQLite allocated, is freed.
    const QString text = message ? QString::fromUtf8(message) : errorMessage();
    sqlite3_free(message);
    throw Error(result, text, sql);
}

// For places that must not throw, such as the destructor of Transaction.
bool Connection::tryExec(const char* sql) {
    try {
        exec(sql);
        return true;
    } catch (const Error& error) {
        qWarning("SQLite statement failed: %s\n%s", error.what(), error.sql().constData());
        return false;
    }
}

void Connection::setBusyTimeout(int milliseconds) {
    if (const int result = sqlite3_busy_timeout(db_, milliseconds); result != SQLITE_OK) fail(result);
}

// Defensive mode refuses SQL that writes directly to the schema or to shadow tables. With the
// schema untrusted, views and triggers in the file cannot call functions that are not marked
// innocuous.
void Connection::distrustSchema() {
    int result = sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (result == SQLITE_OK) result = sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (result != SQLITE_OK) fail(result);
    exec("PRAGMA trusted_schema=OFF;");
}

qint64 Connection::lastInsertRowID() const {
    return sqlite3_last_insert_rowid(db_);
}

// Rows removed by a foreign key's cascade are not counted: deleting one asset with three resources
// gives 1.
int Connection::changes() const {
    return sqlite3_changes(db_);
}

bool Connection::inTransaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

QString Connection::fileName() const {
    return QString::fromUtf8(sqlite3_db_filename(db_, "main"));
}

QString Connection::errorMessage() const {
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

fts5_api* Connection::fullTextInterface() {
    // The extension hands its interface out only through a pointer bound to this one query.
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    // Preparing fails when FTS5 is not built in, and the caller gets null.
    if (sqlite3_prepare_v2(db_, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    // FTS5 fills in api during this step; the row itself is of no interest.
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

// The query passes ?1 as the second argument of collect_integers, and its own values start at ?2.
// The integers are gathered inside SQLite as it steps, which saves a call to next() for each one.
std::vector<qint64> Connection::collectIntegers(const QString& sql, const std::vector<Value>& values,
                                                size_t reserve) {
    std::vector<qint64> list;
    list.reserve(reserve);
    // Holds the place of ?1, which bindPointer() fills below; without it the first value would
    // land there.
    std::vector<Value> parameters{nullptr};
    parameters.insert(parameters.end(), values.begin(), values.end());
    Statement statement(*this, sql, parameters);
    statement.bindPointer(1, &list, integerList);
    while (statement.next()) {
    }
    return list;
}

// The outermost transaction takes the write lock at once, so it cannot fail later when moving from
// reading to writing. One begun inside another becomes a savepoint, which can be undone without
// losing the outer work.
Transaction::Transaction(Connection& db) : db_(db), outermost_(!db.inTransaction()) {
    db_.exec(outermost_ ? "BEGIN IMMEDIATE;" : "SAVEPOINT work;");
}

Transaction::~Transaction() {
    if (done_) return;
    // ROLLBACK TO leaves the savepoint itself open, hence the RELEASE. For the outermost one
    // SQLite may already have rolled back by itself after a serious error, so that is checked
    // first.
    if (!outermost_)
        static_cast<void>(db_.tryExec("ROLLBACK TO work; RELEASE work;"));
    else if (db_.inTransaction())
        static_cast<void>(db_.tryExec("ROLLBACK;"));
}

void Transaction::commit() {
    db_.exec(outermost_ ? "COMMIT;" : "RELEASE work;");
    // Reached only if the commit succeeded; otherwise the destructor still rolls back.
    done_ = true;
}

Statement::Statement(Connection& db, const QString& sql, const std::vector<Value>& values) {
    const QByteArray utf8 = sql.toUtf8();
    // Only the first statement in the text is compiled; anything after it is ignored.
    const int result = sqlite3_prepare_v2(db.handle(), utf8.constData(), -1, &statement_, nullptr);
    if (result != SQLITE_OK || !statement_) {
        const QString message = db.errorMessage();
        sqlite3_finalize(statement_);
        // SQL text of nothing but blanks or comments prepares to no statement without an error.
        throw Error(result != SQLITE_OK ? result : SQLITE_MISUSE,
                    result != SQLITE_OK ? message : QStringLiteral("no statement in the text"), utf8);
    }
    try {
        bind(values);
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so the statement is released
        // here.
        sqlite3_finalize(statement_);
        throw;
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

void Statement::fail(int code) const {
    // The SQL is the text as prepared, with its placeholders, so bound values do not show up in
    // the error.
    throw Error(code, QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(statement_))),
                QByteArray(sqlite3_sql(statement_)));
}

bool Statement::next() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    fail(result);
}

// Meant for statements that give no rows; one with a RETURNING clause would end in the error
// below.
void Statement::run() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_DONE) return;
    if (result == SQLITE_ROW)
        throw Error(result, QStringLiteral("a write returned a row"), QByteArray(sqlite3_sql(statement_)));
    fail(result);
}

// SQLite refuses to bind while a statement is being stepped, so the reset comes first. Clearing
// makes parameters beyond a shorter list NULL instead of leaving their previous values.
void Statement::rebind(const std::vector<Value>& values) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    bind(values);
}

void Statement::rebindColumns(const Statement& row) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    // Columns count from 0 and parameters from 1, so column 0 goes to ?1. The other statement must
    // be standing on a row.
    for (int c = 0; c < row.columnCount(); ++c)
        if (const int result = sqlite3_bind_value(statement_, c + 1, sqlite3_column_value(row.statement_, c));
            result != SQLITE_OK)
            fail(result);
}

void Statement::bindPointer(int position, void* pointer, const char* type) {
    if (const int result = sqlite3_bind_pointer(statement_, position, pointer, type, nullptr);
        result != SQLITE_OK)
        fail(result);
}

// Values go to ?1, ?2 and so on in order. One value too many throws, while parameters left over
// stay NULL.
void Statement::bind(const std::vector<Value>& values) {
    int position = 1;
    for (const Value& value : values) {
        const int result = std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    const QByteArray utf8 = v.toUtf8();
                    // SQLITE_TRANSIENT makes SQLite copy the text, as utf8 is gone when this
                    // branch returns.
                    return sqlite3_bind_text(statement_, position, utf8.constData(), int(utf8.size()),
                                             SQLITE_TRANSIENT);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    return sqlite3_bind_int64(statement_, position, v);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(statement_, position, v);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    // Binds a blob of length zero, which is not the same as NULL.
                    if (v.isEmpty()) return sqlite3_bind_zeroblob(statement_, position, 0);
                    return sqlite3_bind_blob(statement_, position, v.constData(), int(v.size()),
                                             SQLITE_TRANSIENT);
                } else {
                    return sqlite3_bind_null(statement_, position);
                }
            },
            value);
        if (result != SQLITE_OK) fail(result);
        ++position;
    }
}

int Statement::columnCount() const {
    return sqlite3_column_count(statement_);
}

// Ask before reading the value: a read that converts it leaves the reported type undefined.
Type Statement::type(int column) const {
    return static_cast<Type>(sqlite3_column_type(statement_, column));
}

QByteArrayView Statement::bytes(int column) const {
    // The text is fetched before its length, so that the length is that of the UTF-8 form. The
    // view points into SQLite's memory and ends with the next step, reset or finalize.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(statement_, column)) : QByteArrayView();
}

// NULL reads as an empty string here, and as 0 in integer() and real(); the optional variants keep
// it apart.
QString Statement::text(int column) const {
    return QString::fromUtf8(bytes(column));
}

qint64 Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

QByteArray Statement::blob(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    // SQLite gives a null pointer for an empty blob as well as for NULL, so both come back as an
    // empty array.
    if (!data) return QByteArray();
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(statement_, column));
}

std::optional<QString> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<qint64> Statement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}

std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

} // namespace Sqlite
