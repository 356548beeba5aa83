// SHA-256 of files: digests, the 8 MiB read steps, cancellation, uncached reads and errors.
#include "media/ContentHasher.h"

#include "core/Errors.h"
#include "support/Fifos.h"
#include "support/TempFiles.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

QString reference(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(ContentHasher, KnownDigests) {
    TempFolder folder;
    EXPECT_EQ(ContentHasher::sha256(url(folder.write("empty", {}))),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(ContentHasher::sha256(url(folder.write("abc", "abc"))),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(ContentHasher::hex(QByteArray::fromHex("ab00ff10")), QStringLiteral("ab00ff10"));
}

// Both digests from one pass agree with an independent implementation around the chunk boundary,
// uncached too.
TEST(ContentHasher, Sha256AndSha1FromOneRead) {
    TempFolder folder;
    for (const qint64 size : {qint64(0), qint64(3), ContentHasher::chunk, ContentHasher::chunk + 4097}) {
        const QByteArray bytes = patternBytes(size, static_cast<quint32>(size) + 7);
        const QString path = folder.write(QStringLiteral("f%1").arg(size), bytes);
        int asks = 0;
        const ContentHasher::Digests digests =
            ContentHasher::sha256AndSha1(url(path), BypassCache::Yes, [&] { return ++asks, false; });
        EXPECT_EQ(digests.sha256, reference(bytes)) << size;
        EXPECT_EQ(digests.sha1,
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()))
            << size;
        EXPECT_EQ(digests.bytes, size);
        EXPECT_EQ(asks, size / ContentHasher::chunk + (size % ContentHasher::chunk ? 2 : 1)) << size;
    }
}

// The predicate is asked before every read, the one that finds the end included.
TEST(ContentHasher, AsksBeforeEveryChunkRead) {
    TempFolder folder;
    const std::pair<qint64, int> cases[] = {
        {0, 1}, {1, 2}, {ContentHasher::chunk, 2}, {ContentHasher::chunk + 1, 3}};
    for (const auto& [size, expectedAsks] : cases) {
        const QByteArray bytes = patternBytes(size, static_cast<quint32>(size));
        const QString path = folder.write(QStringLiteral("f%1").arg(size), bytes);
        for (BypassCache bypass : {BypassCache::No, BypassCache::Yes}) {
            int asks = 0;
            const QString digest = ContentHasher::sha256(url(path), bypass, [&] { return ++asks, false; });
            EXPECT_EQ(digest, reference(bytes)) << size;
            EXPECT_EQ(asks, expectedAsks) << size;
        }
    }
}

TEST(ContentHasher, CancelsBeforeReadingAndAfterTheLastChunk) {
    TempFolder folder;
    const QString empty = folder.write("empty", {});
    EXPECT_THROW(ContentHasher::sha256(url(empty), BypassCache::No, [] { return true; }), CancellationError);

    // One chunk of data: asked before the data read, then before the read that would find the end.
    const QString one = folder.write("one", patternBytes(1000));
    int asks = 0;
    EXPECT_THROW(ContentHasher::sha256(url(one), BypassCache::No, [&] { return ++asks == 2; }),
                 CancellationError);
    EXPECT_EQ(asks, 2);
}

// A named pipe where a file was expected fails at once: opening it would wait for a writer for ever.
TEST(ContentHasher, OpenErrorsAreThrownWithErrno) {
    TempFolder folder;
    const QString fifo = makeFifo(folder.file("IMG_1.JPG"));
    const std::pair<QString, int> cases[] = {
        {folder.file("missing.jpg"), ENOENT}, {folder.path(), EISDIR}, {fifo, EINVAL}};
    const bool prompt = finishesWithoutBlocking({fifo}, [&] {
        for (const auto& [path, expected] : cases) {
            for (BypassCache bypass : {BypassCache::No, BypassCache::Yes}) {
                try {
                    ContentHasher::sha256(url(path), bypass);
                    ADD_FAILURE() << "no error for " << path.toStdString();
                } catch (const FileSystemError& error) {
                    EXPECT_EQ(error.errorNumber(), expected);
                    EXPECT_EQ(error.path(), path);
                }
            }
        }
    });
    EXPECT_TRUE(prompt) << "hashing a named pipe blocked";
}
