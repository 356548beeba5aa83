// Writing beneath a drive's root one folder descriptor at a time. The walk opens each component
// with O_NOFOLLOW rather than resolving a whole path, since a path resolved by name can be
// redirected by a link planted in any of its components between the check and the write.
#include "platform/files/DriveFiles.h"

#include "core/Errors.h"
#include "platform/files/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DriveFiles {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `path` relative to `root` as a list of components; throws EXDEV when it is not beneath it.
QStringList componentsBeneath(const QString& root, const QString& path) {
    const QString base = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(path);
    if (target == base) return {};
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!target.startsWith(prefix)) throw FileSystemError(EXDEV, path);
    const QStringList parts = target.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // cleanPath leaves ".." only where it would climb above the root.
    if (parts.contains(QStringLiteral(".."))) throw FileSystemError(EXDEV, path);
    return parts;
}

// Renames without replacing inside one folder; 0 or the errno. FUSE file systems that refuse
// RENAME_NOREPLACE get a hard link, which fails on a taken name just as atomically; where neither
// exists (FAT through FUSE) the last resort is a test followed by a rename, which leaves a short
// window that no better call can close.
int renameNoReplace(int folder, const QByteArray& from, const QByteArray& to) {
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0);
        return 0;
    }
    if (errno == EEXIST) return errno;
    struct stat entry {};
    if (::fstatat(folder, to.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0 ? 0 : errno;
}

// Writes all of `bytes` at `fd`'s offset and flushes them; 0 or the errno. A write that makes no
// progress counts as a full drive.
int writeAllAndFlush(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0)
            return ENOSPC;
        else if (errno != EINTR)
            return errno;
    }
    return ::fsync(fd) != 0 ? errno : 0;
}

// A new hidden file beside `name` in `folder`, written and flushed; its name. On failure nothing
// of it is left.
QByteArray writeHidden(const Folder& folder, const QString& name, const QByteArray& bytes) {
    const QString hiddenName = newWorkName(name);
    const QByteArray hidden = QFile::encodeName(hiddenName);
    const QString hiddenPath = folder.path() + QLatin1Char('/') + hiddenName;
    const int fd = ::openat(folder.descriptor(), hidden.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw FileSystemError(errno, hiddenPath);
    int error = writeAllAndFlush(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder.descriptor(), hidden.constData(), 0);
        throw FileSystemError(error, hiddenPath);
    }
    return hidden;
}

// Opens and locks the work file `work` of a replacement in `folder`. The work file's name is
// fixed by the final name, so a write killed before its rename leaves a file that the next write
// of the same name takes over and renames away; nothing has to list the folder to find it. The
// lock makes a second writer of the same name wait until the first has renamed its work into
// place (a killed writer's lock went with it). A link planted at the work name is removed, never
// followed.
int openWork(const Folder& folder, const QByteArray& work, const QString& workPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat entry {};
        if (::fstatat(folder.descriptor(), work.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(entry.st_mode)) {
            // Opening a pipe or a device to write into could block or act on hardware.
            if (!S_ISLNK(entry.st_mode)) throw FileSystemError(EEXIST, workPath);
            if (::unlinkat(folder.descriptor(), work.constData(), 0) != 0)
                throw FileSystemError(errno, workPath);
            continue;
        }
        const int fd = ::openat(folder.descriptor(), work.constData(),
                                O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ELOOP) continue; // a link planted since the look: removed on the next turn
            throw FileSystemError(errno, workPath);
        }
        // A file system without locks (some network mounts) leaves only writers of the same name at
        // the same moment unordered; each still renames a whole file.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // The writer waited for may have renamed this very file into place meanwhile: it is then
        // the finished file, not work, and must not be truncated.
        struct stat opened {};
        struct stat named {};
        const bool stillWork =
            ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::fstatat(folder.descriptor(), work.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
        if (stillWork && opened.st_nlink == 1) return fd;
        // A work file with a second name is another file under our name: a leftover hard-linked by
        // a dedupe tool, or one planted. Truncating it would overwrite that file, so only this name
        // goes (the lock keeps every writer of ours out of it meanwhile) and a file of our own is
        // made in its place on the next turn.
        if (stillWork && ::unlinkat(folder.descriptor(), work.constData(), 0) != 0) {
            const int error = errno;
            ::close(fd);
            throw FileSystemError(error, workPath);
        }
        ::close(fd);
    }
    throw FileSystemError(EBUSY, workPath);
}

void flushFolder(const Folder& folder) {
    if (::fsync(folder.descriptor()) == 0 || errno == EINVAL || errno == ENOSYS) return;
    qWarning("The new names in %s may not survive a power cut: %s", qUtf8Printable(folder.path()),
             strerror(errno));
}

} // namespace

QString leadingBytes(const QString& name, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const bool pair =
            name.at(end).isHighSurrogate() && end + 1 < name.size() && name.at(end + 1).isLowSurrogate();
        const char16_t unit = name.at(end).unicode();
        // A lone surrogate is encoded as a three-byte replacement character.
        const qsizetype size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + size > maxBytes) break;
        bytes += size;
        end += pair ? 2 : 1;
    }
    return name.left(end);
}

QString workName(const QString& name) {
    const QByteArray encoded = QFile::encodeName(name);
    if (encoded.size() <= workStemBytes) return QStringLiteral(".") + name + QStringLiteral(".brindlow-work");
    Sha256 digest;
    digest.add(encoded);
    const QString tag = QString::fromLatin1(digest.finish().toHex().left(16));
    return QStringLiteral(".") + leadingBytes(name, workStemBytes) + QLatin1Char('-') + tag +
           QStringLiteral(".brindlow-work");
}

QString newWorkName(const QString& name) {
    return QStringLiteral(".") + leadingBytes(name, workStemBytes) + QLatin1Char('.') +
           QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder openFolder(const QString& root, const QString& path, CreateMissing create) {
    const QStringList parts = componentsBeneath(root, path);
    const QString reached = QDir::cleanPath(root);
    const int rootFd = ::open(QFile::encodeName(reached).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) throw FileSystemError(errno, reached);
    Folder folder(rootFd, reached);
    for (const QString& part : parts)
        folder = openChild(folder, part, create);
    return folder;
}

Folder openChild(const Folder& folder, const QString& part, CreateMissing create) {
    const QString reached = pathOf(folder, part);
    const QByteArray name = QFile::encodeName(part);
    if (part.isEmpty() || part.contains(QLatin1Char('/')) || part == QLatin1String(".") ||
        part == QLatin1String(".."))
        throw FileSystemError(EXDEV, reached);
    int fd = ::openat(folder.descriptor(), name.constData(), folderFlags);
    if (fd < 0 && errno == ENOENT && create == CreateMissing::Yes) {
        if (::mkdirat(folder.descriptor(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw FileSystemError(errno, reached);
        fd = ::openat(folder.descriptor(), name.constData(), folderFlags);
    }
    if (fd < 0) {
        int error = errno;
        // Said as a link whatever the kernel's order of checks gave (ENOTDIR or ELOOP).
        struct stat entry {};
        if (::fstatat(folder.descriptor(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode))
            error = ELOOP;
        throw FileSystemError(error, reached);
    }
    return Folder(fd, reached);
}

std::optional<quint64> mountOf(const Folder& folder) {
    struct statx info {};
    if (::statx(folder.descriptor(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &info) != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_MNT_ID) return info.stx_mnt_id;
    return makedev(info.stx_dev_major, info.stx_dev_minor);
}

void replaceFile(const QString& root, const QString& path, const QByteArray& bytes) {
    const QFileInfo info(QDir::cleanPath(path));
    replaceIn(openFolder(root, info.path(), CreateMissing::Yes), info.fileName(), bytes);
}

void replaceIn(const Folder& folder, const QString& fileName, const QByteArray& bytes) {
    const QString path = pathOf(folder, fileName);
    const QByteArray name = QFile::encodeName(fileName);
    struct stat existing {};
    mode_t mode = 0;
    if (::fstatat(folder.descriptor(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    const QByteArray work = QFile::encodeName(workName(fileName));
    const QString workPath = pathOf(folder, workName(fileName));
    const int fd = openWork(folder, work, workPath);
    int error = 0;
    if (mode != 0) ::fchmod(fd, mode); // a drive that keeps no permissions refuses: no matter
    if (::ftruncate(fd, 0) != 0) error = errno;
    if (error == 0) error = writeAllAndFlush(fd, bytes);
    // rename() replaces whatever entry has the name, a link included, and never follows it. It
    // happens while the work file is still locked, so a writer waiting for it finds the name gone
    // rather than truncating the file just put in place.
    QString failedPath = workPath;
    if (error == 0 &&
        ::renameat(folder.descriptor(), work.constData(), folder.descriptor(), name.constData()) != 0) {
        error = errno;
        failedPath = path;
    }
    if (error != 0) ::unlinkat(folder.descriptor(), work.constData(), 0);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw FileSystemError(error, failedPath);
    flushFolder(folder);
}

QString writeNewFile(const QString& root, const QString& path, const QByteArray& bytes,
                     const FileOps::NextName& nextName) {
    const QFileInfo info(QDir::cleanPath(path));
    const Folder folder = openFolder(root, info.path(), CreateMissing::Yes);
    const QByteArray hidden = writeHidden(folder, info.fileName(), bytes);
    QString target = info.filePath();
    for (int attempt = 0;; ++attempt) {
        const int error =
            renameNoReplace(folder.descriptor(), hidden, QFile::encodeName(QFileInfo(target).fileName()));
        if (error == 0) break;
        if (error != EEXIST || attempt >= 10000) {
            ::unlinkat(folder.descriptor(), hidden.constData(), 0);
            throw FileSystemError(error, target);
        }
        target = folder.path() + QLatin1Char('/') + QFileInfo(nextName(target)).fileName();
    }
    flushFolder(folder);
    return target;
}

void removeStaleWork(const QString& root, const QString& path, const QString& namePrefix) {
    try {
        removeStaleWork(openFolder(root, path, CreateMissing::No), namePrefix);
    } catch (const FileSystemError&) {
    }
}

void removeStaleWork(const Folder& folder, const QString& namePrefix) {
    static const QRegularExpression work(
        QStringLiteral("^\\..*\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    const QString prefix = QStringLiteral(".") + leadingBytes(namePrefix, workStemBytes);
    // Listed through the descriptor, so the folder listed is the one held.
    for (const QString& name :
         QDir(heldPathOf(folder, QString())).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(prefix) && work.match(name).hasMatch() && isRegularFile(folder, name))
            removeEntry(folder, name);
}

QString pathOf(const Folder& folder, const QString& name) {
    return folder.path() + (folder.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           name;
}

QString heldPathOf(const Folder& folder, const QString& name) {
    return QStringLiteral("/proc/self/fd/%1/").arg(folder.descriptor()) + name;
}

bool hasEntry(const Folder& folder, const QString& name) {
    struct stat entry {};
    return ::fstatat(folder.descriptor(), QFile::encodeName(name).constData(), &entry, AT_SYMLINK_NOFOLLOW) ==
           0;
}

bool isRegularFile(const Folder& folder, const QString& name) {
    struct stat entry {};
    return ::fstatat(folder.descriptor(), QFile::encodeName(name).constData(), &entry, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISREG(entry.st_mode);
}

bool removeEntry(const Folder& folder, const QString& name) {
    return ::unlinkat(folder.descriptor(), QFile::encodeName(name).constData(), 0) == 0;
}

FileOps::NewFile createNew(const Folder& folder, const QString& name, unsigned permissions) {
    return FileOps::createExclusiveIn(folder.descriptor(), name, pathOf(folder, name), permissions);
}

QString placeNew(const Folder& folder, const QString& from, const QString& to,
                 const FileOps::NextName& nextName, FileOps::FolderFlush flush) {
    const QByteArray source = QFile::encodeName(from);
    QString target = to;
    for (int attempt = 0;; ++attempt) {
        const int error = renameNoReplace(folder.descriptor(), source, QFile::encodeName(target));
        if (error == 0) break;
        if (error != EEXIST || attempt >= 10000) throw FileSystemError(error, pathOf(folder, target));
        target = QFileInfo(nextName(pathOf(folder, target))).fileName();
    }
    if (flush == FileOps::FolderFlush::EachMove) flushFolder(folder);
    return pathOf(folder, target);
}

void replaceEntry(const Folder& folder, const QString& from, const QString& to, FileOps::FolderFlush flush) {
    if (::renameat(folder.descriptor(), QFile::encodeName(from).constData(), folder.descriptor(),
                   QFile::encodeName(to).constData()) != 0)
        throw FileSystemError(errno, pathOf(folder, to));
    if (flush == FileOps::FolderFlush::EachMove) flushFolder(folder);
}

} // namespace DriveFiles
