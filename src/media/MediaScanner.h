// Turns folders, camera cards and picked files into media items, each file with its companions.
#pragma once

#include "media/MediaItem.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

// Stateless: every call works on its own tables, so any number of scans may run at once. Scans
// read file-system facts only (sizes, dates, cloud-placeholder state); capture metadata is the
// metadata reader's. Callers run them off the main thread; the walk, the cancellation checks and
// the progress reports stay on the calling thread, while the file status reads and the making of
// items are spread over a few helper threads that the call owns and waits for.
namespace MediaScanner {

struct Progress {
    qint64 filesSeen = 0;  // files accepted so far in this call
    QString currentFolder; // name of the folder of the file just accepted; empty in the final report
};

// A media file a scan had to leave out, which the user would otherwise never hear of.
struct Skipped {
    QString path;   // the file's full path; bytes that are not UTF-8 shown as "\xNN" (see visibleName)
    QString reason; // why, as the end of a sentence: "its name isn't valid UTF-8"
};

// The items of every known file below the folder roots and of the single-file roots, in the order
// each item's first file was met (roots in normalised order, folders in the file system's listing
// order, not sorted). Hidden entries, symbolic links below a root, the program's own folders
// ("Brindlow Library Backup", "Brindlow Index", "_Brindlow Rejected") and photo-library folders
// (".photoslibrary", ".lrdata", the configured photo library and any folder laid out as one, see
// LocalPhotoLibrary::hasLibraryLayout) are left out, and a root inside such a library gives nothing;
// the system's own mounts (SystemVolumes::unwalkableMountPoints: /proc, /sys, /dev, /run, …) are
// never entered, so a walk of the start-up disk stays on the user's files, and a root inside one
// gives nothing; names that are not valid UTF-8 are left out too, as they cannot be named again later.
// `progress` (optional) is called on this thread every 250 accepted files and once at the end. `isCancelled`
// is asked before every entry; once it answers true the scan returns an empty list without a final report.
// `skipped` (optional) is called on this thread for each file of a known type left out for its name
// (its own or its folder's not valid UTF-8), so the caller can say which files it cannot take.
// Never fails: roots that do not exist, folders that cannot be read and files that vanish are passed over.
std::vector<MediaItem> scan(const std::vector<QUrl>& roots,
                            const std::function<void(const Progress&)>& progress,
                            const std::function<bool()>& isCancelled,
                            const std::function<void(const Skipped&)>& skipped = {});

// A file-system name or path as text a person can read and tell apart: valid UTF-8 as it is,
// every byte that is not part of a valid UTF-8 sequence as "\xNN" (two upper-case hex digits).
QString visibleName(QByteArrayView bytes);

// The roots a scan walks, in walking order: links resolved, "." and ".." removed, shortest path
// first (stable), without repeats and without roots inside a folder root.
std::vector<QUrl> normalizedRoots(const std::vector<QUrl>& roots);

// One group's files (same folder, same stem) and its source root → its items: one photo or raw
// item whose primary is the first RAW file by path, else the first image; or, without either, one
// video item per video, the first taking the sidecars. Files of no known type are dropped.
std::vector<MediaItem> makeItems(const std::vector<QUrl>& files, const std::optional<QUrl>& root);

// A new item for `primary` with its companions, sizes, file dates and cloud state read now.
MediaItem item(const QUrl& primary, MediaKind kind, const std::vector<QUrl>& companions,
               const std::optional<QUrl>& root);

} // namespace MediaScanner
