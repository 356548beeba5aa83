/*
 * Converts the catalog's REAL seconds to QDateTime and back, and absent optionals to SQL NULL.
 * date() does not test for NULL, so a column that may hold it goes through optionalDate().
 */
#include "catalog/CatalogStatement.h"

QDateTime Catalog::Statement::date(int column) const {
    return UnixTime::fromSeconds(real(column));
}

std::optional<QDateTime> Catalog::Statement::optionalDate(int column) const {
    if (isNull(column)) return std::nullopt;
    return date(column);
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
