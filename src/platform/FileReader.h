// Reads a file front to back in fixed-size chunks, optionally past the page cache, so that a
// read-back checks what the device holds rather than what an earlier write left in memory.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>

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

    // Opens `path` for reading with a buffer of `chunkSize` bytes (a multiple of 4096).
    // Throws FileSystemError (errno, path) when the file cannot be opened; a folder is refused
    // with EISDIR.
    FileReader(const QString& path, BypassCache bypass, size_t chunkSize);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The next chunk (at most chunkSize bytes); empty at the end of the file. The view stays valid
    // until the next call. Throws FileSystemError on a read error: never a silently short file.
    QByteArrayView next();

    Mode mode() const { return mode_; }

private:
    void openFallback(qint64 resumeAt);

    QString path_;
    int fd_ = -1;
    Mode mode_ = Mode::Cached;
    size_t chunkSize_;
    std::byte* buffer_ = nullptr;
    qint64 offset_ = 0; // where the current chunk starts
};
