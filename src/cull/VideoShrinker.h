// Re-encoding a cull's videos into smaller HEVC copies beside them; originals are never touched.
#pragma once

#include "media/MediaItem.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

// Stateless. Both operations run synchronously on the caller's thread (the cull session runs them
// on the user pool) and never throw: every failure ends as a count or an error line. Two runs share
// nothing and may go on at the same time.
namespace VideoShrinker {

struct Outcome {
    qint64 done = 0;       // videos for which a smaller copy was kept
    qint64 skipped = 0;    // already HEVC, or the copy did not come out smaller (or its size was unreadable)
    qint64 savedBytes = 0; // over the kept copies: the original's recorded size less the copy's
    std::vector<QUrl> outputs; // the kept copies, in processing order
    QStringList errors;        // "<video name>: <reason>", one per video that could not be converted
};

// Whether the file's first video stream is tagged 'hvc1'. 'hev1', no video or an unreadable file:
// false.
bool isAlreadyHEVC(const QUrl& file);

// The position of the item in the list given to shrink(), and how far its export is (0 to 1).
using Progress = std::function<void(qint64 position, double fraction)>;

// Re-encodes, one after the other in list order, the file videos among `items` (kind video, not
// from the photo library; everything else is passed over uncounted) that are not HEVC already.
// Each copy is written beside its video as "<name without extension> (HEVC).mov" (" (2)" and on
// when that name is taken; nothing is ever replaced) and kept only when smaller than the item's
// recorded fileSize, with the original's access and modification times. The copy is encoded into
// a hidden partial file in the same folder and gets its name only once it is finished, so a failed,
// cancelled or too large export leaves nothing behind; a crash leaves only a hidden
// ".… .brindlow-partial" file.
// While an export runs, a second thread calls `progress` and `isCancelled` every 0.3 s (the first
// time at once); both must be safe to call from it, and `progress` may come once more just after
// the export ended. `isCancelled` is also asked before each video; once it answers true the export
// under way stops, records nothing, and no further one starts.
Outcome shrink(const std::vector<MediaItem>& items, const Progress& progress,
               const std::function<bool()>& isCancelled);

} // namespace VideoShrinker
