// A file read past the page cache at chosen offsets while its writer is still at work, so a copy
// can be read back from the device behind its writes.
#pragma once

#include <QString>

#include <cstddef>
#include <memory>

class UncachedFile {
public:
    // Opens `path` for O_DIRECT reads without following a link, only when it is the very file open
    // for writing as `writer` (same device and inode). Null when the file system refuses O_DIRECT
    // (then the caller reads back the usual way) or the name now leads elsewhere.
    static std::unique_ptr<UncachedFile> openBeside(const QString& path, int writer);
    ~UncachedFile();
    UncachedFile(const UncachedFile&) = delete;
    UncachedFile& operator=(const UncachedFile&) = delete;

    // Reads up to `size` bytes (a multiple of 4096) at `offset` (also) into `buffer` (4096-aligned),
    // resuming after signals; fewer only at the end of the file. Throws FileSystemError (errno,
    // path); EINVAL means the file system refused the uncached read after all.
    size_t readAt(std::byte* buffer, size_t size, qint64 offset) const;
    const QString& path() const { return path_; }

    // A buffer fit for readAt, freed by the deleter; null when memory runs out.
    struct Free {
        size_t size = 0;
        void operator()(std::byte* buffer) const;
    };
    static std::unique_ptr<std::byte[], Free> buffer(size_t size);

private:
    UncachedFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    QString path_;
};
