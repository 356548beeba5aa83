// Review operations of an open cull as the main thread sees them (visible-list rebuild included), on
// synthetic culls of 5,000 and 50,000 items with groups of every kind. Optional argument: rounds
// (default 15).
#include "BenchSupport.h"
#include "cull/CullSession.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// Builds a small and a large synthetic cull from one seed, installs each in its own session and
// times a table of review operations on both. An operation has three steps that get the same
// session, cull and round number, and only the middle one is timed. Operations share one session
// per size, so a step that left flags behind would change the start of those that follow. Medians
// at the larger size are held against the targets.
struct Cull {
    std::vector<MediaItem> items;
    std::vector<MediaGroup> groups;
    std::vector<QUuid> bursts; // group identities keep-best and compare start from
};

// Moves the caller's clock on by 0.5 s to just under 60 s, so times strictly increase in item
// order. The generator is shared too: adding or removing a draw here shifts the layout of the
// groups that follow.
MediaItem photo(int n, QDateTime& clock, QRandomGenerator& random) {
    clock = clock.addMSecs(random.bounded(500, 60'000));
    const qint64 size = 2'000'000 + random.bounded(10'000'000);
    MediaItem item(QUrl::fromLocalFile(QStringLiteral("/bench/IMG_%1.JPG").arg(n)), {}, MediaKind::photo,
                   size, random.bounded(4) == 0 ? 25'000'000 : 0, clock, clock, std::nullopt);
    // A sprinkling of every issue the review reads.
    const qint64 issues[] = {
        MediaIssues::blurry, MediaIssues::softerThanBest, MediaIssues::eyesClosed, MediaIssues::screenshot,
        MediaIssues::junk,   MediaIssues::accidentalClip, MediaIssues::largeVideo};
    // Each issue is drawn on its own at one in twenty, so a photo can carry several; about 70 %
    // (0.95 to the seventh power) carry none.
    for (const qint64 issue : issues)
        if (random.bounded(20) == 0) item.issues.insert(issue);
    if (random.bounded(10) == 0) item.archivedOn = {QStringLiteral("One"), QStringLiteral("Two")};
    return item;
}

// Items in runs: single frames, bursts of five, look-alike sets of four, resized pairs, and exact
// duplicate pairs whose representative also stands in a same-picture set of three.
Cull cull(int count, quint32 seed) {
    QRandomGenerator random(seed);
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    Cull c;
    c.items.reserve(size_t(count));
    const auto group = [&c](GroupKind kind, size_t first, size_t size, std::optional<size_t> best) {
        MediaGroup g{QUuid::createUuid(), kind, {}, std::nullopt};
        for (size_t i = first; i < first + size; ++i) {
            g.memberIDs.push_back(c.items[i].id);
            // An item in two groups keeps the id of the one made first, so the order of the group
            // calls decides which group it points to.
            if (!c.items[i].groupID) c.items[i].groupID = g.id;
        }
        if (best) {
            g.bestID = c.items[first + *best].id;
            c.items[first + *best].isBestInGroup = true;
        }
        c.groups.push_back(g);
        return g.id;
    };
    while (int(c.items.size()) < count) {
        const int kind = random.bounded(100);
        const size_t first = c.items.size();
        // Gives 60 % single frames, 15 % bursts, 13 % look-alike sets, 6 % resized pairs and 6 %
        // duplicate sets. A draw of 80 means four photos in a similar group; the thresholds are
        // tested again below and must stay in step.
        const size_t size = kind < 60 ? 1 : kind < 75 ? 5 : kind < 88 ? 4 : kind < 94 ? 2 : 4;
        // A run that does not fit ends the grouping, and single photos fill the rest: at 4,998 of
        // 5,000 a burst is dropped and two singles follow.
        if (first + size > size_t(count)) break;
        for (size_t i = 0; i < size; ++i)
            c.items.push_back(photo(int(first + i), clock, random));
        if (kind < 60) continue;
        if (kind < 75)
            c.bursts.push_back(group(GroupKind::burst, first, 5, random.bounded(5)));
        else if (kind < 88)
            group(GroupKind::similar, first, 4, random.bounded(4));
        else if (kind < 94)
            group(GroupKind::resized, first, 2, 0);
        else {
            // With first at 100, the pair is 100 and 101 with 100 as best, and the second call
            // lists 101, 102 and 103. Its front is then replaced, leaving 100, 102 and 103, while
            // 101 still points to the pair.
            group(GroupKind::exactDuplicate, first, 2, 0);
            group(GroupKind::sameImage, first + 1, 3, std::nullopt);
            c.groups.back().memberIDs.front() = c.items[first].id; // the duplicate's representative
        }
    }
    while (int(c.items.size()) < count)
        c.items.push_back(photo(int(c.items.size()), clock, random));
    return c;
}

struct Op {
    const char* name;
    double targetMs;
    // Untimed preparation, the timed operation, untimed clean-up.
    std::function<void(CullSession&, const Cull&, int)> prepare, run, restore;
};

} // namespace

int main(int argc, char** argv) {
    // The session reads settings and saved culls when it is made: keep the user's own out of it.
    QTemporaryDir home;
    // home is declared before the sessions, so it is destroyed after them and the folder outlasts
    // them.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;
    const std::vector<int> counts{5'000, 50'000};

    std::vector<Cull> culls;
    std::vector<std::unique_ptr<CullSession>> sessions;
    for (const int count : counts) {
        culls.push_back(cull(count, 11));
        sessions.push_back(std::make_unique<CullSession>());
        sessions.back()->install(culls.back().items, culls.back().groups, false);
    }

    // Each round works on a different spot of the cull; every change is undone untimed afterwards,
    // so all rounds start from the same unflagged cull.
    const auto middle = [](const Cull& c, int round) {
        // Round 3 of 5,000 items picks index 2,521. The warm-up round -1 wraps in unsigned
        // arithmetic and comes out at 2,493, seven before the middle.
        return c.items[(c.items.size() / 2 + size_t(round) * 7) % c.items.size()].id;
    };
    const auto burst = [](const Cull& c, int round) {
        return c.bursts[(c.bursts.size() / 2 + size_t(round)) % c.bursts.size()];
    };
    // One undo call is all the clean-up there is, so an operation paired with it has to form a
    // single undo step.
    const auto undo = [](CullSession& s, const Cull&, int) { s.undo(); };
    const auto nothing = [](CullSession&, const Cull&, int) {};
    const std::vector<Op> ops = {
        {"setFlag + advance", 16, [&](CullSession& s, const Cull& c, int r) { s.setSelection(middle(c, r)); },
         [](CullSession& s, const Cull&, int) { s.setFlag(CullFlag::reject, std::nullopt, true); }, undo},
        {"undo", 16,
         [&](CullSession& s, const Cull& c, int r) {
             // The flag is set untimed, so only taking it back is measured.
             s.setSelection(middle(c, r));
             s.setFlag(CullFlag::reject, std::nullopt, true);
         },
         undo, nothing},
        {"keepBestRejectRest", 16, nothing,
         [&](CullSession& s, const Cull& c, int r) { s.keepBestRejectRest(burst(c, r)); }, undo},
        {"startCompare", 16,
         [&](CullSession& s, const Cull& c, int r) {
             const MediaGroup& g = s.groups().value(burst(c, r));
             s.setSelection(g.memberIDs.back());
         },
         [](CullSession& s, const Cull&, int) { s.startCompare(); }, nothing},
        {"spaceReport", 16, nothing, [](CullSession& s, const Cull&, int) { (void)s.spaceReport(); },
         nothing},
        {"autoCull", 50, nothing, [](CullSession& s, const Cull&, int) { s.autoCull(); }, undo},
    };

    std::map<std::pair<size_t, size_t>, std::vector<double>> times;
    for (int round = -1; round < rounds; ++round) // round -1 warms up, untimed
        for (size_t op = 0; op < ops.size(); ++op)
            for (size_t size = 0; size < counts.size(); ++size) {
                CullSession& session = *sessions[size];
                const Cull& c = culls[size];
                ops[op].prepare(session, c, round);
                const double s = Bench::seconds([&] { ops[op].run(session, c, round); });
                ops[op].restore(session, c, round);
                // The warm-up does all three steps too and only its time is dropped, so each list
                // gets one entry per counted round.
                if (round >= 0) times[{op, size}].push_back(s);
            }

    std::printf(
        "cull-review: synthetic culls (bursts, look-alikes, resized, exact duplicates with same-picture "
        "sets, issues, drives), main-thread time with the visible-list rebuild, median of %d rounds\n",
        rounds);
    std::printf("%-20s %12s %12s %10s %10s %6s\n", "operation", "5k ms", "50k ms", "growth", "target ms", "");
    bool allMet = true;
    for (size_t op = 0; op < ops.size(); ++op) {
        // Index 0 is the 5,000-item cull and 1 the 50,000-item one, which relies on the order in
        // counts.
        const double small = Bench::median(times[{op, 0}]) * 1000;
        const double large = Bench::median(times[{op, 1}]) * 1000;
        const bool met = large <= ops[op].targetMs;
        allMet = allMet && met;
        std::printf("%-20s %12.3f %12.3f %9.1fx %10.0f %6s\n", ops[op].name, small, large,
                    small > 0 ? large / small : 0.0, ops[op].targetMs, met ? "ok" : "SLOW");
    }
    std::printf("growth: 50k time over 5k time (10x = linear in the items); targets at 50k: %s\n",
                allMet ? "all met" : "NOT all met");
    // A missed target shows only in the text; the exit status stays 0.
    return 0;
}
