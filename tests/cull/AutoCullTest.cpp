// Auto-cull: the pure plan over items and groups, and applying it to an open cull.
#include "cull/AutoCull.h"

#include "ReviewSession.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

// "name:pick" / "name:reject" per decision, in plan order.
QString described(const ReviewShoot& shoot, const std::vector<AutoCullDecision>& plan) {
    QStringList out;
    for (const AutoCullDecision& decision : plan)
        out << shoot.name(decision.id) +
                   (decision.flag == CullFlag::pick ? QStringLiteral(":pick") : QStringLiteral(":reject"));
    return out.join(u' ');
}

// One of every group kind and every item rule. Groups are listed in the grouper's order.
ReviewShoot everyKind() {
    ReviewShoot s;
    s.addAll({"d1", "d2", "r1", "r2"});
    s.addAll({"b1", "b2", "b3", "b4"});
    s.add("s1"), s.add("s2", {MediaIssues::softerThanBest}), s.add("s3", {MediaIssues::eyesClosed}),
        s.add("s4");
    // A same-picture set whose members are blurry, a clip and a screenshot; its first member is the
    // exact-duplicate group's representative.
    s.add("i1", {MediaIssues::blurry}), s.add("i2", {MediaIssues::accidentalClip, MediaIssues::screenshot});
    s.add("blur", {MediaIssues::blurry}), s.add("clip", {MediaIssues::accidentalClip});
    s.add("shot", {MediaIssues::screenshot}), s.add("plain");
    s.group(GroupKind::exactDuplicate, {"d1", "d2"}, QStringLiteral("d1"));
    s.group(GroupKind::resized, {"r1", "r2"}, QStringLiteral("r1"));
    s.group(GroupKind::burst, {"b1", "b2", "b3", "b4"}, QStringLiteral("b2"));
    s.group(GroupKind::similar, {"s1", "s2", "s3", "s4"}, QStringLiteral("s1"));
    s.group(GroupKind::sameImage, {"d1", "i1", "i2"});
    return s;
}

} // namespace

TEST(AutoCullPlan, EachOptionOnTheSameShoot) {
    const auto with = [](auto set) {
        AutoCullOptions options;
        set(options);
        return options;
    };
    const AutoCullOptions allOff{false, false, false, false, false};
    const AutoCullOptions allOn{true, true, true, true, true};
    const struct {
        const char* what;
        AutoCullOptions options;
        QStringList plan;
    } cases[] = {
        {"defaults",
         {},
         {"d2:reject", "r1:pick", "r2:reject", "b1:reject", "b2:pick", "b3:reject", "b4:reject", "s1:pick",
          "s2:reject", "s3:reject", "blur:reject", "clip:reject"}},
        {"every option off: bests picked, clips still rejected",
         allOff,
         {"r1:pick", "b2:pick", "s1:pick", "clip:reject"}},
        {"duplicates kept",
         with([](AutoCullOptions& o) { o.rejectDuplicates = false; }),
         {"r1:pick", "b1:reject", "b2:pick", "b3:reject", "b4:reject", "s1:pick", "s2:reject", "s3:reject",
          "blur:reject", "clip:reject"}},
        {"blur kept: softer and closed eyes stay too",
         with([](AutoCullOptions& o) { o.rejectBlurry = false; }),
         {"d2:reject", "r1:pick", "r2:reject", "b1:reject", "b2:pick", "b3:reject", "b4:reject", "s1:pick",
          "clip:reject"}},
        {"bursts kept",
         with([](AutoCullOptions& o) { o.burstsKeepBestOnly = false; }),
         {"d2:reject", "r1:pick", "r2:reject", "b2:pick", "s1:pick", "s2:reject", "s3:reject", "blur:reject",
          "clip:reject"}},
        {"look-alikes reduced to their best",
         with([](AutoCullOptions& o) { o.similarKeepBestOnly = true; }),
         {"d2:reject", "r1:pick", "r2:reject", "b1:reject", "b2:pick", "b3:reject", "b4:reject", "s1:pick",
          "s2:reject", "s3:reject", "s4:reject", "blur:reject", "clip:reject"}},
        {"screenshots rejected",
         with([](AutoCullOptions& o) { o.rejectScreenshots = true; }),
         {"d2:reject", "r1:pick", "r2:reject", "b1:reject", "b2:pick", "b3:reject", "b4:reject", "s1:pick",
          "s2:reject", "s3:reject", "blur:reject", "clip:reject", "shot:reject"}},
        {"every option on: same-picture members still untouched",
         allOn,
         {"d2:reject", "r1:pick", "r2:reject", "b1:reject", "b2:pick", "b3:reject", "b4:reject", "s1:pick",
          "s2:reject", "s3:reject", "s4:reject", "blur:reject", "clip:reject", "shot:reject"}},
    };
    const ReviewShoot shoot = everyKind();
    for (const auto& c : cases)
        EXPECT_EQ(described(shoot, AutoCull::plan(shoot.items, shoot.groups, c.options)), c.plan.join(u' '))
            << c.what;
}

TEST(AutoCullPlan, FlaggedItemsAreNeverSuggested) {
    ReviewShoot s = everyKind();
    s.item("b2").flag = CullFlag::reject; // the burst's best, rejected by the user
    s.item("b1").flag = CullFlag::pick;
    s.item("clip").flag = CullFlag::pick;
    s.item("d2").flag = CullFlag::reject;
    EXPECT_EQ(
        described(s, AutoCull::plan(s.items, s.groups, {})),
        QStringLiteral("r1:pick r2:reject b3:reject b4:reject s1:pick s2:reject s3:reject blur:reject"));
}

TEST(AutoCullPlan, TheGroupVisitedFirstDecidesAnItemInTwoGroups) {
    ReviewShoot s;
    s.addAll({"a", "b", "c"});
    // "b" is a burst's extra frame and a look-alike set's best.
    MediaGroup burst{QUuid::createUuid(), GroupKind::burst, s.ids({"a", "b"}), s.id("a")};
    MediaGroup similar{QUuid::createUuid(), GroupKind::similar, s.ids({"b", "c"}), s.id("b")};
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {burst, similar}, {})), QStringLiteral("a:pick b:reject"));
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {similar, burst}, {})), QStringLiteral("b:pick a:pick"));
}

TEST(AutoCullPlan, BestMarkShieldsFromBlurButNotFromClipsOrScreenshots) {
    // Bests whose group is not in the list (the item rules alone decide them).
    ReviewShoot s;
    s.add("blurryBest", {MediaIssues::blurry}).isBestInGroup = true;
    s.add("clipBest", {MediaIssues::blurry, MediaIssues::accidentalClip}).isBestInGroup = true;
    s.add("shotBest", {MediaIssues::blurry, MediaIssues::screenshot}).isBestInGroup = true;
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {}, {})), QStringLiteral("clipBest:reject"));
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {}, {true, true, true, true, true})),
              QStringLiteral("clipBest:reject shotBest:reject"));

    // A blurry best inside its group is the group's pick.
    ReviewShoot g;
    g.add("best", {MediaIssues::blurry}), g.add("other", {MediaIssues::blurry});
    g.group(GroupKind::similar, {"best", "other"}, QStringLiteral("best"));
    EXPECT_EQ(described(g, AutoCull::plan(g.items, g.groups, {})), QStringLiteral("best:pick other:reject"));
}

TEST(AutoCullPlan, RepeatedIdentityAndUnknownMembers) {
    ReviewShoot s;
    s.add("x", {MediaIssues::accidentalClip});
    MediaItem later = s.items.front();
    later.flag = CullFlag::pick; // the later copy of "x" wins the index, so the group skips it
    s.items.push_back(later);
    MediaGroup burst{QUuid::createUuid(), GroupKind::burst, {QUuid::createUuid(), s.id("x")}, std::nullopt};
    // The item pass still meets the earlier, unflagged copy.
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {burst}, {})), QStringLiteral("x:reject"));
}

TEST(AutoCullSession, AppliesThePlanAsOneUndoEntry) {
    ReviewShoot s = everyKind();
    s.item("b3").rating = 2;
    s.item("s2").flag = CullFlag::pick; // the user's flags stay
    ReviewSession r(s);
    r.select("plain");
    r.session->setFilter(CullFilter::picks);
    const AutoCullResult result = r.session->autoCull();
    EXPECT_EQ(result, (AutoCullResult{3, 8}));
    EXPECT_EQ(r.flags(), "d1- d2R r1P r2R b1R b2P b3R b4R s1P s2P s3R s4- i1- i2- blurR clipR shot- plain-");
    EXPECT_EQ(r.newestEntry(),
              "d2:none:0 r1:none:0 r2:none:0 b1:none:0 b2:none:0 b3:none:2 b4:none:0 s1:none:0 "
              "s3:none:0 blur:none:0 clip:none:0");
    EXPECT_EQ(
        r.session->lastMessage(),
        QStringLiteral("Auto-cull suggested 3 keepers and 8 rejects. Nothing is removed until you apply."));
    EXPECT_EQ(r.savesSinceSetUp(), 1);
    EXPECT_EQ(r.selection(), "plain");
    EXPECT_EQ(r.visibleSorted(), "b2 r1 s1 s2");

    // A second run finds nothing left to do: no entry, but still a save and the message.
    const size_t entries = r.session->undoStack().size();
    EXPECT_EQ(r.session->autoCull(), (AutoCullResult{0, 0}));
    EXPECT_EQ(r.session->undoStack().size(), entries);
    EXPECT_EQ(
        r.session->lastMessage(),
        QStringLiteral("Auto-cull suggested 0 keepers and 0 rejects. Nothing is removed until you apply."));
    EXPECT_EQ(r.savesSinceSetUp(), 2);

    // One undo takes back the whole suggestion.
    r.session->setFilter(CullFilter::unreviewed);
    r.session->undo();
    EXPECT_EQ(r.flags(), "d1- d2- r1- r2- b1- b2- b3- b4- s1- s2P s3- s4- i1- i2- blur- clip- shot- plain-");
    EXPECT_EQ(r.rating("b3"), 2);
    EXPECT_EQ(r.visibleSorted(), "b1 b2 b3 b4 blur clip d1 d2 i1 i2 plain r1 r2 s1 s3 s4 shot");
}

TEST(AutoCullSession, GroupsAreVisitedInTheGroupersOrder) {
    // "b" is a burst's extra frame and a look-alike set's best; the grouper's list decides, run
    // after run, whatever order the cull's map keeps.
    for (const bool burstFirst : {true, false}) {
        for (int run = 0; run < 3; ++run) {
            ReviewShoot s;
            s.addAll({"a", "b", "c"});
            const MediaGroup burst{QUuid::createUuid(), GroupKind::burst, s.ids({"a", "b"}), s.id("a")};
            const MediaGroup similar{QUuid::createUuid(), GroupKind::similar, s.ids({"b", "c"}), s.id("b")};
            s.groups = burstFirst ? std::vector<MediaGroup>{burst, similar}
                                  : std::vector<MediaGroup>{similar, burst};
            ReviewSession r(s);
            r.session->autoCull();
            EXPECT_EQ(r.flag("b"), burstFirst ? CullFlag::reject : CullFlag::pick) << burstFirst << run;
        }
    }
}

TEST(AutoCullPlan, AGroupWithoutItsBestRejectsNoneForBeingRedundant) {
    // The burst's best is not among the items; without it every frame would be "another member".
    ReviewShoot s;
    s.add("b0"), s.add("b1", {MediaIssues::softerThanBest}), s.add("b2", {MediaIssues::accidentalClip});
    MediaGroup burst{QUuid::createUuid(), GroupKind::burst, s.ids({"b0", "b1", "b2"}), QUuid::createUuid()};
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {burst}, {})), QStringLiteral("b1:reject b2:reject"));
    burst.bestID = std::nullopt;
    EXPECT_EQ(described(s, AutoCull::plan(s.items, {burst}, {})), QStringLiteral("b1:reject b2:reject"));
}
