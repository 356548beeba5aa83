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
// the file is copied as copy() does with verification, and the source is unlinked only once the
// copy is flushed, read back and matched; if that unlink fails the copy is removed again, so a
// failure leaves the source where it was and nothing at the target.
// Throws FileSystemError (errno, path) or AppError; runs on the caller's thread.
QString move(const QString& source, const QString& target, const NextName& nextName);

// Copies the regular file `source` to `target` (taking another name from `nextName` while the
// target is taken) and returns the path written. The bytes go to "<target>.<random>.brindlow-partial"
// first, with the source's permissions and modification time, are fsync'ed and, with Verify::Yes,
// read back past the page cache and compared by SHA-256 with what was read from the source; only
// then is the partial file renamed into place without replacing, and the folder fsync'ed. On any
// failure the partial file is removed and the target was never touched.
// Throws FileSystemError (errno, path) or AppError; runs on the caller's thread.
QString copy(const QString& source, const QString& target, const NextName& nextName, Verify verify);

} // namespace FileOps
