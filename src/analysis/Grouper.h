// Problem flags of single items and the grouping run: duplicates, bursts, look-alikes, resized copies.
#pragma once

#include "analysis/FeaturePrintMap.h"
#include "media/CullSettings.h"
#include "media/MediaItem.h"

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// Pure rules and one synchronous run over a cull's items. Nothing here keeps state between calls.
namespace Grouper {

// The junk labels a still picture can get.
inline const QString savedFromMessaging = QStringLiteral("Saved from a messaging app");
inline const QString paperwork = QStringLiteral("Receipt / paperwork");
inline const QString meme = QStringLiteral("Meme / saved image");

// Adds the quality flags that apply to `item` (cloud-only, screenshot, large video, accidental clip,
// junk, blurry, dark, overexposed, eyes closed) and, for photos and RAWs, replaces its junk label.
// Flags are only added: a caller that wants a fresh verdict clears `issues` first. Pure; any thread.
void applyQualityIssues(MediaItem& item, const CullSettings& settings);

// The item's junk label from its name, camera, scene labels, text and screenshot flag, or absent.
std::optional<QString> junkKind(const MediaItem& item);

// Which extras a copy carries and with what content: entry text to count. Photo-library items that
// have extras get one entry naming their own identifier; files get "<ext>:<sha-256>" per companion
// that exists, or "unreadable:<path>" when it cannot be read. Reads and hashes the companion files.
using CompanionSignature = QMap<QString, qint64>;
CompanionSignature companionSignature(const MediaItem& item);

// The quality score that picks a group's best: relative sharpness, face quality, exposure and size,
// weighted, less a penalty for closed eyes. Pure.
double score(const MediaItem& item, double groupMaxSharpness);

// One grouping run over all items of a cull. Clears every item's group, best mark, issues and score,
// reapplies the quality rules, then groups exact duplicates and same-picture sets, bursts and
// look-alike photos, similar videos and resized copies, each with a best pick (same-picture sets
// have none), scores the items and returns the groups oldest first. Hashes files that share their
// size with another item (the digest is kept in `contentHash` for later runs), so it may take long;
// the hashing runs on the global thread pool while the caller waits. Never fails: a file that cannot
// be hashed only stays out of the exact-duplicate stage. Synchronous: returns when done; the caller
// must not touch `items` meanwhile. `prints` may be empty.
std::vector<MediaGroup> group(std::vector<MediaItem>& items, const FeaturePrintMap& prints,
                              const CullSettings& settings);
// The same run with the print distance given as a function (never called when it is empty).
std::vector<MediaGroup> group(std::vector<MediaItem>& items, const PrintDistance& distance,
                              const CullSettings& settings);

} // namespace Grouper
