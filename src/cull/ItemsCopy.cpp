/*
 * Compares the items with an earlier shared list in one pass, keeping only those that differ, and
 * later lays them over a copy of that list.
 */
#include "cull/ItemsCopy.h"

namespace {

// The fields that change between installs; anything else changes only by installing anew.
bool sameBetweenInstalls(const MediaItem& a, const MediaItem& b) {
    // A further field that changes between installs must be compared here too, or make() returns
    // its old value from base.
    return a.flag == b.flag && a.rating == b.rating && a.contentHash == b.contentHash &&
           a.archivedOn == b.archivedOn;
}

} // namespace

std::vector<MediaItem> ItemsCopy::make() const {
    if (!base) return {};
    std::vector<MediaItem> items = *base;
    for (const auto& [position, item] : changed)
        items[position] = item;
    return items;
}

std::optional<ItemsCopy> ItemsCopy::since(std::shared_ptr<const std::vector<MediaItem>> base,
                                          const std::vector<MediaItem>& items) {
    // Equal sizes keep every position recorded below valid in base, which make() indexes
    // unchecked.
    if (!base || base->size() != items.size()) return std::nullopt;
    ItemsCopy copy;
    for (size_t position = 0; position < items.size(); ++position) {
        const MediaItem& was = (*base)[position];
        const MediaItem& now = items[position];
        if (was.id != now.id) return std::nullopt;
        if (!sameBetweenInstalls(was, now)) copy.changed.emplace_back(position, now);
    }
    copy.base = std::move(base);
    return copy;
}
