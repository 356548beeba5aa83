#include "support/TestDrives.h"

#include "platform/volumes/MountTable.h"
#include "platform/volumes/SystemVolumes.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

using TestDrives::Kind;

QString namespaceProblem =
    QStringLiteral("TestDrives::enterPrivateMountNamespace() was not called in main()");

// A tool's full path from PATH or the system folders (which a non-root PATH often lacks); empty
// when it is not installed.
QString tool(const char* name) {
    const QString found = QStandardPaths::findExecutable(QLatin1String(name));
    if (!found.isEmpty()) return found;
    return QStandardPaths::findExecutable(QLatin1String(name),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// Runs a tool to completion; throws with its output when it fails.
void run(const char* program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool(program), arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3 %4")
                 .arg(QLatin1String(program), arguments.join(u' '), process.errorString(),
                      QString::fromLocal8Bit(process.readAll()).trimmed()));
}

bool isMounted(const QString& mountPoint) {
    return MountTable::at(MountTable::read(), mountPoint) != nullptr;
}

// Mount points currently named in BRINDLOW_TEST_REMOVABLE_MOUNTS, kept in step with the variable.
QStringList& removableMounts() {
    static QStringList mounts;
    return mounts;
}

// Empty rather than unset when no drive is left: the test main made the variable before any thread
// started, and removing it (then adding it again) could free the environment under a reader.
void publishRemovableMounts() {
    qputenv(SystemVolumes::kTestRemovableMounts, removableMounts().join(u':').toLocal8Bit());
}

// A loop device attached to an image file. Detaches itself when the last holder closes it, so
// after the file system has opened it, release() hands over and nothing is left to clean.
class LoopDevice {
public:
    explicit LoopDevice(const QString& image, bool directIO = false) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) fail(QStringLiteral("/dev/loop-control: ") + systemText(errno));
        const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
        if (backing < 0) {
            ::close(control);
            fail(image + QStringLiteral(": ") + systemText(errno));
        }
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (directIO ? LO_FLAGS_DIRECT_IO : 0);
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), QFile::encodeName(image).constData(),
                     LO_NAME_SIZE - 1);
        // Another process may take the free device between asking and configuring: try the next.
        int error = 0;
        for (int attempt = 0; attempt < 32 && fd_ < 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                error = errno;
                break;
            }
            path_ = QStringLiteral("/dev/loop%1").arg(number);
            const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                error = errno;
                break;
            }
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                fd_ = fd;
            } else {
                error = errno;
                ::close(fd);
                if (error != EBUSY) break;
            }
        }
        ::close(backing);
        ::close(control);
        if (fd_ < 0)
            fail(QStringLiteral("cannot attach %1 to a loop device: %2").arg(image, systemText(error)));
    }
    ~LoopDevice() { release(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const QString& path() const { return path_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    QString path_;
    int fd_ = -1;
};

// Detaching after the last close runs in the kernel's background; wait for it so the next test
// (and `losetup -a` after the run) sees the device free.
void waitUntilDetached(const QString& device, const QString& image) {
    const QString backing =
        QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(device).fileName());
    for (int i = 0; i < 500; ++i) {
        QFile file(backing);
        if (!file.open(QIODevice::ReadOnly) || QString::fromLocal8Bit(file.readAll()).trimmed() != image)
            return;
        QThread::msleep(10);
    }
    fail(device + QStringLiteral(" is still attached to ") + image);
}

// A test may still hold a file open for a moment (a closing thread): give it a second, then detach
// lazily so the namespace is never left with the mount.
void unmountPatiently(const QString& mountPoint) {
    const QByteArray path = QFile::encodeName(mountPoint);
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::umount2(path.constData(), 0) == 0 || errno == EINVAL) return; // EINVAL: not mounted
        if (errno != EBUSY) break;
        QThread::msleep(20);
    }
    ::umount2(path.constData(), MNT_DETACH);
}

// A sparse image file of `sizeMB` MiB formatted by `mkfs` with `arguments` (the image path last).
QString formattedImage(const QString& image, int sizeMB, const char* mkfs, QStringList arguments) {
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(sizeMB) << 20))
        fail(QStringLiteral("cannot create %1: %2").arg(image, file.errorString()));
    run(mkfs, arguments << image);
    return image;
}

} // namespace

struct TestDrive::State {
    TempFolder folder;
    QString mountPoint;
    Kind kind;
    int sizeMB;
    QString image;         // empty for tmpfs
    QString device;        // the loop device of the current mount; empty for tmpfs
    bool directIO = false; // the loop device writes straight to the image, past the page cache
    std::unique_ptr<QProcess> fuse;
    bool mounted = false;

    State(Kind kind, const QString& name, int sizeMB, const QString& parent = {})
        : folder(parent), mountPoint(folder.path() + u'/' + name), kind(kind), sizeMB(sizeMB) {
        if (!QDir().mkpath(mountPoint)) fail(QStringLiteral("cannot create ") + mountPoint);
    }

    // Also unmounts a drive whose making failed half-way, before any TestDrive held it.
    ~State() {
        try {
            tearDown();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "test drive teardown: " << e.what();
        }
    }

    // Mounts the drive: a fresh tmpfs, or the image (on a new loop device) as it was left.
    void mount() {
        if (mounted) return;
        if (kind == Kind::Tmpfs) {
            const QByteArray options = "size=" + QByteArray::number(sizeMB) + "m,mode=0755";
            if (::mount("brindlow-test", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                        options.constData()) != 0)
                fail(QStringLiteral("mount tmpfs at %1: %2").arg(mountPoint, systemText(errno)));
        } else {
            LoopDevice loop(image, directIO);
            device = loop.path();
            if (kind == Kind::Ext4 || kind == Kind::Btrfs)
                mountKernel(loop, kind == Kind::Ext4 ? "ext4" : "btrfs");
            else if (kind == Kind::ExfatCard)
                mountFuse("mount.exfat-fuse", {QStringLiteral("-d"), loop.path(), mountPoint});
            else
                mountFuse("fusefat", {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+"),
                                      loop.path(), mountPoint});
        }
        mounted = true;
        removableMounts() << mountPoint;
        publishRemovableMounts();
    }

    void mountKernel(const LoopDevice& loop, const char* type) {
        if (::mount(QFile::encodeName(loop.path()).constData(), QFile::encodeName(mountPoint).constData(),
                    type, 0, nullptr) != 0)
            fail(QStringLiteral("mount %1 at %2: %3").arg(loop.path(), mountPoint, systemText(errno)));
    }

    // The daemon runs in the foreground (-d or -f), so it is our child and dies with us; its
    // chatter is not wanted. `arguments` name the loop device and the mount point.
    void mountFuse(const char* program, const QStringList& arguments) {
        fuse = std::make_unique<QProcess>();
        fuse->setStandardOutputFile(QProcess::nullDevice());
        fuse->setStandardErrorFile(QProcess::nullDevice());
        const pid_t parent = ::getpid();
        fuse->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
        });
        fuse->start(tool(program), arguments);
        const QString name = QLatin1String(program);
        for (int i = 0; i < 1000 && !isMounted(mountPoint); ++i) {
            if (fuse->waitForFinished(10))
                fail(QStringLiteral("%1 %2 exited with status %3 before mounting")
                         .arg(name, arguments.join(u' '))
                         .arg(fuse->exitCode()));
        }
        if (!isMounted(mountPoint)) fail(name + QStringLiteral(" did not mount ") + mountPoint);
    }

    void tearDown() {
        if (!mounted) return;
        unmountPatiently(mountPoint);
        mounted = false;
        removableMounts().removeAll(mountPoint);
        publishRemovableMounts();
        if (fuse && !fuse->waitForFinished(10'000)) {
            fuse->kill();
            fuse->waitForFinished();
        }
        fuse.reset();
        if (!device.isEmpty()) waitUntilDetached(device, image);
    }
};

TestDrive::TestDrive(std::unique_ptr<State> state) : s_(std::move(state)) {}
TestDrive::TestDrive(TestDrive&&) noexcept = default;
TestDrive::~TestDrive() = default;

const QString& TestDrive::mountPoint() const {
    return s_->mountPoint;
}
QUrl TestDrive::url() const {
    return QUrl::fromLocalFile(s_->mountPoint);
}
const QString& TestDrive::device() const {
    return s_->device;
}
QString TestDrive::path(const QString& relative) const {
    return s_->mountPoint + u'/' + relative;
}
void TestDrive::unmount() {
    s_->tearDown();
}
void TestDrive::mountAgain() {
    s_->mount();
}

void TestDrive::setReadOnly(bool readOnly) {
    if (s_->fuse) fail(QStringLiteral("a FUSE drive cannot be remounted"));
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    if (::mount(nullptr, QFile::encodeName(s_->mountPoint).constData(), nullptr, flags, nullptr) != 0)
        fail(QStringLiteral("remount %1: %2").arg(s_->mountPoint, systemText(errno)));
}

void TestDrive::killDaemon() {
    if (!s_->fuse) fail(QStringLiteral("%1 has no FUSE daemon").arg(s_->mountPoint));
    s_->fuse->kill();
    s_->fuse->waitForFinished();
}

namespace TestDrives {

void enterPrivateMountNamespace() {
    if (::geteuid() != 0) {
        namespaceProblem =
            QStringLiteral("mounting test drives needs root; this test runs as uid %1").arg(::geteuid());
        return;
    }
    // unshare() would move only this thread; refuse rather than leave other threads outside.
    if (QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1) {
        namespaceProblem =
            QStringLiteral("the process already runs several threads; no private mount namespace");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        namespaceProblem = QStringLiteral("cannot enter a private mount namespace: ") + systemText(errno);
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        namespaceProblem =
            QStringLiteral("cannot make the mounts of this namespace private: ") + systemText(errno);
        return;
    }
    namespaceProblem.clear();
}

QString whyUnavailable(std::initializer_list<Kind> kinds) {
    if (!namespaceProblem.isEmpty()) return namespaceProblem;
    const auto missingTool = [](const char* name) { return tool(name).isEmpty(); };
    for (Kind kind : kinds) {
        if (kind == Kind::Tmpfs) continue;
        if (::access("/dev/loop-control", R_OK | W_OK) != 0)
            return QStringLiteral("no loop devices here (/dev/loop-control: %1)").arg(systemText(errno));
        const char* mkfs = kind == Kind::Ext4        ? "mkfs.ext4"
                           : kind == Kind::ExfatCard ? "mkfs.exfat"
                           : kind == Kind::Btrfs     ? "mkfs.btrfs"
                                                     : "mkfs.fat";
        if (missingTool(mkfs)) return QStringLiteral("%1 is not installed").arg(QLatin1String(mkfs));
        if (kind == Kind::Ext4) continue;
        if (kind == Kind::Btrfs) {
            QFile filesystems(QStringLiteral("/proc/filesystems"));
            if (!filesystems.open(QIODevice::ReadOnly) || !filesystems.readAll().contains("btrfs"))
                return QStringLiteral("this kernel has no btrfs driver");
            continue;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return QStringLiteral("FUSE is not available here (/dev/fuse: %1)").arg(systemText(errno));
        if (kind == Kind::ExfatCard && missingTool("mount.exfat-fuse"))
            return QStringLiteral("mount.exfat-fuse is not installed (exfat-fuse)");
        if (kind == Kind::Fat32 && missingTool("fusefat")) return QStringLiteral("fusefat is not installed");
    }
    return {};
}

TestDrive tmpfs(const QString& name, int sizeMB) {
    auto state = std::make_unique<TestDrive::State>(Kind::Tmpfs, name, sizeMB);
    state->mount();
    return TestDrive(std::move(state));
}

TestDrive ext4(const QString& label, int sizeMB) {
    auto state = std::make_unique<TestDrive::State>(Kind::Ext4, label, sizeMB);
    state->image = formattedImage(state->folder.path() + QStringLiteral("/ext4.img"), sizeMB, "mkfs.ext4",
                                  {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                   QStringLiteral("0"), QStringLiteral("-L"), label});
    state->mount();
    return TestDrive(std::move(state));
}

TestDrive btrfs(const QString& label, int sizeMB) {
    auto state = std::make_unique<TestDrive::State>(Kind::Btrfs, label, sizeMB);
    state->image = formattedImage(state->folder.path() + QStringLiteral("/btrfs.img"), sizeMB, "mkfs.btrfs",
                                  {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-L"), label});
    state->mount();
    return TestDrive(std::move(state));
}

TestDrive ext4WithoutImageCache(const QString& label, int sizeMB) {
    auto state = std::make_unique<TestDrive::State>(Kind::Ext4, label, sizeMB);
    state->image = formattedImage(state->folder.path() + QStringLiteral("/ext4.img"), sizeMB, "mkfs.ext4",
                                  {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                   QStringLiteral("0"), QStringLiteral("-L"), label});
    state->directIO = true;
    state->mount();
    return TestDrive(std::move(state));
}

TestDrive ext4FailingWriteBack(const QString& label, int sizeMB, const TestDrive& backing) {
    auto state = std::make_unique<TestDrive::State>(Kind::Ext4, label, sizeMB, backing.mountPoint());
    // Journal and inode tables written out now, so that only file data still needs room in the
    // image, and the file system's own bookkeeping keeps working once the backing drive is full.
    state->image =
        formattedImage(state->folder.path() + QStringLiteral("/ext4.img"), sizeMB, "mkfs.ext4",
                       {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"),
                        QStringLiteral("-E"), QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"),
                        QStringLiteral("-L"), label});
    state->mount();
    return TestDrive(std::move(state));
}

TestDrive exfatCard(const QString& label, int sizeMB) {
    auto state = std::make_unique<TestDrive::State>(Kind::ExfatCard, label, sizeMB);
    state->image = formattedImage(state->folder.path() + QStringLiteral("/exfat.img"), sizeMB, "mkfs.exfat",
                                  {QStringLiteral("-L"), label});
    state->mount();
    if (!QDir().mkdir(state->mountPoint + QStringLiteral("/DCIM")))
        fail(QStringLiteral("cannot create DCIM on the card"));
    return TestDrive(std::move(state));
}

TestDrive fat32(const QString& label, int sizeMB) {
    auto state = std::make_unique<TestDrive::State>(Kind::Fat32, label, sizeMB);
    state->image = formattedImage(state->folder.path() + QStringLiteral("/fat32.img"), sizeMB, "mkfs.fat",
                                  {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"), label});
    state->mount();
    return TestDrive(std::move(state));
}

} // namespace TestDrives
