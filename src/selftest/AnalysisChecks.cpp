// The analysis and grouping checks: the burst, the blurred frame, the duplicate, the dark shot, the
// screenshot and the separate scene recognised, keep-best over every group, and a rating sidecar.
#include "analysis/Grouper.h"
#include "core/Url.h"
#include "media/CullActions.h"
#include "selftest/Fixtures.h"
#include "selftest/RunState.h"

#include <QUuid>

#include <bit>
#include <cstdio>
#include <limits>

namespace SelfTest {

namespace {

constexpr int nameWidth = 44; // per-item lines keep their numbers aligned

// The pointer leads into `groups` and goes stale when that vector is reassigned or resized. A kind
// that occurs twice is judged by the group listed first.
const MediaGroup* firstGroup(const std::vector<MediaGroup>& groups, GroupKind kind) {
    for (const MediaGroup& group : groups)
        if (group.kind == kind) return &group;
    return nullptr;
}

// A null item counts as having no issue, so a fixture that is absent from the run fails its check
// instead of crashing it.
bool hasIssue(const MediaItem* item, qint64 issue) {
    return item && item->issues.contains(issue);
}

void itemLines(RunState& run) {
    for (const MediaItem* item : inFileNameOrder(run.items))
        run.report.line(itemLine(*item));
}

// -1 when either print is missing or the two cannot be compared.
double printDistance(const RunState& run, const MediaItem& a, const MediaItem& b) {
    const auto first = run.prints.constFind(a.id);
    const auto second = run.prints.constFind(b.id);
    if (first == run.prints.constEnd() || second == run.prints.constEnd()) return -1;
    const float distance = FeaturePrint::distance(*first, *second);
    // The largest float stands for prints that cannot be compared. It becomes -1, because `%.3f`
    // would otherwise print it with 39 digits before the point.
    return distance == std::numeric_limits<float>::max() ? -1.0 : double(distance);
}

// XOR leaves a 1 at each bit where the two hashes differ, and popcount adds them up: 1010 ^ 0110 =
// 1100 gives 2. A missing hash counts as 0, so two missing hashes give 0, just as two equal ones
// do.
int hamming(const MediaItem& a, const MediaItem& b) {
    return std::popcount(a.dHash.value_or(0) ^ b.dHash.value_or(0));
}

// Prints numbers for a reader and checks nothing; without the three named pictures the line is
// left out. Both distances stay at -1 unless all three prints exist, so that the two figures can
// be compared with each other.
void featurePrintLine(RunState& run) {
    const MediaItem* a = itemNamed(run.items, QStringLiteral("DSC_0101.jpg"));
    const MediaItem* b = itemNamed(run.items, QStringLiteral("DSC_0103.jpg"));
    const MediaItem* c = itemNamed(run.items, QStringLiteral("DSC_0200.jpg"));
    if (!a || !b || !c) return;
    double burstPair = -1;
    double differentScene = -1;
    if (run.prints.contains(a->id) && run.prints.contains(b->id) && run.prints.contains(c->id)) {
        burstPair = printDistance(run, *a, *b);
        differentScene = printDistance(run, *a, *c);
    }
    run.report.linef("    featureprint distance  burst-pair %.3f   different-scene %.3f   hamming %d / %d",
                     burstPair, differentScene, hamming(*a, *b), hamming(*a, *c));
}

void groupingChecks(RunState& run) {
    const MediaGroup* burst = firstGroup(run.groups, GroupKind::burst);
    // No burst counts as size 0, which fails the check below with "got 0" instead of following a
    // null pointer.
    const qint64 burstSize = burst ? static_cast<qint64>(burst->memberIDs.size()) : 0;
    QStringList kinds;
    for (const MediaGroup& group : run.groups)
        kinds << GroupKinds::stored(group.kind) + QChar(0x00D7) + QString::number(group.memberIDs.size());
    run.report.check(
        burstSize == 3,
        QStringLiteral("3-frame burst grouped (got %1, groups: %2)").arg(burstSize).arg(arrayText(kinds)));

    const MediaItem* blurredFrame = itemNamed(run.items, QStringLiteral("DSC_0102.jpg"));
    // This is false as well when there is no burst, no best or no blurred frame. A missing burst
    // shows in the size check above, a missing frame in the flag check that follows.
    const bool bestIsBlurred = burst && burst->bestID && blurredFrame && *burst->bestID == blurredFrame->id;
    run.report.check(!bestIsBlurred, QStringLiteral("best frame of burst is not the blurred one"));
    // Either issue will do: blurry on its own, or softer than the best of its group.
    run.report.check(hasIssue(blurredFrame, MediaIssues::blurry) ||
                         hasIssue(blurredFrame, MediaIssues::softerThanBest),
                     QStringLiteral("blurred frame flagged"));
    const MediaItem* sharpFrame = itemNamed(run.items, QStringLiteral("DSC_0101.jpg"));
    // The item itself is tested here because `!hasIssue(nullptr, …)` would be true and let a
    // missing frame pass.
    run.report.check(sharpFrame && !sharpFrame->issues.contains(MediaIssues::blurry),
                     QStringLiteral("sharp frame not flagged blurry"));

    const MediaGroup* duplicates = firstGroup(run.groups, GroupKind::exactDuplicate);
    run.report.check(duplicates && duplicates->memberIDs.size() == 2,
                     QStringLiteral("exact duplicate across folders found"));
    run.report.check(hasIssue(itemNamed(run.items, QStringLiteral("DSC_0300.jpg")), MediaIssues::dark),
                     QStringLiteral("dark shot flagged"));
    // Found by the start of its name; the first match is taken. Without a match the pointer stays
    // null and the check fails through `hasIssue`.
    const MediaItem* screenshot = nullptr;
    for (const MediaItem& item : run.items) {
        if (!item.fileName().startsWith(QStringLiteral("Screenshot"))) continue;
        screenshot = &item;
        break;
    }
    run.report.check(hasIssue(screenshot, MediaIssues::screenshot), QStringLiteral("screenshot flagged"));
    const MediaItem* separate = itemNamed(run.items, QStringLiteral("DSC_0200.jpg"));
    run.report.check(separate && !separate->groupID, QStringLiteral("a different scene is not grouped"));
}

// Returns the item inside `items`, not a copy, so that `keepBest` can set its flag in place. The
// pointer holds until the vector changes size.
MediaItem* itemWithID(std::vector<MediaItem>& items, const QUuid& id) {
    for (MediaItem& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

// Every group, of every kind, keeps its best and rejects the rest, as keep-best does.
void keepBest(RunState& run) {
    int keepers = 0;
    int rejects = 0;
    for (const MediaGroup& group : run.groups) {
        for (const QUuid& member : group.memberIDs) {
            MediaItem* item = itemWithID(run.items, member);
            if (!item) continue;
            // A group without a best matches no member here, so all its items are rejected.
            const bool best = group.bestID == member;
            item->flag = best ? CullFlag::pick : CullFlag::reject;
            ++(best ? keepers : rejects);
        }
    }
    // The burst of three gives 1 keeper and 2 rejects, the duplicate pair 1 and 1, together 2 and
    // 3. One more group, or a member missing from `run.items`, changes these totals.
    run.report.check(
        !run.groups.empty() && keepers == 2 && rejects == 3,
        QStringLiteral("keep-best leaves 2 keepers, 3 rejects (got %1/%2)").arg(keepers).arg(rejects));
}

void ratingSidecar(RunState& run) {
    MediaItem* live = itemNamed(run.items, QStringLiteral("IMG_0001.jpg"));
    if (!live) return;
    // Rating and flag give the sidecar its two attributes: 4 becomes `xmp:Rating`, pick becomes
    // the label Green. Both stay set on the item in `run.items`, from which the archive checks
    // later take their keepers.
    live->rating = 4;
    live->flag = CullFlag::pick;
    // A sidecar that was not written shows as the failing check below; the reason goes to the log.
    for (const QString& failure : CullActions::writeXMP({*live}).failures)
        qWarning("%s", qUtf8Printable(failure));
    // Read back from disk, so the check covers what was really written; the sidecar has the
    // photo's base name.
    const QString sidecar = text(Url::fromPath(run.shoot + QStringLiteral("/IMG_0001.xmp")));
    run.report.check(sidecar.contains(QStringLiteral("xmp:Rating=\"4\"")) &&
                         sidecar.contains(QStringLiteral("xmp:Label=\"Green\"")),
                     QStringLiteral("XMP sidecar updated with rating 4 + Green label"));
}

} // namespace

QString itemLine(const MediaItem& item) {
    // A missing sharpness or luma prints as -1, a missing hash as sixteen zeros. `snprintf` cuts
    // the text at 95 characters, so a huge value cannot run over the buffer.
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " sharp %7.1f  luma %.2f  hash %016llx  ",
                  item.sharpness.value_or(-1), item.meanLuma.value_or(-1),
                  static_cast<unsigned long long>(item.dHash.value_or(0)));
    // The last argument of `leftJustified` cuts names longer than `nameWidth`, so the columns stay
    // aligned for them too.
    return QStringLiteral("    ") + item.fileName().leftJustified(nameWidth, u' ', true) +
           QString::fromLatin1(numbers) + QStringLiteral("issues ") + item.issues.labels().join(u',');
}

// Needs the items, prints and start time in `run`. Grouping comes first because the checks and
// `keepBest` read `run.groups`.
void analysisChecks(RunState& run) {
    run.groups = Grouper::group(run.items, run.prints, run.settings);
    // Counted from `run.started`, so work done before this call is included.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - run.started;
    run.report.linef("  analysed %d items in %.2fs", static_cast<int>(run.items.size()), elapsed.count());
    itemLines(run);
    featurePrintLine(run);
    groupingChecks(run);
    keepBest(run);
    ratingSidecar(run);
}

} // namespace SelfTest
