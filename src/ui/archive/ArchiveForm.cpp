/*
 * Works out what the archive screen shows and whether a run may start. The models are first read
 * into a plain Inputs value, and the derivation then turns that value into a State, so it can be
 * driven without any model. It still touches the disk, because source and destination folders are
 * compared by their resolved paths. Sizes, room and the inside-source test are settled first; the
 * start condition and the warnings are built from them and must come after. The text helpers at
 * the end read a finished State.
 */
#include "ui/archive/ArchiveForm.h"

#include "core/Plural.h"
#include "core/Url.h"
#include "cull/CullSession.h"
#include "media/ByteFormat.h"
#include "media/VolumeMonitor.h"
#include "models/ArchiveModel.h"
#include "models/LibraryModel.h"
#include "ui/common/Formats.h"

#include <QDir>
#include <QFileInfo>

namespace ArchiveForm {

Inputs gather(const CullSession& session, const VolumeMonitor& volumes, const ArchiveModel& archive,
              const LibraryModel& library) {
    Inputs in;
    in.items = archive.sourceItems(session);
    in.destVol = archive.destinationVolume(volumes);
    in.destinationRoot = archive.destinationRoot(volumes);
    in.mirrorEnabled = archive.mirrorEnabled();
    // A mirror switched on with no drive chosen, or with its drive unplugged, leaves mirrorVol
    // empty, which later blocks the start.
    if (archive.mirrorEnabled() && archive.mirrorUUID())
        in.mirrorVol = volumes.mounted(*archive.mirrorUUID());
    in.mirrorRoot = archive.mirrorRoot(volumes);
    in.allowSpanning = archive.allowSpanning();
    in.preparingFolder = archive.preparingFolder();
    in.libraryJob = library.job().has_value();
    return in;
}

State derive(const CullSession& session, const VolumeMonitor& volumes, const ArchiveModel& archive,
             const LibraryModel& library) {
    return derive(gather(session, volumes, archive, library));
}

qint64 needed(qint64 bytes) {
    // The product is cut to whole bytes: 150 gives 151.5 and so 151.
    return qint64(double(bytes) * 1.01);
}

bool hasRoom(const VolumeInfo& volume, qint64 needed) {
    // Some FUSE drivers answer statvfs with no blocks at all: their sizes are unknown, and the run
    // itself finds out whether the files fit.
    if (volume.totalBytes <= 0) return true;
    // Strictly more is required: a drive with exactly the needed bytes free is refused.
    return volume.freeBytes > needed;
}

QString resolvedPath(const QUrl& url) {
    const QString clean = QDir::cleanPath(Url::path(url));
    // The longest part that exists has its links resolved; the rest is appended as written.
    QString existing = clean;
    // Collects the missing tail while the loop climbs towards the root. If /a/link points to /b
    // and holds no "new", then /a/link/new/sub leaves "/new/sub" here and /a/link as the existing
    // part, and the result is /b/new/sub.
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        // Ends the climb for an empty or relative path with no slash left, which would otherwise
        // loop for ever.
        if (slash < 0 || existing == QStringLiteral("/")) return clean;
        rest.prepend(existing.mid(slash));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty()) return clean;
    // Cleaning again removes the double slash that appears when the existing part is "/" itself.
    return QDir::cleanPath(real + rest);
}

std::set<QString> sourceRoots(const std::vector<MediaItem>& items) {
    std::set<QString> roots;
    // Many items share one root, so each distinct URL is resolved on disk only once. Different
    // URLs that lead to the same folder still merge in the resulting set.
    std::set<QUrl> seen;
    for (const MediaItem& item : items)
        if (item.sourceRoot && seen.insert(*item.sourceRoot).second)
            roots.insert(resolvedPath(*item.sourceRoot));
    return roots;
}

bool isInside(const QString& path, const std::set<QString>& roots) {
    for (const QString& root : roots) {
        if (path == root) return true;
        // The closing slash keeps siblings apart: /Cards/AB does not start with /Cards/A/. A root
        // of "/" already ends in one and must not get a second, or nothing would match.
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        if (path.startsWith(prefix)) return true;
    }
    return false;
}

bool isOversized(const MediaItem& item) {
    return item.fileSize >= fat32Limit;
}

QString fatWarning(const VolumeInfo& volume, const std::vector<MediaItem>& items) {
    if (!volume.isFAT32()) return {};
    qint64 oversized = 0;
    for (const MediaItem& item : items)
        if (isOversized(item)) ++oversized;
    QString text = volume.name + QStringLiteral(" is formatted FAT32, which can't hold any file over 4 GB");
    // The volume name is joined on outside arg(), so a percent sign in it is never taken for a
    // placeholder.
    if (oversized >= 1) return text + QStringLiteral(" — %1 of your videos won't fit.").arg(oversized);
    return text + u'.';
}

State derive(const Inputs& in) {
    State s;
    s.items = in.items;
    for (const MediaItem& item : s.items) {
        // A companion travels with its item, so its size counts towards the room needed as well.
        s.bytes += item.fileSize + item.companionSize;
        if (item.photosID) ++s.photosCount;
        if (item.isCloudOnly && !item.photosID) ++s.placeholders;
    }
    s.destVol = in.destVol;
    // Dropping the volume while the mirror is off keeps a leftover second drive out of the
    // destination text and the warnings.
    s.mirrorVol = in.mirrorEnabled ? in.mirrorVol : std::nullopt;
    s.destinationRoot = in.destinationRoot;
    s.needed = needed(s.bytes);

    // Without a destination volume this stays false, even when spanning is allowed.
    s.fits = s.destVol && (hasRoom(*s.destVol, s.needed) || in.allowSpanning);
    // Spanning continues the first copy only: the second drive must hold everything.
    if (in.mirrorEnabled) s.mirrorFits = s.mirrorVol && hasRoom(*s.mirrorVol, s.needed);

    // A copy inside the folder it comes from is no second copy, and the second drive can be the
    // very card being offloaded, so both roots are checked.
    if (s.destinationRoot || (in.mirrorEnabled && in.mirrorRoot)) {
        // Both sides of the comparison are resolved the same way, so a destination reached through
        // a symbolic link is still recognised as lying inside the source.
        const std::set<QString> roots = sourceRoots(s.items);
        if (s.destinationRoot && isInside(resolvedPath(*s.destinationRoot), roots)) s.insideSource = true;
        if (in.mirrorEnabled && in.mirrorRoot && isInside(resolvedPath(*in.mirrorRoot), roots))
            s.insideSource = true;
    }

    // Each condition blocks the start by itself, and not all of them have a warning: a running
    // library job, an empty selection or a folder still being prepared only leaves canStart false.
    s.canStart = !in.libraryJob && !s.items.empty() && s.destinationRoot && s.fits && s.mirrorFits &&
                 !in.preparingFolder && !(in.mirrorEnabled && !s.mirrorVol) && !s.insideSource;

    if (s.insideSource)
        s.insideSourceWarning = QStringLiteral(
            "That destination is inside the folder you're archiving from. Pick a folder on another drive "
            "(or at least outside the source folder) so the backup is a real second copy.");
    // An empty selection gets no warning, although a full drive fails the strict comparison even
    // for 0 bytes. The size quoted is without the margin: 1000 bytes need 1010, so a drive with
    // 1005 free is refused over "1000".
    if (s.destVol && !s.fits && !s.items.empty())
        s.spaceWarning = QStringLiteral("Not enough free space on %1 for %2. Turn on “Continue onto another "
                                        "drive” or pick a bigger drive.")
                             .arg(s.destVol->name, ByteFormat::string(s.bytes));
    if (in.mirrorEnabled && s.mirrorVol && !s.mirrorFits)
        s.mirrorSpaceWarning =
            QStringLiteral("Not enough free space on %1 for the second copy.").arg(s.mirrorVol->name);
    return s;
}

QString archiveButtonText(const State& state) {
    // Both values go into one arg() call, so text inserted for %1 is not searched again for %2.
    return Plural::of(qint64(state.items.size()), QStringLiteral("Archive %1 item · %2"),
                      QStringLiteral("Archive %1 items · %2"))
        .arg(Formats::grouped(qint64(state.items.size())), ByteFormat::string(state.bytes));
}

QString destinationText(const State& state) {
    if (!state.destinationRoot) return {};
    QString text = QStringLiteral("Files go to ") + Url::path(*state.destinationRoot);
    if (state.mirrorVol) text += QStringLiteral(" and ") + state.mirrorVol->name;
    return text;
}

QString confirmationMessage(bool requireTwoCopies) {
    QString text =
        QStringLiteral("Each original is removed only after its copy on the drive reads back identical");
    if (requireTwoCopies) text += QStringLiteral(" and it's on at least two drives");
    // The full stop opens this last piece because the two-drive clause may or may not come before
    // it.
    return text + QStringLiteral(
                      ". Files go to the Trash; Photos items go to Photos' Recently Deleted for 30 days.");
}

} // namespace ArchiveForm
