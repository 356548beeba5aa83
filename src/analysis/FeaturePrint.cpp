/*
 * Looks up both prints and lets the first measure itself against the second, with the largest
 * finite float standing for no answer.
 */
#include "analysis/FeaturePrint.h"

#include <limits>

namespace FeaturePrints {

float distance(const FeaturePrintMap& prints, const QUuid& a, const QUuid& b) {
    constexpr float none = std::numeric_limits<float>::max();
    if (prints.isEmpty()) return none;
    const FeaturePrintRef first = prints.value(a);
    const FeaturePrintRef second = prints.value(b);
    // An unknown id and a stored null both arrive as null.
    if (!first || !second) return none;
    return first->distance(*second).value_or(none);
}

} // namespace FeaturePrints
