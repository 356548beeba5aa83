// The value records a cull passes along: media items, groups, and the kinds, flags and issues they carry.
#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

enum class MediaKind { photo, raw, video };

namespace MediaKinds {
inline constexpr MediaKind allCases[] = {MediaKind::photo, MediaKind::raw, MediaKind::video};
QString stored(MediaKind kind);
QString label(MediaKind kind);
std::optional<MediaKind> fromStored(const QString& text);
} // namespace MediaKinds

// The user's decision on an item.
enum class CullFlag { none, pick, reject };

namespace CullFlags {
QString stored(CullFlag flag);
std::optional<CullFlag> fromStored(const QString& text);
} // namespace CullFlags

// Detected problems as a bit set in one signed 64-bit raw value. Bits outside the known members are
// kept as they are but have no label.
struct MediaIssues {
    qint64 rawValue = 0;

    static constexpr qint64 blurry = 1;
    static constexpr qint64 dark = 2;
    static constexpr qint64 overexposed = 4;
    static constexpr qint64 exactDuplicate = 8;
    static constexpr qint64 nearDuplicate = 16;
    static constexpr qint64 burst = 32;
    static constexpr qint64 screenshot = 64;
    static constexpr qint64 softerThanBest = 128;
    static constexpr qint64 eyesClosed = 256;
    static constexpr qint64 junk = 512;
    static constexpr qint64 accidentalClip = 1024;
    static constexpr qint64 largeVideo = 2048;
    static constexpr qint64 resizedCopy = 4096;
    static constexpr qint64 cloudOnly = 8192;

    constexpr MediaIssues() = default;
    constexpr explicit MediaIssues(qint64 raw) : rawValue(raw) {}
    static constexpr MediaIssues of(std::initializer_list<qint64> members) {
        qint64 raw = 0;
        for (qint64 m : members)
            raw |= m;
        return MediaIssues(raw);
    }

    bool isEmpty() const { return rawValue == 0; }
    bool contains(qint64 member) const { return (rawValue & member) == member; }
    void insert(qint64 members) { rawValue |= members; }
    void remove(qint64 members) { rawValue &= ~members; }
    MediaIssues united(MediaIssues other) const { return MediaIssues(rawValue | other.rawValue); }
    MediaIssues intersected(MediaIssues other) const { return MediaIssues(rawValue & other.rawValue); }
    MediaIssues subtracting(MediaIssues other) const { return MediaIssues(rawValue & ~other.rawValue); }

    // One label per member set, in display order (not the order of the bits).
    QStringList labels() const;

    friend bool operator==(MediaIssues, MediaIssues) = default;
};

enum class GroupKind { exactDuplicate, burst, similar, resized, sameImage };

namespace GroupKinds {
QString stored(GroupKind kind);
QString label(GroupKind kind);
QString shortLabel(GroupKind kind);
std::optional<GroupKind> fromStored(const QString& text);
} // namespace GroupKinds

// Items grouped for one reason; only the grouper makes them.
struct MediaGroup {
    QUuid id;
    GroupKind kind = GroupKind::exactDuplicate;
    std::vector<QUuid> memberIDs;
    std::optional<QUuid> bestID; // absent for same-picture sets

    friend bool operator==(const MediaGroup&, const MediaGroup&) = default;

    Json toJson() const;
    // Strict: throws DecodingError for a missing key, a wrong type or an unknown kind.
    static MediaGroup fromJson(const Json& json);
};

// One culling unit: a primary file with its companions, or one photo-library asset. Plain value:
// stages fill their fields on their own copies. Equality and hashing cover every field.
struct MediaItem {
    QUuid id;
    QUrl url;
    std::vector<QUrl> companions;
    MediaKind kind = MediaKind::photo;
    qint64 fileSize = 0;
    qint64 companionSize = 0;
    std::optional<QDateTime> captureDate;
    QDateTime fileDate;
    std::optional<QDateTime> fileModDate;
    std::optional<QString> cameraModel;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    std::optional<double> duration;
    std::optional<QUrl> sourceRoot;
    std::optional<QString> name;
    std::optional<QString> photosID;
    std::optional<QString> burstHint;
    bool isScreenshotHint = false;
    bool isLiveHint = false;
    bool isCloudOnly = false;
    bool analyzed = false;
    std::optional<double> sharpness;
    std::optional<double> meanLuma;
    std::optional<double> highlightClip;
    std::optional<double> shadowClip;
    std::optional<quint64> dHash;
    std::optional<float> faceQuality;
    qint64 faceCount = 0;
    qint64 eyesClosed = 0;
    std::vector<QString> labels;
    bool hasText = false;
    std::optional<QString> junkKind;
    std::optional<qint64> motionJitter;
    std::optional<QString> contentHash;
    std::optional<QString> analysisError;
    MediaIssues issues;
    std::optional<QUuid> groupID;
    bool isBestInGroup = false;
    double score = 0;
    CullFlag flag = CullFlag::none;
    qint64 rating = 0;
    std::vector<QString> archivedOn;

    MediaItem() = default;
    // The nine values every new item is made from; a null `id` gets a fresh random one.
    MediaItem(QUrl url, std::vector<QUrl> companions, MediaKind kind, qint64 fileSize, qint64 companionSize,
              std::optional<QDateTime> captureDate, QDateTime fileDate, std::optional<QUrl> sourceRoot,
              QUuid id = {});

    QDateTime effectiveDate() const { return captureDate ? *captureDate : fileDate; }
    qint64 totalBytes() const { return fileSize + companionSize; }
    bool isFromPhotos() const { return photosID.has_value(); }
    // The primary file then the companions; empty for a photo-library item.
    std::vector<QUrl> allFiles() const;
    QString fileName() const;
    bool isLivePhoto() const;
    bool hasRawPair() const;

    friend bool operator==(const MediaItem&, const MediaItem&) = default;

    // Every field under its own name; absent optionals are left out, and so are optional numbers
    // that are NaN or infinite. Throws EncodingError naming the key when a required number (`score`)
    // is not finite, since JSON has no form for it and null would not read back.
    Json toJson() const;
    // Strict: any missing required key or wrong type fails the whole item with DecodingError.
    static MediaItem fromJson(const Json& json);

    // Calls `visit(name, field)` for every stored field in declaration order.
    template <typename Self, typename Visitor> static void forEachField(Self& self, Visitor&& visit);
};

size_t qHash(const MediaItem& item, size_t seed = 0);
size_t qHash(const MediaGroup& group, size_t seed = 0);

template <typename Self, typename Visitor> void MediaItem::forEachField(Self& s, Visitor&& v) {
    v("id", s.id);
    v("url", s.url);
    v("companions", s.companions);
    v("kind", s.kind);
    v("fileSize", s.fileSize);
    v("companionSize", s.companionSize);
    v("captureDate", s.captureDate);
    v("fileDate", s.fileDate);
    v("fileModDate", s.fileModDate);
    v("cameraModel", s.cameraModel);
    v("pixelWidth", s.pixelWidth);
    v("pixelHeight", s.pixelHeight);
    v("duration", s.duration);
    v("sourceRoot", s.sourceRoot);
    v("name", s.name);
    v("photosID", s.photosID);
    v("burstHint", s.burstHint);
    v("isScreenshotHint", s.isScreenshotHint);
    v("isLiveHint", s.isLiveHint);
    v("isCloudOnly", s.isCloudOnly);
    v("analyzed", s.analyzed);
    v("sharpness", s.sharpness);
    v("meanLuma", s.meanLuma);
    v("highlightClip", s.highlightClip);
    v("shadowClip", s.shadowClip);
    v("dHash", s.dHash);
    v("faceQuality", s.faceQuality);
    v("faceCount", s.faceCount);
    v("eyesClosed", s.eyesClosed);
    v("labels", s.labels);
    v("hasText", s.hasText);
    v("junkKind", s.junkKind);
    v("motionJitter", s.motionJitter);
    v("contentHash", s.contentHash);
    v("analysisError", s.analysisError);
    v("issues", s.issues);
    v("groupID", s.groupID);
    v("isBestInGroup", s.isBestInGroup);
    v("score", s.score);
    v("flag", s.flag);
    v("rating", s.rating);
    v("archivedOn", s.archivedOn);
}
