// Points in time as seconds since 2001-01-01 00:00:00 UTC, the form saved culls and settings use.
#pragma once

#include <QDateTime>

namespace ReferenceDate {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr qint64 unixOffset = 978307200;

double seconds(const QDateTime& date);
// Rounds to the millisecond, the precision QDateTime holds.
QDateTime fromSeconds(double seconds);

// Whether `date` is valid and within 1000 years of `now`. Dates further away come from damaged
// records (a saved cull or a catalog row written wrongly or by hand), not moments anyone can tell
// relative to today, so they are shown as unknown.
bool isPlausible(const QDateTime& date, const QDateTime& now);

} // namespace ReferenceDate
