#include "core/ReferenceDate.h"

#include <cmath>

namespace ReferenceDate {

double seconds(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch() - unixOffset * 1000) / 1000.0;
}

QDateTime fromSeconds(double seconds) {
    const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0)) + unixOffset * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

bool isPlausible(const QDateTime& date, const QDateTime& now) {
    constexpr qint64 plausibleSeconds = qint64(1000) * 31'557'600; // years of 365.25 days
    if (!date.isValid() || !now.isValid()) return false;
    // In whole seconds, which cannot overflow for any valid date, unlike a difference in ms.
    const qint64 apart = date.toSecsSinceEpoch() - now.toSecsSinceEpoch();
    return apart <= plausibleSeconds && apart >= -plausibleSeconds;
}

} // namespace ReferenceDate
