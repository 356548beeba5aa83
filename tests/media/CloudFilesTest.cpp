// Cloud placeholders: files with a size and no data on disk, and waiting for their content.
#include "media/CloudFiles.h"

#include "core/Errors.h"
#include "support/QtPrint.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace {

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// A file of `size` bytes with no data blocks, as a cloud mount shows a file not yet fetched.
QString placeholder(const TempFolder& folder, const QString& name, qint64 size = 100000) {
    const QString path = folder.file(name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot make a sparse file");
    ::close(fd);
    return path;
}

// What the mount does when the content arrives: the bytes are written and take up blocks.
void arrive(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(patternBytes(file.size())) != file.size())
        throw std::runtime_error("cannot fill the placeholder");
}

} // namespace

TEST(CloudFiles, PlaceholdersAreFilesWithSizeAndNoData) {
    TempFolder folder;
    const QString sparse = placeholder(folder, "cloud.jpg");
    ASSERT_EQ(::symlink(QFile::encodeName(sparse).constData(),
                        QFile::encodeName(folder.file("link.jpg")).constData()),
              0);
    const std::pair<QString, bool> cases[] = {
        {sparse, true},
        {folder.write("local.jpg", patternBytes(5000)), false},
        {folder.write("empty.jpg", {}), false}, // nothing to fetch
        {folder.file("link.jpg"), false},       // a link is judged as itself
        {folder.file("missing.jpg"), false},
        {folder.path(), false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(CloudFiles::isPlaceholder(url(path)), expected) << path;
}

TEST(CloudFiles, LocalFilesNeedNothing) {
    TempFolder folder;
    int asks = 0;
    CloudFiles::ensureDownloaded(url(folder.write("local.jpg", "x")), 0, [&] { return ++asks, true; });
    CloudFiles::ensureDownloaded(url(folder.file("missing.jpg")), 0, [&] { return ++asks, true; });
    EXPECT_EQ(asks, 0);
}

// The content arrives from another thread while the caller waits.
TEST(CloudFiles, WaitsUntilTheContentArrives) {
    TempFolder folder;
    const QString path = placeholder(folder, "cloud.mov");
    std::thread mount([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        arrive(path);
    });
    int asks = 0;
    EXPECT_NO_THROW(CloudFiles::ensureDownloaded(url(path), 60, [&] { return ++asks, false; }));
    mount.join();
    EXPECT_GE(asks, 1);
    EXPECT_FALSE(CloudFiles::isPlaceholder(url(path)));
}

TEST(CloudFiles, DeadlineAndCancellation) {
    TempFolder folder;
    const QString path = placeholder(folder, "IMG_0001.HEIC");

    // A timeout of 0 fails in the first round, after asking the predicate once.
    int asks = 0;
    try {
        CloudFiles::ensureDownloaded(url(path), 0, [&] { return ++asks, false; });
        ADD_FAILURE() << "a placeholder that never arrives must fail";
    } catch (const BrindlowError& error) {
        static_assert(CloudFiles::downloadTimedOut == 30); // the number views tell a timeout by
        EXPECT_EQ(error.code(), CloudFiles::downloadTimedOut);
        EXPECT_EQ(error.domain(), QStringLiteral("Brindlow"));
        EXPECT_EQ(error.message(),
                  QStringLiteral("\u201CIMG_0001.HEIC\u201D is only in iCloud and didn't finish "
                                 "downloading. Check your internet connection and try again."));
    }
    EXPECT_EQ(asks, 1);

    // Cancellation is asked before the clock.
    EXPECT_THROW(CloudFiles::ensureDownloaded(url(path), 0, [] { return true; }), CancellationError);

    // A file that has arrived by the next round is taken, though the deadline has passed and the
    // caller has cancelled meanwhile.
    asks = 0;
    EXPECT_NO_THROW(CloudFiles::ensureDownloaded(url(path), 0.1, [&] {
        if (++asks > 1) return true;
        arrive(path);
        return false;
    }));
    EXPECT_EQ(asks, 1);
}
