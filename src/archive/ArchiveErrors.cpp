// Errors the archive engine raises in more than one place: a source that can no longer be reached.
#include "archive/ArchiveErrors.h"

#include "platform/volumes/MountTable.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace ArchiveErrors {

std::optional<QString> unreachablePath(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& failure) {
        if (failure.errorNumber() == ENOTCONN && !failure.path().isEmpty()) return failure.path();
    } catch (...) {
        // Not a file system's answer.
    }
    return std::nullopt;
}

void noteUnreachable(QStringList& errors, const QString& path) {
    const std::vector<MountEntry> table = MountTable::read();
    const MountEntry* mount = MountTable::containing(table, QDir::cleanPath(path));
    const QString name = mount && mount->mountPoint != QLatin1String("/")
                             ? QFileInfo(mount->mountPoint).fileName()
                             : QFileInfo(QFileInfo(path).absolutePath()).fileName();
    const QString line = QStringLiteral("\u201C") + name +
                         QStringLiteral("\u201D can no longer be reached. Its files stay on it.");
    if (!errors.contains(line)) errors << line;
}

} // namespace ArchiveErrors
