// Reads a file front to back in fixed-size chunks, optionally past the page cache, so that a
// read-back checks what the device holds rather than what an earlier write left in memory.
#pragma once

#include "platform/files/FileStatus.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <deque>
#include <future>
#include <sys/stat.h>
#include <vector>

enum class BypassCache { No, Yes };

// Whether the reader fetches the next chunks on the shared reading threads (WorkerPool::reads) while
// the caller works on the one it was handed, so that reading and hashing (or writing) overlap instead
// of taking turns. A cached read keeps one chunk ahead (the kernel reads ahead of it as well); a read
// past the cache keeps three, so the device always has requests queued behind the one it serves.
enum class ReadAhead { No, Yes };

// How long a chunk that next() handed out stays valid: until the next call, or with Two until the
// call after it, so that a caller can keep a write of one chunk under way while it takes the next.
enum class ChunksHeld { One, Two };

class FileReader {
public:
    // How the reads are obtained.
    enum class Mode {
        Cached,      // plain reads
        Direct,      // O_DIRECT into an aligned buffer: nothing comes from or goes to the page cache
        DroppedCache // the file system refused O_DIRECT (tmpfs, some FUSE): dirty pages were flushed
                     // with fdatasync and the cached ones dropped with POSIX_FADV_DONTNEED first
    };

    // Opens `path` for reading with a buffer of `chunkSize` bytes (a multiple of 4096). Only a
    // regular file is read (see openRegularFile): a named pipe, device or socket is refused at once
    // and never blocks, a folder is refused with EISDIR, and with FollowLinks::No so is a symbolic
    // link. Throws FileSystemError (errno, path) when the file cannot be opened.
    // With ReadAhead::Yes a file larger than one chunk is read ahead on the reading threads, into
    // buffers of its own; a read error met there is thrown by the next() that wanted the chunk.
    FileReader(const QString& path, BypassCache bypass, size_t chunkSize,
               FollowLinks follow = FollowLinks::Yes, ReadAhead readAhead = ReadAhead::No,
               ChunksHeld held = ChunksHeld::One);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The next chunk (at most chunkSize bytes); empty at the end of the file. The view stays valid
    // until the next call (with ChunksHeld::Two, until the one after it) and while the reader
    // lives. Throws FileSystemError on a read error: never a silently short file.
    QByteArrayView next();

    // How the last chunk was read. Ask it after next() returned: with ReadAhead::Yes a read of the
    // following chunk may be under way and may still switch to the fallback.
    Mode mode() const { return mode_; }

    // A seam for tests only: with `refused` true, every later bypassing reader behaves as on a file
    // system that refuses O_DIRECT and takes the DroppedCache path, so both uncached paths can be
    // compared on the same drive. Never set in the program.
    static void refuseDirectForTesting(bool refused);
    // Whether that seam is set: other readers past the cache take the same path.
    static bool directRefusedForTesting();
    // While one lives, the chunk buffers larger than 1 MiB that readers give back are all kept for
    // the readers after them, also when for a moment none is in use; once the last one goes, all
    // but a few are released. A batch of copies that reads many files side by side holds one for
    // its length, so it maps each buffer once instead of once or twice per file.
    class KeptBuffers {
    public:
        KeptBuffers();
        ~KeptBuffers();
        KeptBuffers(const KeptBuffers&) = delete;
        KeptBuffers& operator=(const KeptBuffers&) = delete;
    };
    // How many chunk buffers larger than 1 MiB were mapped so far.
    static qint64 largeBuffersMapped();

    // The status of the file being read, as it was when opened: its identity (st_dev, st_ino),
    // type, permissions, owner, size and times.
    const struct stat& status() const { return status_; }
    // Whether the open file still has the size, modification and change time it had when opened,
    // as far as the file system's clock tells: false when someone wrote to it meanwhile (also when
    // they set the old modification time again afterwards). Throws
    // FileSystemError when its status cannot be read.
    bool unchangedSinceOpened() const;

private:
    struct Pending {
        std::byte* buffer;
        qint64 offset;
        std::future<size_t> filled;
    };

    void openFallback();
    // Reads the chunk at `offset` into `buffer`; its size in bytes, short only at the end of the file.
    size_t fill(std::byte* buffer, qint64 offset) const;
    // Queues reads of the chunks after the last one asked for, as far as the file's size at opening
    // and the number of chunks kept ahead allow.
    void readAhead();
    // Waits for every queued read, dropping what they read and any error they met.
    void dropPending();

    QString path_;
    FollowLinks follow_;
    struct stat status_ {};
    int fd_ = -1;
    Mode mode_ = Mode::Cached;
    size_t chunkSize_;
    size_t bufferSize_ = 0;       // of each buffer: chunkSize_ or more
    size_t ahead_ = 0;            // chunks read ahead at most
    std::byte* buffer_ = nullptr; // the chunk the caller holds, or null
    std::byte* held_ = nullptr;   // with ChunksHeld::Two, the one before it, or null
    bool holdTwo_ = false;
    std::vector<std::byte*> spare_; // buffers free for the next reads
    std::deque<Pending> pending_;   // reads under way, in file order
    qint64 next_ = 0;               // where the next chunk not yet asked for starts
    bool ended_ = false;            // a short chunk was met: nothing follows it
};
