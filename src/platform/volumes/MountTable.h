// The kernel's table of this process's mounts, read from /proc/self/mountinfo.
#pragma once

#include <QString>

#include <vector>

// One line of the table: a file system mounted at a path.
struct MountEntry {
    int id = 0;         // unique while mounted; a remount keeps it, a new mount gets a new one
    unsigned major = 0; // st_dev of files on the mount; anonymous (0) for tmpfs, FUSE, btrfs
    unsigned minor = 0;
    QString root;          // the folder of the file system shown here: "/" unless a bind mount
    QString mountPoint;    // absolute path, escapes decoded
    QString fsType;        // "ext4", "tmpfs", "fuseblk", "fuse.sshfs", …
    QString source;        // "/dev/sdb1", "tmpfs", "server:/share", …
    bool readOnly = false; // the mount or its super block is read-only

    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// The path every mount watcher polls and every reading parses.
inline constexpr const char* kPath = "/proc/self/mountinfo";

// The mounts in the order the kernel lists them (an over-mount after the mount it hides).
// Empty when /proc is not mounted or unreadable; this never throws.
std::vector<MountEntry> read();

// Parses the text of a mountinfo file; lines that do not parse are left out.
std::vector<MountEntry> parse(const QByteArray& text);

// The entry of the mount that holds `path` (an absolute, existing path with symbolic links
// resolved): the longest mount point that is `path` or one of its parents, the topmost one when
// several mounts share it. None when the table is empty.
const MountEntry* containing(const std::vector<MountEntry>& table, const QString& path);

// The topmost entry mounted exactly at `mountPoint`, or none.
const MountEntry* at(const std::vector<MountEntry>& table, const QString& mountPoint);

} // namespace MountTable
