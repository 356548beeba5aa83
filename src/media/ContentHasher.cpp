#include "media/ContentHasher.h"

#include "core/Errors.h"
#include "core/Url.h"

#include "platform/Sha256.h"

namespace ContentHasher {

QString sha256(const QUrl& url, BypassCache bypassCache, const std::function<bool()>& isCancelled) {
    // Reading from the device takes as long as hashing, so the two overlap; a cached read is a
    // memory copy, and hashing on the core that made it beats handing the chunk to another.
    const ReadAhead readAhead = bypassCache == BypassCache::Yes ? ReadAhead::Yes : ReadAhead::No;
    FileReader reader(Url::path(url), bypassCache, chunk, FollowLinks::Yes, readAhead);
    Sha256 digest;
    for (;;) {
        if (isCancelled && isCancelled()) throw CancellationError();
        const QByteArrayView data = reader.next();
        if (data.isEmpty()) break;
        digest.add(data);
    }
    return hex(digest.finish());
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
