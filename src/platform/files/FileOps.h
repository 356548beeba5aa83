// Room platform/files: the file primitives every writer and reader shares (moves that never
// replace, new files, flushes, reading past the cache, file status and times, hashing, the Trash,
// folder walks, link-safe writing on drives). It may use core only; every other room may use it.
//
// Moves and copies that never replace what is already at the target, an existence test that
// counts dangling links, and the primitives every writer of files shares: creating a file that
// must be new, writing all of a buffer, flushing a file or a folder to the device.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>
#include <utility>

namespace FileOps {

// Flushes the entries of `folder` to the device, so that a file created, renamed or removed in it
// survives a power cut. A file system that cannot flush a folder at all (EINVAL or ENOSYS: FUSE ones
// among them) counts as flushed, since its entries are as durable as they get there. Throws
// FileSystemError (errno, folder) when the folder cannot be opened or the flush fails; nothing in
// the folder is changed or undone. Runs on the caller's thread.
void flushFolder(const QString& folder);

// Forces the data of the file open at `descriptor` to the device (fsync, which on Linux also makes
// the drive empty its own write cache). A failure means the bytes may never reach the device, so it
// fails the write: throws FileSystemError (errno, path), `path` naming the file in the message only.
// The descriptor stays open either way. Runs on the caller's thread.
void flushFile(int descriptor, const QString& path);

// A file that createExclusive() made, open for writing. Whoever holds it owns the descriptor, which
// is closed when the object goes away (a failure to close is then unseen: call close() where it
// matters). Use it from one thread at a time.
class NewFile {
public:
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    const QString& path() const { return path_; }
    // For the calls this class does not wrap (owner, permissions, times of a copy); -1 once closed.
    int descriptor() const { return fd_; }

    // Appends all of `bytes`, resuming after signals and short writes; a write that makes no
    // progress counts as a full device (ENOSPC). Throws FileSystemError (errno, path); the bytes
    // written before the failure stay in the file. Behind the writes, the device is started on
    // every 8 MiB written and at most 32 MiB are left under way, so a large file never piles up
    // dirty pages and its final flush finds little left; a device error there is reported again
    // by flush().
    void writeAll(QByteArrayView bytes);
    // Sends the writes that follow straight to the device, past the page cache (O_DIRECT), when the
    // file system takes that: a copy that is read back from the device anyway gains nothing from
    // cached pages, and copying every byte into them costs the writer more than the device takes
    // to write it. Only whole 4 KiB blocks from 4 KiB-aligned memory go that way; the first write
    // that is not (a file's tail) and everything after it goes through the cache as usual, as does
    // every write when the file system refuses. False when the file system refused at once.
    bool writeUncached();
    // Appends `bytes` as writeAll() does, but a write past the cache is only started: it goes on
    // while the caller fetches the next bytes, so the device always has the next write queued
    // behind the one it serves. The call returns once every earlier write has ended, so `bytes`
    // must stay untouched until the next write call or settleWrites() returns. A failure of any of
    // them is thrown then. Anything that cannot go past the cache is written as writeAll() does.
    void writeQueued(QByteArrayView bytes);
    // Waits for a write writeQueued() left under way and throws its failure. Every other call on the
    // file waits for it too.
    void settleWrites();
    // Gives the empty file its final `size` at once where the file system allocates room ahead
    // (fallocate), so that the writes past the cache that follow land inside the file: the kernel
    // makes a write that extends a file wait for the device before the next one can start. A hint:
    // nothing changes where the file system cannot, and a failure shows in the writes.
    void reserve(qint64 size);
    // flushFile() on this file.
    void flush();
    // Starts the device on everything written and not yet under way, without waiting: called once
    // the last chunk is written, so that the flush that follows finds the writes mostly done. A
    // hint: an error it meets is reported by the flush.
    void startFlush();
    // Waits until the file's bytes (and the size that reaches them) are on the device; throws
    // FileSystemError (errno, path). The file's other times and attributes may still be in flight.
    void flushData();
    // Writes back what the page cache still holds of the file and waits for it: throws
    // FileSystemError (errno, path) when a write-back failed. The bytes are then with the device,
    // which may still hold them in its write cache, and the file's size and blocks are not yet
    // committed: a flush of the whole drive (DriveFlush) completes what flushData() does.
    void writeBackData();
    // Closes the file now and reports a failed close (some network and FUSE file systems report a
    // failed write only here): throws FileSystemError (errno, path). The descriptor is gone either way.
    void close();

private:
    friend NewFile createExclusive(const QString& path, unsigned permissions);
    friend NewFile createExclusiveIn(int folder, const QString& name, const QString& path,
                                     unsigned permissions);
    NewFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    // A write past the cache started by writeQueued(), until it is seen to end.
    struct Queued {
        quint64 id = 0;
        const char* data = nullptr;
        qint64 offset = 0;
        qint64 length = 0;
    };
    // Writes `length` bytes from `data` at `offset` as writeAll() does, without moving the counts.
    void writeAt(const char* data, qint64 length, qint64 offset);
    // Takes the oldest queued writes back until `left` are under way; throws the first failure once
    // every write under way has ended.
    void settleWritesTo(size_t left);
    // Takes the oldest queued write back once it ended, writing what it left unwritten; the error
    // that leaves (0 for none).
    int takeOldest() noexcept;
    // Waits for every queued write without reporting: for the ways out that cannot.
    void dropQueued() noexcept;
    static constexpr qint64 writeBehindStep = 8 * 1024 * 1024;
    static constexpr qint64 writeBehindWindow = 32 * 1024 * 1024;
    int fd_ = -1;
    QString path_;
    qint64 written_ = 0;        // bytes written so far
    qint64 behind_ = 0;         // writeback started up to here
    qint64 settled_ = 0;        // writeback finished up to here
    bool direct_ = false;       // O_DIRECT is set on fd_
    std::deque<Queued> queued_; // under way, oldest first: one between calls, two within one
    // Drops O_DIRECT: the writes from here on go through the page cache.
    void writeCached();
};

// Creates the file `path` with `permissions` (less the umask) and opens it for writing, only when
// nothing is at `path`: a file, folder or link there, even a dangling one, fails with EEXIST, so
// nothing is ever overwritten and no link is followed. Throws FileSystemError (errno, path), and then
// nothing was created. Runs on the caller's thread.
NewFile createExclusive(const QString& path, unsigned permissions = 0644);
// The same for the entry `name` of the folder open at the descriptor `folder`, so that nothing on
// the way to it is looked up by path again; `path` names the new file in messages and in path().
NewFile createExclusiveIn(int folder, const QString& name, const QString& path, unsigned permissions);

// Copies the regular file `source` (links followed; a named pipe, device or socket is refused at
// once) to the new file `target`, made as createExclusive() makes it with permissions 0644, flushes
// it to the device and returns the number of bytes copied. Nothing is read back, and the folder is
// not flushed: callers that place many copies flush each folder once with flushFolder(). On any
// failure `target` is removed again (unless it was there before, which fails the copy with EEXIST
// and leaves it alone). Throws FileSystemError (errno, path); runs on the caller's thread.
qint64 copyAndFlush(const QString& source, const QString& target);

// Whether anything (file, folder, link, even a dangling one) is at `path`.
bool exists(const QString& path);
// The same, for callers to whom "cannot tell" is not "gone": false only when the system says
// nothing is there (ENOENT, or ENOTDIR for a path through a file); throws FileSystemError when it
// cannot tell, as for a drive whose FUSE daemon is gone (ENOTCONN) or a disk that fails (EIO).
bool isThere(const QString& path);

// Given a name that is taken, another name to try; callers pass their own naming rule.
using NextName = std::function<QString(const QString& taken)>;

enum class Verify { No, Yes };

// Who flushes the folders a move changed: the move itself, once it is done, or the caller, which
// moves many files and flushes each folder once with flushFolder() afterwards (a flush per file
// costs a device round trip each, far more than the rename).
enum class FolderFlush { EachMove, ByCaller };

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
// With FolderFlush::ByCaller the folders of `source` and of the place it ended up are not flushed.
QString move(const QString& source, const QString& target, const NextName& nextName,
             FolderFlush flush = FolderFlush::EachMove);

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
    // A move is about to rename its file to a name it has not found taken; gets that name. Called
    // before every attempt, so a hook that takes the name once sees the next one too.
    std::function<void(const QString& target)> beforeRename;
};
void setInterferenceForTesting(Interference interference);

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
