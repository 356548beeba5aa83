// What the archive screen shows and allows, derived afresh from the models each time it is drawn:
// the items, their size, the drives, whether they have room, the warnings and whether a run can
// start. No state of its own; the screen and its tests read the same answers.
#pragma once

#include "media/MediaItem.h"
#include "media/VolumeInfo.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <vector>

class ArchiveModel;
class CullSession;
class LibraryModel;
class VolumeMonitor;

namespace ArchiveForm {

// What the derivation reads of the models, gathered once.
struct Inputs {
    std::vector<MediaItem> items;        // ArchiveModel::sourceItems
    std::optional<VolumeInfo> destVol;   // ArchiveModel::destinationVolume
    std::optional<QUrl> destinationRoot; // ArchiveModel::destinationRoot
    bool mirrorEnabled = false;
    std::optional<VolumeInfo> mirrorVol; // the mounted second drive while the mirror is on
    std::optional<QUrl> mirrorRoot;      // ArchiveModel::mirrorRoot
    bool allowSpanning = false;
    bool preparingFolder = false;
    bool libraryJob = false; // LibraryModel::job is set
};

struct State {
    std::vector<MediaItem> items;
    qint64 bytes = 0; // files and companions of `items`
    std::optional<VolumeInfo> destVol;
    std::optional<VolumeInfo> mirrorVol;
    std::optional<QUrl> destinationRoot;
    qint64 needed = 0;       // bytes with the 1 % margin
    bool fits = false;       // the destination has room (or the run may span drives)
    bool mirrorFits = true;  // the second copy has room, or there is none
    qint64 photosCount = 0;  // items of the photo library
    qint64 placeholders = 0; // cloud placeholders outside the photo library
    // The destination root or the second copy's root lies in (or is) a folder the items come from.
    bool insideSource = false;
    bool canStart = false;

    // The red notes under the form; empty when they do not apply.
    QString insideSourceWarning;
    QString spaceWarning;
    QString mirrorSpaceWarning;
};

// Reads the models (and, for a chosen folder, the disk: its volume and its real path). Main thread.
Inputs gather(const CullSession& session, const VolumeMonitor& volumes, const ArchiveModel& archive,
              const LibraryModel& library);
State derive(const Inputs& inputs);
State derive(const CullSession& session, const VolumeMonitor& volumes, const ArchiveModel& archive,
             const LibraryModel& library);

// `bytes` plus 1 %, truncated.
qint64 needed(qint64 bytes);
// Whether `volume` has more than `needed` bytes free. The volume layer lists only volumes whose
// statvfs answered, so 0 free on a drive with a capacity is a full drive, never an unknown one; a
// drive reporting no capacity at all (some FUSE file systems) has unknown sizes and counts as room.
bool hasRoom(const VolumeInfo& volume, qint64 needed);
// The path cleaned of "." and "..", with the symbolic links of its longest existing part resolved
// (a destination folder need not exist yet).
QString resolvedPath(const QUrl& url);
// The resolved source roots of the items; items without one add nothing.
std::set<QString> sourceRoots(const std::vector<MediaItem>& items);
// Whether `path` is one of `roots` or lies below one (a sibling sharing a prefix does not).
bool isInside(const QString& path, const std::set<QString>& roots);

// An item no FAT32 drive can hold.
inline constexpr qint64 fat32Limit = Q_INT64_C(4294967295);
bool isOversized(const MediaItem& item);
// The note under a FAT32 drive; empty for any other drive.
QString fatWarning(const VolumeInfo& volume, const std::vector<MediaItem>& items);

// "Archive <n> items · <size>".
QString archiveButtonText(const State& state);
// "Files go to <root>[ and <second drive>]"; empty without a destination root.
QString destinationText(const State& state);
// The removal confirmation's message.
QString confirmationMessage(bool requireTwoCopies);

} // namespace ArchiveForm
