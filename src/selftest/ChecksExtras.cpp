// Scenarios G3 and G4: byte-identical pictures told apart by what they carry of their own, and
// archive runs meeting edited sidecars, a clashing set from another source, and a card.
#include "selftest/FinalChecks.h"

#include "analysis/Grouper.h"
#include "analysis/Pipeline.h"
#include "archive/ArchiveProgress.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "platform/files/AtomicFile.h"
#include "selftest/Fixtures.h"
#include "selftest/ScenarioFixtures.h"
#include "selftest/Shoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace SelfTest {

// Looks an item up by the name of its parent folder, because the file names repeat across the G3
// folders. The pointer leads into the given list and is valid only while that list is neither
// changed nor destroyed. Without a match the result is null.
const MediaItem* g3Item(const std::vector<MediaItem>& items, const QString& folder) {
    for (const MediaItem& item : items)
        if (QFileInfo(Url::path(item.url)).dir().dirName() == folder) return &item;
    return nullptr;
}

// Each group becomes its stored kind, a multiplication sign and its member count, so a group of
// two ends in “×2”. The text is meant for check labels only.
QString groupsText(const std::vector<MediaGroup>& groups) {
    QStringList texts;
    for (const MediaGroup& group : groups)
        texts << GroupKinds::stored(group.kind) + u'\u00D7' + QString::number(group.memberIDs.size());
    return arrayText(texts);
}

// A failed write is logged and not passed on, so the scenario continues and its own check has to
// notice the stale or absent sidecar. An existing sidecar at the path is replaced, which the
// scenarios use to change a rating.
void writeSidecar(const QString& path, int rating) {
    try {
        AtomicFile::write(path, xmp(rating).toUtf8());
    } catch (const std::exception& error) {
        qWarning("Could not write the sidecar %s: %s", qUtf8Printable(path), error.what());
    }
}

// Decisions with another flag are left out. The result is a set, so callers can compare it with
// the expected IDs whatever the order of the plan.
std::set<QUuid> rejectedBy(const std::vector<AutoCullDecision>& plan) {
    std::set<QUuid> rejected;
    for (const AutoCullDecision& decision : plan)
        if (decision.flag == CullFlag::reject) rejected.insert(decision.id);
    return rejected;
}

// Turns an exception while opening into a null result, which each caller must test before use. The
// caller owns the catalog and declares it ahead of the archiver built on it, so that the archiver
// is destroyed first.
std::unique_ptr<Catalog> openCatalog(const QString& path) {
    try {
        return std::make_unique<Catalog>(Url::fromPath(path));
    } catch (const std::exception& error) {
        qWarning("Could not open %s: %s", qUtf8Printable(path), error.what());
        return nullptr;
    }
}

namespace {

const auto never = [] { return false; };
const auto ignore = [](const ArchiveProgress&) {};

// Null pointers are skipped, so an item that was not found makes the set smaller instead of
// crashing the check. Whether the items exist has to be tested separately, as the first G3 check
// does.
std::set<QUuid> idsOf(std::initializer_list<const MediaItem*> items) {
    std::set<QUuid> ids;
    for (const MediaItem* item : items)
        if (item) ids.insert(item->id);
    return ids;
}

// Dereferences the item without a test, so callers put their null check in front of it in the same
// condition.
bool isExactDuplicate(const MediaItem* item) {
    return item->issues.contains(MediaIssues::exactDuplicate);
}

bool contains(const QString& path, const QString& part) {
    return text(Url::fromPath(path)).contains(part);
}

// Builds five folders from two pictures. The copies in a, b and c are identical, but a and b have
// a video each; d and e share the other picture and have different sidecars. Only c has nothing of
// its own, so it alone may be called an exact duplicate and rejected.
G3Outcome g3(RunState& run) {
    const QString root = run.scratch + QStringLiteral("/G3");
    for (const char* letter : {"a", "b", "c", "d", "e"})
        QDir().mkpath(root + u'/' + QLatin1String(letter));
    writeScene(root + QStringLiteral("/a/IMG_7.jpg"), 621, QStringLiteral("2026:08:03 09:00:00"));
    QFile::copy(root + QStringLiteral("/a/IMG_7.jpg"), root + QStringLiteral("/b/IMG_7.jpg"));
    QFile::copy(root + QStringLiteral("/a/IMG_7.jpg"), root + QStringLiteral("/c/IMG_7.jpg"));
    // The two videos have the same length and different bytes, so a comparison by size alone would
    // wrongly take a and b for the same set.
    writeBytes(root + QStringLiteral("/a/IMG_7.MOV"), QByteArray(6000, '\x01'));
    writeBytes(root + QStringLiteral("/b/IMG_7.MOV"), QByteArray(6000, '\x02'));
    writeScene(root + QStringLiteral("/d/J_1.jpg"), 622, QStringLiteral("2026:08:03 11:00:00"));
    QFile::copy(root + QStringLiteral("/d/J_1.jpg"), root + QStringLiteral("/e/J_1.jpg"));
    writeSidecar(root + QStringLiteral("/d/J_1.xmp"), 5);
    writeSidecar(root + QStringLiteral("/e/J_1.xmp"), 1);

    const std::vector<MediaItem> scanned = scanMeta(Url::fromPath(root));
    Pipeline::Analysis analysis = Pipeline::analyze(
        scanned, UseVision::Yes, [](qint64) {}, never);
    // The items move into the outcome before grouping, so the groups, the pointers below and the
    // returned result all belong to one list. The feature prints stay behind in the analysis and
    // are still needed on the next line.
    G3Outcome outcome{std::move(analysis.items), {}};
    outcome.groups = Grouper::group(outcome.items, analysis.featurePrints, run.settings);

    const std::vector<MediaItem>& items = outcome.items;
    // These pointers lead into outcome.items, which must not grow or be reassigned while they are
    // in use.
    const MediaItem* a = g3Item(items, QStringLiteral("a"));
    const MediaItem* b = g3Item(items, QStringLiteral("b"));
    const MediaItem* c = g3Item(items, QStringLiteral("c"));
    const MediaItem* d = g3Item(items, QStringLiteral("d"));
    const MediaItem* e = g3Item(items, QStringLiteral("e"));
    // The null tests come first, and the short-circuit keeps isExactDuplicate from being called on
    // a missing item.
    const bool ownExtrasKept = a && b && d && e && !isExactDuplicate(a) && !isExactDuplicate(b) &&
                               !isExactDuplicate(d) && !isExactDuplicate(e);
    run.report.check(scanned.size() == 5 && ownExtrasKept && c && isExactDuplicate(c),
                     QStringLiteral("G3: only the copy with nothing of its own is called an exact duplicate "
                                    "(groups: %1)")
                         .arg(groupsText(outcome.groups)));

    // The members are compared as a set, so their order is free but a third member or a missing
    // one fails the check. The group must also have no best pick, as nothing decides between two
    // differing edits.
    const std::set<QUuid> differentEdits = idsOf({d, e});
    const bool sameImage =
        std::any_of(outcome.groups.begin(), outcome.groups.end(), [&](const MediaGroup& group) {
            return group.kind == GroupKind::sameImage && !group.bestID &&
                   std::set<QUuid>(group.memberIDs.begin(), group.memberIDs.end()) == differentEdits;
        });
    run.report.check(sameImage, QStringLiteral("G3: same picture with different edit files is grouped as "
                                               "“same photo, different extras” with no best pick"));

    // With all these rules switched on at once, an item with its own extras has the most chances
    // to be rejected by mistake. Equality with the set of c alone catches both a wrong reject and
    // a missed duplicate.
    const AutoCullOptions everything{.rejectDuplicates = true,
                                     .rejectBlurry = true,
                                     .burstsKeepBestOnly = true,
                                     .similarKeepBestOnly = true,
                                     .rejectScreenshots = true};
    const std::set<QUuid> rejected = rejectedBy(CullSession::autoCullPlan(items, outcome.groups, everything));
    run.report.check(
        rejected == idsOf({c}),
        QStringLiteral("G3: Auto-Cull rejects only the true duplicate, never an item with its own "
                       "video or edits (rejects %1)")
            .arg(rejected.size()));
    return outcome;
}

// The runs build on each other: each one meets the drive and catalog as the run before left them,
// so their order can't be changed without changing the expected counts.
void g4(RunState& run) {
    const QString source = run.scratch + QStringLiteral("/G4-Source");
    const QString other = run.scratch + QStringLiteral("/G4-Other");
    const QString drive = run.scratch + QStringLiteral("/G4-Drive/Archive");
    QDir().mkpath(source);
    QDir().mkpath(other);
    const std::unique_ptr<Catalog> catalog = openCatalog(run.scratch + QStringLiteral("/G4.sqlite"));
    if (!catalog) {
        run.report.check(false, QStringLiteral("G4: setup"));
        return;
    }
    Archiver archiver(*catalog);
    const ArchiveOptions options = quiet(Url::fromPath(drive));
    // Lists the drive anew at each call, so it has to be called after the run whose result is
    // being checked.
    const auto onDrive = [&] { return media(Url::fromPath(drive)); };

    writeScene(source + QStringLiteral("/K_1.jpg"), 631, QStringLiteral("2026:08:04 09:00:00"));
    writeSidecar(source + QStringLiteral("/K_1.xmp"), 1);
    const ArchiveProgress first = archiver.run(scanMeta(Url::fromPath(source)), options, ignore);

    // The user changes the rating after the first archive.
    writeSidecar(source + QStringLiteral("/K_1.xmp"), 5);
    // The folder is scanned again because the first scan described the old sidecar. This list
    // serves the next two archive runs, first as an edit and then as an unchanged item.
    const std::vector<MediaItem> edited = scanMeta(Url::fromPath(source));
    const ArchiveProgress second = archiver.run(edited, options, ignore);
    const QStringList afterEdit = onDrive();
    // Exactly two names may remain. A “(2)” set would mean the edit was filed as another photo,
    // and a rating of 1 would mean the old sidecar was kept.
    run.report.check(
        first.copied == 1 && second.skipped == 0 &&
            afterEdit == QStringList{QStringLiteral("K_1.jpg"), QStringLiteral("K_1.xmp")} &&
            contains(drive + QStringLiteral("/K_1.xmp"), QStringLiteral("Rating=\"5\"")),
        QStringLiteral("G4: the edited sidecar replaces its old copy on the drive (drive has %1)")
            .arg(arrayText(afterEdit)));

    const ArchiveProgress third = archiver.run(edited, options, ignore);
    run.report.check(
        third.copied == 0 && third.skipped == 1,
        QStringLiteral("G4: unchanged on the next run → skipped (skipped %1)").arg(third.skipped));

    // The same picture under the same names with another sidecar stands for a different photo.
    QFile::copy(source + QStringLiteral("/K_1.jpg"), other + QStringLiteral("/K_1.jpg"));
    // The still matches the one on the drive byte for byte, so only the sidecar, rated 3 against
    // 5, can tell the two sets apart.
    writeSidecar(other + QStringLiteral("/K_1.xmp"), 3);
    const std::vector<MediaItem> others = scanMeta(Url::fromPath(other));
    archiver.run(others, options, ignore);
    const QStringList afterClash = onDrive();
    // Both ratings are read back to show that neither sidecar replaced the other. The lists are
    // compared in order, and “K_1 (2).jpg” stands before “K_1.jpg” because a space sorts before a
    // dot.
    run.report.check(contains(drive + QStringLiteral("/K_1.xmp"), QStringLiteral("Rating=\"5\"")) &&
                         contains(drive + QStringLiteral("/K_1 (2).xmp"), QStringLiteral("Rating=\"3\"")) &&
                         afterClash == QStringList{QStringLiteral("K_1 (2).jpg"),
                                                   QStringLiteral("K_1 (2).xmp"), QStringLiteral("K_1.jpg"),
                                                   QStringLiteral("K_1.xmp")},
                     QStringLiteral("G4: a different photo's sidecar is never overwritten; it goes in as a "
                                    "complete “(2)” set (drive has %1)")
                         .arg(arrayText(afterClash)));

    // One run now gets both sets, whose file names are the same. Two skipped items and still four
    // files, two stills and two sidecars, show that each was matched to its own copy.
    std::vector<MediaItem> both = edited;
    both.insert(both.end(), others.begin(), others.end());
    const ArchiveProgress fifth = archiver.run(both, options, ignore);
    const qsizetype files = onDrive().size();
    run.report.check(fifth.skipped == 2 && fifth.copied == 0 && files == 4,
                     QStringLiteral("G4: both are then recognised and skipped (skipped %1, files %2)")
                         .arg(fifth.skipped)
                         .arg(files));
}

void g4Card(RunState& run) {
    const QString card = run.scratch + QStringLiteral("/G4-Card");
    const QString drive = run.scratch + QStringLiteral("/G4-CardDrive/Archive");
    QDir().mkpath(card);
    const std::unique_ptr<Catalog> catalog = openCatalog(run.scratch + QStringLiteral("/G4c.sqlite"));
    if (!catalog) {
        run.report.check(false, QStringLiteral("G4c: setup"));
        return;
    }
    Archiver archiver(*catalog);
    ArchiveOptions options = quiet(Url::fromPath(drive));
    // Lets an ordinary scratch folder go through the card path, whose skips are counted apart in
    // skippedFromCard.
    options.debugTreatSourceAsCard = true;

    const QString sidecar = card + QStringLiteral("/M_1.xmp");
    writeScene(card + QStringLiteral("/M_1.jpg"), 632, QStringLiteral("2026:08:04 10:00:00"));
    writeSidecar(sidecar, 1);
    // The time is shifted before the first run, so the rewrite further down gets a clearly
    // different one even though the two writes happen close together.
    bump(Url::fromPath(sidecar), -300);
    archiver.run(scanMeta(Url::fromPath(card)), options, ignore);
    // This run must skip the item through the card record. Without that proof, the later count of
    // 0 could just as well mean that no record was ever used.
    const ArchiveProgress unchanged = archiver.run(scanMeta(Url::fromPath(card)), options, ignore);

    // Same size, new time and content: the card record must no longer vouch for the item.
    writeSidecar(sidecar, 4);
    // A new scan picks up the rewritten sidecar. The drive must then show rating 4 and still only
    // two files, so the old sidecar was replaced and no second set was made.
    const ArchiveProgress rewritten = archiver.run(scanMeta(Url::fromPath(card)), options, ignore);
    const QStringList onDrive = media(Url::fromPath(drive));
    run.report.check(
        unchanged.skippedFromCard == 1 && rewritten.skippedFromCard == 0 &&
            contains(drive + QStringLiteral("/M_1.xmp"), QStringLiteral("Rating=\"4\"")) &&
            onDrive.size() == 2,
        QStringLiteral("G4: card mode also picks up the edited sidecar (card-skipped %1 then %2, "
                       "drive has %3)")
            .arg(unchanged.skippedFromCard)
            .arg(rewritten.skippedFromCard)
            .arg(arrayText(onDrive)));
}

} // namespace

// The G3 outcome is kept and handed back because the Live Photo checks use its items and groups
// again. The two archive scenarios have folders and catalogs of their own and don't touch it.
G3Outcome extrasChecks(RunState& run) {
    G3Outcome outcome = g3(run);
    g4(run);
    g4Card(run);
    return outcome;
}

} // namespace SelfTest
