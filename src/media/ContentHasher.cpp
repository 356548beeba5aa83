#include "media/ContentHasher.h"

#include "core/Errors.h"
#include "core/Url.h"

#include "platform/files/Sha256.h"

namespace ContentHasher {

namespace {

// Hands every chunk of the file to `consume`, asking `isCancelled` before each read.
template <typename Consume>
void readChunks(const QUrl& url, BypassCache bypassCache, const std::function<bool()>& isCancelled,
                Consume&& consume) {
    // Reading from the device takes as long as hashing, so the two overlap; a cached read is a
    // memory copy, and hashing on the core that made it beats handing the chunk to another.
    const ReadAhead readAhead = bypassCache == BypassCache::Yes ? ReadAhead::Yes : ReadAhead::No;
    FileReader reader(Url::path(url), bypassCache, chunk, FollowLinks::Yes, readAhead);
    for (;;) {
        if (isCancelled && isCancelled()) throw CancellationError();
        const QByteArrayView data = reader.next();
        if (data.isEmpty()) return;
        consume(data);
    }
}

} // namespace

QString sha256(const QUrl& url, BypassCache bypassCache, const std::function<bool()>& isCancelled) {
    Sha256 digest;
    readChunks(url, bypassCache, isCancelled, [&](QByteArrayView data) { digest.add(data); });
    return hex(digest.finish());
}

Digests sha256AndSha1(const QUrl& url, BypassCache bypassCache, const std::function<bool()>& isCancelled) {
    Sha256 sha256;
    Sha1 sha1;
    qint64 bytes = 0;
    readChunks(url, bypassCache, isCancelled, [&](QByteArrayView data) {
        sha256.add(data);
        sha1.add(data);
        bytes += data.size();
    });
    return {hex(sha256.finish()), hex(sha1.finish()), bytes};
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
