#include "catalog/CatalogStatement.h"

#include <QtGlobal>

Catalog::Statement::Statement(sqlite3* db, const QString& sql, const std::vector<SQLValue>& values)
    : db_(db), sql_(sql.toUtf8()) {
    if (sqlite3_prepare_v2(db_, sql_.constData(), -1, &statement_, nullptr) != SQLITE_OK || !statement_) {
        warn("could not be prepared");
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return;
    }
    bind(statement_, values);
}

Catalog::Statement::~Statement() {
    sqlite3_finalize(statement_);
}

bool Catalog::Statement::next() {
    if (!statement_) return false;
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result != SQLITE_DONE) warn("failed");
    return false;
}

bool Catalog::Statement::mustNext() {
    if (next()) return true;
    if (!error_.isEmpty()) throw StatementError(error_);
    return false;
}

bool Catalog::Statement::run() {
    if (!statement_) return false;
    if (sqlite3_step(statement_) == SQLITE_DONE) return true;
    warn("failed");
    return false;
}

void Catalog::Statement::mustRun() {
    if (!run()) throw StatementError(error_);
}

void Catalog::Statement::warn(const char* what) {
    error_ = QString::fromUtf8(sqlite3_errmsg(db_));
    qWarning("Catalog statement %s: %s\n%s", what, sqlite3_errmsg(db_), sql_.constData());
}

void Catalog::Statement::rebind(const std::vector<SQLValue>& values) {
    if (!statement_) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    bind(statement_, values);
}

int Catalog::Statement::type(int column) const {
    return sqlite3_column_type(statement_, column);
}

QByteArrayView Catalog::Statement::bytes(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(statement_, column)) : QByteArrayView();
}

bool Catalog::Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

QString Catalog::Statement::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!bytes) return QString();
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement_, column));
}

qint64 Catalog::Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Catalog::Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

QByteArray Catalog::Statement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    if (!bytes) return QByteArray();
    return QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(statement_, column));
}

QDateTime Catalog::Statement::date(int column) const {
    return UnixTime::fromSeconds(real(column));
}

std::optional<QString> Catalog::Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<qint64> Catalog::Statement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}

std::optional<double> Catalog::Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::optional<QDateTime> Catalog::Statement::optionalDate(int column) const {
    if (isNull(column)) return std::nullopt;
    return date(column);
}

void Catalog::bind(sqlite3_stmt* statement, const std::vector<SQLValue>& values) {
    int position = 1;
    for (const SQLValue& value : values) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    const QByteArray utf8 = v.toUtf8();
                    sqlite3_bind_text(statement, position, utf8.constData(), int(utf8.size()),
                                      SQLITE_TRANSIENT);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    sqlite3_bind_int64(statement, position, v);
                } else if constexpr (std::is_same_v<T, double>) {
                    sqlite3_bind_double(statement, position, v);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    // A zero-length blob, never NULL, even for an empty buffer.
                    if (v.isEmpty())
                        sqlite3_bind_zeroblob(statement, position, 0);
                    else
                        sqlite3_bind_blob(statement, position, v.constData(), int(v.size()),
                                          SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_null(statement, position);
                }
            },
            value);
        ++position;
    }
}

Catalog::SQLValue sqlText(const std::optional<QString>& text) {
    if (!text) return nullptr;
    return *text;
}

Catalog::SQLValue sqlReal(const std::optional<double>& value) {
    if (!value) return nullptr;
    return *value;
}

Catalog::SQLValue sqlDate(const std::optional<QDateTime>& date) {
    if (!date) return nullptr;
    return UnixTime::seconds(*date);
}
