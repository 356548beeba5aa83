// Writing files beneath a drive's root without following a link anywhere on the way, so that a
// drive carrying planted links ("Brindlow Index" -> the home folder, a read-me -> a shell profile)
// can never make a write land outside it or through a link.
#pragma once

#include "platform/files/FileOps.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace DriveFiles {

enum class CreateMissing { No, Yes };

// A folder opened beneath a root, held by its descriptor: work done through it stays in that
// folder whatever is renamed or linked above it meanwhile. Closed when the object goes away.
class Folder {
public:
    Folder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int descriptor() const { return fd_; }
    const QString& path() const { return path_; }

private:
    int fd_ = -1;
    QString path_;
};

// Opens the folder `path`, which must be `root` or lie beneath it, walking from `root` one
// component at a time without following a link in any of them (`root` itself is opened as the
// system resolves it: it is the mount point the program chose). With CreateMissing::Yes a missing
// component is made as a folder. A link, a file or ".." on the way, or a `path` outside `root`,
// fails with FileSystemError (ELOOP, ENOTDIR or EXDEV, naming the component's path); nothing is
// created past the failing component. Runs on the caller's thread.
Folder openFolder(const QString& root, const QString& path, CreateMissing create);

// How much of a final name a hidden work name repeats, in bytes of its UTF-8 form. File systems
// limit a name to 255 bytes (ext4, tmpfs, btrfs) or 255 UTF-16 units (exFAT, FAT32), and a legal
// final name of that length must still leave room for what a work name adds around it.
constexpr qsizetype workStemBytes = 100;

// The longest start of `name` whose UTF-8 form has at most `maxBytes` bytes, cut between
// characters, never inside one.
QString leadingBytes(const QString& name, qsizetype maxBytes);

// Opens the folder `name` (one component) inside the held `folder` as openFolder() opens each
// component: no link followed, made when missing with CreateMissing::Yes. Nothing above `folder`
// is looked up again, so a drive detached meanwhile is still the one written.
Folder openChild(const Folder& folder, const QString& name, CreateMissing create);

// The mount of the held `folder`, as Folders::mountOfNearest() counts mounts (the kernel's mount
// id, else the device on a kernel that names no mount); none when it cannot be read. Unlike a path
// looked up again, it tells a drive held open from the plain folder a lazy unmount leaves behind.
std::optional<quint64> mountOf(const Folder& folder);

// The hidden work file in which replaceFile() writes the new content of the file `name`, in the
// same folder. Fixed by the name, so that a write killed before its rename leaves a file the next
// write of that name takes over and renames into place. At most 132 bytes however long the name:
// a name longer than workStemBytes is cut and followed by 16 hexadecimal digits of the SHA-256 of
// the whole name, so that two long names sharing their start get work files of their own.
QString workName(const QString& name);

// A fresh hidden name for a new file that will take the name `name` (".<start of name>.<UUID>.tmp",
// at most 142 bytes), for writers that create it exclusively and rename it without replacing.
QString newWorkName(const QString& name);

// Replaces the whole content of the file `path` beneath `root` (its folders made as openFolder
// makes them): the bytes go to the hidden work file of its name (workName()), are flushed (a
// failed flush fails the call) and then renamed over the name, so a link standing at the name is
// replaced, never written through, and a reader sees the old file or the new. A work file is only
// ever a file of the writer's own: one left with a second name (a hard link to another file) loses
// that name and a new one is made, so the other file is never truncated or written. The permissions of
// a regular file that is replaced are kept. Two writers of the same file take turns; a work file
// left by a killed write is taken over. On failure the work file is removed and the old file is
// as it was. Throws FileSystemError (errno, path); runs on the caller's thread.
void replaceFile(const QString& root, const QString& path, const QByteArray& bytes);

// replaceFile() for the file `name` of the held `folder`, for a writer that places several files
// through one folder proved to be on its drive.
void replaceIn(const Folder& folder, const QString& name, const QByteArray& bytes);

// Writes `bytes` as a new file at `path` beneath `root` that replaces nothing (not even a link),
// taking `nextName` of a taken name, and returns the path it took. Flushed before it takes its
// name; on failure nothing new is left. Throws FileSystemError; runs on the caller's thread.
QString writeNewFile(const QString& root, const QString& path, const QByteArray& bytes,
                     const FileOps::NextName& nextName);

// Removes from the folder `path` beneath `root` the hidden work files that writeNewFile() left
// when the process was killed mid-write, for final names beginning with `namePrefix` (regular
// files named as newWorkName() names them only; nothing else is touched). Never throws: a folder that cannot
// be opened has nothing to clear here.
void removeStaleWork(const QString& root, const QString& path, const QString& namePrefix);
// The same in the held `folder`.
void removeStaleWork(const Folder& folder, const QString& namePrefix);

// ---- Work files inside one folder held open, for writers that place their own files ----
// Each names an entry of `folder` by its name alone, so that nothing above the folder is looked up
// again however long the work takes. They throw FileSystemError (errno, the entry's path) and run
// on the caller's thread.

// The path of the entry `name` of `folder`, for messages and for readers.
QString pathOf(const Folder& folder, const QString& name);

// The path of the entry `name` through the descriptor `folder` holds ("/proc/self/fd/<fd>/<name>"),
// for libraries that open files only by path: it reaches the folder on its own drive even once the
// drive's mount point was detached (umount -l), where pathOf() would lead to the computer's disk
// or nowhere. Valid only while `folder` stays open.
QString heldPathOf(const Folder& folder, const QString& name);

// Whether anything (a file, a folder, a link, even a dangling one) is at `name` in `folder`.
bool hasEntry(const Folder& folder, const QString& name);

// Whether `name` in `folder` is a regular file (a link at the name is not).
bool isRegularFile(const Folder& folder, const QString& name);

// Removes the entry `name` of `folder` when it is no folder: a file, or a link itself (never what
// it points at). False when nothing was removed, for callers clearing a leftover.
bool removeEntry(const Folder& folder, const QString& name);

// Creates the new file `name` in `folder` and opens it for writing: anything at the name, a link
// included, fails with EEXIST, so nothing is written through a link or over another file.
FileOps::NewFile createNew(const Folder& folder, const QString& name, unsigned permissions);

// Renames `from` to `to` within `folder` without replacing anything there: a taken name takes
// `nextName` of it (given and answering paths in `folder`; only their file names count) and the
// rename is tried again. Then flushes the folder's entries, unless the caller does (FolderFlush::
// ByCaller). The path the file took.
QString placeNew(const Folder& folder, const QString& from, const QString& to,
                 const FileOps::NextName& nextName,
                 FileOps::FolderFlush flush = FileOps::FolderFlush::EachMove);

// Renames `from` over `to` within `folder` in one step, whatever entry `to` is (a link is replaced,
// never followed), then flushes the folder's entries unless the caller does.
void replaceEntry(const Folder& folder, const QString& from, const QString& to,
                  FileOps::FolderFlush flush = FileOps::FolderFlush::EachMove);

} // namespace DriveFiles
