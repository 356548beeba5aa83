// Real mounted drives for tests: a size-limited tmpfs (fills up with a real ENOSPC), a loop ext4
// image (a real UUID and label), a loop exFAT image through FUSE with a DCIM folder (a camera
// card) and a loop FAT32 image through FUSE. Each drive is a TestDrive that unmounts and detaches everything
// when it goes away.
//
// How nothing stays behind, even when a test fails or the process dies:
// - main() calls TestDrives::enterPrivateMountNamespace() before QApplication exists. Linux gives a
//   new mount namespace only to the calling thread of a multi-threaded process, so this must happen
//   while the process is single-threaded; it then holds for every thread started later. Every mount
//   in it is private: nothing a test mounts is seen by, or propagates to, the rest of the machine.
// - Loop devices are attached with LO_FLAGS_AUTOCLEAR while this helper keeps the device open until
//   the file system has opened it; the kernel detaches them when the file system closes them.
// - The FUSE daemon runs in the foreground as a child with PR_SET_PDEATHSIG, so it ends with the
//   test process, however that ends.
// - When the test process ends, even by a crash or a kill, its namespace ends with it and the kernel
//   unmounts everything in it, which closes the loop devices and so detaches them.
// - Normally a TestDrive's destructor unmounts, waits for the FUSE daemon to exit and for the loop
//   device to be detached, removes its mount point from BRINDLOW_TEST_REMOVABLE_MOUNTS and deletes
//   its folder, so the next test starts clean.
//
// Each drive's mount point is a folder named after the drive inside a fresh temporary folder
// (/tmp/brindlow-XXXXXX/<name>), and is added to BRINDLOW_TEST_REMOVABLE_MOUNTS so that the volume
// layer treats it as a removable drive. Create and destroy drives on the test's own thread: the
// FUSE daemon is tied to the thread that started it.
#pragma once

#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

class TestDrive {
public:
    struct State;
    explicit TestDrive(std::unique_ptr<State> state);
    TestDrive(TestDrive&&) noexcept;
    TestDrive& operator=(TestDrive&&) = delete;
    ~TestDrive();

    const QString& mountPoint() const;
    QUrl url() const;
    // The loop device ("/dev/loop3") under an image drive; empty for tmpfs.
    const QString& device() const;
    // `relative` under the mount point.
    QString path(const QString& relative) const;

    // Unmounts now (a mount watcher sees it) and detaches the loop device; the drive stays
    // unmounted. Calling it again does nothing. Throws std::runtime_error when the kernel refuses.
    void unmount();
    // Mounts an unmounted drive again at the same mount point: an image drive with its content and
    // identity, on a new loop device; a tmpfs empty. Does nothing while mounted. Throws
    // std::runtime_error when mounting fails.
    void mountAgain();
    // Remounts the drive read-only or read-write (tmpfs and ext4; not the FUSE drives).
    void setReadOnly(bool readOnly);
    // Kills a FUSE drive's daemon (SIGKILL), as when a card is pulled from a reader: the drive stays
    // mounted, and every look at a file on it fails with ENOTCONN until it goes away. Throws
    // std::runtime_error for a drive without a daemon.
    void killDaemon();

private:
    std::unique_ptr<State> s_;
};

namespace TestDrives {

enum class Kind { Tmpfs, Ext4, ExfatCard, Fat32, Btrfs };

// As root, moves the process into a private mount namespace; otherwise remembers why drives
// cannot be mounted. Call first thing in main(), before any thread exists.
void enterPrivateMountNamespace();

// Why drives of these kinds cannot be mounted here (not root, no namespace, no loop devices, no
// FUSE, a missing mkfs tool); empty when they can.
QString whyUnavailable(std::initializer_list<Kind> kinds);

// These throw std::runtime_error with the tool's or the kernel's message when mounting fails;
// check whyUnavailable first (SKIP_WITHOUT_TEST_DRIVES does).
// A tmpfs of `sizeMB` MiB with no UUID and no label, mounted at a folder called `name`.
TestDrive tmpfs(const QString& name, int sizeMB);
// An ext4 file system labelled `label` (at most 16 bytes) on a loop image of `sizeMB` MiB, with
// no blocks reserved for root, so a test running as root fills it like any user.
TestDrive ext4(const QString& label, int sizeMB);
// The same, with a loop device that writes straight to its image (direct I/O) instead of through
// a second page cache under the drive's own, so that a flush costs what it costs on a real disk:
// for benchmarks that time flushed copies.
TestDrive ext4WithoutImageCache(const QString& label, int sizeMB);
// An ext4 drive like the one above whose sparse image lies on `backing` (a small tmpfs): writes
// succeed into the page cache, and the device fails them only when they are flushed, once the
// backing drive is full, as a failing disk or a pulled USB stick does. `backing` must outlive it.
TestDrive ext4FailingWriteBack(const QString& label, int sizeMB, const TestDrive& backing);
// An exFAT file system labelled `label` (at most 11 characters) on a loop image of `sizeMB` MiB,
// mounted through FUSE, holding an empty "DCIM" folder.
TestDrive exfatCard(const QString& label, int sizeMB);
// A FAT32 file system labelled `label` (at most 11 characters) on a sparse loop image of `sizeMB`
// MiB, mounted through FUSE (this kernel has no FAT driver): the drive that limits file sizes.
TestDrive fat32(const QString& label, int sizeMB);
// A btrfs file system labelled `label` on a sparse loop image of `sizeMB` MiB (at least 128): the
// drive whose subvolumes have device numbers of their own.
TestDrive btrfs(const QString& label, int sizeMB);

} // namespace TestDrives

// Skips the current test, with the reason in its output, when any of these drive kinds cannot be
// mounted here. Use in the test body.
#define SKIP_WITHOUT_TEST_DRIVES(...)                                                                        \
    do {                                                                                                     \
        if (const QString why = TestDrives::whyUnavailable({__VA_ARGS__}); !why.isEmpty())                   \
            GTEST_SKIP() << why.toStdString();                                                               \
    } while (false)
