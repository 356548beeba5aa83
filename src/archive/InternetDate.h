// The one date form the archive writes into its files: ISO 8601 internet date-time in UTC with
// whole seconds and "Z" (2024-05-01T14:05:09Z), whatever the zone of the date given.
#pragma once

#include <QDateTime>
#include <QString>

inline QString internetDate(const QDateTime& date) {
    return date.toUTC().toString(Qt::ISODate);
}
