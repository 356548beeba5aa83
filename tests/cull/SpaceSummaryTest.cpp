// The space summary: its rows, their exclusions, and marking rejects from it.
#include "cull/SpaceSummary.h"

#include "ReviewSession.h"

#include <gtest/gtest.h>

namespace {

// The pointer leads into the caller's vector, so it is good only while that report lives
// unchanged. An identifier that is not in the report gives null, which callers must check before
// reading the row.
const SpaceCategory* row(const std::vector<SpaceCategory>& report, const char* id) {
    for (const SpaceCategory& r : report)
        if (r.id == QLatin1String(id)) return &r;
    return nullptr;
}

// Keeps the order of the report, so one comparison with a list checks both which rows exist and
// how they are sorted.
QStringList rowIDs(const std::vector<SpaceCategory>& report) {
    QStringList out;
    for (const SpaceCategory& r : report)
        out << r.id;
    return out;
}

} // namespace

// A row without items is left out of the report rather than shown with zero bytes. The second half
// gives picked items every chance to appear, through issues, two drives and a burst, and still
// expects nothing.
TEST(SpaceSummaryReport, EmptyCullAndPicksOnlyGiveNoRows) {
    ReviewShoot s;
    EXPECT_TRUE(SpaceSummary::report(s.items, s.groups).empty());
    s.add("a", {MediaIssues::blurry, MediaIssues::junk}).flag = CullFlag::pick;
    s.add("b", {MediaIssues::largeVideo}).flag = CullFlag::pick;
    s.item("a").archivedOn = {QStringLiteral("One"), QStringLiteral("Two")};
    // "a" is the frame that is not the best, so without its pick flag it would be the extra one of
    // this burst.
    s.group(GroupKind::burst, {"a", "b"}, QStringLiteral("b"));
    EXPECT_TRUE(SpaceSummary::report(s.items, s.groups).empty());
}

TEST(SpaceSummaryReport, EveryRowWithItsTextsInOrder) {
    ReviewShoot s;
    // All bits set puts one item in every issue row at once, so a single item serves the blurry,
    // eyes, clips, screens, junk and bigvid rows.
    const qint64 everyIssue = ~qint64(0);
    // The two numbers are both counted in a row's bytes: "d2" with 100 and 5 makes the 105
    // expected of "dups", and "any" with 50 and 7 makes 57.
    s.add("d1"), s.add("d2", {}, 100, 5);
    s.add("r1"), s.add("r2", {}, 200);
    s.add("b1"), s.add("b2", {}, 300);
    s.add("s1"), s.add("s2", {}, 400);
    s.add("any", {everyIssue}, 50, 7).archivedOn = {QStringLiteral("One"), QStringLiteral("Two")};
    // The last argument names the member to keep. Each of these four groups therefore puts just
    // its other member in its row.
    s.group(GroupKind::exactDuplicate, {"d1", "d2"}, QStringLiteral("d1"));
    s.group(GroupKind::resized, {"r1", "r2"}, QStringLiteral("r1"));
    s.group(GroupKind::burst, {"b1", "b2"}, QStringLiteral("b1"));
    s.group(GroupKind::similar, {"s1", "s2"}, QStringLiteral("s1"));

    // The table is in the order the report must have, since the loop below pairs the two by index.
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
    // Must stop the test on a mismatch, because the loop runs to the report's size and would read
    // past the end of the table if the report were longer.
    ASSERT_EQ(report.size(), std::size(expected));
    for (size_t i = 0; i < report.size(); ++i) {
        const auto& e = expected[i];
        const SpaceCategory& r = report[i];
        EXPECT_EQ(r.id, QString::fromUtf8(e.id));
        EXPECT_EQ(r.title, QString::fromUtf8(e.title)) << e.id;
        // The texts are decoded as UTF-8 because some hold characters outside ASCII, such as the
        // dash in the duplicates row.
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
    // Two drive names are what the "backed" row asks for; "oneDrive" below has a single one and
    // must stay out of it.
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
    // Blurry and an extra frame of the burst, so its pick flag alone keeps it out of both rows.
    s.add("picked", {MediaIssues::blurry}).flag = CullFlag::pick;
    s.add("oneDrive").archivedOn = {QStringLiteral("One")};
    s.add("lost").groupID = QUuid::createUuid(); // its group is gone: in no group row
    // Marked as not the best, it looks like an extra copy, so what keeps it out of the group rows
    // is that no group has its identity.
    s.item("lost").isBestInGroup = false;
    s.group(GroupKind::exactDuplicate, {"rep", "copy"}, QStringLiteral("rep"));
    s.group(GroupKind::burst, {"frame", "best", "picked"}, QStringLiteral("best"));
    s.group(GroupKind::sameImage, {"rep", "same"});

    const std::vector<SpaceCategory> report = SpaceSummary::report(s.items, s.groups);
    // There is no "eyes" row: its two candidates are "same", a same-picture member, and "best",
    // the best of its burst, and both are excluded. "best" is kept out of "blurry" for the same
    // reason, yet still counts as a clip, a screenshot and junk.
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
    // Rows may share items: "frame" is both an extra burst frame and blurry, and "best" stands in
    // five rows.
    for (const auto& e : expected) {
        const SpaceCategory* r = row(report, e.row);
        ASSERT_TRUE(r) << e.row;
        EXPECT_EQ(s.names(r->ids), e.items) << e.row;
    }
}

// Asking the session for the report must be a pure read, so the test also expects no history entry
// and no save afterwards.
TEST(SpaceSummarySession, ReportOfTheOpenCull) {
    ReviewShoot s;
    s.addAll({"b0", "b1", "b2", "x"});
    s.item("x").issues = MediaIssues::of({MediaIssues::screenshot});
    s.group(GroupKind::burst, {"b0", "b1", "b2"}, QStringLiteral("b1"));
    ReviewSession r(s);
    const std::vector<SpaceCategory> report = r.session->spaceReport();
    EXPECT_EQ(rowIDs(report), QStringList({"burst", "screens"}));
    EXPECT_EQ(s.names(report.front().ids), QStringList({"b0", "b2"}));
    EXPECT_EQ(r.newestEntry(), "no entry");
    EXPECT_EQ(r.savesSinceSetUp(), 0);
}

TEST(SpaceSummarySession, RejectFromReport) {
    // Builds a fresh shoot for each case, so the marks and the undo of one case cannot reach the
    // next. It has one pick, one earlier reject and one rated item, to show which of them a batch
    // may touch.
    const auto start = [] {
        ReviewShoot s;
        s.addAll({"a", "b", "c", "d", "e"});
        s.item("b").flag = CullFlag::pick;
        s.item("c").flag = CullFlag::reject;
        s.item("d").rating = 3;
        return s;
    };
    // In `flags` each item's name is followed by R for a reject, P for a pick or a dash for
    // neither. `entry` gives the state before the change, so "d:none:3" is "d" without a flag and
    // with its rating of 3.
    const struct {
        const char* what;
        QStringList ids;
        const char* flags;
        const char* entry;
        const char* message;
    } cases[] = {
        {"picks, rejects and unknown identities only: nothing",
         {"b", "c", "gone"},
         "a- bP cR d- e-",
         "no entry",
         "earlier"},
        {"one eligible: the plural stays",
         {"b", "d"},
         "a- bP cR dR e-",
         "d:none:3",
         "Marked 1 item as a reject. Review it, then Apply."},
        {"several, in item order whatever the set's order",
         {"e", "gone", "a", "c", "d"},
         "aR bP cR dR eR",
         "a:none:0 d:none:3 e:none:0",
         "Marked 3 items as rejects. Review them, then Apply."},
    };
    for (const auto& c : cases) {
        ReviewSession r(start());
        // A known message beforehand shows that a call which marks nothing leaves the message
        // alone.
        r.session->setLastMessage(QStringLiteral("earlier"));
        r.select("e");
        // A QSet has no dependable order, so the entry "a d e" for the third case must come from
        // the order of the items.
        QSet<QUuid> ids;
        for (const QString& name : c.ids)
            ids.insert(name == QLatin1String("gone") ? QUuid::createUuid() : r.shoot.id(name));
        r.session->rejectFromReport(ids);
        // The wrap in QByteArray makes this a comparison of text; two plain literals would be
        // compared by address.
        const bool changed = QByteArray(c.entry) != "no entry";
        EXPECT_EQ(r.flags(), QString::fromUtf8(c.flags)) << c.what;
        EXPECT_EQ(r.newestEntry(), QString::fromUtf8(c.entry)) << c.what;
        EXPECT_EQ(r.session->lastMessage(), QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(r.session->filter(), changed ? CullFilter::rejects : CullFilter::all) << c.what;
        EXPECT_EQ(r.savesSinceSetUp(), changed ? 1 : 0) << c.what;
        EXPECT_EQ(r.selection(), "e") << c.what << ": the selection does not move";
        EXPECT_EQ(r.session->undoStack().size(), changed ? 1u : 0u) << c.what;
        // With nothing marked the undo stack is empty, so there is nothing to take back.
        if (!changed) continue;
        // The rejects view must also hold the earlier reject: marking "d" in the second case shows
        // "c d", not just "d".
        QStringList rejects;
        for (const MediaItem& item : r.session->items())
            if (item.flag == CullFlag::reject) rejects << r.shoot.name(item.id);
        EXPECT_EQ(r.visible(), rejects.join(u' ')) << c.what;
        r.session->undo();
        // "c" stays a reject after the undo, because it was one before the batch and was not part
        // of it.
        EXPECT_EQ(r.flags(), "a- bP cR d- e-") << c.what << ": one undo brings the whole batch back";
    }
}
