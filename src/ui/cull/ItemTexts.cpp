/*
 * Builds display strings for one media item and drops measurements that are not finite. The
 * functions keep no state; an empty string or empty optional means there is nothing to show.
 */
#include "ui/cull/ItemTexts.h"

#include "ui/common/Formats.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace ItemTexts {

QString dateTime(const QDateTime& date) {
    return Formats::abbreviatedDateTime(date);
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
    // suffix() takes only what follows the last dot, and repeated extensions stay: two XMP
    // companions read "XMP, XMP".
    for (const QUrl& companion : item.companions)
        extensions << QFileInfo(companion.path()).suffix().toUpper();
    return QStringLiteral("Travels with: ") + extensions.join(QStringLiteral(", "));
}

std::optional<double> finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

} // namespace ItemTexts
