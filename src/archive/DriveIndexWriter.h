// A drive's own catalogue for any web browser: a page folder with a data script and thumbnails of
// every item the catalog records on the drive, and a read-me at the drive's top level.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class Catalog;
struct VolumeInfo;

// Stateless. The run's end writes the page on every drive it used; the library writes it after
// adding a drive and when asked.
namespace DriveIndexWriter {

// The page folder, directly under the drive's root. Scans pass over folders of this name.
inline const QString folderName = QStringLiteral("Brindlow Index");

// Where the page for the folder `chosen` on `volume` goes: an archive drive (external, writable,
// no disk image) carries one page for the whole drive at its top; any other disk (the computer's
// own, a disk image, a read-only volume) only the chosen folder's own page, inside that folder,
// since the top of such a disk belongs to whoever owns it. Every writer of the page asks here.
// Pure; reads nothing.
QUrl pageFolder(const VolumeInfo& volume, const QUrl& chosen);

// The folders that take the page of drive `volumeUUID`, mounted as `volume`, for a writer that was
// given no folder (the library's "Index Page"): the top of an archive drive; on any other disk each
// folder Brindlow archived into or added to the library there, found among the folders holding the
// drive's items as one that holds an archive's catalog backup or a page already, never the disk's
// top. Empty when there is none. Reads the catalog through its queue and looks at the disk, on the
// caller's thread.
std::vector<QUrl> pageFolders(const VolumeInfo& volume, const QString& volumeUUID, Catalog& catalog);

// Regenerates the page of drive `volumeUUID` under `volumeRoot` (its mount point) from `catalog`:
// "Brindlow Index" with "thumbs", "data.js" and "index.html", and "READ ME - What's on this
// drive.txt" beside it. A drive the catalog records nothing on is left untouched.
//
// The catalog is outside input (it may be rebuilt from a found drive), so every recorded value
// reaches the page only as JSON string data that the page script puts into text nodes and
// attributes, never into markup; links lead only below the page's folder or up from it, and a
// preview name that would leave the previews folder gets no thumbnail.
//
// Thumbnails (240 pixels, from the whole catalog preview, never an embedded one) are made only
// when missing: an existing one is never rewritten, and one that cannot be made only leaves its
// item without a picture. The three text files are each replaced in one step. Throws
// FileSystemError or AppError when the folder cannot be made or a text file cannot be written;
// files written before stay. Runs on the caller's thread and reads the catalog through its queue.
//
// The page goes only onto the drive: its folder is opened once and must lie on the volume the
// mount table lists at `volumeRoot`; every file is then written through that folder held open.
// A drive unmounted before (umount -l leaves a plain folder of the computer's disk at the mount
// point) fails with FileSystemError (ENODEV) and nothing is written; one detached after receives
// the rest of the page all the same.
void write(const QString& volumeUUID, const QUrl& volumeRoot, Catalog& catalog);

// The same page for the folder `pageFolder` on that drive (its root or a folder beneath it),
// written into `pageFolder` itself and listing only the items beneath it, with links and folder
// names taken from there. For a destination that is a folder on a disk that is no archive drive:
// Brindlow writes only beneath the folder the user chose, never at the top of such a disk. The
// read-me there speaks of a folder and the page bears the folder's name. A `pageFolder` that is
// not on the drive beneath `volumeRoot` fails with FileSystemError (EXDEV) before anything is
// written; failures otherwise as above. With `mount`, the mount the caller found the drive on when
// it took it up (Folders::mountOfNearest of its mount point), the page folder must lie on that
// mount rather than on whatever is mounted at `volumeRoot` now.
void write(const QString& volumeUUID, const QUrl& volumeRoot, const QUrl& pageFolder, Catalog& catalog,
           std::optional<quint64> mount = std::nullopt);

} // namespace DriveIndexWriter
