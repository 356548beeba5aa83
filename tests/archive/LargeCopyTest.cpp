// Large verified copies, whose read-back follows the writes on a drive that reads past the cache:
// the same results as the read-back after the flush, the receipt's SHA-1 from that read, and every
// way out stopping the reader with nothing left on the drive.
#include "CopyFixture.h"

#include "core/Errors.h"
#include "platform/files/FileReader.h"
#include "platform/files/Sha256.h"
#include "support/ReadFile.h"
#include "support/TestDrives.h"

#include <QFile>

namespace {

constexpr qint64 MiB = 1 << 20;

QString sha1(const QByteArray& bytes) {
    Sha1 digest;
    digest.add(bytes);
    return ContentHasher::hex(digest.finish());
}

// Two destinations on ext4 (one followed while written) and a tmpfs drive; the read-back's SHA-1
// only when asked for; through O_DIRECT and through the flush-and-drop path.
TEST_F(CopyTest, LargeCopiesVerifyWithTheirReadBackFollowingTheWrites) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4, TestDrives::Kind::Tmpfs);
    const TestDrive ext4 = TestDrives::ext4("BIG", 400);
    const TestDrive ram = TestDrives::tmpfs("ram", 160);
    const QByteArray bytes = patternBytes(130 * MiB + 4097, 21);
    const QString source = scratch_.write("src/long.mov", bytes);
    int round = 0;
    for (const bool withSha1 : {false, true}) {
        for (const bool refuseDirect : {false, true}) {
            SCOPED_TRACE((withSha1 ? "sha1 " : "") + std::string(refuseDirect ? "fallback" : "direct"));
            FileReader::refuseDirectForTesting(refuseDirect);
            renewArchiver();
            archiver().sha1FromReadBack = withSha1;
            const QString onDisk = ext4.path(QStringLiteral("%1.mov").arg(++round));
            const QString inRam = ram.path(QStringLiteral("%1.mov").arg(round));
            const auto results =
                archiver().copyVerified(url(source), std::vector<QUrl>{url(onDisk), url(inRam)}, {});
            FileReader::refuseDirectForTesting(false);
            const QString expectedSha1 = withSha1 ? sha1(bytes) : QString();
            EXPECT_EQ(results.at(0), (Archiver::CopyResult{url(onDisk), sha(bytes), bytes.size(), true, false,
                                                           std::nullopt, expectedSha1}));
            EXPECT_EQ(results.at(1), (Archiver::CopyResult{url(inRam), sha(bytes), bytes.size(), true, false,
                                                           std::nullopt, expectedSha1}));
            EXPECT_EQ(readFile(onDisk), bytes);
            QFile::remove(onDisk);
            QFile::remove(inRam);
        }
    }
    EXPECT_TRUE(partialsIn(ext4.mountPoint()).isEmpty());
}

// Cancelled half way, and a drive that fills up half way while the other destination has room:
// the call ends (no reader left waiting for writes that never come) and leaves nothing behind.
TEST_F(CopyTest, ALargeCopyStoppedHalfWayLeavesNothing) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    const TestDrive roomy = TestDrives::ext4("ROOMY", 300);
    const TestDrive small = TestDrives::ext4("SMALL", 100);
    const QByteArray bytes = patternBytes(140 * MiB, 22);
    const QString source = scratch_.write("src/long.mov", bytes);

    qint64 copied = 0;
    EXPECT_THROW(archiver().copyVerified(url(source), std::vector<QUrl>{url(roomy.path("a.mov"))},
                                         [&](qint64 bytes) {
                                             if ((copied += bytes) >= 90 * MiB) archiver().cancel();
                                         }),
                 CancellationError);
    renewArchiver();
    try {
        archiver().copyVerified(url(source),
                                std::vector<QUrl>{url(roomy.path("b.mov")), url(small.path("b.mov"))}, {});
        FAIL() << "a copy larger than the drive succeeded";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), ENOSPC);
    }
    EXPECT_TRUE(names(roomy.mountPoint()).filter(".mov").isEmpty())
        << names(roomy.mountPoint()).join(", ").toStdString();
    EXPECT_TRUE(names(small.mountPoint()).filter(".mov").isEmpty());
}

} // namespace
