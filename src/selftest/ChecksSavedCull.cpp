// The saved-cull family: a cull saved with its feature prints, loaded back and resumed against a
// fresh scan, then a picture and its smaller messaging-app re-save grouped as a resized pair.
#include "analysis/Grouper.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/Pipeline.h"
#include "core/Url.h"
#include "cull/SessionStore.h"
#include "media/MediaScanner.h"
#include "selftest/Fixtures.h"
#include "selftest/LaterChecks.h"
#include "selftest/Pictures.h"

#include <QDateTime>
#include <QDir>
#include <QUuid>

#include <algorithm>

namespace SelfTest {

namespace {

// Handed to the scan and to both pipeline passes as their last callback; the constant false means
// none of them is ever told to stop early.
bool never() {
    return false;
}

// Saves the analysed shoot under a one-off key, loads it back, resumes it against a fresh scan and
// removes it again whatever happened, so the user's saved culls are left as they were.
void sessionChecks(RunState& run) {
    // front() below needs at least one item, so an empty run reports a failed load check and
    // leaves before anything is saved.
    if (run.items.empty()) {
        run.report.check(false, QStringLiteral("session load"));
        return;
    }
    SessionStore::Saved saved;
    saved.version = 2;
    // Six hex digits of a fresh UUID give about 16.7 million possible keys, so a run is very
    // unlikely to meet an existing entry.
    saved.key = QStringLiteral("selftest-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6);
    saved.title = QStringLiteral("t");
    saved.roots = {Url::fromPath(run.shoot)};
    saved.items = run.items;
    // Marks only the copy; run.items keeps its own flag. This pick is what flagKept looks for
    // after the round trip.
    saved.items.front().flag = CullFlag::pick;
    saved.savedAt = QDateTime::currentDateTimeUtc();
    SessionStore::save(saved, run.prints);

    const std::optional<SessionStore::Loaded> loaded = SessionStore::load(saved.key);
    if (!loaded) {
        run.report.check(false, QStringLiteral("session load"));
    } else {
        const std::vector<MediaItem> fresh = MediaScanner::scan({Url::fromPath(run.shoot)}, {}, never);
        // Merges the items read back from the store, not the ones still in memory, so the check
        // below covers what was really written.
        const SessionStore::Merged merged = SessionStore::merge(fresh, loaded->saved.items);
        run.report.check(loaded->saved.items.size() == saved.items.size() &&
                             loaded->prints.size() == run.prints.size(),
                         QStringLiteral("session saved and loaded with feature prints"));
        const bool flagKept = std::any_of(merged.reused.begin(), merged.reused.end(),
                                          [](const MediaItem& item) { return item.flag == CullFlag::pick; });
        // Both halves are needed: an empty needsAnalysis shows that the untouched shoot matched,
        // and the pick shows that the reused entries kept the user's choice.
        run.report.check(merged.needsAnalysis.empty() && flagKept,
                         QStringLiteral("resume reuses analysis and flags (%1 reused, %2 to redo)")
                             .arg(qint64(merged.reused.size()))
                             .arg(qint64(merged.needsAnalysis.size())));
    }
    SessionStore::remove(saved.key);
}

// Writes both pictures to disk and takes them through scan, metadata, analysis and grouping, so
// the three checks judge the whole path rather than hand-made items.
void resizedChecks(RunState& run) {
    const QString folder = run.scratch + QStringLiteral("/Resized");
    QDir().mkpath(folder);
    const QImage original = scene(314, 0, 1600, 1200);
    write(original, Url::fromPath(folder + QStringLiteral("/IMG_9000.jpg")),
          QStringLiteral("2026:06:01 09:00:00"), QStringLiteral("00"));
    // The copy gets no capture time, unlike its original, so the pair can't be matched on that;
    // only the file name holds the same day.
    write(ImageAnalyzer::scaled(original, 800),
          Url::fromPath(folder + QStringLiteral("/IMG-20260601-WA0003.jpg")), std::nullopt, std::nullopt);

    const std::vector<MediaItem> scanned = MediaScanner::scan({Url::fromPath(folder)}, {}, never);
    Pipeline::Analysis analysis = Pipeline::analyze(
        Pipeline::readMetadata(
            scanned, [](qint64) {}, never),
        UseVision::Yes, [](qint64) {}, never);
    // A reference, not a copy: the grouper is given these same items, and the keeper check reads
    // isBestInGroup from them afterwards, so grouping has to come first.
    std::vector<MediaItem>& items = analysis.items;
    const std::vector<MediaGroup> groups = Grouper::group(items, analysis.featurePrints, run.settings);

    QStringList kinds;
    bool resizedPair = false;
    for (const MediaGroup& group : groups) {
        kinds << GroupKinds::stored(group.kind);
        // Once true it stays true over later groups. The size must be exactly 2, so a resized
        // group of three would not count.
        resizedPair = resizedPair || (group.kind == GroupKind::resized && group.memberIDs.size() == 2);
    }
    run.report.check(resizedPair,
                     QStringLiteral("resized copy grouped with its original (%1)").arg(arrayText(kinds)));
    // The hyphen matters: "IMG-" matches the re-save but not "IMG_9000.jpg".
    const auto resave = std::find_if(items.begin(), items.end(), [](const MediaItem& item) {
        return item.fileName().startsWith(QStringLiteral("IMG-"));
    });
    run.report.check(resave != items.end() && resave->issues.contains(MediaIssues::junk),
                     QStringLiteral("WhatsApp re-save flagged as junk"));
    const MediaItem* full = itemNamed(items, QStringLiteral("IMG_9000.jpg"));
    run.report.check(full && full->isBestInGroup, QStringLiteral("full-size original is the keeper"));
}

} // namespace

void savedCullChecks(RunState& run) {
    sessionChecks(run);
    resizedChecks(run);
}

} // namespace SelfTest
