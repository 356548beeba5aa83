// Image feature prints: the descriptor look-alike grouping compares by distance.
#pragma once

#include <QHash>
#include <QUuid>

#include <memory>
#include <optional>

// One picture's print, made by the analysis and never changed afterwards, so prints are shared
// between threads freely. Different kinds of print (a newer descriptor version, say) may live in one
// map; two that cannot be compared answer no distance.
class FeaturePrint {
public:
    virtual ~FeaturePrint() = default;
    // Smaller means more alike; absent when the two prints cannot be compared.
    virtual std::optional<float> distance(const FeaturePrint& other) const = 0;
};

using FeaturePrintRef = std::shared_ptr<const FeaturePrint>;
// Item id to that item's print. An empty map is normal: grouping then relies on hashes and hints.
using FeaturePrintMap = QHash<QUuid, FeaturePrintRef>;

namespace FeaturePrints {

// The distance between the prints of two items, or the largest finite float when either has none
// or they cannot be compared, so that no distance test passes.
float distance(const FeaturePrintMap& prints, const QUuid& a, const QUuid& b);

} // namespace FeaturePrints
