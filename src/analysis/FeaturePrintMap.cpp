/*
 * Finds both prints through iterators, without copying either, and compares them only once both
 * ids are known to be in the map.
 */
#include "analysis/FeaturePrintMap.h"

#include <limits>

namespace FeaturePrints {

float distance(const FeaturePrintMap& prints, const QUuid& a, const QUuid& b) {
    constexpr float none = std::numeric_limits<float>::max();
    if (prints.isEmpty()) return none;
    const auto first = prints.constFind(a);
    const auto second = prints.constFind(b);
    if (first == prints.constEnd() || second == prints.constEnd()) return none;
    return FeaturePrint::distance(*first, *second);
}

} // namespace FeaturePrints
