// Volumes as Linux describes them: the mount table, which drives count as external (sysfs layouts
// and a running udisks2), the mount watcher and eject.
#include "platform/volumes/BlockDevices.h"
#include "platform/volumes/DriveEject.h"
#include "platform/volumes/MountTable.h"
#include "platform/volumes/MountWatcher.h"
#include "platform/volumes/SystemVolumes.h"
#include "platform/volumes/UDisks.h"

#include "core/Errors.h"
#include "support/BindMount.h"
#include "support/EnvironmentArray.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using TestDrives::Kind;

void PrintTo(const MountEntry& e, std::ostream* os) {
    *os << e.id << " " << e.major << ":" << e.minor << " " << e.root.toStdString() << " on "
        << e.mountPoint.toStdString() << " " << e.fsType.toStdString() << " " << e.source.toStdString()
        << (e.readOnly ? " ro" : " rw");
}

namespace {

// The mount points a watcher reported, per signal.
struct WatchLog {
    QStringList mounted, changed, unmounted;
    explicit WatchLog(MountWatcher& watcher) {
        QObject::connect(&watcher, &MountWatcher::mounted, [this](const QString& p) { mounted << p; });
        QObject::connect(&watcher, &MountWatcher::changed, [this](const QString& p) { changed << p; });
        QObject::connect(&watcher, &MountWatcher::unmounted, [this](const QString& p) { unmounted << p; });
    }
};

// Runs the event loop until `list` holds `path`; false when it never arrives (a guard against a
// hang, not a speed limit).
bool waitFor(const QStringList& list, const QString& path) {
    const QDeadlineTimer deadline(30'000);
    while (!list.contains(path) && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::WaitForMoreEvents, 100);
    return list.contains(path);
}

// A sysfs tree in a temporary folder: device folders, attribute files and the kernel's relative
// symbolic links, so the hardware rules run on machines this one is not.
class CraftedSysfs {
public:
    QString root() const { return folder_.path(); }
    // An attribute file holding `text` and a line feed, as the kernel writes it.
    void attribute(const QString& path, const QString& text) const {
        folder_.write(path, (text + u'\n').toUtf8());
    }
    // A symbolic link at `path` to the folder `target`, both relative to the root.
    void link(const QString& path, const QString& target) const {
        QDir().mkpath(root() + u'/' + target);
        const QString at = folder_.file(path);
        ASSERT_TRUE(QFile::link(QDir(QFileInfo(at).path()).relativeFilePath(root() + u'/' + target), at))
            << at.toStdString();
    }
    // The block device numbered `number` ("8:17") is the folder `path`.
    void block(const QString& number, const QString& path) const {
        link(QStringLiteral("dev/block/") + number, path);
    }
    // The device folder `path` belongs to `bus`.
    void onBus(const QString& path, const QString& bus) const {
        link(path + QStringLiteral("/subsystem"), QStringLiteral("bus/") + bus);
    }

private:
    TempFolder folder_;
};

dev_t deviceNumber(const QString& number) {
    const QStringList parts = number.split(u':');
    return makedev(parts.value(0).toUInt(), parts.value(1).toUInt());
}

// An empty tmpfs over a system folder, in this test's private mount namespace only, until the
// object goes away.
class CoveredFolder {
public:
    explicit CoveredFolder(const char* folder) : folder_(folder) {
        // Covering a folder outside a private mount namespace would cover it for the whole machine.
        if (const QString why = TestDrives::whyUnavailable({}); !why.isEmpty())
            throw std::runtime_error(why.toStdString());
        if (::mount("brindlow-test", folder, "tmpfs", 0, "size=4m,mode=0755") != 0)
            throw std::runtime_error(std::string("cannot cover ") + folder + ": " + std::strerror(errno));
    }
    ~CoveredFolder() { ::umount2(folder_, MNT_DETACH); }
    CoveredFolder(const CoveredFolder&) = delete;
    CoveredFolder& operator=(const CoveredFolder&) = delete;

private:
    const char* folder_;
};

// udisksd on a private bus. Without udev (containers) udisks2 knows no device, so the test writes
// the udev database itself, and with it what an administrator's udev rules would say. /run, which
// holds that database and the daemon's state, and /var/lib, where it keeps its own, are covered
// for this test, so nothing of it reaches the machine.
class PrivateUDisks {
public:
    static constexpr const char* kDaemon = "/usr/libexec/udisks2/udisksd";

    static QString whyUnavailable() {
        if (!QFileInfo(QLatin1String(kDaemon)).isExecutable())
            return QStringLiteral("udisks2 is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        return {};
    }

    PrivateUDisks() {
        QDir().mkpath(QStringLiteral("/run/udev/data"));
        startChild(
            bus_, QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!bus_.waitForReadyRead(30'000)) throw std::runtime_error("the private bus did not start");
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    }

    ~PrivateUDisks() {
        stopDaemon();
        stop(bus_);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_); // it exists from the test main on
    }

    // The udev database entry of `device`: initialised, with these properties ("NAME=value").
    void describe(const QString& device, const QStringList& properties) const {
        const dev_t number = *BlockDevices::deviceNumber(device);
        QFile entry(QStringLiteral("/run/udev/data/b%1:%2").arg(major(number)).arg(minor(number)));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("I:1\n");
        for (const QString& property : properties)
            entry.write("E:" + property.toUtf8() + '\n');
    }

    // Makes the private bus the system bus of this process.
    void useAsSystemBus() const { qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8()); }

    // Starts udisksd on the private bus.
    void startDaemon() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        daemon_.setProcessEnvironment(environment);
        daemon_.setStandardOutputFile(QProcess::nullDevice());
        startChild(daemon_, QLatin1String(kDaemon), {});
    }

    void stopDaemon() { stop(daemon_); }

private:
    static void startChild(QProcess& process, const QString& program, const QStringList& arguments) {
        process.setStandardErrorFile(QProcess::nullDevice());
        const pid_t parent = ::getpid();
        process.setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
        });
        process.start(program, arguments);
    }

    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    CoveredFolder run_{"/run"}, varLib_{"/var/lib"};
    QByteArray savedAddress_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    QProcess bus_, daemon_;
    QString address_;
};

} // namespace

TEST(MountTable, ParsesOptionalFieldsBindMountsAndReadOnlySuperBlocks) {
    const QByteArray text =
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "60 27 254:0 /photos /mnt/bind\\040here rw master:3 shared:9 - ext4 /dev/vda ro,errors=remount-ro\n"
        "61 27 8:17 / /media/ann/CARD ro,nosuid - vfat /dev/sdb1 rw,fmask=0022\n"
        "not a mount line\n";
    const std::vector<MountEntry> table = MountTable::parse(text);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], (MountEntry{27, 254, 0, "/", "/", "ext4", "/dev/vda", false}));
    EXPECT_EQ(table[1], (MountEntry{60, 254, 0, "/photos", "/mnt/bind here", "ext4", "/dev/vda", true}));
    EXPECT_EQ(table[2], (MountEntry{61, 8, 17, "/", "/media/ann/CARD", "vfat", "/dev/sdb1", true}));
    EXPECT_EQ(MountTable::containing(table, "/media/ann/CARD/DCIM")->id, 61);
    EXPECT_EQ(MountTable::containing(table, "/media/ann/CARD2")->id, 27);
}

TEST(BlockDevices, TellsDrivesPluggedInFromFixedOnesOnCraftedSysfsTrees) {
    // One machine with a drive of each kind, laid out as Linux lays them out.
    const CraftedSysfs sys;
    const QString pci = QStringLiteral("devices/pci0000:00");

    // A USB stick with a partition: removable media, on a port the firmware calls removable.
    const QString usb2 = pci + QStringLiteral("/0000:00:14.0/usb2");
    for (const QString& device : {usb2, usb2 + "/2-3", usb2 + "/2-3/2-3:1.0"})
        sys.onBus(device, "usb");
    sys.attribute(usb2 + "/2-3/removable", "removable");
    const QString stick = usb2 + "/2-3/2-3:1.0/host1/target1:0:0/1:0:0:0";
    const QString sdb = stick + "/block/sdb";
    sys.attribute(sdb + "/removable", "1");
    sys.link(sdb + "/device", stick);
    sys.attribute(stick + "/model", "Cruzer Blade    ");
    sys.attribute(sdb + "/sdb1/partition", "1");
    sys.block("8:16", sdb);
    sys.block("8:17", sdb + "/sdb1");
    // A LUKS volume opened on that stick.
    const QString dm0 = QStringLiteral("devices/virtual/block/dm-0");
    sys.attribute(dm0 + "/removable", "0");
    sys.link(dm0 + "/slaves/sdb1", sdb + "/sdb1");
    sys.block("254:0", dm0);
    // A USB SSD whose port the firmware does not describe: only its bus tells.
    const QString usb1 = pci + QStringLiteral("/0000:00:14.0/usb1");
    for (const QString& device : {usb1, usb1 + "/1-2", usb1 + "/1-2/1-2:1.0"})
        sys.onBus(device, "usb");
    sys.attribute(usb1 + "/1-2/removable", "unknown");
    const QString sdc = usb1 + "/1-2/1-2:1.0/host4/target4:0:0/4:0:0:0/block/sdc";
    sys.attribute(sdc + "/removable", "0");
    sys.block("8:32", sdc);
    // A FireWire disk: fw1, fw1.0 in the path, the bus named only by the subsystem link.
    const QString fw = pci + QStringLiteral("/0000:00:1e.0/0000:05:00.0/fw1");
    for (const QString& device : {fw, fw + "/fw1.0"})
        sys.onBus(device, "firewire");
    const QString sdd = fw + "/fw1.0/host6/target6:0:0/6:0:0:0/block/sdd";
    sys.attribute(sdd + "/removable", "0");
    sys.block("8:48", sdd);
    // SATA disks on AHCI ports, which show their registers on the SCSI host: an internal port that
    // is hot-plug capable (bit 18), an eSATA port (bit 21, on a controller with external ports,
    // capability bit 5), and a port claiming eSATA on a controller without external ports.
    const QString ahci = pci + QStringLiteral("/0000:00:17.0");
    sys.onBus(ahci, "pci");
    const auto sata = [&](int port, const char* number, const char* disk, const char* command,
                          const char* caps) {
        const QString host = ahci + QStringLiteral("/ata%1/host%2").arg(port).arg(port - 1);
        const QString registers = host + QStringLiteral("/scsi_host/host%1").arg(port - 1);
        sys.attribute(registers + "/ahci_port_cmd", command);
        sys.attribute(registers + "/ahci_host_caps", caps);
        const QString folder =
            host + QStringLiteral("/target%1:0:0/%1:0:0:0/block/").arg(port - 1) + QLatin1String(disk);
        sys.attribute(folder + "/removable", "0");
        sys.block(number, folder);
        return folder;
    };
    const QString sda = sata(1, "8:0", "sda", "4c017", "e734ff65");
    sys.attribute(sda + "/sda2/partition", "2");
    sys.block("8:2", sda + "/sda2");
    sata(3, "8:64", "sde", "24c017", "e734ff65");
    sata(4, "8:80", "sdf", "24c017", "e734ff45");
    // An NVMe drive in a Thunderbolt enclosure: PCI bridges all the way, every device behind the
    // external-facing port marked removable by the kernel.
    const QString tunnel = pci + QStringLiteral("/0000:00:1c.0/0000:03:00.0/0000:04:04.0");
    sys.attribute(pci + "/0000:00:1c.0/removable", "fixed");
    sys.attribute(tunnel + "/removable", "fixed");
    QString bridge = tunnel;
    for (const char* next : {"0000:3a:00.0", "0000:3b:01.0", "0000:3c:00.0"}) {
        bridge += QStringLiteral("/") + QLatin1String(next);
        sys.onBus(bridge, "pci");
        sys.attribute(bridge + "/removable", "removable");
    }
    const QString nvme1 = bridge + "/nvme/nvme1";
    sys.attribute(nvme1 + "/model", "Samsung SSD 970 EVO Plus 1TB");
    sys.attribute(nvme1 + "/nvme1n1/removable", "0");
    sys.link(nvme1 + "/nvme1n1/device", nvme1);
    sys.block("259:3", nvme1 + "/nvme1n1");
    // The machine's own NVMe drive, on a port the kernel calls fixed.
    const QString nvme0 = pci + QStringLiteral("/0000:00:1d.0/0000:02:00.0");
    sys.onBus(nvme0, "pci");
    sys.attribute(nvme0 + "/removable", "fixed");
    sys.attribute(nvme0 + "/nvme/nvme0/nvme0n1/removable", "0");
    sys.attribute(nvme0 + "/nvme/nvme0/nvme0n1/nvme0n1p2/partition", "2");
    sys.block("259:2", nvme0 + "/nvme/nvme0/nvme0n1/nvme0n1p2");
    // An SD card in the built-in reader and the soldered eMMC: cards say which they are.
    const QString reader = pci + QStringLiteral("/0000:00:1c.5/0000:05:00.0/rtsx_pci_sdmmc.0/mmc_host");
    const auto card = [&](const char* number, const char* slot, const char* disk, const char* type,
                          const char* name) {
        const QString device = reader + u'/' + QLatin1String(slot);
        sys.attribute(device + "/type", type);
        sys.attribute(device + "/name", name);
        const QString folder = device + "/block/" + QLatin1String(disk);
        sys.attribute(folder + "/removable", "0");
        sys.link(folder + "/device", device);
        sys.block(number, folder);
    };
    card("179:0", "mmc0/mmc0:aaaa", "mmcblk0", "SD", "SD64G");
    card("179:8", "mmc1/mmc1:0001", "mmcblk1", "MMC", "BJTD4R");
    // A loop device showing an image file.
    const QString loop3 = QStringLiteral("devices/virtual/block/loop3");
    sys.attribute(loop3 + "/removable", "0");
    sys.attribute(loop3 + "/loop/backing_file", "/home/ann/disk.img");
    sys.block("7:3", loop3);

    const struct {
        const char* what;
        const char* number;
        const char* disk;
        bool removable, external, loop;
        const char* model;
    } cases[] = {
        {"USB stick", "8:16", "sdb", true, true, false, "Cruzer Blade"},
        {"partition of the USB stick", "8:17", "sdb", true, true, false, "Cruzer Blade"},
        {"LUKS volume on the USB stick", "254:0", "sdb", true, true, false, "Cruzer Blade"},
        {"USB SSD on an undescribed port", "8:32", "sdc", false, true, false, ""},
        {"FireWire disk", "8:48", "sdd", false, true, false, ""},
        {"internal SATA disk on a hot-plug capable port", "8:0", "sda", false, false, false, ""},
        {"partition of the internal SATA disk", "8:2", "sda", false, false, false, ""},
        {"eSATA disk", "8:64", "sde", false, true, false, ""},
        {"eSATA port on a controller without external ports", "8:80", "sdf", false, false, false, ""},
        {"NVMe drive behind Thunderbolt", "259:3", "nvme1n1", false, true, false,
         "Samsung SSD 970 EVO Plus 1TB"},
        {"internal NVMe drive", "259:2", "nvme0n1", false, false, false, ""},
        {"SD card in the built-in reader", "179:0", "mmcblk0", true, false, false, "SD64G"},
        {"soldered eMMC", "179:8", "mmcblk1", false, false, false, "BJTD4R"},
        {"loop device", "7:3", "loop3", false, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<DiskHardware> hw = BlockDevices::hardware(deviceNumber(c.number), sys.root());
        ASSERT_TRUE(hw);
        EXPECT_EQ(hw->disk, QLatin1String(c.disk));
        EXPECT_EQ(hw->removable, c.removable);
        EXPECT_EQ(hw->external, c.external);
        EXPECT_EQ(hw->loop, c.loop);
        EXPECT_EQ(hw->model, QLatin1String(c.model));
    }
    EXPECT_EQ(BlockDevices::hardware(deviceNumber("7:3"), sys.root())->backingFile, "/home/ann/disk.img");
    EXPECT_FALSE(BlockDevices::hardware(deviceNumber("8:96"), sys.root())) << "a number sysfs does not know";
    EXPECT_FALSE(BlockDevices::hardware(deviceNumber("8:16"), sys.root() + "/missing"));
}

TEST(UDisks, AsksARunningUdisksdAndFallsSilentWithoutIt) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    if (const QString why = PrivateUDisks::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TestDrive bay = TestDrives::ext4(QStringLiteral("BAY"), 16);
    TestDrive fixed = TestDrives::ext4(QStringLiteral("FIXED"), 16);
    // Both are loop devices, which sysfs calls internal; only udisks2 can make one external here.
    ASSERT_TRUE(SystemVolumes::at(bay.mountPoint())->internal);

    PrivateUDisks udisks;
    // No system bus, then a bus without udisksd: no verdict either way.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    EXPECT_EQ(UDisks::isExternal(bay.device()), std::nullopt);
    udisks.useAsSystemBus();
    EXPECT_EQ(UDisks::isExternal(bay.device()), std::nullopt);

    // An administrator's rule marks the bay's drive as no system drive.
    udisks.describe(bay.device(), {QStringLiteral("UDISKS_SYSTEM=0")});
    udisks.describe(fixed.device(), {}); // no rule: udisks2's own default, a system drive
    udisks.startDaemon();
    const QDeadlineTimer deadline(30'000); // a guard against a hang, not a speed limit
    while (!UDisks::isExternal(bay.device()) && !deadline.hasExpired())
        QThread::msleep(50);

    EXPECT_EQ(UDisks::isExternal(bay.device()), true);
    EXPECT_EQ(UDisks::isExternal(fixed.device()), false);
    EXPECT_EQ(UDisks::isExternal(QStringLiteral("/dev/brindlow-no-such-device")), std::nullopt);
    EXPECT_FALSE(SystemVolumes::at(bay.mountPoint())->internal);
    EXPECT_TRUE(SystemVolumes::at(fixed.mountPoint())->internal);

    udisks.stopDaemon();
    EXPECT_EQ(UDisks::isExternal(bay.device()), std::nullopt);
    // The verdict belongs to the medium, which has not changed.
    EXPECT_FALSE(SystemVolumes::at(bay.mountPoint())->internal) << "udisks2's verdict is kept for the medium";
    // A medium read while udisks2 is away (the bay's image on a new loop device): sysfs decides.
    bay.unmount();
    bay.mountAgain();
    EXPECT_TRUE(SystemVolumes::at(bay.mountPoint())->internal) << "without udisks2, sysfs decides";
}

TEST(MountWatcher, ReportsMountRemountAndUnmount) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    MountWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    const WatchLog log(watcher);

    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Watched"), 4);
    EXPECT_TRUE(waitFor(log.mounted, drive.mountPoint()));
    drive.setReadOnly(true);
    EXPECT_TRUE(waitFor(log.changed, drive.mountPoint()));
    drive.unmount();
    EXPECT_TRUE(waitFor(log.unmounted, drive.mountPoint()));
    EXPECT_EQ(log.mounted.count(drive.mountPoint()), 1);
}

// A test drive is named in the removable-drive setting while other threads read the environment
// without a lock: the setting's value is replaced, never added or removed, so the environment's
// array is never moved and freed under such a reader.
TEST(SystemVolumes, TestDrivesNeverResizeTheEnvironment) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs);
    const EnvironmentArray before;
    {
        TestDrive drive = TestDrives::tmpfs(QStringLiteral("Named"), 4);
        EXPECT_TRUE(qEnvironmentVariable(SystemVolumes::kTestRemovableMounts).contains(drive.mountPoint()));
        EXPECT_EQ(EnvironmentArray::count(), before.entries);
    }
    EXPECT_EQ(EnvironmentArray::count(), before.entries);
    EXPECT_EQ(environ, before.array);
    EXPECT_TRUE(qEnvironmentVariable(SystemVolumes::kTestRemovableMounts).isEmpty());
}

TEST(DriveEject, FailuresLeaveTheVolumeMountedAndSayWhy) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    TestDrive memory = TestDrives::tmpfs(QStringLiteral("Memory"), 4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("EJECTME"), 16);
    const auto messageOf = [](const QString& mountPoint) {
        try {
            DriveEject::eject(mountPoint);
        } catch (const BrindlowError& e) {
            EXPECT_EQ(e.domain(), QStringLiteral("Eject"));
            return e.message();
        }
        return QStringLiteral("no error");
    };
    EXPECT_TRUE(messageOf(memory.mountPoint()).contains(QLatin1String("not on a drive")));
    TempFolder plain;
    EXPECT_TRUE(messageOf(plain.path()).contains(QLatin1String("Nothing is mounted")));

    // udisksctl's own words are the message, whether the daemon is missing here or refuses.
    if (!QStandardPaths::findExecutable(QStringLiteral("udisksctl")).isEmpty()) {
        const QString message = messageOf(drive.mountPoint());
        EXPECT_FALSE(message.isEmpty());
        EXPECT_NE(message, QStringLiteral("no error"));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    EXPECT_TRUE(messageOf(drive.mountPoint()).contains(QLatin1String("udisks2")));
    qputenv("PATH", path);

    EXPECT_TRUE(SystemVolumes::at(drive.mountPoint()));
}

// Each failure carries its reason, told apart from udisksctl's own words: the drive in use, the disk
// service out of reach (no bus, or a bus where no udisks2 answers), or something else.
TEST(DriveEject, FailuresCarryTheirReason) {
    using DriveEject::Failure;
    const struct {
        const char* text;
        Failure failure;
    } texts[] = {
        {"Error unmounting block device 7: GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: Error "
         "unmounting /dev/loop7: target is busy",
         Failure::busy},
        {"Error connecting to the udisks daemon: Could not connect: No such file or directory",
         Failure::serviceUnreachable},
        {"Error connecting to the udisks daemon: Error calling StartServiceByName for "
         "org.freedesktop.UDisks2: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
         "org.freedesktop.UDisks2 was not provided by any .service files",
         Failure::serviceUnreachable},
        {"Error unmounting block device 7: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: "
         "Not authorized to perform operation",
         Failure::refused},
        {"Error looking up object for device /dev/loop7", Failure::refused},
    };
    for (const auto& t : texts)
        EXPECT_EQ(DriveEject::failureOfUdisks(QLatin1String(t.text)), t.failure) << t.text;

    SKIP_WITHOUT_TEST_DRIVES(Kind::Tmpfs, Kind::Ext4);
    TestDrive memory = TestDrives::tmpfs(QStringLiteral("Memory"), 4);
    TestDrive drive = TestDrives::ext4(QStringLiteral("EJECTME"), 16);
    const auto failureOf = [](const QString& mountPoint) -> std::optional<Failure> {
        try {
            DriveEject::eject(mountPoint);
        } catch (...) {
            return DriveEject::failureOf(std::current_exception());
        }
        return std::nullopt;
    };
    EXPECT_EQ(failureOf(memory.mountPoint()), Failure::notEjectable);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    EXPECT_EQ(failureOf(drive.mountPoint()), Failure::noTool);
    qputenv("PATH", path);
    EXPECT_EQ(DriveEject::failureOf(std::make_exception_ptr(BrindlowError(1, QStringLiteral("x")))),
              std::nullopt)
        << "another domain's error carries no eject reason";

    if (QStandardPaths::findExecutable(QStringLiteral("udisksctl")).isEmpty())
        GTEST_SKIP() << "udisksctl is not installed";
    // No system bus at all.
    const QByteArray bus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const TempFolder nowhere;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.path()) + "/no-bus");
    EXPECT_EQ(failureOf(drive.mountPoint()), Failure::serviceUnreachable);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus);
    // A bus on which no udisks2 answers.
    if (const QString why = PrivateUDisks::whyUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    PrivateUDisks udisks;
    udisks.useAsSystemBus();
    EXPECT_EQ(failureOf(drive.mountPoint()), Failure::serviceUnreachable);
    EXPECT_TRUE(SystemVolumes::at(drive.mountPoint()));

    // udisks2 runs and knows the drive, but a file on it is open: the drive is in use.
    udisks.describe(drive.device(), {});
    udisks.startDaemon();
    const QDeadlineTimer deadline(30'000); // a guard against a hang, not a speed limit
    while (!UDisks::isExternal(drive.device()) && !deadline.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(UDisks::isExternal(drive.device())) << "udisks2 never came to know the drive";
    QFile open(drive.path(QStringLiteral("open.txt")));
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    EXPECT_EQ(failureOf(drive.mountPoint()), Failure::busy);
    EXPECT_TRUE(SystemVolumes::at(drive.mountPoint()));
}

// Names Linux gives FAT, including the FUSE daemon's type, read as FAT32 with its file-size limit.
TEST(SystemVolumes, NamesFormatsAndTheFAT32Limit) {
    const std::pair<const char*, const char*> names[] = {
        {"vfat", "FAT32"}, {"msdos", "FAT32"}, {"fuse.fusefat", "FAT32"},    {"exfat", "exFAT"},
        {"ntfs3", "NTFS"}, {"ext4", "ext4"},   {"fuse.sshfs", "fuse.sshfs"},
    };
    for (const auto& [type, shown] : names)
        EXPECT_EQ(SystemVolumes::formatName(QLatin1String(type)), QLatin1String(shown)) << type;

    SKIP_WITHOUT_TEST_DRIVES(Kind::Fat32);
    TestDrive drive = TestDrives::fat32(QStringLiteral("CARD"), 64);
    const std::optional<SystemVolume> volume = SystemVolumes::at(drive.mountPoint());
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->format, QStringLiteral("FAT32")) << volume->fsType.toStdString();
    EXPECT_EQ(volume->maxFileSize, Q_INT64_C(4294967295));
}

namespace {

// A loop device this test holds open and attaches images to itself, so that one device number
// (one card slot) can be given another medium. Detached when the object goes away.
class LoopSlot {
public:
    LoopSlot() {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control < 0 ? -1 : ::ioctl(control, LOOP_CTL_GET_FREE);
        if (control >= 0) ::close(control);
        if (number < 0) throw std::runtime_error("no free loop device");
        path_ = QStringLiteral("/dev/loop%1").arg(number);
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path_.toStdString());
    }
    ~LoopSlot() {
        ::ioctl(fd_, LOOP_CLR_FD);
        ::close(fd_);
    }
    LoopSlot(const LoopSlot&) = delete;
    LoopSlot& operator=(const LoopSlot&) = delete;

    const QString& path() const { return path_; }

    // Detaches what the slot holds and attaches `image`; false when another process took the free
    // device in between (other tests attach loop devices at the same time).
    bool attach(const QString& image) {
        // The kernel detaches only at the last close, so the slot lets go of the device meanwhile.
        ::ioctl(fd_, LOOP_CLR_FD);
        ::close(fd_);
        const QString backing =
            QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(path_).fileName());
        const QDeadlineTimer deadline(10'000); // a guard against a hang, not a speed limit
        while (QFileInfo::exists(backing) && !deadline.hasExpired())
            QThread::msleep(5);
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path_.toStdString());
        const int file = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
        if (file < 0) throw std::runtime_error("cannot open " + image.toStdString());
        loop_config config{};
        config.fd = static_cast<__u32>(file);
        const bool attached = ::ioctl(fd_, LOOP_CONFIGURE, &config) == 0;
        ::close(file);
        return attached;
    }

private:
    QString path_;
    int fd_ = -1;
};

void runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitCode() != 0)
        throw std::runtime_error((program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(process.readAll()))
                                     .toStdString());
}

void formatExt4(const QString& target, const QString& label, const QString& uuid) {
    runTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"),
                                          label, QStringLiteral("-U"), uuid, target});
}

} // namespace

// The volume under one device number must follow its medium: repeated questions are answered
// from what was read before, yet a reformat in place (same medium, same media sequence) and
// another image attached at the same loop device (a card swapped in the reader) each give the new
// file system's identity, never the old one's.
TEST(SystemVolumes, ANewMediumInTheSameSlotIsNeverTakenForTheOld) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4);
    const TempFolder folder;
    const QString mountPoint = folder.path() + QStringLiteral("/slot");
    QDir().mkpath(mountPoint);
    const QString first = folder.path() + QStringLiteral("/first.img"),
                  second = folder.path() + QStringLiteral("/second.img");
    for (const QString& image : {first, second}) {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(16 << 20));
    }
    const QString uuidA = QStringLiteral("0a0a0a0a-1111-4111-8111-0a0a0a0a0a0a"),
                  uuidB = QStringLiteral("0b0b0b0b-2222-4222-8222-0b0b0b0b0b0b"),
                  uuidC = QStringLiteral("0c0c0c0c-3333-4333-8333-0c0c0c0c0c0c");
    formatExt4(first, QStringLiteral("FIRST"), uuidA);
    formatExt4(second, QStringLiteral("SECOND"), uuidC);

    std::unique_ptr<LoopSlot> slot;
    for (int attempt = 0; attempt < 8 && !slot; ++attempt) {
        slot = std::make_unique<LoopSlot>();
        if (!slot->attach(first)) slot.reset();
    }
    ASSERT_TRUE(slot) << "no loop device stayed free long enough";
    const QByteArray device = QFile::encodeName(slot->path()), point = QFile::encodeName(mountPoint);
    const auto mountSlot = [&] {
        return ::mount(device.constData(), point.constData(), "ext4", 0, nullptr) == 0;
    };
    const auto uuidNow = [&] {
        const std::optional<SystemVolume> v = SystemVolumes::at(mountPoint);
        return (v ? v->uuid + u' ' + v->label : QStringLiteral("nothing mounted")).toStdString();
    };
    const dev_t number = *BlockDevices::deviceNumber(slot->path());

    ASSERT_TRUE(mountSlot()) << std::strerror(errno);
    EXPECT_EQ(uuidNow(), (uuidA + QStringLiteral(" FIRST")).toStdString());
    EXPECT_EQ(uuidNow(), (uuidA + QStringLiteral(" FIRST")).toStdString()) << "asked again";

    const std::optional<quint64> sequence = BlockDevices::mediaSequence(number);
    ASSERT_TRUE(sequence) << "this kernel keeps no media sequence";
    ASSERT_EQ(::umount2(point.constData(), 0), 0);
    formatExt4(slot->path(), QStringLiteral("REFORMAT"), uuidB);
    ASSERT_TRUE(mountSlot()) << std::strerror(errno);
    EXPECT_EQ(BlockDevices::mediaSequence(number), sequence) << "a reformat is no media change";
    EXPECT_EQ(uuidNow(), (uuidB + QStringLiteral(" REFORMAT")).toStdString());

    ASSERT_EQ(::umount2(point.constData(), 0), 0);
    if (!slot->attach(second))
        GTEST_SKIP() << "another process took the loop device between detach and attach";
    ASSERT_TRUE(mountSlot()) << std::strerror(errno);
    EXPECT_NE(BlockDevices::mediaSequence(number), sequence);
    EXPECT_EQ(uuidNow(), (uuidC + QStringLiteral(" SECOND")).toStdString());
    EXPECT_EQ(uuidNow(), (uuidC + QStringLiteral(" SECOND")).toStdString()) << "asked again";
    ::umount2(point.constData(), 0);
}

// A camera card through FUSE: the mount names "fuseblk", the superblock says exFAT, and another
// card mounted after it (most likely at the loop device the first one left) has its own identity.
TEST(SystemVolumes, ExfatCardsThroughFuseKeepTheirOwnIdentity) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::ExfatCard);
    TestDrive first = TestDrives::exfatCard(QStringLiteral("FIRSTCARD"), 16);
    const std::optional<SystemVolume> before = SystemVolumes::at(first.mountPoint());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->format, QStringLiteral("exFAT"));
    EXPECT_EQ(before->label, QStringLiteral("FIRSTCARD"));
    EXPECT_FALSE(before->uuid.isEmpty());
    EXPECT_EQ(SystemVolumes::at(first.mountPoint()), before) << "asked again";

    first.unmount();
    TestDrive second = TestDrives::exfatCard(QStringLiteral("OTHERCARD"), 16);
    const std::optional<SystemVolume> other = SystemVolumes::at(second.mountPoint());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->label, QStringLiteral("OTHERCARD"));
    EXPECT_NE(other->uuid, before->uuid);

    first.mountAgain();
    const std::optional<SystemVolume> again = SystemVolumes::at(first.mountPoint());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uuid, before->uuid);
    EXPECT_EQ(again->label, QStringLiteral("FIRSTCARD"));
}

// The volume holding a path is kept per mount for walks that ask for every file, yet follows the
// mount table: a remount read-only is seen at once, and a card mounted where another one was (the
// kernel gives the new mount the id the old one left) is never answered with the old card.
TEST(SystemVolumes, TheVolumeHoldingAPathFollowsRemountsAndSwappedCards) {
    SKIP_WITHOUT_TEST_DRIVES(Kind::Ext4, Kind::ExfatCard);
    TestDrive drive = TestDrives::ext4(QStringLiteral("HOLDING"), 16);
    const QString file = drive.path(QStringLiteral("a.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write("a") == 1);
    }
    const std::optional<SystemVolume> described = SystemVolumes::holding(file);
    ASSERT_TRUE(described);
    EXPECT_EQ(described, SystemVolumes::at(drive.mountPoint()));
    EXPECT_EQ(SystemVolumes::holding(drive.mountPoint()), described) << "the mount point itself";
    EXPECT_FALSE(SystemVolumes::holding(drive.path(QStringLiteral("missing"))));
    drive.setReadOnly(true);
    ASSERT_TRUE(SystemVolumes::holding(file));
    EXPECT_TRUE(SystemVolumes::holding(file)->readOnly);
    drive.setReadOnly(false);
    EXPECT_FALSE(SystemVolumes::holding(file)->readOnly);

    TestDrive first = TestDrives::exfatCard(QStringLiteral("FIRSTCARD"), 16);
    TestDrive second = TestDrives::exfatCard(QStringLiteral("OTHERCARD"), 16);
    const TempFolder folder;
    const QString slot = folder.path() + QStringLiteral("/slot");
    QDir().mkpath(slot);
    const QString dcim = slot + QStringLiteral("/DCIM");
    const auto labelAt = [&] {
        const std::optional<SystemVolume> v = SystemVolumes::holding(dcim);
        return (v ? v->label + u' ' + v->format + u' ' + v->mountPoint : QStringLiteral("none"))
            .toStdString();
    };
    std::optional<BindMount> inSlot(std::in_place, first.mountPoint(), slot);
    ASSERT_TRUE(inSlot->mounted()) << std::strerror(errno);
    EXPECT_EQ(labelAt(), (QStringLiteral("FIRSTCARD exFAT ") + slot).toStdString());
    EXPECT_EQ(labelAt(), (QStringLiteral("FIRSTCARD exFAT ") + slot).toStdString()) << "asked again";
    const QString firstUuid = SystemVolumes::holding(dcim)->uuid;

    ASSERT_TRUE(inSlot->unmount());
    inSlot.emplace(second.mountPoint(), slot);
    ASSERT_TRUE(inSlot->mounted()) << std::strerror(errno);
    EXPECT_EQ(labelAt(), (QStringLiteral("OTHERCARD exFAT ") + slot).toStdString());
    EXPECT_NE(SystemVolumes::holding(dcim)->uuid.toStdString(), firstUuid.toStdString());
    ASSERT_TRUE(inSlot->unmount());
    EXPECT_EQ(labelAt(), "none") << "the card's folder left with it";
}
