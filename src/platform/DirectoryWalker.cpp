/*
 * Walks a folder tree depth first with an explicit stack of open directory streams instead of
 * recursion. Each turn reads one entry from the innermost folder, shows it to the visitor and, for
 * a folder the visitor lets through, pushes that folder so its contents come next. Children are
 * opened relative to their parent's descriptor, so every level of the current branch holds one
 * open descriptor.
 */
#include "platform/DirectoryWalker.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

struct OpenFolder {
    DIR* dir;
    QByteArray path;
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
    // Reached only for DT_UNKNOWN. An entry that vanished since the listing counts as other, so
    // the walk does not try to enter it.
    struct stat info {};
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return DirectoryWalker::Kind::other;
    if (S_ISREG(info.st_mode)) return DirectoryWalker::Kind::regular;
    if (S_ISDIR(info.st_mode)) return DirectoryWalker::Kind::directory;
    if (S_ISLNK(info.st_mode)) return DirectoryWalker::Kind::symlink;
    return DirectoryWalker::Kind::other;
}

QByteArray childPath(const QByteArray& folder, const char* name) {
    QByteArray path = folder;
    if (!path.endsWith('/')) path += '/';
    path += name;
    return path;
}

bool openFolder(int parentFd, const char* name, int extraFlags, QByteArray path,
                std::vector<OpenFolder>& stack) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The stack now owns the stream, and closedir() also closes fd. On the failure path above,
    // fdopendir() took nothing over, so fd is closed by hand.
    stack.push_back({dir, std::move(path)});
    return true;
}

} // namespace

QByteArray DirectoryWalker::Entry::path() const {
    return childPath(folder_, name_.data());
}

bool DirectoryWalker::walk(const QString& root, const std::function<Next(const Entry&)>& visit) {
    std::vector<OpenFolder> stack;
    const QByteArray rootPath = QFile::encodeName(root);
    if (!openFolder(AT_FDCWD, rootPath.constData(), 0, rootPath, stack)) return false;

    while (!stack.empty()) {
        // A read error ends this folder's listing like its end does; the parent's listing goes on.
        const dirent* raw = ::readdir(stack.back().dir);
        if (!raw) {
            ::closedir(stack.back().dir);
            stack.pop_back();
            continue;
        }
        if (raw->d_name[0] == '.') continue; // hidden, and "." and ".."

        // This reference is good only until openFolder pushes onto the stack, which may move the
        // elements. The child's path is built from it before that call.
        OpenFolder& current = stack.back();
        const int folderFd = ::dirfd(current.dir);
        const Entry entry(folderFd, current.path, raw->d_name, kindOf(folderFd, raw));
        const Next next = visit(entry);
        if (next == Next::stop) break;
        if (next == Next::skipDescendants || entry.kind() != Kind::directory) continue;
        // O_NOFOLLOW: a folder swapped for a link since the listing is not entered either.
        openFolder(folderFd, raw->d_name, O_NOFOLLOW, childPath(current.path, raw->d_name), stack);
    }
    // Only a stop leaves folders on the stack; a finished walk has closed each one already.
    for (OpenFolder& folder : stack)
        ::closedir(folder.dir);
    return true;
}
