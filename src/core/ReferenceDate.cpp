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

} // namespace ReferenceDate
