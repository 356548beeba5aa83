#include "ui/cull/ItemTexts.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace ItemTexts {

namespace {

// The locale's long date format made abbreviated: month names shortened, the weekday dropped.
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    static const QRegularExpression fullMonth(QStringLiteral("M{4}"));
    format.replace(fullMonth, QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

QString dateTime(const QDateTime& date) {
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return QStringLiteral("%1, %2").arg(locale.toString(local.date(), abbreviatedDateFormat(locale)),
                                        locale.toString(local.time(), QLocale::ShortFormat));
}

QString itemDate(const MediaItem& item, FileDateMark mark) {
    const QString text = dateTime(item.effectiveDate());
    if (item.captureDate || mark == FileDateMark::Hide) return text;
    return text + QStringLiteral(" (file date)");
}

QString pixelSize(const MediaItem& item) {
    if (item.pixelWidth < 1) return {};
    return QStringLiteral("%1×%2").arg(item.pixelWidth).arg(item.pixelHeight);
}

QString travelsWith(const MediaItem& item) {
    if (item.companions.empty()) return {};
    QStringList extensions;
    for (const QUrl& companion : item.companions)
        extensions << QFileInfo(companion.path()).suffix().toUpper();
    return QStringLiteral("Travels with: ") + extensions.join(QStringLiteral(", "));
}

std::optional<double> finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

} // namespace ItemTexts
