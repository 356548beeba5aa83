// Saved culls: one JSON record and one feature-print file per cull in the support folder's
// "Sessions", found again by a key made from what the cull covers, and matched item by item
// against a fresh scan when the cull is opened again.
#pragma once

#include "analysis/FeaturePrintMap.h"
#include "core/Json.h"
#include "media/MediaItem.h"
#include "media/PhotosSource.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// Stateless apart from a cache of listed summaries; every operation is synchronous, may be called
// from any thread, and (but for the record's own toJson/fromJson) throws nothing: a failure ends in
// nothing written, nothing found, or one file or entry skipped, and is not reported.
namespace SessionStore {

// The JSON file of one saved cull.
struct Saved {
    qint64 version = 2;
    QString key;
    QString title;
    std::vector<QUrl> roots;
    std::optional<PhotosSource::Scope> photosScope;
    std::vector<MediaItem> items;
    QDateTime savedAt;

    friend bool operator==(const Saved&, const Saved&) = default;

    // Throws EncodingError when a value has no JSON form (a non-finite score).
    Json toJson() const;
    // Strict: every key but "photosScope" must be there with the right type, and every item and
    // the scope complete; throws DecodingError otherwise. Unknown keys are ignored.
    static Saved fromJson(const Json&);
};

// One saved cull as the recent list shows it; never stored.
struct Summary {
    QString key;
    QString title;
    std::vector<QUrl> roots;
    std::optional<PhotosSource::Scope> photosScope;
    QDateTime savedAt;
    qint64 count = 0;
    qint64 reviewed = 0; // items flagged pick or reject

    friend bool operator==(const Summary&, const Summary&) = default;
};

struct Loaded {
    Saved saved;
    // May hold prints of items the record no longer has (the two files are replaced one after
    // the other) and lack prints of items it has.
    FeaturePrintMap prints;
};

struct Merged {
    std::vector<MediaItem> reused;
    std::vector<MediaItem> needsAnalysis;
};

// $XDG_DATA_HOME/Brindlow/Sessions; created, with its parents, on every call (a failure is ignored
// and the file operations then fail quietly).
QString directory();

// 24 lower-case hexadecimal digits naming a folder cull: the same for the same set of folders in
// any order and however written with "." and "..", different through a symbolic link.
QString key(const std::vector<QUrl>& roots);
// The same for a photo-library cull, from the scope's own key text.
QString key(const PhotosSource::Scope& scope);

// Whether `key` can name the cull's files: 1 to 64 ASCII letters, digits and "-". Any other key
// (say "../../x" from a crafted file) makes save, load and remove touch nothing.
bool isFileKey(const QString& key);

// Replaces "<key>.json", then "<key>.prints", each atomically. A non-finite score is stored as 0
// and a non-finite optional measurement as absent, so one bad number never stops a cull saving.
void save(const Saved& saved, const FeaturePrintMap& prints);
// Nothing when the JSON file is missing or does not decode strictly (memory follows the items
// decoded, never the number the text announces); a missing or unreadable
// prints file gives an empty map, and a print entry that is not a UUID with a print is skipped.
std::optional<Loaded> load(const QString& key);
// Deletes both files of `key` for good (not to the Trash); what is missing is skipped.
void remove(const QString& key);
// The newest `limit` JSON files by modification time (ties keep the listing order), summarised; a
// file among them that does not decode, or whose key cannot name a file, is skipped without an
// older one taking its place. Items are checked and counted one run at a time and none is kept, so
// memory follows the text read, never the number of items it announces.
std::vector<Summary> recent(int limit);

// "p|<library id>|<mtime>" for a photo-library item, "<standardised path>|<size>|<mtime>"
// otherwise, with mtime the whole seconds of fileModDate since 1970 cut toward zero, or 0.
QString matchKey(const MediaItem& item);
// Per fresh item in scan order: the saved analysed item of the same match key, not yet used, with
// the fresh companions, companion size, source root and cloud state (`reused`); else the fresh
// item (`needsAnalysis`). A saved item analysed while cloud-only whose fresh twin is local is not
// reused, as it was analysed without its pixels.
Merged merge(const std::vector<MediaItem>& fresh, const std::vector<MediaItem>& saved);

} // namespace SessionStore
