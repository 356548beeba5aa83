// Feature prints by item, and the distance between two items' prints that look-alike grouping tests.
#pragma once

#include "platform/vision/FeaturePrint.h"

#include <QHash>
#include <QUuid>

#include <functional>

// Item id to that item's print, as the analysis collects them. An empty map is normal: grouping
// then relies on hashes and burst hints.
using FeaturePrintMap = QHash<QUuid, FeaturePrint>;

// The distance between the prints of two items, smaller meaning more alike; the largest finite
// float when it cannot be told, so that no distance test passes.
using PrintDistance = std::function<float(const QUuid& a, const QUuid& b)>;

namespace FeaturePrints {

// The prints' distance, or the largest finite float when either item has no print or the two
// cannot be compared (different versions).
float distance(const FeaturePrintMap& prints, const QUuid& a, const QUuid& b);

} // namespace FeaturePrints
