#include "media/ContentHasher.h"

#include "core/Errors.h"
#include "core/Url.h"

#include <openssl/evp.h>

#include <memory>

namespace ContentHasher {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

QString sha256(const QUrl& url, BypassCache bypassCache, const std::function<bool()>& isCancelled) {
    FileReader reader(Url::path(url), bypassCache, chunk);
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FileSystemError(ENOMEM, Url::path(url));
    for (;;) {
        if (isCancelled && isCancelled()) throw CancellationError();
        const QByteArrayView data = reader.next();
        if (data.isEmpty()) break;
        EVP_DigestUpdate(context.get(), data.data(), static_cast<size_t>(data.size()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(QByteArrayView(reinterpret_cast<const char*>(digest), length));
}

QString hex(QByteArrayView bytes) {
    static const char digits[] = "0123456789abcdef";
    QString text(bytes.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = QLatin1Char(digits[byte >> 4]);
        *out++ = QLatin1Char(digits[byte & 0x0f]);
    }
    return text;
}

} // namespace ContentHasher
