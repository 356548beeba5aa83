// Scenarios G1 and G2: the second-copy rule on a photo with its video, and the bookkeeping of a
// cull: overlapping roots, merging a saved cull, and rejects that share a file with a keeper.
#include "archive/ArchiveProgress.h"
#include "core/Url.h"
#include "cull/SessionStore.h"
#include "media/CullActions.h"
#include "media/MediaScanner.h"
#include "selftest/Fixtures.h"
#include "selftest/LaterChecks.h"
#include "selftest/ScenarioFixtures.h"
#include "selftest/Shoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace SelfTest {

namespace {

// G1: a drive holding the still without its video is no second copy; once it holds both, the
// originals are released.
void secondCopyRule(RunState& run) {
    // The source holds a still and a video with the same base name, which the scan joins into one
    // item. The second folder gets the still alone, as a byte-for-byte copy, so only the missing
    // video sets the two apart.
    const QString source = run.scratch + QStringLiteral("/G1-Source");
    const QString stillOnly = run.scratch + QStringLiteral("/G1-StillOnly");
    QDir().mkpath(source);
    QDir().mkpath(stillOnly);
    writeScene(source + QStringLiteral("/L_0001.jpg"), 601, QStringLiteral("2026:08:01 09:00:00"));
    QByteArray video(7000, 0);
    for (int i = 0; i < video.size(); ++i)
        video[i] = char((7 * i) % 253);
    writeBytes(source + QStringLiteral("/L_0001.MOV"), video);
    QFile::copy(source + QStringLiteral("/L_0001.jpg"), stillOnly + QStringLiteral("/L_0001.jpg"));

    // Both scans are taken once and reused for all the runs below, so each run judges the same
    // entries. The first check expects one item here although the folder has two files.
    const std::vector<MediaItem> items = scanMeta(Url::fromPath(source));
    const std::vector<MediaItem> still = scanMeta(Url::fromPath(stillOnly));
    Catalog catalog(Url::fromPath(run.scratch + QStringLiteral("/G1.sqlite")));
    Archiver archiver(catalog);
    // Both destinations lie under the one scratch folder, so the identity given here is what makes
    // them count as separate drives.
    const auto drive = [&](const QString& name, const QString& identity) {
        ArchiveOptions options = quiet(Url::fromPath(run.scratch + u'/' + name + QStringLiteral("/Archive")));
        options.debugDestinationUUID = identity;
        return options;
    };
    const ArchiveOptions onA = drive(QStringLiteral("G1-DriveA"), QStringLiteral("TEST-G1-A"));
    const ArchiveOptions onB = drive(QStringLiteral("G1-DriveB"), QStringLiteral("TEST-G1-B"));

    // Drive A receives the photo with its video, drive B only the still. Each run reports one
    // copied item, because the counter goes by items and not by files.
    const ArchiveProgress first = archiver.run(items, onA, {});
    const ArchiveProgress second = archiver.run(still, onB, {});
    // The hook has to be in place before the first run that may remove originals. The box is
    // shared with it, so the URLs it records can be counted here after each run.
    const auto box = std::make_shared<TestBox>();
    archiver.removeHook = recordingHook(box);
    // A copy of the options for drive A, so that onA itself stays without removal and the identity
    // of the drive remains the same.
    ArchiveOptions removal = onA;
    removal.deleteOriginalsAfterVerify = true;
    removal.requireTwoCopies = true;
    const ArchiveProgress kept = archiver.run(items, removal, {});
    // The count is read now because the box keeps collecting. The later total of 2 proves that
    // both files went in the second removal run only since this value is 0.
    const qint64 handed = qint64(box->urls().size());
    run.report.check(
        items.size() == 1 && first.copied == 1 && second.copied == 1 && kept.keptForSafety == 1 &&
            handed == 0,
        QStringLiteral("G1: a drive holding only the still doesn't count as a second copy (kept %1, "
                       "removed %2)")
            .arg(kept.keptForSafety)
            .arg(handed));

    // Drive B now gets the whole item, and the removal run on drive A is repeated unchanged. One
    // item is released but two URLs are recorded, the still and its video.
    archiver.run(items, onB, {});
    const ArchiveProgress released = archiver.run(items, removal, {});
    const qint64 removed = qint64(box->urls().size());
    run.report.check(
        released.trashed == 1 && removed == 2,
        QStringLiteral(
            "G1: once both drives hold the photo and its video, removal goes ahead (removed %1 files)")
            .arg(removed));
}

// No item lists a file twice, and no two items share a primary file.
bool eachFileOnce(const std::vector<MediaItem>& items) {
    // A set drops repeats, so a set smaller than its list betrays a duplicate: primaries P, Q, P
    // leave 2 entries for 3 items and the answer is false. An empty list passes.
    QSet<QString> primaries;
    for (const MediaItem& item : items) {
        primaries.insert(QFileInfo(Url::path(item.url)).absoluteFilePath());
        QSet<QUrl> companions;
        for (const QUrl& companion : item.companions)
            companions.insert(companion);
        if (companions.size() != qsizetype(item.companions.size())) return false;
    }
    return primaries.size() == qsizetype(items.size());
}

// A second entry for the saved item's file, as a scan that found it again would make it.
MediaItem freshTwin(const MediaItem& saved) {
    // The twin shares the file, size and dates of the saved entry but has a new ID and is not
    // marked as analysed. The kind is fixed, so this suits a saved video only.
    MediaItem twin(saved.url, {}, MediaKind::video, saved.fileSize, 0, std::nullopt, saved.fileDate,
                   std::nullopt, QUuid::createUuid());
    twin.fileModDate = saved.fileModDate;
    return twin;
}

// G2: overlapping roots list each file once; merging never reuses one saved identity twice; a
// reject never moves a file that a kept entry uses.
void cullBookkeeping(RunState& run) {
    // Four files make three items: P_1.jpg, Q_1.jpg with its sidecar, and the clip, which has no
    // still of its own name and so stands alone.
    const QString root = run.scratch + QStringLiteral("/G2-Root");
    const QString sub = root + QStringLiteral("/sub");
    QDir().mkpath(sub);
    writeScene(root + QStringLiteral("/P_1.jpg"), 611, QStringLiteral("2026:08:02 09:00:00"));
    writeScene(sub + QStringLiteral("/Q_1.jpg"), 612, QStringLiteral("2026:08:02 09:05:00"));
    writeText(sub + QStringLiteral("/Q_1.xmp"), xmp(2));
    writeBytes(sub + QStringLiteral("/clip.MOV"), QByteArray(5000, '\x09'));

    const auto never = [] { return false; };
    const std::vector<MediaItem> once = MediaScanner::scan({Url::fromPath(root)}, {}, never);
    // The root is given twice and its subfolder once more. Without removing repeats the list would
    // hold 3 + 2 + 3 = 8 items instead of 3.
    const std::vector<MediaItem> overlapping =
        MediaScanner::scan({Url::fromPath(root), Url::fromPath(sub), Url::fromPath(root)}, {}, never);
    run.report.check(once.size() == 3 && overlapping.size() == 3 && eachFileOnce(overlapping),
                     QStringLiteral("G2: folder + its subfolder lists each file once (%1 items, expected 3)")
                         .arg(qint64(overlapping.size())));

    const auto video = std::find_if(once.begin(), once.end(),
                                    [](const MediaItem& item) { return item.kind == MediaKind::video; });
    // The end iterator must not be dereferenced, so the scenario stops here with a failed check
    // when the scan gave no video.
    if (video == once.end()) {
        run.report.check(false, QStringLiteral("G2: video found"));
        return;
    }
    MediaItem saved = *video;
    saved.analyzed = true;
    // Two new entries compete for one saved entry of the same file, and at most one of them may
    // take over its ID.
    const std::vector<MediaItem> fresh = {freshTwin(saved), freshTwin(saved)};
    const SessionStore::Merged merged = SessionStore::merge(fresh, {saved});
    // IDs are gathered from both result lists, since an entry may land in either. If both twins
    // took the saved ID, the set would hold 1 instead of 2.
    QSet<QUuid> identities;
    for (const std::vector<MediaItem>* list : {&merged.reused, &merged.needsAnalysis})
        for (const MediaItem& item : *list)
            identities.insert(item.id);
    run.report.check(identities.size() == 2,
                     QStringLiteral("G2: reopening a saved cull never gives two entries the same ID"));

    // The reject has a different ID from the kept entry but names the same file, so comparing IDs
    // alone would let the move through. The refusal must show up as one failure, with nothing
    // moved.
    MediaItem reject = fresh[1];
    reject.flag = CullFlag::reject;
    const CullActions::Outcome outcome = CullActions::removeRejects(
        {reject}, CullActions::ToFolder{Url::fromPath(run.scratch + QStringLiteral("/G2-Rejected"))},
        CullActions::identities({saved}));
    run.report.check(
        QFileInfo::exists(sub + QStringLiteral("/clip.MOV")) && outcome.moved == 0 &&
            outcome.failures.size() == 1,
        QStringLiteral("G2: rejecting one entry leaves a file that a kept entry also uses (moved %1)")
            .arg(outcome.moved));
}

} // namespace

void bookkeepingChecks(RunState& run) {
    secondCopyRule(run);
    cullBookkeeping(run);
}

} // namespace SelfTest
