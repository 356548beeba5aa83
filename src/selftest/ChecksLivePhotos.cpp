// Scenarios H1 to H4: auto-cull sparing copies with their own extras, photo-library Live Photos
// grouped and skipped by what their videos really are on a drive, and the at-risk view.
#include "selftest/FinalChecks.h"

#include "analysis/Grouper.h"
#include "archive/Archiver.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "library/Indexer.h"
#include "media/PhotosSource.h"
#include "media/VolumeInfo.h"
#include "selftest/Fixtures.h"
#include "selftest/ScenarioFixtures.h"

#include <QDir>
#include <QFile>

#include <memory>
#include <set>

namespace SelfTest {

namespace {

const auto never = [] { return false; };

// An already analysed photo-library picture; two made here differ only by identity, library
// identifier, Live hint and companion size.
MediaItem photosItem(const QString& localIdentifier, bool live, qint64 extras) {
    // A fixed moment, 2026-05-28 20:26:40 UTC, gives all these items the same capture and file
    // date, so time can't separate them.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'780'000'000, Qt::UTC);
    MediaItem item(PhotosSource::url(localIdentifier), {}, MediaKind::photo, 2'000'000, extras, date, date,
                   std::nullopt);
    // Name, dimensions, sharpness and picture hash are the same for each item made here, so they
    // look like one picture to the grouping. Being marked as analysed, they carry their results
    // with them and need no file behind them.
    item.pixelWidth = 4032;
    item.pixelHeight = 3024;
    item.name = QStringLiteral("IMG_5000.HEIC");
    item.photosID = localIdentifier;
    item.isLiveHint = live;
    item.analyzed = true;
    item.sharpness = 10.0;
    item.dHash = 0x0123456789ABCDEFull;
    return item;
}

// Takes the G3 items and groups and makes the four copies with their own extras look as bad as
// possible. Auto-cull must still reject only the bare copy, so having an own video or edit
// outweighs these issues.
void h1(RunState& run, const G3Outcome& g3) {
    // A folder whose item is missing adds nothing here, which is why the check also asks for a
    // size of 4.
    std::set<QUuid> ownExtras;
    for (const char* letter : {"a", "b", "d", "e"})
        if (const MediaItem* item = g3Item(g3.items, QLatin1String(letter))) ownExtras.insert(item->id);
    const MediaItem* bare = g3Item(g3.items, QStringLiteral("c"));

    // Works on a copy, as the G3 outcome is read-only here. The IDs survive the copying, so the G3
    // groups still refer to the right items.
    std::vector<MediaItem> items = g3.items;
    // Only the items with their own extras get the three issues. The bare copy is left as it was,
    // so its rejection comes from being a duplicate and not from blur.
    for (MediaItem& item : items)
        if (ownExtras.count(item.id))
            item.issues.insert(MediaIssues::blurry | MediaIssues::screenshot | MediaIssues::accidentalClip);
    const AutoCullOptions options{.rejectDuplicates = true,
                                  .rejectBlurry = true,
                                  .burstsKeepBestOnly = true,
                                  .similarKeepBestOnly = false,
                                  .rejectScreenshots = true};
    const std::set<QUuid> rejected = rejectedBy(CullSession::autoCullPlan(items, g3.groups, options));
    // This count only feeds the label. The check itself compares the whole set of rejects, which
    // also fails when the bare copy is spared.
    const auto ownRejected = std::count_if(ownExtras.begin(), ownExtras.end(),
                                           [&](const QUuid& id) { return rejected.count(id) > 0; });
    std::set<QUuid> onlyBare;
    if (bare) onlyBare.insert(bare->id);
    run.report.check(ownExtras.size() == 4 && rejected == onlyBare,
                     QStringLiteral("H1: blurry copies that each have their own video or edits are never "
                                    "auto-rejected (rejected %1 of them)")
                         .arg(ownRejected));
}

void h2(RunState& run) {
    // Two Live Photos with videos of equal size and one plain still of the same picture. Equal
    // sizes don't prove equal videos, so the two Live Photos must not be treated as duplicates of
    // each other.
    std::vector<MediaItem> items = {photosItem(QStringLiteral("H2-A"), true, 3'000'000),
                                    photosItem(QStringLiteral("H2-B"), true, 3'000'000),
                                    photosItem(QStringLiteral("H2-C"), false, 0)};
    // No feature prints are supplied, so the grouping has to manage with what the items themselves
    // carry. It gets the changeable list, and the duplicate marks are read from that list
    // afterwards.
    const std::vector<MediaGroup> groups = Grouper::group(items, FeaturePrintMap(), run.settings);

    std::set<QUuid> live;
    std::set<QUuid> plain;
    bool liveDuplicate = false;
    for (const MediaItem& item : items) {
        (item.isLiveHint ? live : plain).insert(item.id);
        if (item.isLiveHint && item.issues.contains(MediaIssues::exactDuplicate)) liveDuplicate = true;
    }
    // The members must be exactly the two Live Photos, so a group that also takes in the plain
    // still does not count.
    const bool sameImage = std::any_of(groups.begin(), groups.end(), [&](const MediaGroup& group) {
        return group.kind == GroupKind::sameImage &&
               std::set<QUuid>(group.memberIDs.begin(), group.memberIDs.end()) == live;
    });
    run.report.check(live.size() == 2 && !liveDuplicate && sameImage,
                     QStringLiteral("H2: Photos Live Photos with same-size videos are shown as “same photo, "
                                    "different extras”, not duplicates (groups: %1)")
                         .arg(groupsText(groups)));

    // The default options are used here, and they must be enough to reject the plain copy.
    // Comparing with the whole plain set fails both if that copy is spared and if a Live Photo is
    // rejected.
    const std::set<QUuid> rejected = rejectedBy(CullSession::autoCullPlan(items, groups, AutoCullOptions()));
    run.report.check(rejected == plain,
                     QStringLiteral("H2: Auto-Cull rejects only the plain copy, never either Live Photo "
                                    "(rejects %1)")
                         .arg(rejected.size()));
}

// One H3 catalog row of a Live Photo with its video, paths relative to the drive's volume.
void insertLive(Catalog& catalog, const VolumeInfo& volume, const QString& still, const QString& video,
                const QString& stillSha, const QString& videoSha, const QString& sourceID) {
    // The checksums passed in are plain labels and not digests of the files written on the drive.
    // Size and capture date are the ones that h3Item gives its items, so that row and item can
    // match.
    const Catalog::NewAsset row{.volumeUUID = volume.uuid,
                                .relPath = volume.relativePath(Url::fromPath(still)),
                                .kind = MediaKind::photo,
                                .size = 5000,
                                .sha256 = stillSha,
                                .captureDate = QDateTime::fromSecsSinceEpoch(1'780'000'500, Qt::UTC),
                                .camera = std::nullopt,
                                .width = 4032,
                                .height = 3024,
                                .duration = std::nullopt,
                                .labels = {},
                                .faces = 0,
                                .thumbName = std::nullopt,
                                .ocr = QString(),
                                .storedSha = std::nullopt,
                                .sourceID = sourceID};
    // The asset goes in first because the companion row needs the ID that the insert returns.
    const qint64 id = catalog.insert(row);
    catalog.addCompanion(id, volume.relativePath(Url::fromPath(video)), videoSha, std::nullopt, std::nullopt);
}

MediaItem h3Item(const QString& localIdentifier, qint64 companionSize, bool live) {
    // The same second as in insertLive. If the two drifted apart, the item and its catalog row
    // would no longer describe the same photo.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'780'000'500, Qt::UTC);
    MediaItem item(PhotosSource::url(QStringLiteral("H3-LIVE")), {}, MediaKind::photo, 5000, companionSize,
                   date, date, std::nullopt);
    item.name = QStringLiteral("IMG_5001.HEIC");
    item.photosID = localIdentifier;
    item.isLiveHint = live;
    return item;
}

// Asks alreadyArchived the same questions while the video on the drive changes. The catalog rows
// for the first photo stay as they are throughout, so a changed answer can only come from looking
// at the files.
void h3(RunState& run) {
    const QString root = run.scratch + QStringLiteral("/H3-Drive/Archive");
    const QString still = root + QStringLiteral("/IMG_5001.HEIC");
    const QString video = root + QStringLiteral("/IMG_5001.MOV");
    QDir().mkpath(root);
    writeBytes(still, QByteArray(5000, '\x03'));
    writeBytes(video, QByteArray(7000, '\x04'));
    // The folder has to exist by now, since the volume is looked up from it. The result is empty
    // when that fails, and then neither the rows nor the target could be built.
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(root));
    const std::unique_ptr<Catalog> catalog = openCatalog(run.scratch + QStringLiteral("/H3.sqlite"));
    if (!volume || !catalog) {
        run.report.check(false, QStringLiteral("H3: setup"));
        return;
    }

    insertLive(*catalog, *volume, still, video, QStringLiteral("h3-still"), QStringLiteral("h3-mov"),
               QStringLiteral("H3-LIVE"));
    // The same library photo described twice: once as a Live Photo with 7000 bytes of video, once
    // as a bare still. The second must count as archived even when the video is gone.
    const MediaItem live = h3Item(QStringLiteral("H3-LIVE"), 7000, true);
    const MediaItem plainStill = h3Item(QStringLiteral("H3-LIVE"), 0, false);
    Archiver archiver(*catalog);
    std::vector<Archiver::Target> targets{Archiver::Target(Url::fromPath(root), *volume)};
    targets.front().manifest = QStringLiteral("status,source,destination,bytes,sha256,capture_date\n");

    // Each answer belongs to the state of the drive at that moment, so the calls and file changes
    // must keep this order. With the 7000-byte video the Live Photo is archived, without it it
    // isn't, and with 100 bytes it isn't either, while the plain still is accepted without a
    // video.
    const bool whole = archiver.alreadyArchived(live, targets);
    QFile::remove(video);
    const bool noVideo = archiver.alreadyArchived(live, targets);
    const bool plain = archiver.alreadyArchived(plainStill, targets);
    writeBytes(video, QByteArray(100, '\x04'));
    const bool shortVideo = archiver.alreadyArchived(live, targets);
    run.report.check(
        whole && plain && !noVideo && !shortVideo,
        QStringLiteral("H3: a Photos Live Photo whose video is missing or cut short on the drive is "
                       "archived again, not skipped (whole %1, no video %2, short video %3, plain "
                       "still %4)")
            .arg(boolText(whole), boolText(noVideo), boolText(shortVideo), boolText(plain)));

    // Another Live Photo of the same name and sizes, in another folder of the same drive.
    const QString otherFolder = root + QStringLiteral("/other");
    // The other photo matches the first in file name and in both sizes, 5000 and 7000 bytes. Only
    // its folder, its contents and its own catalog row set it apart.
    QDir().mkpath(otherFolder);
    writeBytes(otherFolder + QStringLiteral("/IMG_5001.HEIC"), QByteArray(5000, '\x05'));
    writeBytes(otherFolder + QStringLiteral("/IMG_5001.MOV"), QByteArray(7000, '\x06'));
    // Takes away the shortened video too, which leaves the other photo's file as the only
    // 7000-byte video on the drive.
    QFile::remove(video);
    insertLive(*catalog, *volume, otherFolder + QStringLiteral("/IMG_5001.HEIC"),
               otherFolder + QStringLiteral("/IMG_5001.MOV"), QStringLiteral("h3-other-still"),
               QStringLiteral("h3-other-mov"), QStringLiteral("H3-OTHER"));
    const MediaItem otherLive = h3Item(QStringLiteral("H3-OTHER"), 7000, true);
    // The first photo must not be accepted on the strength of that video. The second question
    // guards against a test that passes merely because nothing is recognised any more.
    const bool skippedWrongly = archiver.alreadyArchived(live, targets);
    const bool recognised = archiver.alreadyArchived(otherLive, targets);
    run.report.check(
        recognised && !skippedWrongly,
        QStringLiteral("H3: another Live Photo's same-size video can't stand in for a missing one "
                       "(skipped wrongly %1, the other one itself recognised %2)")
            .arg(boolText(skippedWrongly), boolText(recognised)));
}

// Adds a catalog row without any file behind it. The checksum and path are the same for each
// volume, so two such rows stand for copies of one still on two drives. The returned ID is needed
// to attach a video later.
qint64 h4Asset(Catalog& catalog, const QString& volumeUUID) {
    return catalog.insert(Catalog::NewAsset{.volumeUUID = volumeUUID,
                                            .relPath = QStringLiteral("2026/L_1.jpg"),
                                            .kind = MediaKind::photo,
                                            .size = 100,
                                            .sha256 = QStringLiteral("h4-still"),
                                            .captureDate = QDateTime::currentDateTimeUtc(),
                                            .camera = std::nullopt,
                                            .width = 1,
                                            .height = 1,
                                            .duration = std::nullopt,
                                            .labels = {},
                                            .faces = 0,
                                            .thumbName = std::nullopt,
                                            .ocr = QString(),
                                            .storedSha = std::nullopt,
                                            .sourceID = std::nullopt});
}

// Sets nothing but the copies filter and leaves the rest of the query at its defaults.
std::vector<CatalogAsset> rows(Catalog& catalog, CatalogQuery::Copies copies) {
    CatalogQuery query;
    query.copies = copies;
    return catalog.search(query);
}

// Reads the row from the catalog again at each call, so the copy count is current. An ID that
// isn't among the results gives an empty value.
std::optional<CatalogAsset> h4Row(Catalog& catalog, qint64 id) {
    for (const CatalogAsset& row : rows(catalog, CatalogQuery::Copies::any))
        if (row.id == id) return row;
    return std::nullopt;
}

// A missing row gives -1, which equals none of the expected counts, so the check fails instead of
// reading an empty value.
qint64 copiesOf(const std::optional<CatalogAsset>& row) {
    return row ? row->copies : -1;
}

void h4(RunState& run) {
    const std::unique_ptr<Catalog> catalog = openCatalog(run.scratch + QStringLiteral("/H4.sqlite"));
    if (!catalog) {
        run.report.check(false, QStringLiteral("H4: setup"));
        return;
    }
    // The display names are registered here because the checks below compare drive names and not
    // identities.
    catalog->upsertVolume(QStringLiteral("H4-A"), QStringLiteral("Drive A"), 0, 0);
    catalog->upsertVolume(QStringLiteral("H4-B"), QStringLiteral("Drive B"), 0, 0);
    const qint64 rowA = h4Asset(*catalog, QStringLiteral("H4-A"));
    const qint64 rowB = h4Asset(*catalog, QStringLiteral("H4-B"));
    const QString movie = QStringLiteral("2026/L_1.MOV");
    const QString movieSha = QStringLiteral("h4-mov");
    // Only the row on drive A gets the video, so A holds the whole Live Photo and B just the
    // still.
    catalog->addCompanion(rowA, movie, movieSha, std::nullopt, std::nullopt);

    const std::vector<CatalogAsset> atRisk = rows(*catalog, CatalogQuery::Copies::single);
    const std::optional<CatalogAsset> a = h4Row(*catalog, rowA);
    const std::optional<CatalogAsset> b = h4Row(*catalog, rowB);
    // The count depends on what each row needs: A's still with its video exists once, while B's
    // bare still exists on both drives and counts 2. The order of the conditions matters, as the
    // size test protects front() and the copy count, -1 for a missing row, protects the
    // dereference of a.
    run.report.check(
        atRisk.size() == 1 && atRisk.front().id == rowA && copiesOf(a) == 1 && copiesOf(b) == 2 &&
            catalog->otherDrives(*a).empty() &&
            catalog->completeDriveNames(QStringLiteral("h4-still"), {movieSha}) ==
                std::vector<QString>{QStringLiteral("Drive A")},
        QStringLiteral("H4: Live Photo on drive A + only its still on drive B shows as “only 1 copy "
                       "(at risk)” (at risk %1, copies %2)")
            .arg(atRisk.size())
            .arg(copiesOf(a)));

    // With its own video row, drive B holds the complete set as well. The row is read again, since
    // the value fetched earlier still carries the old count of 1.
    catalog->addCompanion(rowB, movie, movieSha, std::nullopt, std::nullopt);
    const std::optional<CatalogAsset> whole = h4Row(*catalog, rowA);
    run.report.check(rows(*catalog, CatalogQuery::Copies::single).empty() && copiesOf(whole) == 2 &&
                         catalog->otherDrives(*whole) == std::vector<QString>{QStringLiteral("Drive B")},
                     QStringLiteral("H4: once drive B has the video too it counts as 2 copies (copies %1)")
                         .arg(copiesOf(whole)));
}

// Repeats the at-risk rule with real files, indexed from two folders, instead of rows written by
// hand.
void h4Existing(RunState& run) {
    const QString whole = run.scratch + QStringLiteral("/H4-Whole");
    const QString stillOnly = run.scratch + QStringLiteral("/H4-StillOnly");
    QDir().mkpath(whole);
    QDir().mkpath(stillOnly);
    writeScene(whole + QStringLiteral("/L_2.jpg"), 651, QStringLiteral("2026:08:06 09:00:00"));
    writeBytes(whole + QStringLiteral("/L_2.MOV"), QByteArray(6000, '\x08'));
    QFile::copy(whole + QStringLiteral("/L_2.jpg"), stillOnly + QStringLiteral("/L_2.jpg"));
    const std::unique_ptr<Catalog> catalog = openCatalog(run.scratch + QStringLiteral("/H4b.sqlite"));
    if (!catalog) {
        run.report.check(false, QStringLiteral("H4b: setup"));
        return;
    }
    // Errors of adding a folder show up as missing rows in the checks below.
    const auto add = [&](const QString& folder, const QString& drive) {
        // Hashing stays on so that equal files on the two drives can be recognised by content.
        // Text and face search add nothing to these checks and are turned off. The given identity
        // makes each folder count as a drive of its own.
        Indexer::Options options;
        options.hashFiles = true;
        options.readText = false;
        options.findFaces = false;
        options.debugVolumeUUID = drive;
        Indexer::index(
            Url::fromPath(folder), options, *catalog, [](qint64, qint64, const QString&) {}, never);
    };
    add(whole, QStringLiteral("H4-X"));
    add(stillOnly, QStringLiteral("H4-Y"));

    const std::vector<CatalogAsset> all = rows(*catalog, CatalogQuery::Copies::any);
    const std::vector<CatalogAsset> atRisk = rows(*catalog, CatalogQuery::Copies::single);
    // Two rows, one for each drive, and only the one with the video is at risk. The bare still on
    // H4-Y has its match on H4-X and so isn't listed.
    run.report.check(
        all.size() == 2 && atRisk.size() == 1 && atRisk.front().volumeUUID == QStringLiteral("H4-X") &&
            atRisk.front().copies == 1,
        QStringLiteral("H4: after Add Existing Archive, a Live Photo whose video is on only one drive "
                       "shows as at risk (rows %1, at risk %2)")
            .arg(all.size())
            .arg(atRisk.size()));

    // The same folder is indexed again under the same identity. The row count must stay at 2,
    // which shows that the video joined the existing entry instead of adding a third one.
    QFile::copy(whole + QStringLiteral("/L_2.MOV"), stillOnly + QStringLiteral("/L_2.MOV"));
    add(stillOnly, QStringLiteral("H4-Y"));
    run.report.check(rows(*catalog, CatalogQuery::Copies::single).empty() &&
                         rows(*catalog, CatalogQuery::Copies::any).size() == 2,
                     QStringLiteral("H4: re-indexing the drive once it has the video clears the warning"));
}

// A catalog write that throws in a scenario's set-up ends that scenario with its setup check.
void guarded(RunState& run, const QString& setupLabel, void (*scenario)(RunState&)) {
    // Checks already reported before the exception stay in the report, and the scenarios after
    // this one still run. The label matches the one a scenario uses when it finds its setup
    // incomplete and returns by itself, so both kinds of failure read alike.
    try {
        scenario(run);
    } catch (const std::exception& error) {
        qWarning("%s: %s", qUtf8Printable(setupLabel), error.what());
        run.report.check(false, setupLabel);
    }
}

} // namespace

// Needs the outcome that extrasChecks returned, so that has to run first. H1 and H2 work on items
// in memory and are called directly, while the scenarios that write to a catalog go through
// guarded.
void livePhotoChecks(RunState& run, const G3Outcome& g3) {
    h1(run, g3);
    h2(run);
    guarded(run, QStringLiteral("H3: setup"), h3);
    guarded(run, QStringLiteral("H4: setup"), h4);
    guarded(run, QStringLiteral("H4b: setup"), h4Existing);
}

} // namespace SelfTest
