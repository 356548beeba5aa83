#include "platform/files/FileReader.h"

#include "core/Errors.h"
#include "platform/files/PageMemory.h"
#include "platform/files/RegularFile.h"
#include "platform/files/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// O_DIRECT needs buffer, offset and length aligned to the logical block size; 4096 covers every
// device we meet.
constexpr size_t alignment = 4096;

// Buffers up to this size are kept per thread and reused. Reading many small files at once would
// otherwise spend more time mapping, faulting in and unmapping buffer memory (each unmap interrupts
// every core running the process) than reading.
constexpr size_t reusableSize = 1024 * 1024;

struct SpareBuffers {
    std::vector<std::byte*> spare;
    ~SpareBuffers() {
        for (std::byte* buffer : spare)
            std::free(buffer);
    }
};
thread_local SpareBuffers spareBuffers;

// Larger buffers (the 8 MiB chunks of copies and read-backs) are shared by all threads, a few of
// them kept: a run reads thousands of files, each with several chunks under way. Eight cover a
// copy to one drive (source and read-back); more would stay in memory long after a run. While a
// batch of copies holds a FileReader::KeptBuffers, every buffer given back is kept instead: it
// keeps a score of chunks under way (sources read ahead, read-backs with three reads queued each)
// with moments between its files when none is, and mapping, faulting in and unmapping one per
// chunk would cost it more processor time than hashing it (each unmap interrupts every core running
// the process). What stays mapped then is never more than the most that were in use at once.
// Buffers are mapped at the chunk size asked for, so that one size serves files of every size.
constexpr size_t keptLargeBuffers = 8;

struct LargeBuffers {
    std::mutex lock;
    std::vector<std::pair<size_t, std::byte*>> spare; // guarded by lock
    size_t keepers = 0;                               // guarded by lock: KeptBuffers alive
    ~LargeBuffers() {
        for (const auto& [size, buffer] : spare)
            PageMemory::release(buffer, size);
    }

    // The spares beyond the few always kept, when nothing keeps them; the caller releases them
    // outside the lock, so that the other cores' interruptions hold up no reader.
    std::vector<std::pair<size_t, std::byte*>> surplus() {
        std::vector<std::pair<size_t, std::byte*>> gone;
        if (keepers == 0 && spare.size() > keptLargeBuffers) {
            gone.assign(spare.begin() + keptLargeBuffers, spare.end());
            spare.resize(keptLargeBuffers);
        }
        return gone;
    }
};
LargeBuffers& largeBuffers() {
    static LargeBuffers buffers;
    return buffers;
}

void release(const std::vector<std::pair<size_t, std::byte*>>& buffers) {
    for (const auto& [size, buffer] : buffers)
        PageMemory::release(buffer, size);
}

std::atomic<qint64> largeBuffersMappedSoFar{0};

std::byte* takeBuffer(size_t size) {
    if (size <= reusableSize) {
        auto& spare = spareBuffers.spare;
        if (!spare.empty()) {
            std::byte* buffer = spare.back();
            spare.pop_back();
            return buffer;
        }
    } else {
        LargeBuffers& large = largeBuffers();
        {
            std::lock_guard guard(large.lock);
            for (auto it = large.spare.begin(); it != large.spare.end(); ++it)
                if (it->first == size) {
                    std::byte* buffer = it->second;
                    large.spare.erase(it);
                    return buffer;
                }
        }
        std::byte* buffer = PageMemory::take(size);
        if (buffer) largeBuffersMappedSoFar.fetch_add(1, std::memory_order_relaxed);
        return buffer;
    }
    void* memory = nullptr;
    if (::posix_memalign(&memory, alignment, reusableSize) != 0) return nullptr;
    return static_cast<std::byte*>(memory);
}

void returnBuffer(std::byte* buffer, size_t size) {
    if (!buffer) return;
    if (size <= reusableSize) {
        // Two spares serve a thread that compares two files side by side.
        if (spareBuffers.spare.size() < 2) {
            spareBuffers.spare.push_back(buffer);
            return;
        }
    } else {
        std::vector<std::pair<size_t, std::byte*>> surplus;
        {
            LargeBuffers& large = largeBuffers();
            std::lock_guard guard(large.lock);
            large.spare.emplace_back(size, buffer);
            surplus = large.surplus();
        }
        release(surplus);
        return;
    }
    std::free(buffer);
}

// Thrown by a read that found O_DIRECT refused at the first read: the reader switches to the
// fallback on its own thread, once no other read of the file is under way.
struct DirectRefused {};

std::atomic<bool> directRefused{false};

} // namespace

void FileReader::refuseDirectForTesting(bool refused) {
    directRefused = refused;
}

FileReader::KeptBuffers::KeptBuffers() {
    LargeBuffers& large = largeBuffers();
    std::lock_guard guard(large.lock);
    ++large.keepers;
}

FileReader::KeptBuffers::~KeptBuffers() {
    std::vector<std::pair<size_t, std::byte*>> surplus;
    {
        LargeBuffers& large = largeBuffers();
        std::lock_guard guard(large.lock);
        --large.keepers;
        surplus = large.surplus();
    }
    release(surplus);
}

qint64 FileReader::largeBuffersMapped() {
    return largeBuffersMappedSoFar.load(std::memory_order_relaxed);
}

bool FileReader::directRefusedForTesting() {
    return directRefused;
}

FileReader::FileReader(const QString& path, BypassCache bypass, size_t chunkSize, FollowLinks follow,
                       ReadAhead readAhead, ChunksHeld held)
    : path_(path), follow_(follow), chunkSize_(chunkSize), holdTwo_(held == ChunksHeld::Two) {
    if (bypass == BypassCache::Yes) {
        try {
            if (directRefused) throw FileSystemError(EINVAL, path_);
            fd_ = openRegularFile(path_, follow_, O_DIRECT, &status_);
            mode_ = Mode::Direct;
        } catch (const FileSystemError& error) {
            // EINVAL: the file system refused O_DIRECT. A refused file type (also EINVAL) is met
            // again by the plain open below and thrown from there.
            if (error.errorNumber() != EINVAL) throw;
            openFallback();
        }
    } else {
        fd_ = openRegularFile(path_, follow_, 0, &status_);
    }

    // A file smaller than a chunk ends within the first read anyway, so it needs no larger buffer.
    if (status_.st_size >= 0) {
        const auto needed = (static_cast<size_t>(status_.st_size) / alignment + 1) * alignment;
        chunkSize_ = std::min(chunkSize_, needed);
    }
    // A large buffer is mapped at the chunk size asked for, whatever the file's size: the pages a
    // smaller file leaves untouched cost nothing, and buffers of one size serve every file.
    bufferSize_ = chunkSize_ <= reusableSize ? chunkSize_ : std::max(chunkSize_, chunkSize);
    // A file that fits one chunk has nothing to read ahead.
    if (readAhead == ReadAhead::Yes && status_.st_size > static_cast<off_t>(chunkSize_))
        ahead_ = bypass == BypassCache::Yes ? 3 : 1;
    for (size_t i = 0; i < ahead_ + (holdTwo_ ? 2 : 1); ++i) {
        std::byte* buffer = takeBuffer(bufferSize_);
        if (!buffer) {
            for (std::byte* taken : spare_)
                returnBuffer(taken, bufferSize_);
            ::close(fd_);
            throw FileSystemError(ENOMEM, path_);
        }
        spare_.push_back(buffer);
    }
    if (mode_ != Mode::Direct) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileReader::~FileReader() {
    // The reading threads still write into the buffers: let them finish first. Their errors, if
    // any, concern chunks nobody asked for.
    dropPending();
    if (fd_ >= 0) ::close(fd_); // a close error on a read-only descriptor loses nothing
    returnBuffer(buffer_, bufferSize_);
    returnBuffer(held_, bufferSize_);
    for (std::byte* buffer : spare_)
        returnBuffer(buffer, bufferSize_);
}

bool FileReader::unchangedSinceOpened() const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) throw FileSystemError(errno, path_);
    // The change time catches a rewrite whose writer put the old modification time back.
    return now.st_size == status_.st_size && now.st_mtim.tv_sec == status_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == status_.st_mtim.tv_nsec && now.st_ctim.tv_sec == status_.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == status_.st_ctim.tv_nsec;
}

// Flushes what an earlier write may still hold in memory, then drops the cached pages, so the
// reads that follow have to fetch from the device. Either call failing only means cached reads:
// the digest is still right. Called with no read under way.
void FileReader::openFallback() {
    struct stat info {};
    const int fd = openRegularFile(path_, follow_, 0, &info);
    // Reading on by path must go on in the same file. The first descriptor is still open, so its
    // inode number cannot have been given to another file meanwhile.
    if (fd_ >= 0) {
        const bool same = info.st_dev == status_.st_dev && info.st_ino == status_.st_ino;
        ::close(fd_);
        fd_ = fd;
        if (!same)
            throw FileSystemError(ESTALE, path_, QStringLiteral("Was replaced while it was being read"));
    } else {
        fd_ = fd;
        status_ = info;
    }
    mode_ = Mode::DroppedCache;
    ::fdatasync(fd_);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

void FileReader::dropPending() {
    for (Pending& pending : pending_) {
        try {
            pending.filled.get();
        } catch (...) {
        }
        spare_.push_back(pending.buffer);
    }
    pending_.clear();
}

void FileReader::readAhead() {
    // Only up to the size the file had when opened: a file that grew since is read on, a chunk at a
    // time, by next() until a short chunk ends it.
    while (!ended_ && pending_.size() < ahead_ && !spare_.empty() && next_ < status_.st_size) {
        std::byte* buffer = spare_.back();
        spare_.pop_back();
        const qint64 offset = next_;
        next_ += static_cast<qint64>(chunkSize_);
        pending_.push_back({buffer, offset, WorkerPool::reads().submit([this, buffer, offset] {
                                return fill(buffer, offset);
                            })});
    }
}

QByteArrayView FileReader::next() {
    if (buffer_) {
        if (holdTwo_) std::swap(buffer_, held_);
        if (buffer_) spare_.push_back(buffer_);
        buffer_ = nullptr;
    }
    if (ended_) {
        dropPending();
        return {};
    }
    size_t filled = 0;
    if (!pending_.empty()) {
        Pending pending = std::move(pending_.front());
        pending_.pop_front();
        buffer_ = pending.buffer;
        try {
            filled = pending.filled.get(); // rethrows the read's error
        } catch (const DirectRefused&) {
            // Some file systems accept O_DIRECT at open and refuse it at the first read: every read
            // still under way ends before the descriptor changes, and those after this one go again.
            dropPending();
            next_ = pending.offset + static_cast<qint64>(chunkSize_);
            openFallback();
            filled = fill(buffer_, pending.offset);
        }
    } else {
        buffer_ = spare_.back();
        spare_.pop_back();
        const qint64 offset = next_;
        next_ += static_cast<qint64>(chunkSize_);
        try {
            filled = fill(buffer_, offset);
        } catch (const DirectRefused&) {
            openFallback();
            filled = fill(buffer_, offset);
        }
    }
    // A short chunk is the end of the file: reads queued beyond it find nothing the caller wants.
    if (filled < chunkSize_) {
        ended_ = true;
        dropPending();
    } else {
        readAhead();
    }
    return QByteArrayView(reinterpret_cast<const char*>(buffer_), static_cast<qsizetype>(filled));
}

size_t FileReader::fill(std::byte* buffer, qint64 offset) const {
    size_t filled = 0;
    // Fill the whole chunk unless the file ends, so callers see the same chunking on every path.
    while (filled < chunkSize_) {
        const qint64 at = offset + static_cast<qint64>(filled);
        size_t wanted = chunkSize_ - filled;
        // A read past the cache that reaches beyond the end of the file has the kernel zero the
        // rest of the buffer (faulting its pages in) before it cuts the read short: up to the
        // aligned end of the size at opening is asked for, and a file that grew since is read on
        // by the next request, which starts at that end.
        if (mode_ == Mode::Direct && at < status_.st_size)
            wanted = std::min<size_t>(wanted, (static_cast<size_t>(status_.st_size - at) + alignment - 1) /
                                                  alignment * alignment);
        ssize_t n = ::pread(fd_, buffer + filled, wanted, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && mode_ == Mode::Direct) throw DirectRefused();
        if (n < 0) throw FileSystemError(errno, path_);
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        // O_DIRECT cannot continue from an unaligned offset; a short read there means the end.
        if (mode_ == Mode::Direct && filled % alignment != 0) break;
    }
    return filled;
}
