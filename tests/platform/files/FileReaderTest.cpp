// Uncached reading: O_DIRECT where the file system allows it, flush-and-drop where it does not; and
// opening only regular files, never blocking on a named pipe.
#include "platform/files/FileReader.h"
#include "platform/files/PageMemory.h"
#include "platform/files/RegularFile.h"

#include "core/Errors.h"
#include "support/Fifos.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <numeric>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray readAll(const QString& path, BypassCache bypass, FileReader::Mode* mode = nullptr) {
    FileReader reader(path, bypass, 1 << 20);
    QByteArray all;
    for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next())
        all += chunk.toByteArray();
    if (mode) *mode = reader.mode();
    return all;
}

// A folder on a file system of `type`, or empty when this machine has none writable.
QString folderOn(const QByteArray& type) {
    for (const QString& candidate :
         {QDir::tempPath(), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")}) {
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

namespace {

QString makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd); // the socket's name stays in the folder
    if (!bound) throw std::runtime_error("cannot bind a socket at " + path.toStdString());
    return path;
}

} // namespace

// Whatever stands at a path, only a regular file is opened, and the answer comes at once: a named
// pipe without a writer would otherwise block the open for ever.
TEST(RegularFile, RefusesEverythingButRegularFilesAtOnce) {
    TempFolder folder;
    const QString file = folder.write("IMG_1.JPG", "jpeg");
    const QString fifo = makeFifo(folder.file("IMG_2.JPG"));
    const QString socket = makeSocket(folder.file("IMG_3.JPG"));
    const QString linkToFile = folder.file("IMG_4.JPG"), linkToFifo = folder.file("IMG_5.JPG");
    ASSERT_EQ(::symlink("IMG_1.JPG", QFile::encodeName(linkToFile).constData()), 0);
    ASSERT_EQ(::symlink("IMG_2.JPG", QFile::encodeName(linkToFifo).constData()), 0);
    const QString pipe = QStringLiteral("Is a named pipe, not a regular file");
    const QString link = QStringLiteral("Is a symbolic link, not a regular file");

    struct Case {
        QString path;
        FollowLinks follow;
        int error; // 0: opened
        QString text;
    };
    const Case cases[] = {
        {file, FollowLinks::No, 0, {}},
        {linkToFile, FollowLinks::Yes, 0, {}},
        {linkToFile, FollowLinks::No, ELOOP, link},
        {fifo, FollowLinks::Yes, EINVAL, pipe},
        {fifo, FollowLinks::No, EINVAL, pipe},
        {linkToFifo, FollowLinks::Yes, EINVAL, pipe},
        {linkToFifo, FollowLinks::No, ELOOP, link},
        {socket, FollowLinks::Yes, EINVAL, QStringLiteral("Is a socket, not a regular file")},
        {QStringLiteral("/dev/null"), FollowLinks::Yes, EINVAL,
         QStringLiteral("Is a device, not a regular file")},
        {folder.path(), FollowLinks::Yes, EISDIR, QStringLiteral("Is a directory")},
        {folder.file("missing.jpg"), FollowLinks::Yes, ENOENT, QStringLiteral("No such file or directory")},
    };
    const bool prompt = finishesWithoutBlocking({fifo}, [&] {
        for (const Case& c : cases) {
            const std::string name = c.path.toStdString() + (c.follow == FollowLinks::Yes ? " followed" : "");
            try {
                struct stat status {};
                const int fd = openRegularFile(c.path, c.follow, 0, &status);
                EXPECT_EQ(c.error, 0) << name;
                EXPECT_EQ(status.st_size, 4) << name;
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << name << ": handed back non-blocking";
                ::close(fd);
            } catch (const FileSystemError& error) {
                EXPECT_EQ(error.errorNumber(), c.error) << name;
                EXPECT_EQ(error.systemText(), c.text) << name;
                EXPECT_EQ(error.path(), c.path) << name;
            }
        }
        // The reader opens through it, uncached reads included.
        for (BypassCache bypass : {BypassCache::No, BypassCache::Yes}) {
            try {
                FileReader reader(fifo, bypass, 1 << 20);
                ADD_FAILURE() << "a named pipe was read as a file";
            } catch (const FileSystemError& error) {
                EXPECT_EQ(error.systemText(), pipe);
            }
        }
    });
    EXPECT_TRUE(prompt) << "opening a named pipe blocked";
}

namespace {

// Reading ahead hands out the same chunks, in order, as reading in turn: around the chunk size and
// for both ways of reading, also when the reader holds two chunks; a file of one chunk or less
// reads without a helper thread.
TEST(FileReaderReadAhead, GivesTheSameChunksAsReadingInTurn) {
    TempFolder folder;
    constexpr qint64 chunk = 1 << 20;
    for (const qint64 size : {qint64(0), qint64(1), chunk - 1, chunk, chunk + 1, 3 * chunk + 4097}) {
        const QString path =
            folder.write(QStringLiteral("%1.bin").arg(size), patternBytes(size, quint32(size)));
        for (const BypassCache bypass : {BypassCache::No, BypassCache::Yes}) {
            SCOPED_TRACE(std::to_string(size) + (bypass == BypassCache::Yes ? " uncached" : " cached"));
            std::vector<QByteArray> inTurn, ahead;
            FileReader plain(path, bypass, chunk);
            for (QByteArrayView c = plain.next(); !c.isEmpty(); c = plain.next())
                inTurn.push_back(c.toByteArray());
            FileReader early(path, bypass, chunk, FollowLinks::Yes, ReadAhead::Yes);
            for (QByteArrayView c = early.next(); !c.isEmpty(); c = early.next())
                ahead.push_back(c.toByteArray());
            EXPECT_EQ(ahead, inTurn);
            EXPECT_EQ(readFile(path), std::accumulate(inTurn.begin(), inTurn.end(), QByteArray()));
            // Holding two, the chunk handed out before the last one is still intact.
            FileReader holding(path, bypass, chunk, FollowLinks::Yes, ReadAhead::Yes, ChunksHeld::Two);
            std::vector<QByteArray> held;
            QByteArrayView before;
            for (QByteArrayView c = holding.next(); !c.isEmpty(); c = holding.next()) {
                if (!held.empty()) {
                    EXPECT_EQ(before.toByteArray(), held.back());
                }
                held.push_back(c.toByteArray());
                before = c;
            }
            EXPECT_EQ(held, inTurn);
        }
    }
    // Dropped half way through, with a read still under way: nothing to wait for but that read.
    FileReader dropped(folder.file(QStringLiteral("%1.bin").arg(3 * chunk + 4097)), BypassCache::No, chunk,
                       FollowLinks::Yes, ReadAhead::Yes);
    EXPECT_EQ(dropped.next().size(), chunk);
}

} // namespace

// Reads ahead go only as far as the size at opening; bytes appended while reading still come, a
// chunk at a time, up to the file's end.
TEST(FileReaderReadAhead, ReadsOnPastTheSizeAtOpening) {
    TempFolder folder;
    constexpr qint64 chunk = 1 << 20;
    const QByteArray first = patternBytes(3 * chunk, 3), appended = patternBytes(2 * chunk + 100, 4);
    for (const BypassCache bypass : {BypassCache::No, BypassCache::Yes}) {
        SCOPED_TRACE(bypass == BypassCache::Yes ? "uncached" : "cached");
        const QString path = folder.write(bypass == BypassCache::Yes ? "u.bin" : "c.bin", first);
        FileReader reader(path, bypass, chunk, FollowLinks::Yes, ReadAhead::Yes);
        QByteArray all = reader.next().toByteArray();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(appended), appended.size());
        file.close();
        for (QByteArrayView c = reader.next(); !c.isEmpty(); c = reader.next())
            all += c.toByteArray();
        EXPECT_EQ(all, first + appended);
    }
}

namespace {

// Reads every reader to its end one chunk of each in turn, so all are under way at once; what each
// read, in order.
std::vector<QByteArray> readInLockstep(const std::vector<std::unique_ptr<FileReader>>& readers) {
    std::vector<QByteArray> got(readers.size());
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < readers.size(); ++i)
            if (const QByteArrayView c = readers[i]->next(); !c.isEmpty()) {
                got[i] += c.toByteArray();
                more = true;
            }
    }
    return got;
}

} // namespace

// More readers at once than there are reading threads, each with reads queued, all read to the end
// in lockstep: a reader waits only for its own reads, never for another reader's turn.
TEST(FileReaderReadAhead, ManyReadersShareTheReadingThreads) {
    TempFolder folder;
    constexpr qint64 chunk = 1 << 20;
    std::vector<std::unique_ptr<FileReader>> readers;
    std::vector<QByteArray> expected;
    for (int i = 0; i < 24; ++i) {
        expected.push_back(patternBytes(5 * chunk + i, quint32(i)));
        readers.push_back(std::make_unique<FileReader>(
            folder.write(QStringLiteral("%1.bin").arg(i), expected.back()),
            i % 2 ? BypassCache::Yes : BypassCache::No, chunk, FollowLinks::Yes, ReadAhead::Yes));
    }
    EXPECT_EQ(readInLockstep(readers), expected);
}

// A batch that keeps many chunks under way, with moments between its files when none is, maps its
// chunk buffers once: while it holds KeptBuffers, the buffers readers give back serve the readers
// after them, also those of files smaller than a chunk.
TEST(FileReaderReadAhead, KeptBuffersServeEveryLaterReader) {
    TempFolder folder;
    constexpr qint64 chunk = 2 << 20; // above the size kept per thread
    const auto readAllAtOnce = [&](const std::vector<qint64>& sizes) {
        std::vector<std::unique_ptr<FileReader>> readers;
        std::vector<QByteArray> expected;
        for (size_t i = 0; i < sizes.size(); ++i) {
            expected.push_back(patternBytes(sizes[i], quint32(i)));
            readers.push_back(std::make_unique<FileReader>(
                folder.write(QStringLiteral("%1-%2.bin").arg(i).arg(sizes[i]), expected.back()),
                BypassCache::Yes, chunk, FollowLinks::Yes, ReadAhead::Yes));
        }
        EXPECT_EQ(readInLockstep(readers), expected);
    };
    // Six readers with three reads queued each hold more buffers than are kept without a batch.
    const std::vector<qint64> large(6, 4 * chunk + 4096);
    const FileReader::KeptBuffers kept;
    readAllAtOnce(large);
    const qint64 mapped = FileReader::largeBuffersMapped();
    readAllAtOnce(large);
    readAllAtOnce({chunk * 3 / 4, chunk + 8192, chunk * 3 / 4, 4 * chunk, chunk + 4096, 3 * chunk - 1});
    EXPECT_EQ(FileReader::largeBuffersMapped(), mapped);
}

// Buffers for transfers past the cache: page-aligned, and a large one on a huge page boundary, so a
// transfer reaches the device in a few contiguous pieces. Each is whole and writable to its end.
TEST(PageMemory, LargeBuffersStartOnAHugePageBoundary) {
    constexpr size_t huge = size_t(2) << 20;
    for (const size_t size : {size_t(4096), size_t(1) << 20, huge, 4 * huge + 4096, 8 * huge}) {
        std::byte* buffer = PageMemory::take(size);
        ASSERT_NE(buffer, nullptr) << size;
        const auto address = reinterpret_cast<std::uintptr_t>(buffer);
        EXPECT_EQ(address % 4096, 0u) << size;
        if (size >= huge) {
            EXPECT_EQ(address % huge, 0u) << size;
        }
        buffer[0] = std::byte{1};
        buffer[size - 1] = std::byte{2};
        EXPECT_EQ(buffer[size - 1], std::byte{2});
        PageMemory::release(buffer, size);
    }
}
