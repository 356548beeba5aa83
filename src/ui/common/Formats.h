// Numbers and dates as the screens write them, in the user's locale (QLocale's default).
#pragma once

#include <QDateTime>
#include <QString>

namespace Formats {

// A count with the locale's digit grouping: 12345 → "12,345" in English.
QString grouped(qint64 n);

// `date` told relative to `now` in words with named forms where English has them: "now",
// "12 seconds ago", "1 minute ago", "3 hours ago", "yesterday", "4 days ago", "last week",
// "2 weeks ago", "last month", "last year", "in 5 minutes", "tomorrow". The unit is the largest whole
// calendar unit between the two in local time (years, months, weeks of 7 days, days, hours, minutes,
// seconds), so 23 hours back is "23 hours ago" and 24 is "yesterday". One of a unit without a
// named form is singular ("1 hour ago"). An invalid date, or one more than 1000 years from `now`
// (a damaged record), is "at an unknown time". Constant time whatever the dates.
QString relativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

// `date` in local time as an abbreviated date and a short time in the user's locale: "Nov 14, 2023,
// 10:13 PM" in English. The date is the locale's long date with the month's name abbreviated and the
// weekday left out, so every locale keeps its own order.
QString abbreviatedDateTime(const QDateTime& date);

} // namespace Formats
