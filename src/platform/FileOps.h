// Moves and copies that never replace what is already at the target, and an existence test that
// counts dangling links, for every file operation on the user's own files.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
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

// ---- Writing a new file in place: the partial files of verified copies -------------------------

// A file this program creates and writes front to back. Created exclusively, so an existing file
// is never opened for writing; every write is complete (EINTR retried, short writes continued);
// the flush to the device and the close report their failure, because a copy whose fsync or close
// failed may not hold what was written. Dropping an open NewFile closes it without a check (an
// error path is already under way) and removes nothing: the caller owns the name.
// Not thread-safe; one writer per file.
class NewFile {
public:
    // Creates `path` (mode 0666 less the umask). Throws FileSystemError: EEXIST when the name is
    // taken, ENOENT for a missing folder, EROFS, EACCES ...
    explicit NewFile(const QString& path);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    const QString& path() const { return path_; }
    // Throws FileSystemError (ENOSPC, EIO ...) with the path.
    void write(QByteArrayView bytes);
    // fsync: the bytes and the file's size are on the device when it returns. Throws
    // FileSystemError.
    void flushToDevice();
    // Throws FileSystemError; the descriptor is gone either way.
    void close();

private:
    static constexpr qint64 writeBehindStep = 8 * 1024 * 1024;    // start writeback every 8 MiB
    static constexpr qint64 writeBehindWindow = 32 * 1024 * 1024; // at most this much under way
    QString path_;
    int fd_ = -1;
    qint64 written_ = 0; // bytes written so far
    qint64 behind_ = 0;  // writeback started up to here
    qint64 settled_ = 0; // writeback finished up to here
};

// Renames `from` over `target`, which must be in the same folder, replacing whatever is there in
// one step (a reader sees the old file or the new, never neither), then flushes the folder.
// Throws FileSystemError; on failure both files are as they were.
void replace(const QString& from, const QString& target);

// Unlinks the file (or link) at `path`. False when nothing was removed, for callers cleaning up
// after another failure, for whom a missing file is no news.
bool removeFile(const QString& path);

// Sets the modification date of the file at `path` (links followed), leaving its access date.
// Linux has no settable creation date, so there is no counterpart for that. Throws FileSystemError.
void setModificationDate(const QString& path, const QDateTime& modified);

} // namespace FileOps
