/*
 * Walks with an explicit stack of open directory streams instead of recursion, so each level of
 * depth holds one descriptor. walk() reads the next entry of the topmost folder, shows it to the
 * visitor and may push a child through openFolder(), whose listing then finishes before the
 * parent's resumes. Children are opened relative to the parent's descriptor, not by full path.
 */
#include "platform/files/DirectoryWalker.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

struct OpenFolder {
    DIR* dir;
    QByteArray path;
    // Initialised from `dir` and `path`, so it must stay declared after them. It refers to the
    // `path` above, so the object must not move: the stack holds unique_ptrs, and its growth moves
    // only those.
    DirectoryWalker::Folder folder{::dirfd(dir), path};

    OpenFolder(DIR* d, QByteArray p) : dir(d), path(std::move(p)) {}
    // Also closes the descriptor that folder.fd names.
    ~OpenFolder() { ::closedir(dir); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
};

DirectoryWalker::Kind kindOf(int folderFd, const dirent* entry) {
    switch (entry->d_type) {
    case DT_REG:
        return DirectoryWalker::Kind::regular;
    case DT_DIR:
        return DirectoryWalker::Kind::directory;
    case DT_LNK:
        return DirectoryWalker::Kind::symlink;
    case DT_UNKNOWN:
        break; // some file systems (XFS without ftype, many FUSE) leave the type out
    default:
        return DirectoryWalker::Kind::other;
    }
    struct stat info {};
    // An entry that vanished since the listing fails here and counts as other.
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DirectoryWalker::Kind::other;
    if (S_ISREG(info.st_mode)) return DirectoryWalker::Kind::regular;
    if (S_ISDIR(info.st_mode)) return DirectoryWalker::Kind::directory;
    if (S_ISLNK(info.st_mode)) return DirectoryWalker::Kind::symlink;
    return DirectoryWalker::Kind::other;
}

QByteArray childPath(const QByteArray& folder, const char* name) {
    QByteArray path = folder;
    // "/" and "usr" give "/usr"; "/media" and "a" give "/media/a".
    if (!path.endsWith('/')) path += '/';
    path += name;
    return path;
}

// Opens a folder of the walk and announces it; false when it cannot be opened or listed.
bool openFolder(int parentFd, const char* name, int extraFlags, QByteArray path,
                std::vector<std::unique_ptr<OpenFolder>>& stack, DirectoryWalker::Visitor& visitor) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    if (fd < 0) return false;
    // On success the stream owns fd and closedir() closes it; on failure fd is still ours to
    // close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    stack.push_back(std::make_unique<OpenFolder>(dir, std::move(path)));
    visitor.enter(stack.back()->folder);
    return true;
}

} // namespace

bool DirectoryWalker::walk(const QString& root, Visitor& visitor) {
    std::vector<std::unique_ptr<OpenFolder>> stack;
    QByteArray rootPath = QFile::encodeName(root);
    // "/mnt/card//" becomes "/mnt/card"; the size check keeps a lone "/".
    while (rootPath.size() > 1 && rootPath.endsWith('/'))
        rootPath.chop(1);
    if (!openFolder(AT_FDCWD, rootPath.constData(), 0, rootPath, stack, visitor)) return false;

    while (!stack.empty()) {
        OpenFolder& current = *stack.back();
        // A read error ends this folder's listing like its end does; the parent's listing goes on.
        const dirent* raw = ::readdir(current.dir);
        if (!raw) {
            visitor.leave(current.folder);
            stack.pop_back();
            continue;
        }
        if (raw->d_name[0] == '.') continue; // hidden, and "." and ".."

        // The name points into the stream's buffer, which the next readdir() on this folder may
        // overwrite.
        const Entry entry(current.folder, raw->d_name, kindOf(current.folder.fd, raw));
        const Next next = visitor.visit(entry);
        if (next == Next::stop) break;
        if (next == Next::skipDescendants || entry.kind() != Kind::directory) continue;
        // O_NOFOLLOW: a folder swapped for a link since the listing is not entered either.
        openFolder(current.folder.fd, raw->d_name, O_NOFOLLOW, childPath(current.path, raw->d_name), stack,
                   visitor);
    }
    // Empty after a full walk; after a stop it still holds the chain from the current folder up to
    // the root.
    while (!stack.empty()) {
        visitor.leave(stack.back()->folder);
        stack.pop_back();
    }
    return true;
}

std::shared_ptr<const int> DirectoryWalker::keepOpen(int fd) {
    // The duplicate shares its read position with the original, so listing through it would
    // disturb a walk still reading that folder.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return std::shared_ptr<const int>(new int(copy), [](const int* p) {
        ::close(*p);
        delete p;
    });
}
