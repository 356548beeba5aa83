// The space summary: how much each category of redundant or unwanted items would free.
#include "cull/SpaceSummary.h"

#include "core/Plural.h"
#include "cull/CullSession.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

// One entry of the table in rows(): the texts to show and the test that lets an item in. The test
// gets the item and the kind of the group its groupID names, empty when it has no group or the
// group was not given. Picks and same-picture members are held back by buildReport() beforehand,
// so the tests need not look for them.
struct Row {
    const char* id;
    const char* title;
    const char* detail;
    const char* symbol;
    bool defaultOn;
    bool canShrink;
    // Whether same-picture members may stand in the row.
    bool admitsSameImage;
    std::function<bool(const MediaItem&, std::optional<GroupKind>)> candidate;
};

// An item without a known group never matches, since an empty optional is unequal to every kind.
// The kind is captured by value because the returned test lives on in the static table after this
// call has ended.
auto nonBestOf(GroupKind kind) {
    return [kind](const MediaItem& item, std::optional<GroupKind> group) {
        return group == kind && !item.isBestInGroup;
    };
}

// Goes by the item's issue alone and ignores the group, so the best member of a group can still
// stand in a row built with it, such as "screens" or "bigvid".
auto issue(qint64 member) {
    return [member](const MediaItem& item, std::optional<GroupKind>) { return item.issues.contains(member); };
}

// Built on the first call and shared from then on; C++ makes the initialisation of a local static
// thread-safe. The order here is the order of the report, as buildReport() pairs the two by
// position.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"dups", "Exact duplicates", "Identical copies — the original is kept", "doc.on.doc", true, false,
         false, nonBestOf(GroupKind::exactDuplicate)},
        {"resized", "Resized copies", "Smaller re-saves of a photo you have full-size",
         "arrow.down.right.and.arrow.up.left", true, false, false, nonBestOf(GroupKind::resized)},
        {"burst", "Extra burst frames", "Keeps the best frame of every burst", "square.stack.3d.up", true,
         false, false, nonBestOf(GroupKind::burst)},
        {"similar", "Look-alike shots", "Keeps the best of each set of near-identical shots",
         "square.on.square", false, false, false, nonBestOf(GroupKind::similar)},
        {"blurry", "Blurry shots", "Out of focus or shaken", "aqi.medium", true, false, false,
         [](const MediaItem& item, std::optional<GroupKind>) {
             // Either issue is enough. The brackets make the best-in-group test apply to both;
             // without them a group's best item marked blurry would get in.
             return (item.issues.contains(MediaIssues::blurry) ||
                     item.issues.contains(MediaIssues::softerThanBest)) &&
                    !item.isBestInGroup;
         }},
        {"eyes", "Eyes closed", "Someone blinked", "eye.slash", false, false, false,
         [](const MediaItem& item, std::optional<GroupKind>) {
             return item.issues.contains(MediaIssues::eyesClosed) && !item.isBestInGroup;
         }},
        {"clips", "Accidental videos", "Under 2 seconds, black, or pocket recordings",
         "video.badge.exclamationmark", true, false, false, issue(MediaIssues::accidentalClip)},
        {"screens", "Screenshots", "Screen grabs", "rectangle.dashed", false, false, false,
         issue(MediaIssues::screenshot)},
        {"junk", "Junk", "Saved WhatsApp/Facebook images, memes, receipts", "tray.full", false, false, false,
         issue(MediaIssues::junk)},
        {"backed", "Already safe on 2+ drives", "Archived and verified on two drives",
         "externaldrive.badge.checkmark", false, false, true,
         [](const MediaItem& item, std::optional<GroupKind>) { return item.archivedOn.size() >= 2; }},
        {"bigvid", "Big videos", "Shrink to HEVC (about half the size) or archive them", "film", false, true,
         true, issue(MediaIssues::largeVideo)},
    };
    return table;
}

// Any range of MediaGroup values; their order does not matter.
template <typename Groups>
std::vector<SpaceCategory> buildReport(const std::vector<MediaItem>& items, const Groups& groups) {
    QHash<QUuid, GroupKind> kinds;
    kinds.reserve(qsizetype(groups.size()));
    QSet<QUuid> sameImage;
    for (const MediaGroup& group : groups) {
        kinds.insert(group.id, group.kind);
        // Membership is taken from the member lists, not from groupID: an item whose groupID names
        // a burst but which a same-picture set lists is still kept out of "burst".
        if (group.kind == GroupKind::sameImage)
            for (const QUuid& id : group.memberIDs)
                sameImage.insert(id);
    }

    const std::vector<Row>& table = rows();
    std::vector<SpaceCategory> report;
    report.reserve(table.size());
    // Every row gets an entry here, empty or not, so that report[r] and table[r] stand for the
    // same row during the pass below.
    for (const Row& row : table)
        report.push_back({QString::fromUtf8(row.id),
                          QString::fromUtf8(row.title),
                          QString::fromUtf8(row.detail),
                          QString::fromUtf8(row.symbol),
                          {},
                          0,
                          row.defaultOn,
                          row.canShrink});

    // One pass over the items keeps every row in item order.
    for (const MediaItem& item : items) {
        if (item.flag == CullFlag::pick) continue;
        std::optional<GroupKind> kind;
        // A groupID not found among the groups leaves the kind empty: the item then matches no
        // group row but can still match those that go by its issues or archives.
        if (item.groupID) {
            const auto found = kinds.constFind(*item.groupID);
            if (found != kinds.constEnd()) kind = *found;
        }
        const bool inSameImage = sameImage.contains(item.id);
        // There is no stop at the first match: a 3 MB screenshot that is also a non-best resized
        // copy adds 3 MB to both "resized" and "screens".
        for (size_t r = 0; r < table.size(); ++r) {
            if (inSameImage && !table[r].admitsSameImage) continue;
            if (!table[r].candidate(item, kind)) continue;
            report[r].ids.push_back(item.id);
            report[r].bytes += item.totalBytes();
        }
    }
    // Must wait until the pass is over, since removing a row earlier would shift the positions
    // shared with the table.
    std::erase_if(report, [](const SpaceCategory& row) { return row.ids.empty(); });
    return report;
}

} // namespace

std::vector<SpaceCategory> SpaceSummary::report(const std::vector<MediaItem>& items,
                                                const std::vector<MediaGroup>& groups) {
    return buildReport(items, groups);
}

std::vector<SpaceCategory> SpaceSummary::report(const std::vector<MediaItem>& items,
                                                const QHash<QUuid, MediaGroup>& groups) {
    return buildReport(items, groups);
}

std::vector<SpaceCategory> CullSession::spaceReport() const {
    return SpaceSummary::report(items_, groups_);
}

// Flags the unflagged items among the ids as one batch, then switches the filter to the rejects so
// that they can be looked over.
void CullSession::rejectFromReport(const QSet<QUuid>& ids) {
    // In item order, so the batch's undo entry and its first record do not depend on hashing.
    std::vector<std::pair<qsizetype, QUuid>> eligible;
    for (const QUuid& id : ids) {
        const auto position = index_.constFind(id);
        // The report leaves out picks but not rejects, so the ids may name items already rejected.
        // Those are passed over, as are items picked since and ids without an index entry.
        if (position != index_.cend() && items_[size_t(*position)].flag == CullFlag::none)
            eligible.emplace_back(*position, id);
    }
    // With nothing to flag, the filter and the last message stay as they were.
    if (eligible.empty()) return;
    // Pairs compare by position first: (7, a) and (2, b) come out as b, a.
    std::sort(eligible.begin(), eligible.end());
    std::vector<QUuid> targets;
    targets.reserve(eligible.size());
    for (const auto& [position, id] : eligible)
        targets.push_back(id);
    setFlag(CullFlag::reject, targets, false);
    setFilter(CullFilter::rejects);
    // Counts what was flagged, not what was asked for: five ids of which two were already rejected
    // give 3.
    setLastMessage(Plural::of(qint64(targets.size()),
                              QStringLiteral("Marked %1 item as a reject. Review it, then Apply."),
                              QStringLiteral("Marked %1 items as rejects. Review them, then Apply."))
                       .arg(qsizetype(targets.size())));
}
