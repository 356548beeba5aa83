#include "platform/files/FileOps.h"

#include "core/Errors.h"
#include "platform/files/FileReader.h"
#include "platform/files/Sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace FileOps {

namespace {

constexpr size_t copyChunk = 8 * 1024 * 1024;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

// Renames without replacing; 0 or the errno. Some file systems (FAT and exFAT through FUSE, older
// network mounts) refuse RENAME_NOREPLACE with EINVAL: a hard link fails on an existing name just as
// atomically, so link and unlink take its place there. Where neither exists the last resort is a
// test followed by a rename, which leaves a short window that no better call can close.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.constData(), to.constData()) == 0) {
        if (::unlink(from.constData()) == 0) return 0;
        const int error = errno;
        ::unlink(to.constData()); // the source is still in place: undo the second name
        return error;
    }
    if (errno == EEXIST || errno == EXDEV) return errno;
    struct stat info {};
    if (::lstat(to.constData(), &info) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Flushes the folder of a file that is already in place, where a failure cannot make the operation
// untrue: it is reported, not thrown.
void flushFolderOfDone(const QString& folder) {
    try {
        flushFolder(folder);
    } catch (const FileSystemError& error) {
        qWarning("The entries of %s may not survive a power cut: %s", qUtf8Printable(folder), error.what());
    }
}

// A new file that is removed again unless it is kept: closed first, so what is removed is whole.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(NewFile file) : file_(std::move(file)) {}
    ~RemovedUnlessKept() {
        if (kept_) return;
        const QString path = file_.path();
        { const NewFile closed = std::move(file_); } // a close error is moot: the file goes
        ::unlink(encoded(path).constData());
    }
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;

    NewFile& file() { return file_; }
    void keep() { kept_ = true; }

private:
    NewFile file_;
    bool kept_ = false;
};

QString partialPathFor(const QString& target) {
    return target + QStringLiteral(".%1.brindlow-partial")
                        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QByteArray digestOf(const QString& path, BypassCache bypass) {
    FileReader reader(path, bypass, copyChunk);
    Sha256 digest;
    for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next())
        digest.add(chunk);
    return digest.finish();
}

// Puts `from` at `target` or, while that is taken, at the names `nextName` gives.
QString placeWithoutReplacing(const QString& from, QString target, const NextName& nextName) {
    for (;;) {
        const int error = renameNoReplace(encoded(from), encoded(target));
        if (error == 0) return target;
        if (error != EEXIST) throw FileSystemError(error, target);
        target = nextName(target);
    }
}

Interference& interference() {
    static Interference hooks;
    return hooks;
}

// Writes everything `reader` gives into a partial file beside `target`, flushes it, verifies it
// when asked and puts it at `target` or the next free name; returns where it landed.
QString copyFrom(FileReader& reader, const QString& target, const NextName& nextName, Verify verify) {
    const struct stat& info = reader.status();
    RemovedUnlessKept partial(createExclusive(partialPathFor(target), S_IRUSR | S_IWUSR));
    NewFile& file = partial.file();
    Sha256 sourceDigest;
    for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next()) {
        sourceDigest.add(chunk);
        file.writeAll(chunk);
    }
    // Owner, permissions and times are courtesy: a file system that cannot keep them (FAT), or a
    // user who may not give files away, still gets the bytes.
    const int fd = file.descriptor();
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        // only root may give a file away; the copy then belongs to the caller
    }
    ::fchmod(fd, info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(fd, times);
    file.flush();
    const QString partialPath = file.path();
    file.close();
    if (interference().afterFlush) interference().afterFlush(partialPath);

    if (verify == Verify::Yes && digestOf(partialPath, BypassCache::Yes) != sourceDigest.finish())
        throw AppError(
            QStringLiteral("The copy at %1 did not match the original when read back.").arg(target));

    const QString placed = placeWithoutReplacing(partialPath, target, nextName);
    partial.keep();
    // Reported, not undone: the copy is complete and the source untouched, only its name may not
    // survive a power cut. The error names the copy, which is what the caller knows.
    try {
        flushFolder(folderOf(placed));
    } catch (const FileSystemError& error) {
        throw FileSystemError(error.errorNumber(), placed);
    }
    return placed;
}

// Whether `path` still names the file `reader` read, unchanged since it was opened. The reader's
// descriptor is still open, so its inode number cannot have been given to a new file meanwhile.
bool stillNamesWhatWasRead(const QString& path, const FileReader& reader) {
    struct stat now {};
    if (::lstat(encoded(path).constData(), &now) != 0) return false;
    return now.st_dev == reader.status().st_dev && now.st_ino == reader.status().st_ino &&
           reader.unchangedSinceOpened();
}

// The kernel's queue for the writes past the cache that files leave under way, one for the whole
// program: making and dropping one per file costs the kernel a grace period each time. Whoever
// waits for a write collects every write that ended meanwhile, for its own waiter.
class WriteQueue {
public:
    static WriteQueue& shared() {
        static WriteQueue queue;
        return queue;
    }
    bool usable() const { return context_ != 0; }
    quint64 newId() { return lastId_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Starts `request`; false when the kernel did not take it.
    bool submit(iocb& request) {
        iocb* requests[] = {&request};
        long submitted = 0;
        do {
            submitted = ::syscall(SYS_io_submit, context_, 1, requests);
        } while (submitted < 0 && errno == EINTR);
        return submitted == 1;
    }
    // Waits for the write `id` to end: the bytes it wrote, or minus the error it met.
    qint64 await(quint64 id) noexcept {
        std::unique_lock guard(lock_);
        for (;;) {
            if (const auto found = ended_.find(id); found != ended_.end()) {
                const qint64 result = found->second;
                ended_.erase(found);
                return result;
            }
            if (collecting_) {
                endedChanged_.wait(guard);
                continue;
            }
            collecting_ = true;
            guard.unlock();
            io_event events[16]{};
            const long got = ::syscall(SYS_io_getevents, context_, 1, 16, events, nullptr);
            const int error = errno;
            guard.lock();
            collecting_ = false;
            for (long i = 0; i < got; ++i)
                ended_[events[i].data] = events[i].res;
            endedChanged_.notify_all();
            // Only a broken queue fails here: what it still holds can no longer be told.
            if (got < 0 && error != EINTR) return -error;
        }
    }

private:
    WriteQueue() {
        if (::syscall(SYS_io_setup, queueDepth, &context_) != 0) context_ = 0;
    }
    static constexpr unsigned queueDepth = 256;
    aio_context_t context_ = 0;
    std::atomic<quint64> lastId_ = 0;
    std::mutex lock_;
    std::condition_variable endedChanged_;
    std::unordered_map<quint64, qint64> ended_; // guarded by lock_
    bool collecting_ = false;                   // guarded by lock_: a waiter is in io_getevents
};

} // namespace

void flushFolder(const QString& folder) {
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileSystemError(errno, folder);
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0 && error != EINVAL && error != ENOSYS) throw FileSystemError(error, folder);
}

void flushFile(int descriptor, const QString& path) {
    if (::fsync(descriptor) != 0) throw FileSystemError(errno, path);
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), written_(other.written_),
      behind_(other.behind_), settled_(other.settled_), direct_(other.direct_),
      queued_(std::exchange(other.queued_, {})) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this == &other) return *this;
    dropQueued();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    written_ = other.written_;
    behind_ = other.behind_;
    settled_ = other.settled_;
    direct_ = other.direct_;
    queued_ = std::exchange(other.queued_, {});
    return *this;
}

NewFile::~NewFile() {
    // The kernel may still be reading a queued write's bytes, which belong to the caller.
    dropQueued();
    if (fd_ >= 0) ::close(fd_);
}

bool NewFile::writeUncached() {
    if (direct_) return true;
    const int flags = ::fcntl(fd_, F_GETFL);
    direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
    return direct_;
}

void NewFile::writeCached() {
    if (!direct_) return;
    direct_ = false;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) throw FileSystemError(errno, path_);
}

void NewFile::writeAll(QByteArrayView bytes) {
    settleWrites();
    writeAt(bytes.data(), bytes.size(), written_);
    const qint64 end = written_ + bytes.size();
    if (direct_) {
        // On the device already: nothing waits in the cache to be started.
        written_ = behind_ = settled_ = end;
        return;
    }
    // Write-behind: start the device on what was just written and let what lies a few chunks back
    // finish, so the device writes while the caller reads and hashes the next chunks. These are
    // hints: an I/O error they meet is reported again by the fsync that ends every copy.
    if (end - behind_ >= writeBehindStep) {
        if (const qint64 settle = behind_ - writeBehindWindow; settle > settled_) {
            ::sync_file_range(fd_, settled_, settle - settled_,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
            settled_ = settle;
        }
        ::sync_file_range(fd_, behind_, end - behind_, SYNC_FILE_RANGE_WRITE);
        behind_ = end;
    }
    written_ = end;
}

void NewFile::writeAt(const char* data, qint64 length, qint64 offset) {
    constexpr qint64 block = 4096;
    qint64 done = 0;
    while (done < length) {
        const char* from = data + done;
        qint64 left = length - done;
        if (direct_) {
            // The whole blocks go past the cache, a tail shorter than a block after them through it.
            if (reinterpret_cast<quintptr>(from) % block != 0 || (offset + done) % block != 0 || left < block)
                writeCached();
            else
                left -= left % block;
        }
        // At the offset: writes queued past the cache leave the file position where it was.
        const ssize_t n = ::pwrite(fd_, from, static_cast<size_t>(left), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && direct_) {
            // The file system took the flag and refuses the write: the cache it is.
            writeCached();
            continue;
        }
        if (n < 0) throw FileSystemError(errno, path_);
        if (n == 0) throw FileSystemError(ENOSPC, path_);
        done += n;
    }
}

void NewFile::writeQueued(QByteArrayView bytes) {
    constexpr qint64 block = 4096;
    WriteQueue& queue = WriteQueue::shared();
    if (!direct_ || !queue.usable() || bytes.isEmpty() || bytes.size() % block != 0 ||
        reinterpret_cast<quintptr>(bytes.data()) % block != 0 || written_ % block != 0) {
        writeAll(bytes);
        return;
    }
    const Queued write{queue.newId(), bytes.data(), written_, bytes.size()};
    iocb request{};
    request.aio_data = write.id;
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_fildes = static_cast<quint32>(fd_);
    request.aio_buf = reinterpret_cast<quintptr>(write.data);
    request.aio_nbytes = static_cast<quint64>(write.length);
    request.aio_offset = write.offset;
    if (!queue.submit(request)) {
        // Not taken (the kernel's queue full, or refused past the cache): written as by writeAll.
        writeAll(bytes);
        return;
    }
    queued_.push_back(write);
    written_ = behind_ = settled_ = written_ + write.length;
    // The one before may still be read by the kernel from bytes the caller is about to reuse.
    settleWritesTo(1);
}

void NewFile::settleWrites() {
    settleWritesTo(0);
}

void NewFile::settleWritesTo(size_t left) {
    while (queued_.size() > left)
        if (const int error = takeOldest()) {
            dropQueued();
            throw FileSystemError(error, path_);
        }
}

void NewFile::reserve(qint64 size) {
    settleWrites();
    if (written_ == 0 && size > 0) (void)::fallocate(fd_, 0, 0, size);
}

int NewFile::takeOldest() noexcept {
    const Queued write = queued_.front();
    queued_.pop_front();
    const qint64 result = WriteQueue::shared().await(write.id);
    if (result == -EINVAL && direct_) {
        // Refused past the cache only when it came to the device: the cache it is, from the start.
        try {
            writeCached();
            writeAt(write.data, write.length, write.offset);
        } catch (const FileSystemError& error) {
            return error.errorNumber();
        }
        return 0;
    }
    if (result < 0) return static_cast<int>(-result);
    if (result < write.length) {
        // Cut short, as by a full device: the rest is written as writeAll() writes, which tells.
        try {
            writeAt(write.data + result, write.length - result, write.offset + result);
        } catch (const FileSystemError& error) {
            return error.errorNumber();
        }
    }
    return 0;
}

void NewFile::dropQueued() noexcept {
    for (const Queued& write : queued_)
        (void)WriteQueue::shared().await(write.id);
    queued_.clear();
}

void NewFile::flush() {
    settleWrites();
    flushFile(fd_, path_);
}

void NewFile::startFlush() {
    settleWrites();
    if (written_ > behind_) ::sync_file_range(fd_, behind_, written_ - behind_, SYNC_FILE_RANGE_WRITE);
    behind_ = written_;
}

void NewFile::flushData() {
    settleWrites();
    if (::fdatasync(fd_) != 0) throw FileSystemError(errno, path_);
}

void NewFile::writeBackData() {
    settleWrites();
    // Waiting after the write reports the file's own failed write-backs, also those met earlier by
    // the write-behind hints.
    if (::sync_file_range(
            fd_, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        throw FileSystemError(errno, path_);
}

void NewFile::close() {
    settleWrites();
    // Linux releases the descriptor even when close fails, so it is never closed twice.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw FileSystemError(errno, path_);
}

NewFile createExclusive(const QString& path, unsigned permissions) {
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd < 0) throw FileSystemError(errno, path);
    return NewFile(fd, path);
}

NewFile createExclusiveIn(int folder, const QString& name, const QString& path, unsigned permissions) {
    const int fd =
        ::openat(folder, encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(permissions));
    if (fd < 0) throw FileSystemError(errno, path);
    return NewFile(fd, path);
}

qint64 copyAndFlush(const QString& source, const QString& target) {
    FileReader reader(source, BypassCache::No, copyChunk);
    RemovedUnlessKept copy(createExclusive(target, 0644));
    qint64 total = 0;
    for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next()) {
        copy.file().writeAll(chunk);
        total += chunk.size();
    }
    copy.file().flush();
    copy.file().close();
    copy.keep();
    return total;
}

bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

bool isThere(const QString& path) {
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw FileSystemError(errno, path);
}

QString copy(const QString& source, const QString& target, const NextName& nextName, Verify verify) {
    FileReader reader(source, BypassCache::No, copyChunk);
    return copyFrom(reader, target, nextName, verify);
}

QString move(const QString& source, const QString& target, const NextName& nextName, FolderFlush flush) {
    QString candidate = target;
    for (;;) {
        if (interference().beforeRename) interference().beforeRename(candidate);
        const int error = renameNoReplace(encoded(source), encoded(candidate));
        // Once renamed the file has moved; a folder that will not flush cannot make that untrue.
        if (error == 0) {
            if (flush == FolderFlush::EachMove) flushFolderOfDone(folderOf(candidate));
            return candidate;
        }
        if (error == EEXIST) {
            candidate = nextName(candidate);
            continue;
        }
        if (error != EXDEV) throw FileSystemError(error, error == ENOENT ? source : candidate);
        break;
    }

    // The source stays open until it is unlinked: what is unlinked must be what was copied.
    FileReader reader(source, BypassCache::No, copyChunk, FollowLinks::No);
    const QString placed = copyFrom(reader, candidate, nextName, Verify::Yes);
    if (interference().beforeUnlink) interference().beforeUnlink(source);
    // A window remains between this test and the unlink (Linux cannot unlink by descriptor), but
    // it is that of two system calls rather than of the whole copy.
    if (!stillNamesWhatWasRead(source, reader))
        throw AppError(QStringLiteral("%1 changed while it was being moved: it was not removed, and the "
                                      "copy made before the change was kept at %2.")
                           .arg(source, placed));
    if (::unlink(encoded(source).constData()) != 0) {
        const int error = errno;
        ::unlink(encoded(placed).constData());
        throw FileSystemError(error, source);
    }
    if (flush == FolderFlush::EachMove) flushFolderOfDone(folderOf(source)); // as above: the move is done
    return placed;
}

void setInterferenceForTesting(Interference hooks) {
    interference() = std::move(hooks);
}

void replace(const QString& from, const QString& target) {
    if (::rename(encoded(from).constData(), encoded(target).constData()) != 0)
        throw FileSystemError(errno, target);
    try {
        flushFolder(folderOf(target));
    } catch (const FileSystemError& error) {
        // The swap is done; a folder that will not flush cannot undo it.
        qWarning("%s", error.what());
    }
}

bool removeFile(const QString& path) {
    return ::unlink(encoded(path).constData()) == 0;
}

void setModificationDate(const QString& path, const QDateTime& modified) {
    const qint64 ms = modified.toMSecsSinceEpoch();
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_NOW; // not UTIME_OMIT: FUSE file systems of the libfuse 2 era refuse it
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    if (times[1].tv_nsec < 0) { // before 1970: keep the nanoseconds positive
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000L;
    }
    if (::utimensat(AT_FDCWD, encoded(path).constData(), times, 0) != 0) throw FileSystemError(errno, path);
}

} // namespace FileOps
