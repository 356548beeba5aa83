// Auto-cull suggestions: picks for group bests and rejects for redundant, blurry or accidental items.
#pragma once

#include "media/MediaItem.h"

#include <vector>

// The five switches of one auto-cull; a default-constructed value holds the defaults.
struct AutoCullOptions {
    bool rejectDuplicates = true;
    bool rejectBlurry = true;
    bool burstsKeepBestOnly = true;
    bool similarKeepBestOnly = false;
    bool rejectScreenshots = false;

    friend bool operator==(const AutoCullOptions&, const AutoCullOptions&) = default;
};

// One suggestion: always a pick or a reject.
struct AutoCullDecision {
    QUuid id;
    CullFlag flag = CullFlag::pick;

    friend bool operator==(const AutoCullDecision&, const AutoCullDecision&) = default;
};

// What an applied auto-cull actually flagged.
struct AutoCullResult {
    qint64 picked = 0;
    qint64 rejected = 0;

    friend bool operator==(const AutoCullResult&, const AutoCullResult&) = default;
};

namespace AutoCull {

// The suggestions for the unflagged items, each identity at most once and the first decision
// standing: group decisions in `groups` order then member order, then the item rules' rejects in
// `items` order. Members of a same-picture set are never suggested, whichever group also lists
// them. A group whose best is not one of its members among `items` rejects nobody for redundancy. A pure
// function of its arguments: any thread may call it on its own copies.
std::vector<AutoCullDecision> plan(const std::vector<MediaItem>& items, const std::vector<MediaGroup>& groups,
                                   const AutoCullOptions& options);

} // namespace AutoCull
