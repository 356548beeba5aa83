// The space summary: its rows, their exclusions, and marking rejects from it.
#include "cull/SpaceSummary.h"

#include "ReviewShoot.h"

#include <gtest/gtest.h>

namespace {

const SpaceCategory* row(const std::vector<SpaceCategory>& report, const char* id) {
    for (const SpaceCategory& r : report)
        if (r.id == QLatin1String(id)) return &r;
    return nullptr;
}

QStringList rowIDs(const std::vector<SpaceCategory>& report) {
    QStringList out;
    for (const SpaceCategory& r : report)
        out << r.id;
    return out;
}

} // namespace

TEST(SpaceSummaryReport, EmptyCullAndPicksOnlyGiveNoRows) {
    ReviewShoot s;
    EXPECT_TRUE(SpaceSummary::report(s.items, s.groups).empty());
    s.add("a", {MediaIssues::blurry, MediaIssues::junk}).flag = CullFlag::pick;
    s.add("b", {MediaIssues::largeVideo}).flag = CullFlag::pick;
    s.item("a").archivedOn = {QStringLiteral("One"), QStringLiteral("Two")};
    s.group(GroupKind::burst, {"a", "b"}, QStringLiteral("b"));
    EXPECT_TRUE(SpaceSummary::report(s.items, s.groups).empty());
}

TEST(SpaceSummaryReport, EveryRowWithItsTextsInOrder) {
    ReviewShoot s;
    const qint64 everyIssue = ~qint64(0);
    s.add("d1"), s.add("d2", {}, 100, 5);
    s.add("r1"), s.add("r2", {}, 200);
    s.add("b1"), s.add("b2", {}, 300);
    s.add("s1"), s.add("s2", {}, 400);
    s.add("any", {everyIssue}, 50, 7).archivedOn = {QStringLiteral("One"), QStringLiteral("Two")};
    s.group(GroupKind::exactDuplicate, {"d1", "d2"}, QStringLiteral("d1"));
    s.group(GroupKind::resized, {"r1", "r2"}, QStringLiteral("r1"));
    s.group(GroupKind::burst, {"b1", "b2"}, QStringLiteral("b1"));
    s.group(GroupKind::similar, {"s1", "s2"}, QStringLiteral("s1"));

    const struct {
        const char* id;
        const char* title;
        const char* detail;
        const char* symbol;
        bool defaultOn;
        bool canShrink;
        QStringList items;
        qint64 bytes;
    } expected[] = {
        {"dups",
         "Exact duplicates",
         "Identical copies — the original is kept",
         "doc.on.doc",
         true,
         false,
         {"d2"},
         105},
        {"resized",
         "Resized copies",
         "Smaller re-saves of a photo you have full-size",
         "arrow.down.right.and.arrow.up.left",
         true,
         false,
         {"r2"},
         200},
        {"burst",
         "Extra burst frames",
         "Keeps the best frame of every burst",
         "square.stack.3d.up",
         true,
         false,
         {"b2"},
         300},
        {"similar",
         "Look-alike shots",
         "Keeps the best of each set of near-identical shots",
         "square.on.square",
         false,
         false,
         {"s2"},
         400},
        {"blurry", "Blurry shots", "Out of focus or shaken", "aqi.medium", true, false, {"any"}, 57},
        {"eyes", "Eyes closed", "Someone blinked", "eye.slash", false, false, {"any"}, 57},
        {"clips",
         "Accidental videos",
         "Under 2 seconds, black, or pocket recordings",
         "video.badge.exclamationmark",
         true,
         false,
         {"any"},
         57},
        {"screens", "Screenshots", "Screen grabs", "rectangle.dashed", false, false, {"any"}, 57},
        {"junk",
         "Junk",
         "Saved WhatsApp/Facebook images, memes, receipts",
         "tray.full",
         false,
         false,
         {"any"},
         57},
        {"backed",
         "Already safe on 2+ drives",
         "Archived and verified on two drives",
         "externaldrive.badge.checkmark",
         false,
         false,
         {"any"},
         57},
        {"bigvid",
         "Big videos",
         "Shrink to HEVC (about half the size) or archive them",
         "film",
         false,
         true,
         {"any"},
         57},
    };
    const std::vector<SpaceCategory> report = SpaceSummary::report(s.items, s.groups);
    ASSERT_EQ(report.size(), std::size(expected));
    for (size_t i = 0; i < report.size(); ++i) {
        const auto& e = expected[i];
        const SpaceCategory& r = report[i];
        EXPECT_EQ(r.id, QString::fromUtf8(e.id));
        EXPECT_EQ(r.title, QString::fromUtf8(e.title)) << e.id;
        EXPECT_EQ(r.detail, QString::fromUtf8(e.detail)) << e.id;
        EXPECT_EQ(r.symbol, QString::fromUtf8(e.symbol)) << e.id;
        EXPECT_EQ(r.defaultOn, e.defaultOn) << e.id;
        EXPECT_EQ(r.canShrink, e.canShrink) << e.id;
        EXPECT_EQ(s.names(r.ids), e.items) << e.id;
        EXPECT_EQ(r.bytes, e.bytes) << e.id;
    }
}

TEST(SpaceSummaryReport, Exclusions) {
    ReviewShoot s;
    const auto twoDrives = std::vector<QString>{QStringLiteral("One"), QStringLiteral("Two")};
    // An exact-duplicate group whose representative also stands in a same-picture set.
    s.add("rep", {MediaIssues::junk}), s.add("copy");
    // Same-picture members carrying every issue: only "backed" and "bigvid" may take them.
    s.add("same", {MediaIssues::accidentalClip, MediaIssues::screenshot, MediaIssues::junk,
                   MediaIssues::blurry, MediaIssues::eyesClosed, MediaIssues::largeVideo})
        .archivedOn = twoDrives;
    // A burst: its best is blurry, a clip, a screenshot, junk, big and on two drives.
    s.add("best", {MediaIssues::blurry, MediaIssues::eyesClosed, MediaIssues::accidentalClip,
                   MediaIssues::screenshot, MediaIssues::junk, MediaIssues::largeVideo})
        .archivedOn = twoDrives;
    s.add("frame", {MediaIssues::blurry}).flag = CullFlag::reject; // rejected earlier: still counted
    s.add("picked", {MediaIssues::blurry}).flag = CullFlag::pick;
    s.add("oneDrive").archivedOn = {QStringLiteral("One")};
    s.add("lost").groupID = QUuid::createUuid(); // its group is gone: in no group row
    s.item("lost").isBestInGroup = false;
    s.group(GroupKind::exactDuplicate, {"rep", "copy"}, QStringLiteral("rep"));
    s.group(GroupKind::burst, {"frame", "best", "picked"}, QStringLiteral("best"));
    s.group(GroupKind::sameImage, {"rep", "same"});

    const std::vector<SpaceCategory> report = SpaceSummary::report(s.items, s.groups);
    EXPECT_EQ(rowIDs(report),
              QStringList({"dups", "burst", "blurry", "clips", "screens", "junk", "backed", "bigvid"}));
    const struct {
        const char* row;
        QStringList items;
    } expected[] = {
        {"dups", {"copy"}},           {"burst", {"frame"}},         {"blurry", {"frame"}},
        {"clips", {"best"}},          {"screens", {"best"}},        {"junk", {"best"}},
        {"backed", {"same", "best"}}, {"bigvid", {"same", "best"}},
    };
    for (const auto& e : expected) {
        const SpaceCategory* r = row(report, e.row);
        ASSERT_TRUE(r) << e.row;
        EXPECT_EQ(s.names(r->ids), e.items) << e.row;
    }
}
