// The seventeen filters of the cull grid, and the rule by which each admits an item.
#pragma once

#include "media/MediaItem.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

// In filter-bar order, which is also the order in which the session counts them.
enum class CullFilter {
    all,
    groups,
    duplicates,
    resized,
    blurry,
    eyesClosed,
    exposure,
    screenshots,
    junk,
    videos,
    clips,
    largeVideos,
    cloudOnly,
    backedUp,
    unreviewed,
    picks,
    rejects,
};

// A cull's groups by their own identity.
using CullGroups = QHash<QUuid, MediaGroup>;

namespace CullFilters {

inline constexpr CullFilter allCases[] = {
    CullFilter::all,       CullFilter::groups,     CullFilter::duplicates, CullFilter::resized,
    CullFilter::blurry,    CullFilter::eyesClosed, CullFilter::exposure,   CullFilter::screenshots,
    CullFilter::junk,      CullFilter::videos,     CullFilter::clips,      CullFilter::largeVideos,
    CullFilter::cloudOnly, CullFilter::backedUp,   CullFilter::unreviewed, CullFilter::picks,
    CullFilter::rejects,
};
inline constexpr int caseCount = sizeof(allCases) / sizeof(allCases[0]);

// The stored name ("all", "eyesClosed", ...); `id` and the raw value are the same text.
QString rawValue(CullFilter filter);
inline QString id(CullFilter filter) {
    return rawValue(filter);
}
// The chip's text ("Bursts & Similar"); the picks filter reads "Keepers".
QString label(CullFilter filter);
// The name of the symbol image drawn on the chip.
QString symbol(CullFilter filter);
// Absent for text that names no filter (compared exactly, case included).
std::optional<CullFilter> fromRawValue(const QString& text);

// The kind of the item's group, absent when it has no groupID or that id is not in `groups`. The
// counting pass looks it up once per item and hands it to admits() for all seventeen filters.
std::optional<GroupKind> groupKind(const MediaItem& item, const CullGroups& groups);
bool admits(const MediaItem& item, CullFilter filter, std::optional<GroupKind> kindOfGroup);
inline bool matches(const MediaItem& item, CullFilter filter, const CullGroups& groups) {
    return admits(item, filter, groupKind(item, groups));
}

} // namespace CullFilters
