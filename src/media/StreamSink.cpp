#include "media/StreamSink.h"

#include "core/Errors.h"
#include "media/ContentHasher.h"

#include <cerrno>
#include <unistd.h>

StreamSink::StreamSink(std::vector<Handle> handles, std::function<void(qint64)> progress,
                       std::function<bool()> isCancelled)
    : handles_(std::move(handles)), progress_(std::move(progress)), isCancelled_(std::move(isCancelled)) {}

StreamSink::~StreamSink() {
    closeAll();
}

void StreamSink::write(QByteArrayView chunk) {
    std::lock_guard lock(lock_);
    if (error_) return;
    if (isCancelled_ && isCancelled_()) {
        error_ = std::make_exception_ptr(CancellationError());
        return;
    }
    hasher_.add(chunk);
    for (const Handle& handle : handles_) {
        qint64 written = 0;
        int failure = 0;
        while (written < chunk.size() && failure == 0) {
            const ssize_t n =
                ::write(handle.fd, chunk.data() + written, static_cast<size_t>(chunk.size() - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                failure = n < 0 ? errno : ENOSPC;
            else
                written += n;
        }
        if (failure != 0) {
            error_ = std::make_exception_ptr(FileSystemError(failure, handle.path));
            break;
        }
    }
    bytes_ += chunk.size();
    if (progress_) progress_(chunk.size());
}

void StreamSink::closeAll() {
    std::lock_guard lock(lock_);
    for (const Handle& handle : handles_)
        ::close(handle.fd);
    handles_.clear();
}

// On Linux fsync also makes the drive flush its own write cache, which is what a full flush asks for.
void StreamSink::syncAndClose() {
    std::lock_guard lock(lock_);
    for (const Handle& handle : handles_) {
        ::fsync(handle.fd);
        ::close(handle.fd);
    }
    handles_.clear();
}

qint64 StreamSink::bytes() const {
    std::lock_guard lock(lock_);
    return bytes_;
}

std::exception_ptr StreamSink::error() const {
    std::lock_guard lock(lock_);
    return error_;
}

QString StreamSink::digest() const {
    std::lock_guard lock(lock_);
    return ContentHasher::hex(hasher_.current());
}
