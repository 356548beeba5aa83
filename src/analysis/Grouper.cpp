// The grouping run: exact duplicates and same-picture sets, bursts and look-alikes, similar videos,
// resized copies, scores and the order of the groups.
#include "analysis/Grouper.h"

#include "analysis/ImageAnalyzer.h"
#include "analysis/UnionFind.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/codecs/FileTypes.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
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
// The sorts and the date window read every item's date many times; they read it from `dates`, a
// compact copy made once, since reaching into the large items scattered in date order costs a
// cache miss each time and made the run slower per item the larger the cull.
struct Run {
    std::vector<MediaItem>& items;
    const PrintDistance& distance;
    const CullSettings& settings;
    std::vector<bool> claimed;
    std::vector<qint64> dates; // effectiveDate of each item, milliseconds since 1970
    std::vector<MediaGroup> groups;
    std::vector<qint64> groupDates; // date of each group's first member, for the final order

    MediaItem& at(int index) { return items[static_cast<size_t>(index)]; }
    const MediaItem& at(int index) const { return items[static_cast<size_t>(index)]; }
    qint64 millis(int index) const { return dates[static_cast<size_t>(index)]; }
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

// Appends a new group of `members` (first member first) to the run's result and returns it; the
// reference holds until the next group is added.
MediaGroup& addGroup(Run& run, GroupKind kind, const Indices& members, std::optional<int> best) {
    MediaGroup& group = run.groups.emplace_back();
    group.id = QUuid::createUuid();
    group.kind = kind;
    for (const int index : members)
        group.memberIDs.push_back(run.at(index).id);
    if (best) group.bestID = run.at(*best).id;
    run.groupDates.push_back(run.millis(members.front()));
    return group;
}

Indices byDate(const Run& run, Indices members) {
    std::stable_sort(members.begin(), members.end(),
                     [&](int a, int b) { return run.millis(a) < run.millis(b); });
    return members;
}

// ---- stage 1 ----

void reset(Run& run) {
    run.dates.reserve(run.items.size());
    for (MediaItem& item : run.items) {
        run.dates.push_back(item.effectiveDate().toMSecsSinceEpoch());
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
        const QUuid group = addGroup(run, GroupKind::exactDuplicate, members, representative).id;
        run.at(representative).groupID = group;
        run.at(representative).isBestInGroup = true;
        for (const int copy : copies) {
            run.at(copy).groupID = group;
            run.at(copy).issues.insert(MediaIssues::exactDuplicate);
            run.claimed[static_cast<size_t>(copy)] = true;
        }
    }
    if (representatives.size() < 2) return;
    const QUuid same = addGroup(run, GroupKind::sameImage, representatives, std::nullopt).id;
    for (const int representative : representatives)
        if (duplicates[representative].empty()) run.at(representative).groupID = same;
}

// Hashes every file that shares its size with another candidate and has no digest yet, several
// files at once. Each task writes only its own item's `contentHash`, so nothing is shared; the run
// stays synchronous for its caller.
void hashSharedSizes(Run& run, const std::vector<Indices>& sizeBuckets) {
    Indices pending;
    for (const Indices& bucket : sizeBuckets) {
        for (const int index : bucket)
            if (!run.at(index).isFromPhotos() && !run.at(index).contentHash) pending.push_back(index);
    }
    QtConcurrent::blockingMap(pending, [&run](int index) {
        MediaItem& item = run.at(index);
        item.contentHash = hashOf(item.url);
    });
}

// The size buckets that hold two or more candidates, smallest size first, each in index order.
// Built by sorting (size, index) pairs in one flat array: a tree with a node and a list for every
// item cost a cache miss per level and grew slower per item with the size of the cull.
std::vector<Indices> sharedSizeBuckets(const Run& run) {
    std::vector<std::pair<qint64, int>> bySize;
    bySize.reserve(run.items.size());
    for (int i = 0; i < static_cast<int>(run.items.size()); ++i) {
        const MediaItem& item = run.at(i);
        if (item.fileSize > 0 && !item.isCloudOnly) bySize.emplace_back(item.fileSize, i);
    }
    std::sort(bySize.begin(), bySize.end());
    std::vector<Indices> buckets;
    for (size_t start = 0; start < bySize.size();) {
        size_t end = start + 1;
        while (end < bySize.size() && bySize[end].first == bySize[start].first)
            ++end;
        if (end - start > 1) {
            Indices& bucket = buckets.emplace_back();
            for (size_t k = start; k < end; ++k)
                bucket.push_back(bySize[k].second);
        }
        start = end;
    }
    return buckets;
}

void groupExactDuplicates(Run& run) {
    const std::vector<Indices> sizeBuckets = sharedSizeBuckets(run);
    hashSharedSizes(run, sizeBuckets);
    for (const Indices& bucket : sizeBuckets) {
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
    const QUuid group =
        addGroup(run, isBurst ? GroupKind::burst : GroupKind::similar, byDate(run, cluster), best).id;
    for (const int index : cluster) {
        MediaItem& item = run.at(index);
        item.groupID = group;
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

// What the resized-copy test reads of a candidate. Kept side by side in one array: the band
// buckets hold more members the larger the cull (random hashes meet in a 16-bit band ever more
// often), and each pair test reaching into two large items scattered in memory made the stage
// grow much faster than the number of items.
struct Shape {
    int index;
    quint64 hash;
    qint64 pixels;
    double aspect;
};

Shape shapeOf(const Run& run, int index) {
    const MediaItem& item = run.at(index);
    return {index, *item.dHash, pixelCount(item),
            static_cast<double>(item.pixelWidth) /
                static_cast<double>(std::max<qint64>(item.pixelHeight, 1))};
}

bool resizedPair(const Shape& a, const Shape& b) {
    return a.pixels != b.pixels && ImageAnalyzer::hamming(a.hash, b.hash) <= resizedHashLimit &&
           std::fabs(a.aspect - b.aspect) < aspectTolerance;
}

constexpr size_t bandCount = 4;
constexpr size_t bandKeys = bandCount * 65536;

size_t bandKey(quint64 hash, size_t band) {
    return static_cast<size_t>((hash >> (16 * band)) & 0xffff) + band * 65536;
}

// The band buckets as one array of positions into `shapes`, bucket after bucket in key order, each
// bucket in candidate order; bucket k spans [starts[k], starts[k + 1]).
struct BandBuckets {
    std::vector<size_t> starts;
    std::vector<int> positions;
};

BandBuckets bandBuckets(const std::vector<Shape>& shapes) {
    BandBuckets buckets;
    buckets.starts.assign(bandKeys + 1, 0);
    for (const Shape& shape : shapes)
        for (size_t band = 0; band < bandCount; ++band)
            ++buckets.starts[bandKey(shape.hash, band) + 1];
    std::partial_sum(buckets.starts.begin(), buckets.starts.end(), buckets.starts.begin());
    std::vector<size_t> next(buckets.starts.begin(), buckets.starts.end() - 1);
    buckets.positions.resize(shapes.size() * bandCount);
    for (size_t position = 0; position < shapes.size(); ++position)
        for (size_t band = 0; band < bandCount; ++band)
            buckets.positions[next[bandKey(shapes[position].hash, band)]++] = static_cast<int>(position);
    return buckets;
}

void groupResizedCopies(Run& run) {
    std::vector<Shape> shapes;
    for (int i = 0; i < static_cast<int>(run.items.size()); ++i) {
        const MediaItem& item = run.at(i);
        if (item.kind != MediaKind::video && !run.claimed[static_cast<size_t>(i)] && item.dHash)
            shapes.push_back(shapeOf(run, i));
    }
    if (shapes.size() > resizedCandidateLimit) return;

    // Two hashes at most 3 bits apart agree entirely in at least one of their four 16-bit bands.
    // The order in which buckets are visited changes neither the sets joined nor the clusters.
    const BandBuckets buckets = bandBuckets(shapes);
    UnionFind sets(static_cast<int>(run.items.size()));
    std::vector<bool> linked(run.items.size(), false);
    for (size_t key = 0; key < bandKeys; ++key) {
        const size_t first = buckets.starts[key];
        const size_t last = buckets.starts[key + 1];
        if (last - first < 2 || last - first > bandBucketMax) continue;
        for (size_t i = first; i < last; ++i) {
            const Shape& a = shapes[static_cast<size_t>(buckets.positions[i])];
            for (size_t j = i + 1; j < last; ++j) {
                const Shape& b = shapes[static_cast<size_t>(buckets.positions[j])];
                if (!resizedPair(a, b)) continue;
                sets.join(a.index, b.index);
                linked[static_cast<size_t>(a.index)] = linked[static_cast<size_t>(b.index)] = true;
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
        const QUuid group = addGroup(run, GroupKind::resized, byDate(run, cluster), best).id;
        for (const int index : cluster) {
            run.at(index).groupID = group;
            if (index == best)
                run.at(index).isBestInGroup = true;
            else
                run.at(index).issues.insert(MediaIssues::resizedCopy);
        }
    }
}

// ---- stage 7 ----

void scoreUngroupedAndOrder(Run& run) {
    for (MediaItem& item : run.items)
        if (!item.groupID) item.score = score(item, item.sharpness.value_or(0));
    Indices order(run.groups.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return run.groupDates[static_cast<size_t>(a)] < run.groupDates[static_cast<size_t>(b)];
    });
    std::vector<MediaGroup> sorted;
    sorted.reserve(run.groups.size());
    for (const int index : order)
        sorted.push_back(std::move(run.groups[static_cast<size_t>(index)]));
    run.groups = std::move(sorted);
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
    Run run{items, distance, settings, std::vector<bool>(items.size(), false), {}, {}, {}};
    reset(run);
    groupExactDuplicates(run);
    groupLookAlikes(run);
    groupResizedCopies(run);
    scoreUngroupedAndOrder(run);
    return std::move(run.groups);
}

} // namespace Grouper
