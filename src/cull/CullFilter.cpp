/*
 * Describes each grid filter through a table of texts and decides which items it admits. The table
 * is indexed by the filter's numeric value, and the reverse lookup from a stored name searches the
 * same table, so both directions agree. Admission needs the kind of the item's group, which is
 * looked up separately and passed in, letting one lookup serve many filters. Nothing here keeps
 * state between calls.
 */
#include "cull/CullFilter.h"

namespace {

struct Row {
    const char* raw;
    const char* label;
    const char* symbol;
};

// Indexed by the enumeration's value, so it must list the cases in declaration order.
constexpr Row rows[] = {
    {"all", "All", "square.grid.3x3"},
    {"groups", "Bursts & Similar", "square.stack.3d.up"},
    {"duplicates", "Duplicates", "doc.on.doc"},
    {"resized", "Resized copies", "arrow.down.right.and.arrow.up.left"},
    {"blurry", "Blurry", "aqi.medium"},
    {"eyesClosed", "Eyes closed", "eye.slash"},
    {"exposure", "Exposure", "sun.max"},
    {"screenshots", "Screenshots", "rectangle.dashed"},
    {"junk", "Junk", "tray.full"},
    {"videos", "Videos", "video"},
    {"clips", "Accidental clips", "video.badge.exclamationmark"},
    {"largeVideos", "Big videos", "externaldrive.fill"},
    {"cloudOnly", "In iCloud only", "icloud"},
    {"backedUp", "Already on a drive", "externaldrive.badge.checkmark"},
    {"unreviewed", "Unreviewed", "circle.dashed"},
    {"picks", "Keepers", "checkmark.circle"},
    {"rejects", "Rejects", "xmark.circle"},
};
// Catches a row missing from or added to the table, but not two rows in the wrong order, which
// would swap their texts silently.
static_assert(sizeof(rows) / sizeof(rows[0]) == CullFilters::caseCount);

const Row& row(CullFilter filter) {
    // The index is not range-checked, so the value must be a declared filter; text from outside
    // goes through fromRawValue first.
    return rows[static_cast<int>(filter)];
}

// `members` is a mask of issue bits, and one shared bit is enough: an item marked only
// softerThanBest passes the blurry filter's two-bit mask.
bool hasAny(const MediaItem& item, qint64 members) {
    return (item.issues.rawValue & members) != 0;
}

} // namespace

QString CullFilters::rawValue(CullFilter filter) {
    return QString::fromLatin1(row(filter).raw);
}

QString CullFilters::label(CullFilter filter) {
    // Labels are read as UTF-8, so they may hold characters beyond Latin-1; the raw names and
    // symbols may not.
    return QString::fromUtf8(row(filter).label);
}

QString CullFilters::symbol(CullFilter filter) {
    return QString::fromLatin1(row(filter).symbol);
}

std::optional<CullFilter> CullFilters::fromRawValue(const QString& text) {
    for (CullFilter candidate : allCases)
        if (text == QLatin1String(row(candidate).raw)) return candidate;
    return std::nullopt;
}

// Having no group and naming an unknown group give the same absent result, so callers treat both
// as ungrouped.
std::optional<GroupKind> CullFilters::groupKind(const MediaItem& item, const CullGroups& groups) {
    if (!item.groupID) return std::nullopt;
    const auto found = groups.constFind(*item.groupID);
    if (found == groups.cend()) return std::nullopt;
    return found->kind;
}

// An absent kind compares unequal to every kind, so an ungrouped item fails the groups, duplicates
// and resized filters without a separate check.
bool CullFilters::admits(const MediaItem& item, CullFilter filter, std::optional<GroupKind> kindOfGroup) {
    switch (filter) {
    case CullFilter::all:
        return true;
    case CullFilter::groups:
        return kindOfGroup == GroupKind::burst || kindOfGroup == GroupKind::similar;
    case CullFilter::duplicates:
        // Same-image sets are shown among the duplicates, although auto-cull never suggests
        // anything for their members.
        return kindOfGroup == GroupKind::exactDuplicate || kindOfGroup == GroupKind::sameImage;
    case CullFilter::resized:
        return kindOfGroup == GroupKind::resized;
    case CullFilter::blurry:
        return hasAny(item, MediaIssues::blurry | MediaIssues::softerThanBest);
    case CullFilter::eyesClosed:
        return hasAny(item, MediaIssues::eyesClosed);
    case CullFilter::exposure:
        return hasAny(item, MediaIssues::dark | MediaIssues::overexposed);
    case CullFilter::screenshots:
        return hasAny(item, MediaIssues::screenshot);
    case CullFilter::junk:
        return hasAny(item, MediaIssues::junk);
    case CullFilter::videos:
        return item.kind == MediaKind::video;
    case CullFilter::clips:
        return hasAny(item, MediaIssues::accidentalClip);
    case CullFilter::largeVideos:
        return hasAny(item, MediaIssues::largeVideo);
    case CullFilter::cloudOnly:
        return hasAny(item, MediaIssues::cloudOnly);
    case CullFilter::backedUp:
        return !item.archivedOn.empty();
    case CullFilter::unreviewed:
        return item.flag == CullFlag::none;
    case CullFilter::picks:
        return item.flag == CullFlag::pick;
    case CullFilter::rejects:
        return item.flag == CullFlag::reject;
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so
    // compilers can warn when a new filter lacks a case.
    return false;
}
