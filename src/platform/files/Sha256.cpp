/*
 * Feeds bytes piece by piece into an OpenSSL context for SHA-1 or SHA-256 and returns the hash as
 * raw bytes, 20 or 32 of them, not as hex. finish() closes the context and so comes last;
 * current() can be called between add() calls.
 */
#include "platform/files/Sha256.h"

#include "core/Errors.h"

#include <openssl/evp.h>

#include <cerrno>

struct Digest::Context {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(digest); }
};

Digest::Digest(Algorithm algorithm) : context_(std::make_unique<Context>()) {
    const EVP_MD* type = algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
    // When this throws, context_ is already built and its destructor frees the OpenSSL context,
    // null included.
    if (!context_->digest || EVP_DigestInit_ex(context_->digest, type, nullptr) != 1)
        throw FileSystemError(ENOMEM, algorithm == Algorithm::sha1 ? QStringLiteral("SHA-1")
                                                                   : QStringLiteral("SHA-256"));
}

Digest::~Digest() = default;

void Digest::add(QByteArrayView bytes) {
    if (!bytes.isEmpty()) EVP_DigestUpdate(context_->digest, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray Digest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->digest, digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

QByteArray Digest::current() const {
    // Finalising ends a context, so a copy is finalised and the running one stays open for more
    // bytes.
    Context copy;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy.digest || EVP_MD_CTX_copy_ex(copy.digest, context_->digest) != 1 ||
        EVP_DigestFinal_ex(copy.digest, digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}
