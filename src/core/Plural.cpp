/*
 * Chooses between two phrases, leaving their placeholders for the caller to fill.
 */
#include "core/Plural.h"

namespace Plural {

QString of(qint64 n, const QString& one, const QString& many) {
    return n == 1 ? one : many;
}

} // namespace Plural
