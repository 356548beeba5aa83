// Taking over the saved analysis of the items a fresh scan finds unchanged.
#include "cull/SessionStore.h"

#include <QDir>
#include <QHash>
#include <QSet>

namespace SessionStore {

namespace {

// An item analysed while only a placeholder had no pixels to measure; once its file is local it
// must be measured, though its path, size and date are unchanged.
bool wasAnalysedWithoutPixels(const MediaItem& saved, const MediaItem& fresh) {
    return saved.isCloudOnly && !fresh.isCloudOnly;
}

// Whether a saved item names its file the one way a fresh scan does: a file URL whose path is
// absolute and already clean. A saved cull is a file anyone can edit; a path of another scheme, or
// one that reaches a file through "..", must match nothing, or its flags would act on another file.
bool namesItsFileExactly(const MediaItem& saved) {
    if (saved.photosID) return true;
    if (!saved.url.isLocalFile()) return false;
    const QString path = saved.url.toLocalFile();
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path;
}

} // namespace

Merged merge(const std::vector<MediaItem>& fresh, const std::vector<MediaItem>& saved) {
    QHash<QString, const MediaItem*> byKey;
    byKey.reserve(static_cast<qsizetype>(saved.size()));
    for (const MediaItem& item : saved)
        if (namesItsFileExactly(item))
            byKey.insert(matchKey(item), &item); // a later twin replaces an earlier one

    Merged merged;
    QSet<QUuid> used;
    for (const MediaItem& item : fresh) {
        const MediaItem* match = byKey.value(matchKey(item), nullptr);
        if (!match || !match->analyzed || used.contains(match->id) ||
            wasAnalysedWithoutPixels(*match, item)) {
            merged.needsAnalysis.push_back(item);
            continue;
        }
        used.insert(match->id);
        MediaItem reused = *match;
        // Where the item is and what it is called come from the scan, never from the saved record.
        reused.url = item.url;
        reused.name = item.name;
        reused.photosID = item.photosID;
        reused.companions = item.companions;
        reused.companionSize = item.companionSize;
        reused.sourceRoot = item.sourceRoot;
        reused.isCloudOnly = item.isCloudOnly;
        merged.reused.push_back(std::move(reused));
    }
    return merged;
}

} // namespace SessionStore
