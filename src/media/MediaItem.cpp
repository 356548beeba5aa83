/*
 * Turns item and group records into JSON and back, and supplies their hashes, the words their
 * enumerations are stored under, and the answers an item gives about its files. Saving and loading
 * an item both run through forEachField(), which hands each field to a writeField() or readField()
 * overload chosen by the field's type; hashing takes the same path through hashOf() and combine().
 * Groups have no such visitor and name their fields by hand. Enumerations travel as words, so
 * stored() and fromStored() must stay exact inverses for saved data to load again.
 */
#include "media/MediaItem.h"

#include "platform/codecs/FileTypes.h"

#include <QHash>

// ---- enumerations ----

namespace {

// Finds the enumerator by running `stored` over the candidates, so the words are spelt in one
// place only. The comparison is exact and case-sensitive: "raw" finds MediaKind::raw, "RAW" finds
// nothing.
template <typename Enum, size_t N>
std::optional<Enum> lookup(const QString& text, const Enum (&cases)[N], QString (*stored)(Enum)) {
    for (Enum candidate : cases)
        if (stored(candidate) == text) return candidate;
    return std::nullopt;
}

// An enumerator left out of these lists could still be written by stored(), but fromStored() would
// not recognise its word and loading would throw.
constexpr CullFlag allFlags[] = {CullFlag::none, CullFlag::pick, CullFlag::reject};
constexpr GroupKind allGroupKinds[] = {GroupKind::exactDuplicate, GroupKind::burst, GroupKind::similar,
                                       GroupKind::resized, GroupKind::sameImage};

} // namespace

// These words are the saved form. Renaming one makes data that holds the old word unreadable,
// while reordering the enumerators does no harm.
QString MediaKinds::stored(MediaKind kind) {
    switch (kind) {
    case MediaKind::photo:
        return QStringLiteral("photo");
    case MediaKind::raw:
        return QStringLiteral("raw");
    case MediaKind::video:
        return QStringLiteral("video");
    }
    // Reached only by a value outside the enumerators, such as a cast integer. Leaving out a
    // `default` lets the compiler warn when a new enumerator has no case.
    return {};
}

// Display text that fromStored() does not read, so it can change without touching saved data.
QString MediaKinds::label(MediaKind kind) {
    switch (kind) {
    case MediaKind::photo:
        return QStringLiteral("Photo");
    case MediaKind::raw:
        return QStringLiteral("RAW");
    case MediaKind::video:
        return QStringLiteral("Video");
    }
    return {};
}

std::optional<MediaKind> MediaKinds::fromStored(const QString& text) {
    return lookup(text, allCases, stored);
}

QString CullFlags::stored(CullFlag flag) {
    switch (flag) {
    case CullFlag::none:
        return QStringLiteral("none");
    case CullFlag::pick:
        return QStringLiteral("pick");
    case CullFlag::reject:
        return QStringLiteral("reject");
    }
    return {};
}

std::optional<CullFlag> CullFlags::fromStored(const QString& text) {
    return lookup(text, allFlags, stored);
}

QString GroupKinds::stored(GroupKind kind) {
    switch (kind) {
    case GroupKind::exactDuplicate:
        return QStringLiteral("exactDuplicate");
    case GroupKind::burst:
        return QStringLiteral("burst");
    case GroupKind::similar:
        return QStringLiteral("similar");
    case GroupKind::resized:
        return QStringLiteral("resized");
    case GroupKind::sameImage:
        return QStringLiteral("sameImage");
    }
    return {};
}

QString GroupKinds::label(GroupKind kind) {
    switch (kind) {
    case GroupKind::exactDuplicate:
        return QStringLiteral("Duplicates");
    case GroupKind::burst:
        return QStringLiteral("Burst");
    case GroupKind::similar:
        return QStringLiteral("Similar");
    case GroupKind::resized:
        return QStringLiteral("Resized copies");
    case GroupKind::sameImage:
        return QStringLiteral("Same photo, different extras");
    }
    return {};
}

// Shorter forms of label(); burst and similar read the same in both.
QString GroupKinds::shortLabel(GroupKind kind) {
    switch (kind) {
    case GroupKind::exactDuplicate:
        return QStringLiteral("Dup");
    case GroupKind::burst:
        return QStringLiteral("Burst");
    case GroupKind::similar:
        return QStringLiteral("Similar");
    case GroupKind::resized:
        return QStringLiteral("Copy");
    case GroupKind::sameImage:
        return QStringLiteral("Same photo");
    }
    return {};
}

std::optional<GroupKind> GroupKinds::fromStored(const QString& text) {
    return lookup(text, allGroupKinds, stored);
}

QStringList MediaIssues::labels() const {
    // The table's order is the order of the result, whatever the bit values. A raw value of 131
    // (128 + 2 + 1) gives "Blurry", "Softer than best", "Too dark", although dark's bit is lower
    // than softerThanBest's.
    static const std::pair<qint64, const char*> order[] = {
        {blurry, "Blurry"},
        {softerThanBest, "Softer than best"},
        {eyesClosed, "Eyes closed"},
        {dark, "Too dark"},
        {overexposed, "Blown out"},
        {exactDuplicate, "Exact duplicate"},
        {resizedCopy, "Resized copy"},
        {nearDuplicate, "Near-duplicate"},
        {burst, "Burst"},
        {screenshot, "Screenshot"},
        {junk, "Junk"},
        {accidentalClip, "Accidental clip"},
        {largeVideo, "Large video"},
        {cloudOnly, "In iCloud only"},
    };
    QStringList result;
    for (const auto& [member, label] : order)
        if (contains(member)) result << QString::fromLatin1(label);
    return result;
}

// ---- JSON fields ----

namespace {

// The fallback for plain types. Overload resolution prefers the std::optional template and the
// non-template enumeration and issue versions below, so a new enumeration field needs its own
// overload here, in readField() and in hashOf().
template <typename T> void writeField(Json& object, const char* key, const T& value) {
    writeRequired(object, key, value);
}
template <typename T> void writeField(Json& object, const char* key, const std::optional<T>& value) {
    writeOptional(object, key, value);
}
void writeField(Json& object, const char* key, MediaKind kind) {
    object[key] = JsonWrite::value(MediaKinds::stored(kind));
}
void writeField(Json& object, const char* key, CullFlag flag) {
    object[key] = JsonWrite::value(CullFlags::stored(flag));
}
void writeField(Json& object, const char* key, GroupKind kind) {
    object[key] = JsonWrite::value(GroupKinds::stored(kind));
}
// The whole number is stored, so bits without a label survive a save and a load.
void writeField(Json& object, const char* key, MediaIssues issues) {
    object[key] = JsonWrite::value(issues.rawValue);
}

// `out` is assigned only once the word is recognised; an unknown word throws with the key and the
// text in the message.
template <typename Enum>
void readEnum(const Json& object, const char* key, Enum& out,
              std::optional<Enum> (*fromStored)(const QString&)) {
    QString text;
    JsonRead::required(object, key, text);
    const auto value = fromStored(text);
    if (!value)
        throw DecodingError(QString::fromUtf8(key) + QStringLiteral(": unknown value \"") + text + u'"');
    out = *value;
}

template <typename T> void readField(const Json& object, const char* key, T& out) {
    JsonRead::required(object, key, out);
}
template <typename T> void readField(const Json& object, const char* key, std::optional<T>& out) {
    JsonRead::optional(object, key, out);
}
void readField(const Json& object, const char* key, MediaKind& out) {
    readEnum(object, key, out, MediaKinds::fromStored);
}
void readField(const Json& object, const char* key, CullFlag& out) {
    readEnum(object, key, out, CullFlags::fromStored);
}
void readField(const Json& object, const char* key, GroupKind& out) {
    readEnum(object, key, out, GroupKinds::fromStored);
}
void readField(const Json& object, const char* key, MediaIssues& out) {
    JsonRead::required(object, key, out.rawValue);
}

// ---- hashing ----

void combine(size_t& seed, size_t value) {
    // The shifts read the old seed, so the same values combined in another order generally give
    // another hash. The arithmetic is unsigned and wraps on overflow.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T> size_t hashOf(const T& value) {
    return qHash(value, 0);
}
size_t hashOf(MediaKind kind) {
    return static_cast<size_t>(kind);
}
size_t hashOf(CullFlag flag) {
    return static_cast<size_t>(flag);
}
size_t hashOf(GroupKind kind) {
    return static_cast<size_t>(kind);
}
size_t hashOf(MediaIssues issues) {
    return qHash(issues.rawValue, 0);
}
// Adding 1 keeps a present value that hashes to 0 apart from an absent one: they give 1 and 0.
template <typename T> size_t hashOf(const std::optional<T>& value) {
    return value ? hashOf(*value) + 1 : 0;
}
template <typename T> size_t hashOf(const std::vector<T>& list) {
    // Starting from the length separates an empty list, which gives 0, from a list whose elements
    // hash to 0.
    size_t seed = list.size();
    for (const auto& element : list)
        combine(seed, hashOf(element));
    return seed;
}

} // namespace

// Two items built from the same file without an `id` get different random ones, so they compare
// unequal. Fields not listed here keep their in-class defaults.
MediaItem::MediaItem(QUrl url_, std::vector<QUrl> companions_, MediaKind kind_, qint64 fileSize_,
                     qint64 companionSize_, std::optional<QDateTime> captureDate_, QDateTime fileDate_,
                     std::optional<QUrl> sourceRoot_, QUuid id_)
    : id(id_.isNull() ? QUuid::createUuid() : id_), url(std::move(url_)), companions(std::move(companions_)),
      kind(kind_), fileSize(fileSize_), companionSize(companionSize_), captureDate(std::move(captureDate_)),
      fileDate(std::move(fileDate_)), sourceRoot(std::move(sourceRoot_)) {}

// A photo-library item returns nothing even when its `url` is set, so callers looping over the
// result touch no file for it.
std::vector<QUrl> MediaItem::allFiles() const {
    if (isFromPhotos()) return {};
    std::vector<QUrl> files{url};
    files.insert(files.end(), companions.begin(), companions.end());
    return files;
}

// A `name` that is set wins even when it is empty; otherwise the last path segment of `url` is
// used.
QString MediaItem::fileName() const {
    if (name) return *name;
    return url.fileName();
}

// The hint is tested first, so it can make even a video count. Without it, a photo or RAW item
// needs a video companion, such as IMG_1.MOV beside IMG_1.JPG.
bool MediaItem::isLivePhoto() const {
    if (isLiveHint) return true;
    if (kind == MediaKind::video) return false;
    return std::any_of(companions.begin(), companions.end(),
                       [](const QUrl& c) { return FileTypes::isVideo(c); });
}

// One-directional: a RAW primary with an image companion counts, an image primary with a RAW
// companion does not.
bool MediaItem::hasRawPair() const {
    if (kind != MediaKind::raw) return false;
    return std::any_of(companions.begin(), companions.end(),
                       [](const QUrl& c) { return FileTypes::isImage(c); });
}

Json MediaItem::toJson() const {
    Json object = Json::object();
    // A field missing from forEachField() would be lost on saving and ignored by the hash, yet
    // still compared by the defaulted equality.
    forEachField(*this, [&](const char* key, const auto& field) { writeField(object, key, field); });
    return object;
}

MediaItem MediaItem::fromJson(const Json& json) {
    JsonRead::requireObject(json, "media item");
    // Filled locally, so a throw part-way hands no half-read item to the caller.
    MediaItem item;
    forEachField(item, [&](const char* key, auto& field) { readField(json, key, field); });
    return item;
}

// A new group field must be added here, in fromJson() and in qHash(); only equality picks it up by
// itself.
Json MediaGroup::toJson() const {
    Json object = Json::object();
    writeField(object, "id", id);
    writeField(object, "kind", kind);
    writeField(object, "memberIDs", memberIDs);
    writeField(object, "bestID", bestID);
    return object;
}

MediaGroup MediaGroup::fromJson(const Json& json) {
    JsonRead::requireObject(json, "media group");
    MediaGroup group;
    readField(json, "id", group.id);
    readField(json, "kind", group.kind);
    readField(json, "memberIDs", group.memberIDs);
    readField(json, "bestID", group.bestID);
    return group;
}

// The key names are ignored and only values are mixed, in visiting order. Changing any field
// changes the hash, so an item used as a hash key must not be modified in place.
size_t qHash(const MediaItem& item, size_t seed) {
    MediaItem::forEachField(item, [&](const char*, const auto& field) { combine(seed, hashOf(field)); });
    return seed;
}

size_t qHash(const MediaGroup& group, size_t seed) {
    combine(seed, hashOf(group.id));
    combine(seed, hashOf(group.kind));
    combine(seed, hashOf(group.memberIDs));
    combine(seed, hashOf(group.bestID));
    return seed;
}
