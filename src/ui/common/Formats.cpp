#include "ui/common/Formats.h"

#include "core/ReferenceDate.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

enum class Unit { year, month, week, day, hour, minute, second };

struct Span {
    Unit unit;
    qint64 count;
};

// The largest whole unit from `earlier` to `later` (earlier <= later), counted on the calendar in
// local time so a month is a calendar month whatever its length. Worked out from the dates'
// fields, in constant time: the month or day difference, less one when the last one is not whole.
Span largestUnit(const QDateTime& earlier, const QDateTime& later) {
    const QDate from = earlier.date();
    const QDate to = later.date();
    qint64 months = (qint64(to.year()) - from.year()) * 12 + (to.month() - from.month());
    if (months > 0 && earlier.addMonths(int(months)) > later) --months;
    if (months >= 12) return {Unit::year, months / 12};
    if (months > 0) return {Unit::month, months};
    qint64 days = from.daysTo(to);
    if (days > 0 && earlier.addDays(days) > later) --days;
    if (days >= 7) return {Unit::week, days / 7};
    if (days > 0) return {Unit::day, days};
    const qint64 seconds = earlier.secsTo(later);
    if (seconds >= 3600) return {Unit::hour, seconds / 3600};
    if (seconds >= 60) return {Unit::minute, seconds / 60};
    return {Unit::second, seconds};
}

QString unitWords(Unit unit, qint64 n) {
    const bool one = n == 1;
    switch (unit) {
    case Unit::year:
        return one ? QStringLiteral("1 year") : QStringLiteral("%1 years").arg(n);
    case Unit::month:
        return one ? QStringLiteral("1 month") : QStringLiteral("%1 months").arg(n);
    case Unit::week:
        return one ? QStringLiteral("1 week") : QStringLiteral("%1 weeks").arg(n);
    case Unit::day:
        return one ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(n);
    case Unit::hour:
        return one ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(n);
    case Unit::minute:
        return one ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(n);
    case Unit::second:
        return one ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(n);
    }
    return {};
}

// "yesterday", "last week" …: the named form of one unit back or ahead, where English has one.
QString namedForm(Unit unit, bool past) {
    switch (unit) {
    case Unit::day:
        return past ? QStringLiteral("yesterday") : QStringLiteral("tomorrow");
    case Unit::week:
        return past ? QStringLiteral("last week") : QStringLiteral("next week");
    case Unit::month:
        return past ? QStringLiteral("last month") : QStringLiteral("next month");
    case Unit::year:
        return past ? QStringLiteral("last year") : QStringLiteral("next year");
    default:
        return {};
    }
}

} // namespace

namespace Formats {

QString grouped(qint64 n) {
    return QLocale().toString(n);
}

QString relativeDate(const QDateTime& date, const QDateTime& now) {
    if (!ReferenceDate::isPlausible(date, now)) return QStringLiteral("at an unknown time");
    const QDateTime a = date.toLocalTime();
    const QDateTime b = now.toLocalTime();
    const bool past = a <= b;
    const Span span = past ? largestUnit(a, b) : largestUnit(b, a);
    if (span.count == 0) return QStringLiteral("now");
    if (span.count == 1) {
        const QString named = namedForm(span.unit, past);
        if (!named.isEmpty()) return named;
    }
    const QString words = unitWords(span.unit, span.count);
    return past ? words + QStringLiteral(" ago") : QStringLiteral("in ") + words;
}

namespace {

// The locale's long date format made abbreviated: month names shortened, the weekday dropped.
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    static const QRegularExpression fullMonth(QStringLiteral("M{4}"));
    format.replace(fullMonth, QStringLiteral("MMM"));
    // A weekday that closed the format leaves its separator behind.
    static const QRegularExpression trailing(QStringLiteral("[,\\s]+$"));
    format.remove(trailing);
    return format.trimmed();
}

} // namespace

QString abbreviatedDateTime(const QDateTime& date) {
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return QStringLiteral("%1, %2").arg(locale.toString(local.date(), abbreviatedDateFormat(locale)),
                                        locale.toString(local.time(), QLocale::ShortFormat));
}

} // namespace Formats
