// Auto-cull suggestions: picks for group bests and rejects for redundant, blurry or accidental items.
#include "cull/AutoCull.h"

#include "core/Plural.h"
#include "cull/CullSession.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Exact duplicates and resized copies share one switch. A same-image group answers false whatever
// the options are, so its members can't lose to its best through this route.
bool rejectsOtherMembers(GroupKind kind, const AutoCullOptions& options) {
    switch (kind) {
    case GroupKind::exactDuplicate:
    case GroupKind::resized:
        return options.rejectDuplicates;
    case GroupKind::burst:
        return options.burstsKeepBestOnly;
    case GroupKind::similar:
        return options.similarKeepBestOnly;
    case GroupKind::sameImage:
        return false;
    }
    return false;
}

// The first rule of the item pass that rejects the item, if any.
bool itemRuleRejects(const MediaItem& item, const AutoCullOptions& options) {
    // The best of a group is spared for blur: its softer siblings may already be rejected, and
    // rejecting it too could leave the group with no survivor.
    if (options.rejectBlurry && item.issues.contains(MediaIssues::blurry) && !item.isBestInGroup) return true;
    // No option guards this rule, so an accidental clip is rejected even with every switch off,
    // unless a group or an existing flag settled it first.
    if (item.issues.contains(MediaIssues::accidentalClip)) return true;
    return options.rejectScreenshots && item.issues.contains(MediaIssues::screenshot);
}

// Collects decisions in the order they are made, with a set beside the list so that a repeated
// identity is found without scanning. take() moves the list out, so it has to be the last call.
class Planner {
public:
    explicit Planner(qsizetype size) {
        decided_.reserve(size);
        plan_.reserve(size);
    }
    // The first decision on an identity stands.
    void decide(const QUuid& id, CullFlag flag) {
        // An item can stand in several groups. If it is the best of the first and a weaker member
        // of the second, the pick stays and the later reject is dropped; with the groups swapped,
        // the reject stays.
        if (decided_.contains(id)) return;
        decided_.insert(id);
        plan_.push_back({id, flag});
    }
    bool isDecided(const QUuid& id) const { return decided_.contains(id); }
    std::vector<AutoCullDecision> take() { return std::move(plan_); }

private:
    QSet<QUuid> decided_;
    std::vector<AutoCullDecision> plan_;
};

} // namespace

std::vector<AutoCullDecision> AutoCull::plan(const std::vector<MediaItem>& items,
                                             const std::vector<MediaGroup>& groups,
                                             const AutoCullOptions& options) {
    // The pointers refer into `items`, which stays unchanged for the whole call, so no item is
    // copied.
    QHash<QUuid, const MediaItem*> byID;
    byID.reserve(qsizetype(items.size()));
    for (const MediaItem& item : items)
        byID.insert(item.id, &item); // a repeated identity: the later item wins

    // Gathered before any decision, since a same-image group may come later in `groups` than
    // another group listing the same member.
    QSet<QUuid> sameImage;
    for (const MediaGroup& group : groups)
        if (group.kind == GroupKind::sameImage)
            for (const QUuid& id : group.memberIDs)
                sameImage.insert(id);

    Planner planner(qsizetype(items.size()));
    for (const MediaGroup& group : groups) {
        if (group.kind == GroupKind::sameImage) continue;
        // Without its best among the items, every member would count as "another" and be rejected
        // for redundancy; only the per-item reasons apply then.
        const bool bestPresent =
            group.bestID && byID.contains(*group.bestID) &&
            std::find(group.memberIDs.begin(), group.memberIDs.end(), *group.bestID) != group.memberIDs.end();
        // With default options, a burst of A (best), B and C gives pick A, reject B, reject C. A
        // similar group of the same shape gives only pick A, unless B or C is marked weaker below.
        const bool rejectOthers = bestPresent && rejectsOtherMembers(group.kind, options);
        for (const QUuid& id : group.memberIDs) {
            const MediaItem* item = byID.value(id);
            // A same-picture member can also stand in another group (an exact duplicate's
            // representative); it is never suggested from there either.
            if (!item || item->flag != CullFlag::none || sameImage.contains(id)) continue;
            // The best is picked even where the others are kept. Being decided here also shields
            // it from the item rules, so a best that is an accidental clip stays a pick.
            if (group.bestID == id) {
                planner.decide(id, CullFlag::pick);
                continue;
            }
            // These marks reject a member even when the group keeps its others or its best is
            // absent.
            const bool weaker = options.rejectBlurry && (item->issues.contains(MediaIssues::softerThanBest) ||
                                                         item->issues.contains(MediaIssues::eyesClosed));
            if (rejectOthers || weaker) planner.decide(id, CullFlag::reject);
        }
    }
    // Runs after the groups so that their decisions take precedence; it reaches ungrouped items
    // and members the group pass left undecided.
    for (const MediaItem& item : items) {
        if (item.flag != CullFlag::none || planner.isDecided(item.id) || sameImage.contains(item.id))
            continue;
        if (itemRuleRejects(item, options)) planner.decide(item.id, CullFlag::reject);
    }
    return planner.take();
}

std::vector<AutoCullDecision> CullSession::autoCullPlan(const std::vector<MediaItem>& items,
                                                        const std::vector<MediaGroup>& groups,
                                                        const AutoCullOptions& options) {
    return AutoCull::plan(items, groups, options);
}

// The plan keeps the first decision on an item, so group order can change the outcome. `groups_`
// is a hash with no dependable iteration order, hence the walk along `groupOrder_`.
std::vector<MediaGroup> CullSession::groupsInGrouperOrder() const {
    std::vector<MediaGroup> ordered;
    ordered.reserve(size_t(groups_.size()));
    QSet<QUuid> taken;
    for (const QUuid& id : groupOrder_) {
        const auto found = groups_.constFind(id);
        if (found == groups_.cend() || taken.contains(id)) continue;
        taken.insert(id);
        ordered.push_back(*found);
    }
    // Groups that did not come through install (none today) follow in a fixed order.
    std::vector<QUuid> rest;
    for (auto it = groups_.cbegin(); it != groups_.cend(); ++it)
        if (!taken.contains(it.key())) rest.push_back(it.key());
    // Sorting by identity makes the result independent of the hash's iteration order.
    std::sort(rest.begin(), rest.end());
    for (const QUuid& id : rest)
        ordered.push_back(groups_.value(id));
    return ordered;
}

// Plans from the current items, then applies the flags as a single undo step. Only unflagged items
// change, so decisions already made survive.
AutoCullResult CullSession::autoCull(const AutoCullOptions& options) {
    const std::vector<AutoCullDecision> plan = autoCullPlan(items_, groupsInGrouperOrder(), options);
    AutoCullResult result;
    UndoEntry entry;
    for (const AutoCullDecision& decision : plan) {
        const auto position = index_.constFind(decision.id);
        if (position == index_.cend()) continue;
        MediaItem& item = items_[size_t(*position)];
        if (item.flag != CullFlag::none) continue;
        // Recorded before the flag is overwritten; the old flag is known to be none from the check
        // above.
        entry.push_back({item.id, CullFlag::none, item.rating});
        item.flag = decision.flag;
        ++(decision.flag == CullFlag::pick ? result.picked : result.rejected);
    }
    // A run that flags nothing adds no undo step, but the refresh, save and message below still
    // happen, reporting zero counts.
    if (!entry.empty()) {
        undoStack_.push_back(std::move(entry));
        emit itemsChanged();
    }
    rebuildVisible();
    scheduleSave();
    // Each inner arg() puts the number into its own phrase first; the outer call then places both
    // finished phrases in the sentence.
    setLastMessage(
        QStringLiteral("Auto-cull suggested %1 and %2. Nothing is removed until you apply.")
            .arg(Plural::of(result.picked, QStringLiteral("%1 keeper"), QStringLiteral("%1 keepers"))
                     .arg(result.picked),
                 Plural::of(result.rejected, QStringLiteral("%1 reject"), QStringLiteral("%1 rejects"))
                     .arg(result.rejected)));
    return result;
}
