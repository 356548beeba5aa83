/*
 * Picks the unit by dividing by 1,000 until the rounded value, not the raw one, falls below 1,000.
 */
#include "media/ByteFormat.h"

#include <cmath>

namespace ByteFormat {

QString string(qint64 bytes) {
    // Taken as a double because the lowest qint64 has no positive counterpart to negate to.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    if (magnitude < 1000) return sign + QString::number(static_cast<qint64>(magnitude)) +
                                 (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    struct Unit {
        const char* name;
        int fractionDigits;
    };
    static const Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = magnitude / 1000;
    size_t index = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[index].fractionDigits);
        const double rounded = std::round(value * scale) / scale;
        const bool last = index + 1 == std::size(units);
        // 999,950 bytes is 999.95 KB, which rounds to 1000, so the loop goes on to 0.99995 MB and
        // gives "1 MB".
        if (rounded < 1000 || last) {
            QString number = QString::number(rounded, 'f', units[index].fractionDigits);
            // Without a decimal point the zeros are significant: "120" KB must not become "12".
            if (number.contains(u'.')) {
                while (number.endsWith(u'0')) number.chop(1);
                if (number.endsWith(u'.')) number.chop(1);
            }
            return sign + number + u' ' + QString::fromLatin1(units[index].name);
        }
        value /= 1000;
        ++index;
    }
}

} // namespace ByteFormat
