// The grouping run: exact duplicates and same-picture sets on real files, bursts, look-alikes and
// similar videos with scripted feature-print distances, resized copies, scores and group order.
#include "analysis/Grouper.h"

#include "core/Url.h"

#include "Fixtures.h"
#include "media/ContentHasher.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace {

// Builds small lists of media items, passes them to Grouper::group and checks two results: the
// groups it returns, and the fields it writes back into the same items, such as groupID,
// isBestInGroup, issues, score and contentHash. Tests name items by list index, and the helpers
// below turn an index into the item's id for comparison. The exact-duplicate tests mostly need
// real bytes in a temporary folder, while most others set times and hashes by hand. A scripted
// distance function has to be built from the same list that is then grouped, because it looks
// items up by id.
const QDateTime epoch = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Fractions survive down to the millisecond, which the burst tests rely on: 1.5 becomes 1500 ms
// after the epoch.
QDateTime at(double seconds) {
    return epoch.addMSecs(static_cast<qint64>(seconds * 1000));
}

// A photo taken `seconds` after the epoch with the given hash, no file behind it.
MediaItem shot(double seconds, quint64 hash, bool captureDate = true) {
    // The size of 0 keeps these items out of the exact-duplicate stage. Without a capture date the
    // file date is still set, so the item keeps its place in time but cannot form a burst by time
    // alone.
    MediaItem item(QUrl::fromLocalFile(QStringLiteral("/shoot/IMG_%1.JPG").arg(seconds)), {},
                   MediaKind::photo, 0, 0, captureDate ? std::optional(at(seconds)) : std::nullopt,
                   at(seconds), std::nullopt);
    item.dHash = hash;
    // Camera and dimensions are the same for every shot, so by default a pair differs only in time
    // and hash. Tests about cameras or resized copies overwrite them.
    item.cameraModel = QStringLiteral("X-T5");
    item.pixelWidth = 6000;
    item.pixelHeight = 4000;
    return item;
}

// `bits` low bits set: a hash that many bits away from 0.
quint64 bits(int count) {
    // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own. Two such
    // masks differ by the difference of their counts: bits(5) and bits(15) are 10 bits apart.
    return count >= 64 ? ~quint64(0) : (quint64(1) << count) - 1;
}

// Distances between item indices as scripted, standing in for the vision model's number; none for
// other pairs.
PrintDistance scripted(const std::vector<MediaItem>& items, std::map<std::pair<int, int>, float> distances) {
    // The index is taken once, from the ids as they are now. Items added to the list later would
    // be unknown to it, and an unknown id reads as index 0.
    QHash<QUuid, int> index;
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        index.insert(items[static_cast<size_t>(i)].id, i);
    // Both maps are captured by value, so the returned function stays usable after this call's
    // locals are gone.
    return [index, distances](const QUuid& a, const QUuid& b) {
        // Sorting the two indices makes the lookup independent of argument order, so scripts must
        // put the smaller index first, as in {0, 1}. std::minmax returns references to temporaries
        // here, which is fine only because the pair is used up within this expression.
        const auto found = distances.find(std::minmax(index.value(a), index.value(b)));
        // The largest float lies beyond every limit, so an unscripted pair is decided by its
        // hashes and times alone.
        return found == distances.end() ? std::numeric_limits<float>::max() : found->second;
    };
}

// The list is taken by reference because grouping writes into it. Calling this again on the same
// list therefore also tests that the results of the earlier run are replaced.
std::vector<MediaGroup> run(std::vector<MediaItem>& items, const PrintDistance& distance = {}) {
    return Grouper::group(items, distance, CullSettings{});
}

// The order of the indices is kept, so comparing with memberIDs checks the order of the members as
// well as who they are.
std::vector<QUuid> ids(const std::vector<MediaItem>& items, std::initializer_list<int> indices) {
    std::vector<QUuid> result;
    for (int i : indices)
        result.push_back(items[static_cast<size_t>(i)].id);
    return result;
}

// A file item for the exact-duplicate stage: real bytes on disk, a file date and companions.
MediaItem fileItem(const TempFolder& folder, const QString& name, const QByteArray& bytes, double fileSeconds,
                   const std::vector<std::pair<QString, QByteArray>>& companions = {}) {
    // The file must exist before grouping, since its content is read then. The item gets neither a
    // capture date nor a dHash, so unless a test sets one, only its content can group it.
    const QString path = folder.write(name, bytes);
    std::vector<QUrl> urls;
    for (const auto& [companionName, content] : companions)
        urls.push_back(Url::fromPath(folder.write(companionName, content)));
    return MediaItem(Url::fromPath(path), urls, MediaKind::photo, bytes.size(), 0, std::nullopt,
                     at(fileSeconds), std::nullopt);
}

} // namespace

// Only the two 1000-byte files get a hash, and their contents differ, so no group results. The
// 1234-byte file shares its size with nobody, and the two empty files are left out although their
// sizes match.
TEST(ExactDuplicates, HashesOnlySharedSizesAndGroupsEqualContent) {
    TempFolder folder;
    std::vector<MediaItem> items = {
        fileItem(folder, "a.jpg", patternBytes(1000, 1), 0),
        fileItem(folder, "b.jpg", patternBytes(1000, 2), 0),
        fileItem(folder, "unique.jpg", patternBytes(1234, 3), 0),
        fileItem(folder, "empty1.jpg", {}, 0),
        fileItem(folder, "empty2.jpg", {}, 0),
        fileItem(folder, "cloud1.jpg", patternBytes(777, 4), 0),
        fileItem(folder, "cloud2.jpg", patternBytes(777, 4), 0),
    };
    // Both files are on disk with equal bytes, so it is the flag, not a failed read, that keeps
    // them from being hashed and grouped.
    items[5].isCloudOnly = items[6].isCloudOnly = true;
    EXPECT_TRUE(run(items).empty());
    // The hash stays on the item even though it led to no group.
    EXPECT_EQ(items[0].contentHash, ContentHasher::sha256(items[0].url));
    EXPECT_TRUE(items[1].contentHash);
    for (int i : {2, 3, 4, 5, 6})
        EXPECT_FALSE(items[static_cast<size_t>(i)].contentHash) << i;
}

// Three identical JPEGs, one with its sidecar: that one is best; the others follow by older file
// date, then shorter URL, then input order.
TEST(ExactDuplicates, KeeperOrderAndFlags) {
    TempFolder folder;
    const QByteArray bytes = patternBytes(4096, 9);
    std::vector<MediaItem> items = {
        fileItem(folder, "copy-long-name.jpg", bytes, 50),
        fileItem(folder, "copy.jpg", bytes, 50),
        fileItem(folder, "old.jpg", bytes, 10),
        fileItem(folder, "with-sidecar.jpg", bytes, 90, {{QStringLiteral("with-sidecar.xmp"), "<x/>"}}),
        fileItem(folder, "copz.jpg", bytes, 50),
    };
    items[1].score = 0.9; // from an earlier run
    const auto groups = run(items);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::exactDuplicate);
    // The sidecar wins despite the newest date, 90. Next comes old.jpg with date 10, then the
    // three dated 50: copy.jpg and copz.jpg have equally long URLs and keep their input order, and
    // copy-long-name.jpg comes last.
    EXPECT_EQ(groups[0].memberIDs, ids(items, {3, 2, 1, 4, 0}));
    EXPECT_EQ(groups[0].bestID, items[3].id);
    EXPECT_TRUE(items[3].isBestInGroup);
    EXPECT_FALSE(items[3].issues.contains(MediaIssues::exactDuplicate));
    for (int i : {0, 1, 2, 4}) {
        EXPECT_TRUE(items[static_cast<size_t>(i)].issues.contains(MediaIssues::exactDuplicate)) << i;
        EXPECT_EQ(items[static_cast<size_t>(i)].groupID, groups[0].id) << i;
    }
    // No stale score survives a regrouping into a group that sets none.
    EXPECT_EQ(items[1].score, 0);
}

TEST(ExactDuplicates, DifferentExtrasMakeSamePictureSets) {
    TempFolder folder;
    const QByteArray raw = patternBytes(5000, 5);
    const std::pair<QString, QByteArray> x{QStringLiteral("x.xmp"), "X"}, y{QStringLiteral("y.xmp"), "Y"},
        z{QStringLiteral("z.xmp"), "Z"};
    // All four share the same main bytes and differ in extras: D has z, C has y, B has x, and A
    // has x and y. A holds all that B and C hold, so they are its duplicates, but D's z exists
    // nowhere else and D cannot count as replaceable.
    std::vector<MediaItem> items = {
        fileItem(folder, "d/D.cr2", raw, 0, {{QStringLiteral("d/") + z.first, z.second}}),
        fileItem(folder, "c/C.cr2", raw, 0, {{QStringLiteral("c/") + y.first, y.second}}),
        fileItem(folder, "b/B.cr2", raw, 0, {{QStringLiteral("b/") + x.first, x.second}}),
        fileItem(folder, "a/A.cr2", raw, 5,
                 {{QStringLiteral("a/") + x.first, x.second}, {QStringLiteral("a/") + y.first, y.second}}),
    };
    const auto groups = run(items);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].kind, GroupKind::exactDuplicate);
    // A has most extras; C and B tie on date and URL length, so input order decides.
    EXPECT_EQ(groups[0].memberIDs, ids(items, {3, 1, 2}));
    EXPECT_EQ(groups[0].bestID, items[3].id);
    EXPECT_EQ(groups[1].kind, GroupKind::sameImage);
    EXPECT_EQ(groups[1].memberIDs, ids(items, {3, 0}));
    // Neither A nor D covers the other's extras, so naming one as best would suggest that the
    // other can go.
    EXPECT_FALSE(groups[1].bestID);
    // A belongs to both groups but has room for one groupID, and the exact-duplicate group takes
    // it.
    EXPECT_EQ(items[3].groupID, groups[0].id);
    EXPECT_EQ(items[0].groupID, groups[1].id);
    EXPECT_TRUE(items[0].issues.isEmpty());

    // Two copies whose extras differ: one same-picture set, nobody best, nobody flagged.
    std::vector<MediaItem> pair = {items[0], items[1]};
    // The copies arrive with the group ids of the previous run. D has only z and C only y, so
    // neither covers the other.
    const auto samePicture = run(pair);
    ASSERT_EQ(samePicture.size(), 1u);
    EXPECT_EQ(samePicture[0].kind, GroupKind::sameImage);
    EXPECT_FALSE(pair[0].isBestInGroup || pair[1].isBestInGroup);
    EXPECT_EQ(pair[0].groupID, samePicture[0].id);
    EXPECT_EQ(pair[1].groupID, samePicture[0].id);

    // Once D's sidecar is gone, D is covered by anything: a plain duplicate.
    ASSERT_TRUE(QFile::remove(folder.file("d/z.xmp")));
    const auto afterDelete = run(items);
    ASSERT_EQ(afterDelete.size(), 1u);
    // D comes last although it ties with C and B on date and URL length and stands first in the
    // input, because the number of extras, 0 against 1, is compared before all of these.
    EXPECT_EQ(afterDelete[0].memberIDs, ids(items, {3, 1, 2, 0}));
}

TEST(ExactDuplicates, PhotoLibraryItemsCompareByTheirKey) {
    const auto asset = [](const char* id) {
        // There is no local file to hash. The two assets agree in size, dates, dimensions and
        // dHash and differ only in their id and URL.
        MediaItem item(QUrl(QStringLiteral("photos-asset://") + QString::fromUtf8(id)), {}, MediaKind::photo,
                       2'000'000, 0, at(1000.9), at(1000.9), std::nullopt);
        item.photosID = QString::fromUtf8(id);
        item.pixelWidth = 4032;
        item.pixelHeight = 3024;
        item.dHash = 42;
        return item;
    };
    std::vector<MediaItem> items = {asset("L1"), asset("L2")};
    auto groups = run(items);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::exactDuplicate);
    EXPECT_FALSE(items[0].contentHash);

    // The hint makes each asset carry an extra that is keyed by its own id and so matches no other
    // asset's. Neither covers the other any more, and the duplicate pair becomes a same-picture
    // set.
    items[0].isLiveHint = items[1].isLiveHint = true;
    groups = run(items);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::sameImage);

    // 42 and 43 differ in one bit. That is enough to break the exact match, yet far within the
    // look-alike limit of 10.
    items[1].dHash = 43;
    EXPECT_EQ(run(items).size(), 1u); // now a look-alike pair instead
    EXPECT_EQ(Grouper::companionSignature(items[0]),
              (Grouper::CompanionSignature{{QStringLiteral("photos-unverified:L1"), 1}}));
}

// A file that cannot be hashed stays out of this stage and can still be a look-alike.
TEST(ExactDuplicates, UnreadableFilesGoOn) {
    TempFolder folder;
    std::vector<MediaItem> items = {fileItem(folder, "a.jpg", patternBytes(100, 1), 0),
                                    fileItem(folder, "b.jpg", patternBytes(100, 1), 1)};
    // The file is removed after the item was built, so the recorded sizes still match and hashing
    // is attempted, then fails.
    ASSERT_TRUE(QFile::remove(items[1].url.toLocalFile()));
    items[0].dHash = 7;
    items[1].dHash = 7;
    const auto groups = run(items);
    ASSERT_EQ(groups.size(), 1u);
    // The pair is 1 s apart but has file dates only, so it counts as similar and not as a burst.
    EXPECT_EQ(groups[0].kind, GroupKind::similar);
    EXPECT_FALSE(items[1].contentHash);
}

// Default settings: H 10, T 0.3, wide limit 20. Photos 10 s apart (no burst).
TEST(LookAlikes, HashAndFeaturePrintLimits) {
    // Up to 10 bits the hash is enough. From 11 to 20 a print distance of at most 0.3 is needed
    // too, and at 21 even a distance of 0 does not help. As a double, 0.3f is slightly above 0.3,
    // so the limit has to be compared in float precision or with some slack.
    const struct {
        int bitsApart;
        std::optional<float> distance;
        bool joined;
    } cases[] = {
        {10, std::nullopt, true}, {11, std::nullopt, false}, {11, 0.3f, true},        {20, 0.3f, true},
        {20, 0.31f, false},       {21, 0.0f, false},         {0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        std::vector<MediaItem> items = {shot(0, 0), shot(10, bits(c.bitsApart))};
        std::map<std::pair<int, int>, float> distances;
        if (c.distance) distances[{0, 1}] = *c.distance;
        const auto groups = run(items, scripted(items, distances));
        EXPECT_EQ(groups.size(), c.joined ? 1u : 0u) << c.bitsApart;
        // A failed EXPECT does not end the test, so the emptiness check is needed before the first
        // group is read.
        if (c.joined && !groups.empty()) {
            EXPECT_EQ(groups[0].kind, GroupKind::similar);
        }
    }
}

TEST(LookAlikes, BurstPairs) {
    const auto pair = [](double gap, int bitsApart, bool secondHasCaptureDate) {
        return std::vector<MediaItem>{shot(0, 0), shot(gap, bits(bitsApart), secondHasCaptureDate)};
    };
    struct Case {
        const char* what;
        std::vector<MediaItem> items;
        std::map<std::pair<int, int>, float> distances;
        std::optional<GroupKind> kind;
    };
    std::vector<Case> cases;
    // Within the 2 s gap a hash distance of 18 is accepted, well above the ordinary limit of 10.
    // At 2.5 s the same pair falls back to the ordinary rules and needs close prints.
    cases.push_back({"1.5 s, 18 bits", pair(1.5, 18, true), {}, GroupKind::burst});
    cases.push_back({"2.5 s, 18 bits", pair(2.5, 18, true), {}, std::nullopt});
    cases.push_back(
        {"2.5 s, 18 bits, close prints", pair(2.5, 18, true), {{{0, 1}, 0.3f}}, GroupKind::similar});
    // The burst limit for prints is 1.6 × 0.3 = 0.48, and it holds even at 40 bits, where ordinary
    // look-alikes are ruled out.
    cases.push_back(
        {"1.5 s, 40 bits, prints within 1.6 T", pair(1.5, 40, true), {{{0, 1}, 0.48f}}, GroupKind::burst});
    cases.push_back({"1.5 s, file date only", pair(1.5, 18, false), {}, std::nullopt});
    Case otherCamera{"other camera", pair(1.5, 18, true), {}, std::nullopt};
    otherCamera.items[1].cameraModel = QStringLiteral("X100V");
    cases.push_back(otherCamera);
    Case noCameras{"both without camera", pair(1.5, 18, true), {}, GroupKind::burst};
    // Two missing camera names count as equal; only a real difference, as in the case before,
    // prevents a burst.
    noCameras.items[0].cameraModel.reset();
    noCameras.items[1].cameraModel.reset();
    cases.push_back(noCameras);
    // Equal hints replace the other evidence: the pair is 170 s apart, differs in all 64 bits and
    // lacks one capture date. The 180 s window still applies, as the case at 181 s shows.
    Case hints{"equal burst hints, 64 bits", pair(170, 64, false), {}, GroupKind::burst};
    hints.items[0].burstHint = hints.items[1].burstHint = QStringLiteral("B1");
    cases.push_back(hints);
    Case farHints{"equal burst hints beyond the window", pair(181, 64, true), {}, std::nullopt};
    farHints.items[0].burstHint = farHints.items[1].burstHint = QStringLiteral("B1");
    cases.push_back(farHints);
    for (Case& c : cases) {
        const auto groups = run(c.items, scripted(c.items, c.distances));
        ASSERT_EQ(groups.size(), c.kind ? 1u : 0u) << c.what;
        if (!c.kind) continue;
        EXPECT_EQ(groups[0].kind, *c.kind) << c.what;
        const qint64 flag = *c.kind == GroupKind::burst ? MediaIssues::burst : MediaIssues::nearDuplicate;
        // Every member carries the flag, the best one included, unlike exact duplicates, where the
        // best stays unflagged.
        for (const MediaItem& item : c.items)
            EXPECT_TRUE(item.issues.contains(flag)) << c.what;
    }
}

// Each threshold of the settings decides a pair the other way than the defaults do (H 10, T 0.3,
// burst gap 2 s, window 180 s).
TEST(LookAlikes, SettingsMoveTheLimits) {
    const struct {
        const char* what;
        double gap;
        int bitsApart;
        std::optional<float> distance;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(CullSettings&);
        std::optional<GroupKind> byDefault, changed;
    } cases[] = {
        {"similarity 0: H 4", 10, 8, std::nullopt, [](CullSettings& s) { s.similarity = 0; },
         GroupKind::similar, std::nullopt},
        {"similarity 1: H 16", 10, 14, std::nullopt, [](CullSettings& s) { s.similarity = 1; }, std::nullopt,
         GroupKind::similar},
        {"similarity 1: T 0.45", 10, 20, 0.4f, [](CullSettings& s) { s.similarity = 1; }, std::nullopt,
         GroupKind::similar},
        {"similarity 1: burst prints within 0.72", 1.5, 40, 0.6f, [](CullSettings& s) { s.similarity = 1; },
         std::nullopt, GroupKind::burst},
        {"burst gap 3 s", 2.5, 18, std::nullopt, [](CullSettings& s) { s.burstGap = 3; }, std::nullopt,
         GroupKind::burst},
        {"burst gap 1 s", 1.5, 18, std::nullopt, [](CullSettings& s) { s.burstGap = 1; }, GroupKind::burst,
         std::nullopt},
        {"window 300 s", 200, 5, std::nullopt, [](CullSettings& s) { s.similarWindow = 300; }, std::nullopt,
         GroupKind::similar},
        {"window 60 s", 100, 5, std::nullopt, [](CullSettings& s) { s.similarWindow = 60; },
         GroupKind::similar, std::nullopt},
    };
    for (const auto& c : cases) {
        CullSettings settings;
        // The defaults must come first: both passes share one settings object, and the change made
        // in the second pass is not undone.
        for (const bool changed : {false, true}) {
            if (changed) c.change(settings);
            // Fresh items for each pass keep the results of the first from reaching the second.
            // The distances are then scripted from the new ids.
            std::vector<MediaItem> items = {shot(0, 0), shot(c.gap, bits(c.bitsApart))};
            std::map<std::pair<int, int>, float> distances;
            if (c.distance) distances[{0, 1}] = *c.distance;
            const auto groups = Grouper::group(items, scripted(items, distances), settings);
            const std::optional<GroupKind> kind =
                groups.empty() ? std::nullopt : std::optional(groups[0].kind);
            EXPECT_EQ(kind, changed ? c.changed : c.byDefault) << c.what << (changed ? "" : " (defaults)");
        }
    }
}

// A burst pair plus a member joined only as similar makes the whole cluster similar; clusters chain
// through the window (A–B and B–C while A–C are never compared).
TEST(LookAlikes, ClustersJoinThroughPairs) {
    // The first two are 1 s and 15 bits apart, which only the burst rule accepts. The third is 5
    // bits from the first and 10 from the second, so it joins both as merely similar.
    std::vector<MediaItem> mixed = {shot(0, 0), shot(1, bits(15)), shot(60, bits(5))};
    auto groups = run(mixed);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::similar);
    for (const MediaItem& item : mixed) {
        EXPECT_TRUE(item.issues.contains(MediaIssues::nearDuplicate));
        EXPECT_FALSE(item.issues.contains(MediaIssues::burst));
    }

    std::vector<MediaItem> chain = {shot(340, bits(10)), shot(0, 0), shot(170, bits(5))};
    groups = run(chain);
    ASSERT_EQ(groups.size(), 1u);
    // The input order was 340 s, 0 s, 170 s; members come back by date.
    EXPECT_EQ(groups[0].memberIDs, ids(chain, {1, 2, 0}));
}

TEST(LookAlikes, SimilarVideos) {
    // The file date is derived from the length, so 10.0 and 10.35 lie 350 s apart. That they still
    // join shows that the 180 s window does not hold for videos.
    const auto video = [](double duration, quint64 hash) {
        MediaItem item(QUrl::fromLocalFile(QStringLiteral("/v/%1.mov").arg(duration)), {}, MediaKind::video,
                       0, 0, std::nullopt, at(duration * 1000), std::nullopt);
        item.duration = duration;
        item.dHash = hash;
        return item;
    };
    // The first case sits on both limits, 0.35 s and 6 bits; the next two each exceed just one of
    // them.
    const struct {
        double second;
        int bitsApart;
        bool joined;
    } cases[] = {{10.35, 6, true}, {10.36, 6, false}, {10.35, 7, false}, {10.0, 0, true}};
    for (const auto& c : cases) {
        std::vector<MediaItem> items = {video(10.0, 0), video(c.second, bits(c.bitsApart))};
        // Between photos this gap would mark the second as softer than the best. Videos are
        // exempt, which the loop below checks.
        items[0].sharpness = 100;
        items[1].sharpness = 1;
        const auto groups = run(items);
        ASSERT_EQ(groups.size(), c.joined ? 1u : 0u) << c.second << " " << c.bitsApart;
        if (!c.joined) continue;
        EXPECT_EQ(groups[0].kind, GroupKind::similar);
        for (const MediaItem& item : items)
            EXPECT_FALSE(item.issues.contains(MediaIssues::softerThanBest));
    }
}

TEST(LookAlikes, SofterThanBestAndBestPick) {
    std::vector<MediaItem> items = {shot(0, 0), shot(10, 1), shot(20, 3), shot(30, 7)};
    // The limit is 55 % of the best member's sharpness: 0.55 × 40 = 22. So 21.9 is marked and 22
    // is not.
    items[0].sharpness = 40;
    items[1].sharpness = 21.9;
    items[2].sharpness = 22;
    const auto groups = run(items);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].bestID, items[0].id);
    EXPECT_TRUE(items[0].isBestInGroup);
    EXPECT_FALSE(items[0].issues.contains(MediaIssues::softerThanBest));
    EXPECT_TRUE(items[1].issues.contains(MediaIssues::softerThanBest));
    EXPECT_FALSE(items[2].issues.contains(MediaIssues::softerThanBest));
    EXPECT_FALSE(items[3].issues.contains(MediaIssues::softerThanBest)); // not measured

    // Equal scores: the earliest member in date order is best.
    std::vector<MediaItem> equal = {shot(20, 0), shot(10, 0), shot(15, 0)};
    const auto tie = run(equal);
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].bestID, equal[1].id);
    EXPECT_EQ(tie[0].memberIDs, ids(equal, {1, 2, 0}));
    for (const MediaItem& item : equal)
        EXPECT_FALSE(item.issues.contains(MediaIssues::softerThanBest));
}

TEST(LookAlikes, Score) {
    MediaItem item = shot(0, 0);
    item.sharpness = 50;
    item.meanLuma = 0.45;
    item.pixelWidth = 6000;
    item.pixelHeight = 4000;
    // Sharpness equal to the reference, good exposure and 24 megapixels each earn their full
    // share, and the shares add up to 1.
    EXPECT_DOUBLE_EQ(Grouper::score(item, 50), 1.0);
    item.faceCount = 2;
    item.faceQuality = 0.5f;
    item.eyesClosed = 1;
    // Middling face quality and one of two faces with closed eyes pull the otherwise perfect score
    // down to 0.675.
    EXPECT_NEAR(Grouper::score(item, 50), 0.675, 1e-12);
    MediaItem bare = shot(0, 0);
    // Without dimensions the resolution share of 0.15 is lost. Sharpness was not measured and
    // counts as half, which leaves 0.31 + 0.115 = 0.425.
    bare.pixelWidth = 0;
    bare.highlightClip = 0.4; // exposure 1 − 0.5
    EXPECT_DOUBLE_EQ(Grouper::score(bare, 0), 0.5 * 0.62 + 0.5 * 0.23);
}

TEST(ResizedCopies, FoundOutsideTheWindowOnly) {
    const auto copy = [](double seconds, quint64 hash, qint64 w, qint64 h) {
        MediaItem item = shot(seconds, hash);
        item.pixelWidth = w;
        item.pixelHeight = h;
        return item;
    };
    // The pair is 1000 s apart, far outside the 180 s window, with 2 differing bits and the same
    // 4:3 shape. The picture with more pixels is best.
    std::vector<MediaItem> items = {copy(1000, bits(2), 2000, 1500), copy(0, 0, 4000, 3000)};
    auto groups = run(items);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::resized);
    EXPECT_EQ(groups[0].bestID, items[1].id);
    EXPECT_EQ(groups[0].memberIDs, ids(items, {1, 0}));
    EXPECT_TRUE(items[0].issues.contains(MediaIssues::resizedCopy));
    EXPECT_FALSE(items[1].issues.contains(MediaIssues::resizedCopy));

    // At 100 s the same pair is already compared as look-alikes, and that result takes precedence
    // over a resized copy.
    std::vector<MediaItem> near = {copy(0, 0, 4000, 3000), copy(100, bits(2), 2000, 1500)};
    groups = run(near);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, GroupKind::similar);

    // 3000 × 2000 has another shape, 3:2 instead of 4:3, and 4000 × 3000 is no smaller, so neither
    // counts as a resized copy even at 1 bit.
    for (const auto& [w, h] : {std::pair<qint64, qint64>{3000, 2000}, {4000, 3000}}) {
        std::vector<MediaItem> never = {copy(0, 0, 4000, 3000), copy(1000, bits(1), w, h)};
        EXPECT_TRUE(run(never).empty()) << w;
    }
    // Four differing bits can touch all four 16-bit bands, leaving none to find the pair by. With
    // three, at least one band stays equal.
    std::vector<MediaItem> fourBits = {copy(0, 0, 4000, 3000), copy(1000, bits(4), 2000, 1500)};
    EXPECT_TRUE(run(fourBits).empty());
}

// A pair that shares only one 16-bit band of its hashes is found through that band while the band's
// bucket holds at most 399 pictures; a more crowded bucket is passed over.
TEST(ResizedCopies, CrowdedBandsArePassedOver) {
    // The pair itself sits in the bucket too: 397 others make 399 pictures, 398 make 400.
    for (const auto& [others, joined] : {std::pair{397, true}, {398, false}}) {
        // Hours apart, so that no two are ever compared as look-alikes; equal in the lowest band only.
        const auto sized = [](int slot, quint64 hash, qint64 w, qint64 h) {
            MediaItem item = shot(slot * 3600.0, hash);
            item.pixelWidth = w;
            item.pixelHeight = h;
            return item;
        };
        const quint64 low = 0xbeef;
        // The second hash differs in bits 20, 36 and 52, one in each upper band, so the lowest
        // band is the only one left to share.
        std::vector<MediaItem> items = {
            sized(0, low, 4000, 3000),
            sized(1, low | quint64(1) << 20 | quint64(1) << 36 | quint64(1) << 52, 2000, 1500)};
        // The product wraps around in 64 bits, which scatters the upper bands, and the shift by 16
        // leaves the lowest band as it is. The fillers have equal dimensions and a 3:2 shape, so
        // they are resized copies neither of each other nor of the pair.
        for (int i = 0; i < others; ++i) // far from the pair and from each other in the upper bands
            items.push_back(
                sized(2 + i, low | (quint64(0x9e3779b97f4a7c15) * quint64(i + 1)) << 16, 6000, 4000));
        const auto groups = run(items);
        ASSERT_EQ(groups.size(), joined ? 1u : 0u) << others;
        if (joined) {
            EXPECT_EQ(groups[0].memberIDs, ids(items, {0, 1}));
        }
    }
}

// Groups come oldest first by their first member; every run starts from a clean slate.
TEST(GroupingRun, OrderAndReset) {
    std::vector<MediaItem> items = {shot(5000, 0), shot(5005, 1), shot(100, bits(40)),
                                    shot(110, bits(40) | 1), shot(3000, bits(20))};
    // These are leftovers as if from an earlier run, placed on an item that joins no group this
    // time, so only the reset can clear them.
    items[4].groupID = QUuid::createUuid();
    items[4].isBestInGroup = true;
    items[4].issues.insert(MediaIssues::burst);
    const auto groups = run(items);
    ASSERT_EQ(groups.size(), 2u);
    // The pair at 100 s comes first although it stands later in the input.
    EXPECT_EQ(groups[0].memberIDs.front(), items[2].id);
    EXPECT_EQ(groups[1].memberIDs.front(), items[0].id);
    EXPECT_FALSE(items[4].groupID);
    EXPECT_FALSE(items[4].isBestInGroup);
    EXPECT_TRUE(items[4].issues.isEmpty());
    // An ungrouped item is scored against its own sharpness: relative sharpness 0.5 without one.
    EXPECT_DOUBLE_EQ(items[4].score, 0.5 * 0.62 + 0.23 + 0.15);
    // Every run makes new group identities.
    EXPECT_NE(run(items)[0].id, groups[0].id);
}

// Real prints of the vision layer: the same scene joins hashes 15 bits apart; unrelated scenes do not.
TEST(LookAlikes, RealFeaturePrints) {
    const QImage scene = Fixtures::scene(QSize(640, 480), 3);
    const QImage other = Fixtures::scene(QSize(640, 480), 4);
    // The hashes are set by hand, not computed from the scenes. The first and third are also 15
    // bits apart, within the wide limit, so only the prints can keep the unrelated scene out.
    std::vector<MediaItem> items = {shot(0, 0), shot(10, bits(15)), shot(20, bits(15) << 30)};
    FeaturePrintMap prints;
    prints.insert(items[0].id, FeaturePrint::of(scene));
    // Scaling to 600 × 450 makes the pixels differ, so the prints have to match by content rather
    // than by being computed from identical input.
    prints.insert(items[1].id,
                  FeaturePrint::of(scene.scaled(600, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    prints.insert(items[2].id, FeaturePrint::of(other));
    const auto groups = Grouper::group(items, prints, CullSettings{});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].memberIDs, ids(items, {0, 1}));
    EXPECT_FALSE(items[2].groupID);
}
