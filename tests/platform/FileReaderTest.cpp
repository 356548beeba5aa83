// Uncached reading: O_DIRECT where the file system allows it, flush-and-drop where it does not.
#include "platform/FileReader.h"

#include "core/Errors.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

QByteArray readAll(const QString& path, BypassCache bypass, FileReader::Mode* mode = nullptr) {
    FileReader reader(path, bypass, 1 << 20);
    QByteArray all;
    for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next()) all += chunk.toByteArray();
    if (mode) *mode = reader.mode();
    return all;
}

// A folder on a file system of `type`, or empty when this machine has none writable.
QString folderOn(const QByteArray& type) {
    for (const QString& candidate : {QDir::tempPath(), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")}) {
        const QStorageInfo info(candidate);
        if (info.fileSystemType() == type && QFileInfo(candidate).isWritable()) return candidate;
    }
    return {};
}

} // namespace

TEST(FileReader, BypassModesReadTheSameBytes) {
    // tmpfs accepts O_DIRECT from Linux 6.6 on; older kernels refuse it and take the fallback.
    const std::pair<QByteArray, std::vector<FileReader::Mode>> systems[] = {
        {"ext4", {FileReader::Mode::Direct}},
        {"tmpfs", {FileReader::Mode::Direct, FileReader::Mode::DroppedCache}}};
    for (const auto& [type, expectedModes] : systems) {
        const QString parent = folderOn(type);
        if (parent.isEmpty()) {
            std::cout << "no writable " << type.constData() << " folder here; that path is not checked\n";
            continue;
        }
        TempFolder folder(parent);
        // Sizes around the O_DIRECT block and chunk boundaries.
        for (qint64 size : {0LL, 1LL, 4095LL, 4096LL, 4097LL, (1LL << 20) + 1, 3LL << 20}) {
            const QByteArray bytes = patternBytes(size, 7);
            const QString path = folder.write(QStringLiteral("f%1").arg(size), bytes);
            FileReader::Mode mode{};
            EXPECT_EQ(readAll(path, BypassCache::Yes, &mode), bytes) << type.constData() << " " << size;
            EXPECT_NE(std::find(expectedModes.begin(), expectedModes.end(), mode), expectedModes.end())
                << type.constData();
            EXPECT_EQ(readAll(path, BypassCache::No, &mode), bytes);
            EXPECT_EQ(mode, FileReader::Mode::Cached);
        }
    }
}

// procfs refuses O_DIRECT with EINVAL, as some FUSE and network file systems do: the reader must
// flush, drop the cache and read plainly instead of failing.
TEST(FileReader, FallsBackWhereODirectIsRefused) {
    const QString path = QStringLiteral("/proc/version");
    FileReader::Mode mode{};
    const QByteArray uncached = readAll(path, BypassCache::Yes, &mode);
    EXPECT_EQ(mode, FileReader::Mode::DroppedCache);
    EXPECT_FALSE(uncached.isEmpty());
    EXPECT_EQ(uncached, readAll(path, BypassCache::No));
}

TEST(FileReader, ChunksAreFullUntilTheEnd) {
    TempFolder folder;
    const QString path = folder.write("f", patternBytes((1 << 20) * 2 + 10));
    for (BypassCache bypass : {BypassCache::No, BypassCache::Yes}) {
        FileReader reader(path, bypass, 1 << 20);
        EXPECT_EQ(reader.next().size(), 1 << 20);
        EXPECT_EQ(reader.next().size(), 1 << 20);
        EXPECT_EQ(reader.next().size(), 10);
        EXPECT_TRUE(reader.next().isEmpty());
    }
}
