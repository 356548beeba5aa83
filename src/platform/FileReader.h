// Reads a file front to back in fixed-size chunks, optionally past the page cache, so that a
// read-back checks what the device holds rather than what an earlier write left in memory.
#pragma once

#include "platform/FileStatus.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <sys/stat.h>

enum class BypassCache { No, Yes };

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
    FileReader(const QString& path, BypassCache bypass, size_t chunkSize,
               FollowLinks follow = FollowLinks::Yes);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The next chunk (at most chunkSize bytes); empty at the end of the file. The view stays valid
    // until the next call. Throws FileSystemError on a read error: never a silently short file.
    QByteArrayView next();

    Mode mode() const { return mode_; }

    // The status of the file being read, as it was when opened: its identity (st_dev, st_ino),
    // type, permissions, owner, size and times.
    const struct stat& status() const { return status_; }
    // Whether the open file still has the size and modification time it had when opened, as far
    // as the file system's clock tells: false when someone wrote to it meanwhile. Throws
    // FileSystemError when its status cannot be read.
    bool unchangedSinceOpened() const;

private:
    void openFallback(qint64 resumeAt);

    QString path_;
    FollowLinks follow_;
    struct stat status_ {};
    int fd_ = -1;
    Mode mode_ = Mode::Cached;
    size_t chunkSize_;
    std::byte* buffer_ = nullptr;
    qint64 offset_ = 0; // where the current chunk starts
};
