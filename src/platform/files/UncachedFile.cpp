/*
 * Reads a file past the page cache while another descriptor still writes it. openBeside() ties the
 * object to the writer's inode, buffer() supplies the memory, and readAt() fills it by explicit
 * offset, so no file position is shared.
 */
#include "platform/files/UncachedFile.h"

#include "core/Errors.h"
#include "platform/files/PageMemory.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t alignment = 4096;
}

std::unique_ptr<UncachedFile> UncachedFile::openBeside(const QString& path, int writer) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECT | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat opened {
    }, writing{};
    // Comparing the open descriptors, not the path, means a rename after the open cannot change
    // which file was checked.
    if (::fstat(fd, &opened) != 0 || ::fstat(writer, &writing) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != writing.st_dev || opened.st_ino != writing.st_ino) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<UncachedFile>(new UncachedFile(fd, path));
}

UncachedFile::~UncachedFile() {
    ::close(fd_); // read-only: a failed close loses nothing
}

size_t UncachedFile::readAt(std::byte* buffer, size_t size, qint64 offset) const {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::pread(fd_, buffer + filled, size - filled, offset + static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileSystemError(errno, path_);
        if (n == 0) break;
        // With size 12288, reads of 8192 and then 100 bytes make filled 8292; 8292 % 4096 is 100,
        // so the loop ends there.
        filled += static_cast<size_t>(n);
        // O_DIRECT cannot continue from an unaligned offset; a short read there means the end.
        if (filled % alignment != 0) break;
    }
    return filled;
}

void UncachedFile::Free::operator()(std::byte* buffer) const {
    PageMemory::release(buffer, size);
}

// Free carries the size because release() needs it too; unique_ptr never calls the deleter on
// null.
std::unique_ptr<std::byte[], UncachedFile::Free> UncachedFile::buffer(size_t size) {
    return std::unique_ptr<std::byte[], Free>(PageMemory::take(size), Free{size});
}
