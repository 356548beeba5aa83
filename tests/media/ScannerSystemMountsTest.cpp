// A walk for media stays out of the system's own mounts: a pseudo file system mounted below a root
// is never entered, even where it lists a file with a picture's name.
#include "media/MediaScanner.h"
#include "platform/volumes/SystemVolumes.h"
#include "support/GeneratedMedia.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A message queue shows as a small regular file in an mqueue mount: a pseudo file system whose
// entries can be named like pictures.
class PseudoFileSystem {
public:
    explicit PseudoFileSystem(const QString& mountPoint) : mountPoint_(mountPoint) {
        queue_ = QStringLiteral("/brindlow-scan-%1.jpg").arg(::getpid()).toStdString();
        const mqd_t queue = ::mq_open(queue_.c_str(), O_CREAT | O_RDWR, 0600, nullptr);
        if (queue == mqd_t(-1)) {
            why_ = QStringLiteral("mq_open: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        ::mq_close(queue);
        QDir().mkpath(mountPoint_);
        if (::mount("mqueue", QFile::encodeName(mountPoint_).constData(), "mqueue", 0, nullptr) != 0)
            why_ = QStringLiteral("mounting mqueue: ") + QString::fromLocal8Bit(std::strerror(errno));
        else
            mounted_ = true;
    }
    ~PseudoFileSystem() {
        if (mounted_) ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
        ::mq_unlink(queue_.c_str());
    }
    const QString& whyNot() const { return why_; }
    QString file() const { return mountPoint_ + QString::fromStdString(queue_); }

private:
    QString mountPoint_;
    std::string queue_;
    QString why_;
    bool mounted_ = false;
};

TEST(MediaScannerSystemMounts, PseudoFileSystemsBelowARootAreNeverEntered) {
    // Mounting needs the private mount namespace the test drives use.
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TempFolder root;
    GeneratedMedia::writeJpeg(root.file(QStringLiteral("photo.jpg")), QSize(64, 48));
    PseudoFileSystem pseudo(root.file(QStringLiteral("queues")));
    if (!pseudo.whyNot().isEmpty()) GTEST_SKIP() << pseudo.whyNot().toStdString();
    ASSERT_TRUE(QFileInfo(pseudo.file()).isFile()); // the walk would meet a "picture" there

    EXPECT_TRUE(SystemVolumes::unwalkableMountPoints().contains(root.file(QStringLiteral("queues"))));
    const std::vector<MediaItem> items = MediaScanner::scan({QUrl::fromLocalFile(root.path())}, {}, {});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url.fileName(), QStringLiteral("photo.jpg"));
    // A root inside the pseudo file system gives nothing either.
    EXPECT_TRUE(
        MediaScanner::scan({QUrl::fromLocalFile(root.file(QStringLiteral("queues")))}, {}, {}).empty());
}

TEST(MediaScannerSystemMounts, TheKernelsAndServicesPlacesAreListedAndTheRootIsNot) {
    const QStringList points = SystemVolumes::unwalkableMountPoints();
    ASSERT_FALSE(points.isEmpty()) << "this system mounts no pseudo file system";
    EXPECT_FALSE(points.contains(QStringLiteral("/")));
    for (const char* place : {"/proc", "/sys", "/dev"}) {
        if (QFileInfo(QString::fromLatin1(place)).isDir() && !QDir(QString::fromLatin1(place)).isEmpty()) {
            EXPECT_TRUE(points.contains(QString::fromLatin1(place))) << place;
        }
    }
    EXPECT_FALSE(points.contains(QDir::tempPath()));
}

} // namespace
