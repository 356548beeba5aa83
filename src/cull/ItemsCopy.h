// The cull's items handed to another thread without copying them all on the main thread.
#pragma once

#include "media/MediaItem.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// An unchanging earlier copy of the items and the items changed since, by position. Between two
// installs the cull keeps its items and their order, and review and the drive look-up change only
// an item's flag, rating, drive names and content hash: comparing those few fields is cheap, so the
// main thread finds what changed and copies only that, and the full list is put together on the
// thread that needs it.
struct ItemsCopy {
    std::shared_ptr<const std::vector<MediaItem>> base;
    std::vector<std::pair<size_t, MediaItem>> changed;

    // The items in full. Any thread.
    std::vector<MediaItem> make() const;

    // `items` as `base` plus what differs, when `base` holds the same items (ids, in order) and was
    // taken after the last install; nothing when the ids do not line up. Pure: any thread.
    static std::optional<ItemsCopy> since(std::shared_ptr<const std::vector<MediaItem>> base,
                                          const std::vector<MediaItem>& items);
};
