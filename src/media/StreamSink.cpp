#include "media/StreamSink.h"

#include "core/Errors.h"
#include "media/ContentHasher.h"

#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

StreamSink::StreamSink(std::vector<Handle> handles, std::function<void(qint64)> progress,
                       std::function<bool()> isCancelled)
    : hasher_(EVP_MD_CTX_new()), handles_(std::move(handles)), progress_(std::move(progress)),
      isCancelled_(std::move(isCancelled)) {
    if (!hasher_ || EVP_DigestInit_ex(hasher_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(hasher_);
        throw FileSystemError(ENOMEM, QStringLiteral("SHA-256"));
    }
}

StreamSink::~StreamSink() {
    closeAll();
    EVP_MD_CTX_free(hasher_);
}

void StreamSink::write(QByteArrayView chunk) {
    std::lock_guard lock(lock_);
    if (error_) return;
    if (isCancelled_ && isCancelled_()) {
        error_ = std::make_exception_ptr(CancellationError());
        return;
    }
    EVP_DigestUpdate(hasher_, chunk.data(), static_cast<size_t>(chunk.size()));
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
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy, hasher_) != 1 || EVP_DigestFinal_ex(copy, digest, &length) != 1)
        length = 0;
    EVP_MD_CTX_free(copy);
    return ContentHasher::hex(QByteArrayView(reinterpret_cast<const char*>(digest), length));
}
