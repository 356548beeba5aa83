#include "platform/files/PrivateFolder.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether `path` is a folder itself (no link to one), the effective user's own and closed to
// everyone else. A folder another user made or can enter could hold whatever they put there.
bool isPrivateFolder(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// `name` inside the runtime folder, made when missing; empty when that cannot be had privately.
QString inRuntimeFolder(const QString& name, const QString& runtimeFolder) {
    if (runtimeFolder.isEmpty() || !QDir::isAbsolutePath(runtimeFolder) || !isPrivateFolder(runtimeFolder))
        return {};
    const QString path = QDir::cleanPath(runtimeFolder) + QLatin1Char('/') + name;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(path) ? path : QString();
}

} // namespace

namespace PrivateFolder {

QString make(const QString& name, const QString& runtimeFolder, const QString& temporaryFolder) {
    if (const QString path = inRuntimeFolder(name, runtimeFolder); !path.isEmpty()) return path;
    const QString base =
        temporaryFolder.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(temporaryFolder);
    QByteArray pattern = QFile::encodeName(base + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    // mkdtemp makes a new folder with mode 0700 under a name nobody could have taken before.
    if (::mkdtemp(pattern.data()) == nullptr) throw FileSystemError(errno, QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

QString make(const QString& name) {
    return make(name, qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

} // namespace PrivateFolder
