/*
 * Fans each chunk out to the open files while hashing and counting it, with one mutex around all
 * state. write() stores a cancellation or FileSystemError for error() to hand out. Closing empties
 * files_, so a later chunk would still be hashed and counted but reach no file; close only after
 * the last write().
 */
#include "media/StreamSink.h"

#include "core/Errors.h"
#include "media/ContentHasher.h"

StreamSink::StreamSink(std::vector<FileOps::NewFile> files, std::function<void(qint64)> progress,
                       std::function<bool()> isCancelled)
    : files_(std::move(files)), progress_(std::move(progress)), isCancelled_(std::move(isCancelled)) {}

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
    try {
        for (FileOps::NewFile& file : files_)
            file.writeAll(chunk);
    } catch (const FileSystemError&) {
        error_ = std::current_exception();
    }
    bytes_ += chunk.size();
    // The mutex is not recursive, so this callback must not call back into the sink.
    if (progress_) progress_(chunk.size());
}

void StreamSink::closeAll() {
    std::lock_guard lock(lock_);
    files_.clear();
}

void StreamSink::syncAndClose() {
    std::lock_guard lock(lock_);
    for (FileOps::NewFile& file : files_) {
        // Caught per file, so one failed flush does not keep the remaining files from being
        // flushed.
        try {
            file.flush();
        } catch (const FileSystemError&) {
            // ignored by contract: the caller reads every copy back past the cache before trusting it
        }
    }
    files_.clear();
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
