// Moves and copies that never replace what is already at the target, and an existence test that
// counts dangling links, for every file operation on the user's own files.
#pragma once

#include <QString>

#include <functional>

namespace FileOps {

// Whether anything (file, folder, link, even a dangling one) is at `path`.
bool exists(const QString& path);

// Given a name that is taken, another name to try; callers pass their own naming rule.
using NextName = std::function<QString(const QString& taken)>;

enum class Verify { No, Yes };

// Moves `source` to `target` and returns where it ended up. The rename is RENAME_NOREPLACE, so a
// file that appears at the target between the caller's free-name check and the move is never
// replaced: `nextName` gives another name and the move is tried again. Across file systems (EXDEV)
// the source must be a regular file (no link is followed, a named pipe or device is refused at
// once); it is copied as copy() does with verification, and unlinked only once the copy is
// flushed, read back and matched, and only while the source path still names the very file that
// was read, unchanged (same device and inode, same size and modification time). If another program
// replaced, rewrote or removed it meanwhile, the source path is left alone, the copy stays at the
// target, and AppError says so: nothing is lost, the caller reports a failure. If the unlink itself
// fails the copy is removed again, so that failure leaves the source where it was and nothing at
// the target. Throws FileSystemError (errno, path) or AppError; runs on the caller's thread.
QString move(const QString& source, const QString& target, const NextName& nextName);

// Copies the regular file `source` (links followed; a named pipe, device or socket is refused at
// once and never blocks) to `target` (taking another name from `nextName` while the target is
// taken) and returns the path written. The bytes go to "<target>.<random>.brindlow-partial"
// first, with the source's permissions and modification time, are fsync'ed and, with Verify::Yes,
// read back past the page cache and compared by SHA-256 with what was read from the source; only
// then is the partial file renamed into place without replacing, and the folder fsync'ed. On any
// failure the partial file is removed and the target was never touched.
// Throws FileSystemError (errno, path) or AppError; runs on the caller's thread.
QString copy(const QString& source, const QString& target, const NextName& nextName, Verify verify);

// A seam for tests only: lets a test play another program at the moments a copy or move is exposed
// to one, so those paths are exercised on real files without races. Never set in the program. Not
// synchronised: set it only while no copy or move runs, and clear it again (assign `{}`).
struct Interference {
    // The copy is written and flushed to its partial file, not yet read back; gets the partial path.
    std::function<void(const QString& partial)> afterFlush;
    // A move across file systems has placed its verified copy and not yet unlinked the source;
    // gets the source path.
    std::function<void(const QString& source)> beforeUnlink;
};
void setInterferenceForTesting(Interference interference);

} // namespace FileOps
