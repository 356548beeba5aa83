// The grouping run: exact duplicates and same-picture sets, bursts and look-alikes, similar videos,
// resized copies, scores and the order of the groups.
#include "analysis/Grouper.h"

#include "analysis/ImageAnalyzer.h"
#include "analysis/UnionFind.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/FileTypes.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace Grouper {

namespace {

constexpr double videoDurationWindow = 0.35;
constexpr int videoHashLimit = 6;
constexpr double softerRatio = 0.55;
constexpr size_t resizedCandidateLimit = 200'000;
constexpr size_t bandBucketMax = 399;
constexpr int resizedHashLimit = 3;
constexpr double aspectTolerance = 0.03;

using Indices = std::vector<int>;

// What every stage shares: the items, the indices already placed and the groups made so far.
struct Run {
    std::vector<MediaItem>& items;
    const PrintDistance& distance;
    const CullSettings& settings;
    std::vector<bool> claimed;
    std::vector<MediaGroup> groups;

    MediaItem& at(int index) { return items[static_cast<size_t>(index)]; }
    const MediaItem& at(int index) const { return items[static_cast<size_t>(index)]; }
    qint64 millis(int index) const { return at(index).effectiveDate().toMSecsSinceEpoch(); }
};

std::optional<QString> hashOf(const QUrl& url) {
    try {
        return ContentHasher::sha256(url);
    } catch (const AppError&) {
        // An unreadable file simply takes no part in exact-duplicate matching.
        return std::nullopt;
    }
}

QString photoLibraryKey(const MediaItem& item) {
    const qint64 seconds = item.effectiveDate().toMSecsSinceEpoch() / 1000; // toward zero
    return QStringLiteral("p|%1x%2|%3|%4")
        .arg(item.pixelWidth)
        .arg(item.pixelHeight)
        .arg(seconds)
        .arg(item.dHash.value_or(0));
}

qint64 extras(const CompanionSignature& signature) {
    qint64 total = 0;
    for (const qint64 count : signature)
        total += count;
    return total;
}

bool covers(const CompanionSignature& s, const CompanionSignature& t) {
    for (auto entry = t.cbegin(); entry != t.cend(); ++entry)
        if (s.value(entry.key(), 0) < entry.value()) return false;
    return true;
}

MediaGroup makeGroup(const Run& run, GroupKind kind, const Indices& members, std::optional<int> best) {
    MediaGroup group;
    group.id = QUuid::createUuid();
    group.kind = kind;
    for (const int index : members)
        group.memberIDs.push_back(run.at(index).id);
    if (best) group.bestID = run.at(*best).id;
    return group;
}

Indices byDate(const Run& run, Indices members) {
    std::stable_sort(members.begin(), members.end(),
                     [&](int a, int b) { return run.millis(a) < run.millis(b); });
    return members;
}

// ---- stage 1 ----

void reset(Run& run) {
    for (MediaItem& item : run.items) {
        item.groupID.reset();
        item.isBestInGroup = false;
        item.issues = MediaIssues();
        // A score left from an earlier run would outlive a regrouping into a group that sets none.
        item.score = 0;
        applyQualityIssues(item, run.settings);
    }
}

// ---- stage 2 ----

void groupContentSet(Run& run, const Indices& members) {
    std::unordered_map<int, CompanionSignature> signatures;
    for (const int index : members)
        signatures[index] = companionSignature(run.at(index));

    Indices keeperOrder = members;
    std::stable_sort(keeperOrder.begin(), keeperOrder.end(), [&](int a, int b) {
        const qint64 extrasA = extras(signatures[a]);
        const qint64 extrasB = extras(signatures[b]);
        if (extrasA != extrasB) return extrasA > extrasB;
        const QDateTime& dateA = run.at(a).fileDate;
        const QDateTime& dateB = run.at(b).fileDate;
        if (dateA != dateB) return dateA < dateB;
        return Url::string(run.at(a).url).size() < Url::string(run.at(b).url).size();
    });

    Indices representatives;
    std::unordered_map<int, Indices> duplicates;
    for (const int member : keeperOrder) {
        const auto keeper = std::find_if(representatives.begin(), representatives.end(),
                                         [&](int r) { return covers(signatures[r], signatures[member]); });
        if (keeper != representatives.end())
            duplicates[*keeper].push_back(member);
        else
            representatives.push_back(member);
    }

    for (const int representative : representatives) {
        run.claimed[static_cast<size_t>(representative)] = true;
        const Indices& copies = duplicates[representative];
        if (copies.empty()) continue;
        Indices members{representative};
        members.insert(members.end(), copies.begin(), copies.end());
        MediaGroup group = makeGroup(run, GroupKind::exactDuplicate, members, representative);
        run.at(representative).groupID = group.id;
        run.at(representative).isBestInGroup = true;
        for (const int copy : copies) {
            run.at(copy).groupID = group.id;
            run.at(copy).issues.insert(MediaIssues::exactDuplicate);
            run.claimed[static_cast<size_t>(copy)] = true;
        }
        run.groups.push_back(std::move(group));
    }
    if (representatives.size() < 2) return;
    MediaGroup same = makeGroup(run, GroupKind::sameImage, representatives, std::nullopt);
    for (const int representative : representatives)
        if (duplicates[representative].empty()) run.at(representative).groupID = same.id;
    run.groups.push_back(std::move(same));
}

// Hashes every file that shares its size with another candidate and has no digest yet, several
// files at once. Each task writes only its own item's `contentHash`, so nothing is shared; the run
// stays synchronous for its caller.
void hashSharedSizes(Run& run, const std::map<qint64, Indices>& sizeBuckets) {
    Indices pending;
    for (const auto& [size, bucket] : sizeBuckets) {
        if (bucket.size() < 2) continue;
        for (const int index : bucket)
            if (!run.at(index).isFromPhotos() && !run.at(index).contentHash) pending.push_back(index);
    }
    QtConcurrent::blockingMap(pending, [&run](int index) {
        MediaItem& item = run.at(index);
        item.contentHash = hashOf(item.url);
    });
}

void groupExactDuplicates(Run& run) {
    std::map<qint64, Indices> sizeBuckets;
    for (int i = 0; i < static_cast<int>(run.items.size()); ++i) {
        const MediaItem& item = run.at(i);
        if (item.fileSize > 0 && !item.isCloudOnly) sizeBuckets[item.fileSize].push_back(i);
    }
    hashSharedSizes(run, sizeBuckets);
    for (const auto& [size, bucket] : sizeBuckets) {
        if (bucket.size() < 2) continue;
        std::map<QString, Indices> contentSets;
        for (const int index : bucket) {
            MediaItem& item = run.at(index);
            if (item.isFromPhotos()) {
                contentSets[photoLibraryKey(item)].push_back(index);
                continue;
            }
            if (item.contentHash) contentSets[*item.contentHash].push_back(index);
        }
        for (const auto& [key, members] : contentSets)
            if (members.size() > 1) groupContentSet(run, members);
    }
}

// ---- stages 3 to 5 ----

struct LookAlikes {
    Indices photos; // stage 3 candidates in date order
    Indices videos; // stage 4 candidates in duration order
    std::vector<bool> burstMarked;
};

void joinLookAlikePhotos(Run& run, UnionFind& sets, LookAlikes& found) {
    for (int i = 0; i < static_cast<int>(run.items.size()); ++i) {
        const MediaItem& item = run.at(i);
        if (item.kind != MediaKind::video && !run.claimed[static_cast<size_t>(i)] && item.dHash)
            found.photos.push_back(i);
    }
    found.photos = byDate(run, found.photos);

    const qint64 h = run.settings.hammingThreshold();
    const auto t = static_cast<float>(run.settings.similarity * 0.3 + 0.15);
    const auto burstLimit = static_cast<float>(1.6 * static_cast<double>(t));
    const Indices& candidates = found.photos;
    for (size_t ai = 0; ai < candidates.size(); ++ai) {
        const MediaItem& a = run.at(candidates[ai]);
        for (size_t bi = ai + 1; bi < candidates.size(); ++bi) {
            const MediaItem& b = run.at(candidates[bi]);
            const double dt =
                static_cast<double>(run.millis(candidates[bi]) - run.millis(candidates[ai])) / 1000.0;
            if (dt > run.settings.similarWindow) break;
            const int ham = ImageAnalyzer::hamming(*a.dHash, *b.dHash);
            std::optional<float> cachedDistance;
            const auto dist = [&] {
                if (!cachedDistance)
                    cachedDistance =
                        run.distance ? run.distance(a.id, b.id) : std::numeric_limits<float>::max();
                return *cachedDistance;
            };
            const bool sameHint = a.burstHint && b.burstHint && *a.burstHint == *b.burstHint;
            const bool burst =
                sameHint || (a.cameraModel == b.cameraModel && dt <= run.settings.burstGap && a.captureDate &&
                             b.captureDate && (ham <= h + 10 || dist() <= burstLimit));
            const bool similar = ham <= h || (ham <= h + 10 && dist() <= t);
            if (!burst && !similar) continue;
            sets.join(candidates[ai], candidates[bi]);
            if (burst)
                found.burstMarked[static_cast<size_t>(candidates[ai])] =
                    found.burstMarked[static_cast<size_t>(candidates[bi])] = true;
        }
    }
}

void joinSimilarVideos(Run& run, UnionFind& sets, LookAlikes& found) {
    for (int i = 0; i < static_cast<int>(run.items.size()); ++i) {
        const MediaItem& item = run.at(i);
        if (item.kind == MediaKind::video && !run.claimed[static_cast<size_t>(i)] && item.dHash &&
            item.duration)
            found.videos.push_back(i);
    }
    std::stable_sort(found.videos.begin(), found.videos.end(),
                     [&](int a, int b) { return *run.at(a).duration < *run.at(b).duration; });
    const Indices& candidates = found.videos;
    for (size_t ai = 0; ai < candidates.size(); ++ai) {
        const MediaItem& a = run.at(candidates[ai]);
        for (size_t bi = ai + 1; bi < candidates.size(); ++bi) {
            const MediaItem& b = run.at(candidates[bi]);
            if (*b.duration - *a.duration > videoDurationWindow) break;
            if (ImageAnalyzer::hamming(*a.dHash, *b.dHash) <= videoHashLimit)
                sets.join(candidates[ai], candidates[bi]);
        }
    }
}

// Members grouped by root, each cluster in the order its members were visited.
std::vector<Indices> clusters(UnionFind& sets, const Indices& visitOrder) {
    std::vector<Indices> result;
    std::unordered_map<int, size_t> clusterOfRoot;
    for (const int index : visitOrder) {
        const int root = sets.find(index);
        const auto [slot, added] = clusterOfRoot.try_emplace(root, result.size());
        if (added) result.emplace_back();
        result[slot->second].push_back(index);
    }
    return result;
}

void makeLookAlikeGroup(Run& run, const Indices& cluster, bool isBurst) {
    double groupMax = 0;
    for (const int index : cluster)
        if (const auto& sharpness = run.at(index).sharpness) groupMax = std::max(groupMax, *sharpness);
    int best = cluster.front();
    for (const int index : cluster) {
        run.at(index).score = score(run.at(index), groupMax);
        if (run.at(index).score > run.at(best).score) best = index;
    }
    MediaGroup group =
        makeGroup(run, isBurst ? GroupKind::burst : GroupKind::similar, byDate(run, cluster), best);
    for (const int index : cluster) {
        MediaItem& item = run.at(index);
        item.groupID = group.id;
        run.claimed[static_cast<size_t>(index)] = true;
        item.issues.insert(isBurst ? MediaIssues::burst : MediaIssues::nearDuplicate);
        if (index == best) {
            item.isBestInGroup = true;
            continue;
        }
        if (item.kind != MediaKind::video && item.sharpness && groupMax > 0 &&
            *item.sharpness < softerRatio * groupMax)
            item.issues.insert(MediaIssues::softerThanBest);
    }
    run.groups.push_back(std::move(group));
}

void groupLookAlikes(Run& run) {
    UnionFind sets(static_cast<int>(run.items.size()));
    LookAlikes found;
    found.burstMarked.assign(run.items.size(), false);
    joinLookAlikePhotos(run, sets, found);
    joinSimilarVideos(run, sets, found);

    Indices visitOrder = found.photos;
    visitOrder.insert(visitOrder.end(), found.videos.begin(), found.videos.end());
    for (const Indices& cluster : clusters(sets, visitOrder)) {
        if (cluster.size() < 2) continue;
        const bool isBurst = std::all_of(cluster.begin(), cluster.end(),
                                         [&](int i) { return found.burstMarked[static_cast<size_t>(i)]; });
        makeLookAlikeGroup(run, cluster, isBurst);
    }
}

// ---- stage 6 ----

qint64 pixelCount(const MediaItem& item) {
    return item.pixelWidth * item.pixelHeight;
}
double aspect(const MediaItem& item) {
    return static_cast<double>(item.pixelWidth) / static_cast<double>(std::max<qint64>(item.pixelHeight, 1));
}

bool resizedPair(const MediaItem& a, const MediaItem& b) {
    return pixelCount(a) != pixelCount(b) && ImageAnalyzer::hamming(*a.dHash, *b.dHash) <= resizedHashLimit &&
           std::fabs(aspect(a) - aspect(b)) < aspectTolerance;
}

void groupResizedCopies(Run& run) {
    Indices candidates;
    for (int i = 0; i < static_cast<int>(run.items.size()); ++i) {
        const MediaItem& item = run.at(i);
        if (item.kind != MediaKind::video && !run.claimed[static_cast<size_t>(i)] && item.dHash)
            candidates.push_back(i);
    }
    if (candidates.size() > resizedCandidateLimit) return;

    // Two hashes at most 3 bits apart agree entirely in at least one of their four 16-bit bands.
    std::unordered_map<quint32, Indices> buckets;
    for (const int index : candidates) {
        const quint64 hash = *run.at(index).dHash;
        for (quint32 band = 0; band < 4; ++band)
            buckets[static_cast<quint32>((hash >> (16 * band)) & 0xffff) + band * 65536].push_back(index);
    }
    UnionFind sets(static_cast<int>(run.items.size()));
    std::vector<bool> linked(run.items.size(), false);
    for (const auto& [key, bucket] : buckets) {
        if (bucket.size() < 2 || bucket.size() > bandBucketMax) continue;
        for (size_t i = 0; i < bucket.size(); ++i) {
            for (size_t j = i + 1; j < bucket.size(); ++j) {
                if (!resizedPair(run.at(bucket[i]), run.at(bucket[j]))) continue;
                sets.join(bucket[i], bucket[j]);
                linked[static_cast<size_t>(bucket[i])] = linked[static_cast<size_t>(bucket[j])] = true;
            }
        }
    }
    Indices linkedItems;
    for (int i = 0; i < static_cast<int>(linked.size()); ++i)
        if (linked[static_cast<size_t>(i)]) linkedItems.push_back(i);
    for (const Indices& cluster : clusters(sets, linkedItems)) {
        if (cluster.size() < 2) continue;
        int best = cluster.front();
        for (const int index : cluster)
            if (pixelCount(run.at(index)) > pixelCount(run.at(best))) best = index;
        MediaGroup group = makeGroup(run, GroupKind::resized, byDate(run, cluster), best);
        for (const int index : cluster) {
            run.at(index).groupID = group.id;
            if (index == best)
                run.at(index).isBestInGroup = true;
            else
                run.at(index).issues.insert(MediaIssues::resizedCopy);
        }
        run.groups.push_back(std::move(group));
    }
}

// ---- stage 7 ----

void scoreUngroupedAndOrder(Run& run) {
    QHash<QUuid, qint64> dateOfItem;
    for (MediaItem& item : run.items) {
        dateOfItem[item.id] = item.effectiveDate().toMSecsSinceEpoch();
        if (!item.groupID) item.score = score(item, item.sharpness.value_or(0));
    }
    std::stable_sort(run.groups.begin(), run.groups.end(), [&](const MediaGroup& a, const MediaGroup& b) {
        return dateOfItem.value(a.memberIDs.front()) < dateOfItem.value(b.memberIDs.front());
    });
}

} // namespace

CompanionSignature companionSignature(const MediaItem& item) {
    CompanionSignature signature;
    if (item.isFromPhotos()) {
        if (item.companionSize > 0 || item.isLiveHint)
            signature.insert(QStringLiteral("photos-unverified:") + *item.photosID, 1);
        return signature;
    }
    for (const QUrl& companion : item.companions) {
        const QString path = Url::path(companion);
        if (!QFileInfo::exists(path)) continue;
        const std::optional<QString> hash = hashOf(companion);
        const QString entry = hash ? FileTypes::ext(companion) + QLatin1Char(':') + *hash
                                   : QStringLiteral("unreadable:") + path;
        signature[entry] += 1;
    }
    return signature;
}

double score(const MediaItem& item, double groupMaxSharpness) {
    const double r =
        groupMaxSharpness > 0 ? std::min(item.sharpness.value_or(0) / groupMaxSharpness, 1.0) : 0.5;
    const double f = item.faceQuality ? static_cast<double>(*item.faceQuality) : 0.5;
    double e = item.meanLuma ? 1 - std::min(1.4 * std::fabs(*item.meanLuma - 0.45), 1.0) : 1;
    if (item.highlightClip) e -= std::min(2 * *item.highlightClip, 0.5);
    e = std::max(e, 0.0);
    const double m = std::min(
        static_cast<double>(item.pixelWidth) * static_cast<double>(item.pixelHeight) / 24'000'000.0, 1.0);
    const double w = item.faceCount > 0 ? 0.3 : 0;
    double result = r * (0.62 - w / 2) + f * w + e * (0.23 - w / 2) + m * 0.15;
    if (item.faceCount > 0 && item.eyesClosed > 0)
        result += -0.35 * static_cast<double>(item.eyesClosed) / static_cast<double>(item.faceCount);
    return result;
}

std::vector<MediaGroup> group(std::vector<MediaItem>& items, const FeaturePrintMap& prints,
                              const CullSettings& settings) {
    PrintDistance distance;
    if (!prints.isEmpty())
        distance = [&prints](const QUuid& a, const QUuid& b) {
            return FeaturePrints::distance(prints, a, b);
        };
    return group(items, distance, settings);
}

std::vector<MediaGroup> group(std::vector<MediaItem>& items, const PrintDistance& distance,
                              const CullSettings& settings) {
    Run run{items, distance, settings, std::vector<bool>(items.size(), false), {}};
    reset(run);
    groupExactDuplicates(run);
    groupLookAlikes(run);
    groupResizedCopies(run);
    scoreUngroupedAndOrder(run);
    return std::move(run.groups);
}

} // namespace Grouper
