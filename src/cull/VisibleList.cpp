/*
 * Works out which items pass which filter and lists the ids to show under the chosen one. A first
 * pass in item order turns each item into a bit mask while it counts and sums; a second pass in
 * display order finds each id's position through the index and tests its mask. Both the lookup of
 * a single item and the second pass go through one checked position function, so a broken index
 * stops the program in either.
 */
#include "cull/VisibleList.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Position of `id` in `items`, absent without an index entry; a position outside the list stops the
// program (see itemAt()).
std::optional<size_t> positionOf(const std::vector<MediaItem>& items, const CullIndex& index,
                                 const QUuid& id) {
    const auto found = index.constFind(id);
    if (found == index.cend()) return std::nullopt;
    // Checked while still signed: cast first, a position of -1 would become a huge size_t.
    const qsizetype position = *found;
    if (position < 0 || position >= qsizetype(items.size()))
        qFatal("Cull index names position %lld of %zu items", static_cast<long long>(position), items.size());
    return size_t(position);
}

constexpr quint32 bit(CullFilter filter) {
    return quint32(1) << int(filter);
}

} // namespace

// The pointer refers into the caller's list and is good only until that list is changed or
// destroyed.
const MediaItem* itemAt(const std::vector<MediaItem>& items, const CullIndex& index, const QUuid& id) {
    const std::optional<size_t> position = positionOf(items, index, id);
    return position ? &items[*position] : nullptr;
}

VisibleList VisibleList::build(const std::vector<MediaItem>& items, const CullGroups& groups,
                               const CullIndex& index, const std::vector<QUuid>& ordered, CullFilter filter) {
    // Each filter needs its own bit of a quint32, and a shift by 32 or more is undefined. The
    // tally is indexed by the same enum values, so they must stay below caseCount.
    static_assert(CullFilters::caseCount <= 32);
    VisibleList result;
    // The filters each item passes, by position, so the walk in display order (which jumps about in
    // `items`) reads this small list instead of the items themselves.
    std::vector<quint32> admitted(items.size());
    const bool bySize = filter == CullFilter::largeVideos;
    // Stays empty under the other filters, so it may be read only when bySize is true.
    std::vector<qint64> sizes(bySize ? items.size() : 0);
    std::array<qint64, CullFilters::caseCount> tally{};
    for (size_t position = 0; position < items.size(); ++position) {
        const MediaItem& item = items[position];
        const std::optional<GroupKind> kind = CullFilters::groupKind(item, groups);
        quint32 passes = 0;
        for (CullFilter candidate : CullFilters::allCases)
            if (CullFilters::admits(item, candidate, kind)) {
                passes |= bit(candidate);
                ++tally[size_t(candidate)];
            }
        admitted[position] = passes;
        if (bySize) sizes[position] = item.fileSize;
        (item.flag == CullFlag::reject ? result.rejectBytes : result.keeperBytes) += item.totalBytes();
    }
    for (CullFilter candidate : CullFilters::allCases)
        if (tally[size_t(candidate)] > 0) result.counts.emplace(candidate, tally[size_t(candidate)]);

    std::vector<std::pair<QUuid, qint64>> kept;
    kept.reserve(ordered.size());
    for (const QUuid& id : ordered) {
        const std::optional<size_t> position = positionOf(items, index, id);
        // The position must be tested first, as an id without an index entry has no mask to read.
        if (!position || !(admitted[*position] & bit(filter))) continue;
        kept.emplace_back(id, bySize ? sizes[*position] : 0);
    }
    // Stability matters for ties: sizes 5, 9, 5 in display order become 9, then the first 5, then
    // the second.
    if (bySize)
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    result.visible.reserve(kept.size());
    for (const auto& entry : kept)
        result.visible.push_back(entry.first);
    return result;
}
