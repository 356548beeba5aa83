#include "platform/files/RecoveryPath.h"

#include "core/Errors.h"
#include "core/Url.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>

namespace Recovery {
namespace {

// Linux gives up on a path after 40 links (ELOOP); so do we.
constexpr int maxLinks = 40;

QString joined(const QString& folder, const QString& name) {
    return folder == QStringLiteral("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

std::optional<QString> linkTarget(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = readlink(native.constData(), buffer.data(), buffer.size());
    if (length < 0 || length == buffer.size()) return std::nullopt;
    return QFile::decodeName(buffer.left(length));
}

// The absolute path `path` with "." and ".." removed and every symbolic link along it followed,
// dangling ones included; the part that does not exist is kept as written. Absent when a link
// cannot be read, links loop, or a component cannot be examined for another reason than absence.
std::optional<QString> resolved(const QString& path) {
    std::deque<QString> todo;
    for (const QString& part : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        todo.push_back(part);
    QString result = QStringLiteral("/");
    int links = 0;
    while (!todo.empty()) {
        const QString part = todo.front();
        todo.pop_front();
        if (part == QStringLiteral(".")) continue;
        if (part == QStringLiteral("..")) {
            result = parentOf(result);
            continue;
        }
        const QString next = joined(result, part);
        struct stat info {};
        if (lstat(QFile::encodeName(next).constData(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
            result = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            result = next;
            continue;
        }
        if (++links > maxLinks) return std::nullopt;
        const auto target = linkTarget(next);
        if (!target || target->isEmpty()) return std::nullopt;
        if (target->startsWith(QLatin1Char('/'))) result = QStringLiteral("/");
        const QStringList targetParts = target->split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (auto it = targetParts.crbegin(); it != targetParts.crend(); ++it)
            todo.push_front(*it);
    }
    return result;
}

} // namespace

QUrl path(const QString& relativePath, const QUrl& root) {
    for (const QString& part : relativePath.split(QLatin1Char('/'), Qt::KeepEmptyParts)) {
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral(".."))
            throw RecoveryError(QStringLiteral("Invalid archive path ") + relativePath + QStringLiteral("."));
    }
    QString rootPath = Url::path(root);
    while (rootPath.size() > 1 && rootPath.endsWith(QLatin1Char('/')))
        rootPath.chop(1);
    const QString candidate = joined(rootPath, relativePath);

    const auto resolvedRoot = resolved(rootPath);
    const auto resolvedCandidate = resolved(candidate);
    const QString leaves = QStringLiteral("Archive path leaves the selected folder.");
    if (rootPath.isEmpty() || !resolvedRoot || !resolvedCandidate) throw RecoveryError(leaves);
    const QString prefix =
        *resolvedRoot == QStringLiteral("/") ? *resolvedRoot : *resolvedRoot + QLatin1Char('/');
    // Compared exactly: Linux file systems keep "é" precomposed and "e" + combining accent as two
    // different names, so treating them as equal would let a link reach a sibling folder.
    if (!resolvedCandidate->startsWith(prefix)) throw RecoveryError(leaves);
    return Url::fromPath(candidate);
}

} // namespace Recovery
