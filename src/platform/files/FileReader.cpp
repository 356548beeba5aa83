#include "platform/files/FileReader.h"

#include "core/Errors.h"
#include "platform/files/RegularFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// O_DIRECT needs buffer, offset and length aligned to the logical block size; 4096 covers every
// device we meet.
constexpr size_t alignment = 4096;

// Buffers up to this size are kept per thread and reused. Reading many small files at once would
// otherwise spend more time mapping, faulting in and unmapping buffer memory (each unmap interrupts
// every core running the process) than reading. Larger buffers are freed at once.
constexpr size_t reusableSize = 1024 * 1024;

struct SpareBuffers {
    std::vector<std::byte*> spare;
    ~SpareBuffers() {
        for (std::byte* buffer : spare)
            std::free(buffer);
    }
};
thread_local SpareBuffers spareBuffers;

std::byte* takeBuffer(size_t size) {
    auto& spare = spareBuffers.spare;
    if (size <= reusableSize && !spare.empty()) {
        std::byte* buffer = spare.back();
        spare.pop_back();
        return buffer;
    }
    void* memory = nullptr;
    if (::posix_memalign(&memory, alignment, std::max(size, reusableSize)) != 0) return nullptr;
    return static_cast<std::byte*>(memory);
}

void returnBuffer(std::byte* buffer, size_t size) {
    // Two spares serve a thread that compares two files side by side.
    if (size <= reusableSize && spareBuffers.spare.size() < 2) {
        spareBuffers.spare.push_back(buffer);
        return;
    }
    std::free(buffer);
}

std::atomic<bool> directRefusedForTesting{false};

} // namespace

void FileReader::refuseDirectForTesting(bool refused) {
    directRefusedForTesting = refused;
}

FileReader::FileReader(const QString& path, BypassCache bypass, size_t chunkSize, FollowLinks follow,
                       ReadAhead readAhead)
    : path_(path), follow_(follow), chunkSize_(chunkSize) {
    if (bypass == BypassCache::Yes) {
        try {
            if (directRefusedForTesting) throw FileSystemError(EINVAL, path_);
            fd_ = openRegularFile(path_, follow_, O_DIRECT, &status_);
            mode_ = Mode::Direct;
        } catch (const FileSystemError& error) {
            // EINVAL: the file system refused O_DIRECT. A refused file type (also EINVAL) is met
            // again by the plain open below and thrown from there.
            if (error.errorNumber() != EINVAL) throw;
            openFallback(0);
        }
    } else {
        fd_ = openRegularFile(path_, follow_, 0, &status_);
    }

    // A file smaller than a chunk ends within the first read anyway, so it needs no larger buffer.
    if (status_.st_size >= 0) {
        const auto needed = (static_cast<size_t>(status_.st_size) / alignment + 1) * alignment;
        chunkSize_ = std::min(chunkSize_, needed);
    }
    buffer_ = takeBuffer(chunkSize_);
    // A file that fits one chunk has nothing to read ahead.
    const bool ahead = readAhead == ReadAhead::Yes && status_.st_size > static_cast<off_t>(chunkSize_);
    if (buffer_ && ahead) spare_ = takeBuffer(chunkSize_);
    if (!buffer_ || (ahead && !spare_)) {
        if (buffer_) returnBuffer(buffer_, chunkSize_);
        ::close(fd_);
        throw FileSystemError(ENOMEM, path_);
    }
    if (mode_ != Mode::Direct) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileReader::~FileReader() {
    // The helper thread still writes into spare_ and may swap fd_: let it finish first. Its error,
    // if any, concerns a chunk nobody asked for.
    if (pending_.valid()) pending_.wait();
    if (fd_ >= 0) ::close(fd_); // a close error on a read-only descriptor loses nothing
    returnBuffer(buffer_, chunkSize_);
    if (spare_) returnBuffer(spare_, chunkSize_);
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
// the digest is still right.
void FileReader::openFallback(qint64 resumeAt) {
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
    if (resumeAt > 0 && ::lseek(fd_, resumeAt, SEEK_SET) != resumeAt) throw FileSystemError(errno, path_);
}

QByteArrayView FileReader::next() {
    size_t filled = 0;
    if (pending_.valid()) {
        filled = pending_.get(); // rethrows the helper's read error
        std::swap(buffer_, spare_);
    } else {
        filled = fill(buffer_);
    }
    // The caller keeps buffer_ until its next call; meanwhile the helper fills the other one. The
    // end of the file (a short chunk) needs no further read.
    if (spare_ && filled == chunkSize_)
        pending_ = std::async(std::launch::async, [this, buffer = spare_] { return fill(buffer); });
    return QByteArrayView(reinterpret_cast<const char*>(buffer_), static_cast<qsizetype>(filled));
}

size_t FileReader::fill(std::byte* buffer) {
    size_t filled = 0;
    // Fill the whole chunk unless the file ends, so callers see the same chunking on every path.
    while (filled < chunkSize_) {
        ssize_t n = ::read(fd_, buffer + filled, chunkSize_ - filled);
        if (n < 0 && errno == EINTR) continue;
        // Some file systems accept O_DIRECT at open and refuse it at the first read.
        if (n < 0 && errno == EINVAL && mode_ == Mode::Direct) {
            openFallback(offset_ + static_cast<qint64>(filled));
            continue;
        }
        if (n < 0) throw FileSystemError(errno, path_);
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        // O_DIRECT cannot continue from an unaligned offset; a short read there means the end.
        if (mode_ == Mode::Direct && filled % alignment != 0) break;
    }
    offset_ += static_cast<qint64>(filled);
    return filled;
}
