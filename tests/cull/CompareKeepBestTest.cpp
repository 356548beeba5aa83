// The compare set and keep-best of an open cull.
#include "ReviewSession.h"

#include <gtest/gtest.h>

namespace {

// x, m0…m5 (a look-alike set, best m3), y, a burst b0…b4 (best b1), z; the burst comes last but
// one, so something follows it.
ReviewShoot shoot() {
    // The order given here is the display order the expectations are traced against. Neither best
    // is the first of its set (m3 is fourth, b1 second), so a result that merely kept member order
    // would not pass for best first.
    ReviewShoot s;
    s.addAll({"x", "m0", "m1", "m2", "m3", "m4", "m5", "y", "b0", "b1", "b2", "b3", "b4", "z"});
    s.group(GroupKind::similar, {"m0", "m1", "m2", "m3", "m4", "m5"}, QStringLiteral("m3"));
    s.group(GroupKind::burst, {"b0", "b1", "b2", "b3", "b4"}, QStringLiteral("b1"));
    return s;
}

} // namespace

// Two or more marks still in the cull are compared in display order, even when the filter hides
// them. Otherwise the selection's group is used, best first, cut to four. For m5 the order m3 m0
// m1 m2 m4 m5 would cut it off, so it moves up to second: m3 m5 m0 m1. With m1 it is already among
// the four and stays third.
TEST(ReviewCompare, CompareSets) {
    const struct {
        const char* what;
        QStringList marks;
        // Empty means nothing is selected, before and after the compare.
        const char* selection;
        CullFilter filter;
        const char* compared;
    } cases[] = {
        {"best first, a late selection moved to second", {}, "m5", CullFilter::all, "m3 m5 m0 m1"},
        {"best first, an early selection keeps its place", {}, "m1", CullFilter::all, "m3 m0 m1 m2"},
        {"two marks far apart, in display order, one hidden, selection elsewhere",
         {"z", "m2"},
         "x",
         CullFilter::picks,
         "m2 z"},
        {"a single mark is ignored", {"z"}, "m5", CullFilter::all, "m3 m5 m0 m1"},
        {"marks no longer in the cull are left out", {"gone", "y", "x"}, "x", CullFilter::all, "x y"},
        {"an ungrouped selection and its visible neighbour", {}, "y", CullFilter::all, "y b0"},
        {"the last visible item alone", {}, "z", CullFilter::all, "z"},
        {"a hidden ungrouped selection: nothing", {}, "y", CullFilter::picks, ""},
        {"a hidden grouped selection still uses its group", {}, "b4", CullFilter::picks, "b1 b4 b0 b2"},
        {"no selection: nothing", {}, "", CullFilter::all, ""},
    };
    for (const auto& c : cases) {
        ReviewSession r(shoot());
        r.session->setFilter(c.filter);
        r.mark(c.marks);
        if (*c.selection) r.select(QString::fromUtf8(c.selection));
        // Taken after the filter, marks and selection are set, so that only what starting the
        // compare does can make a difference.
        const QString flagsBefore = r.flags();
        const QString visibleBefore = r.visible();
        r.session->startCompare();
        EXPECT_EQ(r.shoot.names(r.session->compareIDs()).join(u' '), QString::fromUtf8(c.compared)) << c.what;
        EXPECT_EQ(r.flags(), flagsBefore) << c.what;
        EXPECT_EQ(r.visible(), visibleBefore) << c.what;
        // Comparing only looks: it may leave neither an undo entry nor a save behind, or a later
        // undo would appear to do nothing.
        EXPECT_EQ(r.newestEntry(), "no entry") << c.what;
        EXPECT_EQ(r.savesSinceSetUp(), 0) << c.what;
        EXPECT_EQ(r.selection(), QString::fromUtf8(c.selection)) << c.what;
    }
}

// The item "rep" is a member of both sets, yet only the duplicate set may supply the others to
// compare with.
TEST(ReviewCompare, ByTheItemsOwnGroupWhenItStandsInTwo) {
    // The exact duplicate's representative also stands in a same-picture set.
    ReviewShoot s;
    s.addAll({"copy", "rep", "other"});
    s.group(GroupKind::exactDuplicate, {"copy", "rep"}, QStringLiteral("rep"));
    // No best is named for this set, which is why keep-best has nothing to do when it is passed
    // explicitly.
    const QUuid sameImage = s.group(GroupKind::sameImage, {"other", "rep"});
    ReviewSession r(s);
    r.select("rep");
    r.session->startCompare();
    EXPECT_EQ(r.shoot.names(r.session->compareIDs()).join(u' '), "rep copy");

    // Keep-best follows the same group; the same-picture set has no best and is left alone.
    r.session->keepBestRejectRest();
    EXPECT_EQ(r.flags(), "copyR repP other-");
    r.session->keepBestRejectRest(sameImage);
    EXPECT_EQ(r.flags(), "copyR repP other-");
    // Still one entry: the call for the set without a best did not record an empty step.
    EXPECT_EQ(r.session->undoStack().size(), 1u);
}

// Flags set earlier do not protect a member: b0 goes from pick to reject and the best, b1, from
// reject to pick.
TEST(ReviewKeepBest, ResolvesTheGroupAsOneUndoEntry) {
    ReviewShoot s = shoot();
    s.item("b0").flag = CullFlag::pick;
    s.item("b1").flag = CullFlag::reject;
    s.item("b3").rating = 4;
    ReviewSession r(s);
    r.select("b2");
    r.session->keepBestRejectRest();
    EXPECT_EQ(r.flags(), "x- m0- m1- m2- m3- m4- m5- y- b0R b1P b2R b3R b4R z-");
    // The entry holds the state before the change as name, flag and rating, for all five members,
    // so a single undo can bring back b0's pick and b1's reject.
    EXPECT_EQ(r.newestEntry(), "b0:pick:0 b1:reject:0 b2:none:0 b3:none:4 b4:none:0");
    EXPECT_EQ(r.selection(), "z") << "past the group's last visible member";
    EXPECT_EQ(r.savesSinceSetUp(), 1);

    r.session->undo();
    EXPECT_EQ(r.flags(), "x- m0- m1- m2- m3- m4- m5- y- b0P b1R b2- b3- b4- z-");
    EXPECT_EQ(r.rating("b3"), 4);
}

// The selection moves past the group's last member still visible. In the picks row m3 becomes a
// keeper, the view turns into "m3 z", and z follows. In the unreviewed row all five burst members
// gain a flag and drop out, so z closes up behind y. In the last row b4 ends the view with nothing
// after it, so the selection steps from x to b0 instead.
TEST(ReviewKeepBest, SelectionAfterwards) {
    const struct {
        const char* what;
        const char* preset; // one item flagged beforehand, as "zP"; empty: none
        CullFilter filter;
        const char* selection;
        const char* group; // the group of this member, passed explicitly; empty: the selection's
        const char* visibleAfter;
        const char* selectionAfter;
    } cases[] = {
        {"a group in the middle: the first item after it", "", CullFilter::all, "m0", "",
         "x m0 m1 m2 m3 m4 m5 y b0 b1 b2 b3 b4 z", "y"},
        {"the item after the group's last visible member", "zP", CullFilter::picks, "m4", "", "m3 z", "z"},
        {"no member stays visible: the item now at the old place", "", CullFilter::unreviewed, "b2", "",
         "x m0 m1 m2 m3 m4 m5 y z", "z"},
        {"the group last in view: the advance rule, one on", "xR", CullFilter::rejects, "x", "b0",
         "x b0 b2 b3 b4", "b0"},
    };
    for (const auto& c : cases) {
        ReviewShoot s = shoot();
        if (*c.preset) {
            // The last letter is the flag and the rest the name: "zP" picks z, and an ending other
            // than P rejects, as in "xR".
            const QString preset = QString::fromUtf8(c.preset);
            s.item(preset.chopped(1)).flag = preset.endsWith(u'P') ? CullFlag::pick : CullFlag::reject;
        }
        ReviewSession r(s);
        r.session->setFilter(c.filter);
        r.select(QString::fromUtf8(c.selection));
        // Left empty, keep-best falls back to the group of the selection.
        std::optional<QUuid> group;
        if (*c.group) group = r.session->item(r.shoot.id(QString::fromUtf8(c.group)))->groupID;
        r.session->keepBestRejectRest(group);
        EXPECT_EQ(r.visible(), QString::fromUtf8(c.visibleAfter)) << c.what;
        EXPECT_EQ(r.selection(), QString::fromUtf8(c.selectionAfter)) << c.what;
    }
}

// Covers a selection without a group, an id no group has, a group without a best, and no selection
// at all. Each must leave flags, undo history and saves untouched.
TEST(ReviewKeepBest, NothingWithoutAGroupWithABestPick) {
    ReviewShoot s = shoot();
    const QUuid sameImage = s.group(GroupKind::sameImage, {"y", "z"});
    ReviewSession r(s);
    const QString flags = r.flags();
    r.select("x"); // no group
    r.session->keepBestRejectRest();
    r.session->keepBestRejectRest(QUuid::createUuid());
    r.session->keepBestRejectRest(sameImage);
    r.session->setSelection(std::nullopt);
    r.session->keepBestRejectRest();
    EXPECT_EQ(r.flags(), flags);
    EXPECT_EQ(r.newestEntry(), "no entry");
    EXPECT_EQ(r.savesSinceSetUp(), 0);
}

TEST(ReviewKeepBest, ABestPickMissingFromTheCullRejectsNothing) {
    // A group whose best is not among the cull's items, or not among its own members, has nothing to
    // keep: rejecting the rest would reject every member.
    ReviewShoot s;
    s.addAll({"a", "b", "c"});
    const QUuid gone = s.group(GroupKind::burst, {"a", "b"});
    // Replaces the best of the group just added, so this has to come before the next group is
    // appended.
    s.groups.back().bestID = QUuid::createUuid();
    const QUuid outside = s.group(GroupKind::similar, {"c"});
    // "a" is in the cull but belongs to the other group, so finding the best among the items is
    // not enough: it must be a member too.
    s.groups.back().bestID = s.id("a");
    ReviewSession r(s);
    r.select("a");
    r.session->keepBestRejectRest(gone);
    r.session->keepBestRejectRest(outside);
    EXPECT_EQ(r.flags(), "a- b- c-");
    EXPECT_EQ(r.newestEntry(), "no entry");
    EXPECT_EQ(r.savesSinceSetUp(), 0);
}
