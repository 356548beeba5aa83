// Removal of originals after verified copies: the safety checks, the two-copy rule, the Trash,
// and the one deletion of photo-library items at the end of a run.
#include "archive/ArchiveErrors.h"
#include "archive/ArchiveOptions.h"
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "archive/Holders.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/MediaItem.h"
#include "media/PhotosSource.h"
#include "media/VolumeInfo.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "platform/files/RecoveryPath.h"
#include "platform/files/Trash.h"

#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <memory>
#include <numeric>
#include <semaphore>

namespace {

// A copy counts only as a regular file that is there now, links followed: a dangling link or a
// folder at a copy's name holds nothing of the item.
bool holdsAFile(const QUrl& url) {
    const auto status = FileStatus::read(Url::path(url), FollowLinks::Yes);
    return status && status->isRegular();
}

bool isAnyOf(const QUrl& copy, const std::vector<QUrl>& originals) {
    return std::any_of(originals.begin(), originals.end(),
                       [&](const QUrl& original) { return Archiver::sameFile(copy, original); });
}

// Whether the catalog's paths of one drive, joined to where that drive is mounted, all name files
// there that are not the originals themselves. A recorded path that would lead off the drive
// counts as missing.
bool completeOnMountedDrive(const std::vector<QString>& relPaths, const QUrl& mountPoint,
                            const std::vector<QUrl>& originals) {
    for (const QString& relPath : relPaths) {
        QUrl file;
        try {
            file = Recovery::path(relPath, mountPoint);
        } catch (const RecoveryError&) {
            return false;
        }
        if (!holdsAFile(file) || isAnyOf(file, originals)) return false;
    }
    return true;
}

} // namespace

Archiver::SourceStamps Archiver::stampsOf(const std::vector<QUrl>& files) {
    SourceStamps stamps;
    for (const QUrl& file : files)
        if (const std::optional<FileVersion> stamp = FileVersion::read(Url::path(file)))
            stamps.emplace(Url::path(file), *stamp);
    return stamps;
}

void Archiver::removeOriginal(const MediaItem& item, const std::optional<QString>& sha,
                              const std::vector<QString>& companionShas, const std::vector<QUrl>& copies,
                              const std::set<QString>& verifiedOn, const ArchiveOptions& options,
                              std::vector<PhotoDeletion>& photos, ArchiveProgress& progress,
                              const SourceStamps& archived) {
    const std::vector<QUrl> originals = item.allFiles();
    const auto keepForSafety = [&] {
        ++progress.keptForSafety;
        progress.errors << item.fileName() +
                               QStringLiteral(": kept the original — its archived copy couldn't be "
                                              "confirmed as a separate file.");
    };
    if (copies.empty() || !std::all_of(copies.begin(), copies.end(), holdsAFile)) return keepForSafety();
    for (const QUrl& copy : copies)
        if (isAnyOf(copy, originals)) return keepForSafety();

    if (options.requireTwoCopies) {
        std::set<QString> drives = verifiedOn;
        if (sha) {
            const std::map<QString, QUrl> mounted = mountedVolumes();
            for (const Catalog::Location& location : catalog().completeLocations(*sha, companionShas)) {
                if (drives.contains(location.volumeUUID)) continue;
                const auto mount = mounted.find(location.volumeUUID);
                // An unplugged drive counts on the catalog's word; a plugged one must show its files.
                if (mount == mounted.end() ||
                    completeOnMountedDrive(location.relPaths, mount->second, originals))
                    drives.insert(location.volumeUUID);
            }
        }
        if (drives.size() < 2) {
            ++progress.keptForSafety;
            return;
        }
    }

    if (item.photosID) {
        photos.push_back({*item.photosID, item.totalBytes()});
        return;
    }

    // A file written to since it was read (a recording still going on, an edit) holds bytes no copy
    // has, and a file that was not there when the item was read was never copied at all.
    std::vector<QUrl> present;
    bool allMoved = true;
    for (const QUrl& url : originals) {
        const QString path = Url::path(url);
        // A card pulled or a drive gone away leaves its files where they were: not removed, and
        // not changed either, only out of reach.
        const auto unreadable = [&](const FileSystemError& error) {
            allMoved = false;
            if (error.errorNumber() == ENOTCONN)
                ArchiveErrors::noteUnreachable(progress.errors, path);
            else
                progress.errors << QStringLiteral("Couldn't move ") + QFileInfo(path).fileName() +
                                       QStringLiteral(" to Trash: ") + error.systemText();
        };
        std::optional<FileVersion> now;
        try {
            if (!FileOps::isThere(path)) continue;
            now = FileVersion::require(path);
        } catch (const FileSystemError& error) {
            // Gone since it was looked for: not the file that was archived.
            if (error.errorNumber() != ENOENT && error.errorNumber() != ENOTDIR) {
                unreadable(error);
                continue;
            }
        }
        const auto stamp = archived.find(path);
        if (stamp == archived.end() || now != stamp->second) {
            allMoved = false;
            progress.errors << QStringLiteral("Couldn't move ") + QFileInfo(path).fileName() +
                                   QStringLiteral(" to Trash: it changed after it was archived.");
            continue;
        }
        present.push_back(url);
    }
    const auto countRemoved = [&] {
        ++progress.trashed;
        progress.freedBytes += item.totalBytes();
    };
    if (removeHook) {
        removeHook(present);
        if (allMoved) countRemoved();
        return;
    }
    for (const QUrl& url : present) {
        const QString path = Url::path(url);
        try {
            Trash::moveToTrash(path);
        } catch (...) {
            allMoved = false;
            if (ArchiveErrors::unreachablePath(std::current_exception()))
                ArchiveErrors::noteUnreachable(progress.errors, path);
            else
                progress.errors << QStringLiteral("Couldn't move ") + QFileInfo(path).fileName() +
                                       QStringLiteral(" to Trash: ") + errorMessage(std::current_exception());
        }
    }
    if (allMoved) countRemoved();
}

void Archiver::deleteQueuedPhotos(const std::vector<PhotoDeletion>& queue, ArchiveProgress& progress,
                                  const std::function<void(const ArchiveProgress&)>& report) {
    if (queue.empty()) return;
    progress.phase = QStringLiteral("Removing archived photos from Photos");
    if (report) report(progress);

    std::vector<QString> ids;
    for (const PhotoDeletion& photo : queue)
        ids.push_back(photo.id);
    // Shared with the task, so neither side outlives what the other still touches.
    auto box = std::make_shared<ErrorBox>();
    auto done = std::make_shared<std::binary_semaphore>(0);
    QThreadPool::globalInstance()->start([ids, box, done] {
        try {
            PhotosSource::deleteAssets(ids);
        } catch (...) {
            box->error = std::current_exception();
        }
        done->release();
    });
    done->acquire();

    if (box->error) {
        progress.errors << QStringLiteral("Photos didn't remove the archived items (") +
                               errorMessage(box->error) +
                               QStringLiteral("). They're safely archived; you can delete them in Photos "
                                              "yourself.");
        return;
    }
    progress.removedFromPhotos = static_cast<int>(ids.size());
    progress.freedBytes +=
        std::accumulate(queue.begin(), queue.end(), qint64{0},
                        [](qint64 sum, const PhotoDeletion& photo) { return sum + photo.bytes; });
}
