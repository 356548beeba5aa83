#include "media/CullActions.h"

#include "core/Errors.h"
#include "core/PathNames.h"
#include "core/Url.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Trash.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

#include <filesystem>

namespace CullActions {

namespace {

QString failureLine(const QUrl& file, const QString& reason) {
    return PathNames::lastComponent(Url::path(file)) + QStringLiteral(": ") + reason;
}

// Free names follow the wanted name's numbering ("x (2).jpg", "x (3).jpg"); if the file system
// reports a name taken that looked free, the taken name is numbered instead, so the loop always
// moves on. The folders the move changed join `changed`, to be flushed once for the whole batch.
void moveIntoFolder(const MediaItem& item, const QUrl& file, const QUrl& folder, QSet<QString>& changed) {
    const QString relative = relativePath(file, item.sourceRoot);
    const QString wanted = QDir(Url::path(folder)).filePath(relative);
    const QString parent = QFileInfo(wanted).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(parent).toStdString(), error);
    if (error) throw FileSystemError(error.value(), parent);
    const QString source = Url::path(file);
    const QString placed = FileOps::move(source, Url::path(uniqueURL(Url::fromPath(wanted))),
                                         numberedAfter(wanted), FileOps::FolderFlush::ByCaller);
    changed.insert(QFileInfo(source).absolutePath());
    changed.insert(QFileInfo(placed).absolutePath());
}

// The moves are done whatever happens here; a folder that will not flush only makes them less sure
// to survive a power cut, which is worth a warning, not a failure line.
void flushChanged(const QSet<QString>& folders) {
    for (const QString& folder : folders) {
        try {
            FileOps::flushFolder(folder);
        } catch (const FileSystemError& error) {
            qWarning("The entries of %s may not survive a power cut: %s", qUtf8Printable(folder),
                     error.what());
        }
    }
}

// Whether the file at `file` is still what the cull read: a regular file (a link at its name is
// not followed) and, for the main file, with the size and modification time of the scan.
bool stillAsScanned(const MediaItem& item, const QUrl& file) {
    const auto status = FileStatus::read(Url::path(file), FollowLinks::No);
    if (!status || !status->isRegular()) return false;
    if (file != item.url) return true;
    if (status->size != item.fileSize) return false;
    // A saved cull keeps its dates as fractional seconds: a millisecond either way is the same time.
    if (item.fileModDate && status->modified && std::abs(status->modified->msecsTo(*item.fileModDate)) > 1)
        return false;
    return true;
}

} // namespace

FileOps::NextName numberedAfter(const QString& wanted) {
    return [wanted](const QString& taken) {
        const QString next = Url::path(uniqueURL(Url::fromPath(wanted)));
        return next != taken ? next : Url::path(uniqueURL(Url::fromPath(taken)));
    };
}

QString failureReason(const std::exception& error) {
    if (const auto* fileError = dynamic_cast<const FileSystemError*>(&error)) return fileError->systemText();
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) return appError->message();
    return QString::fromUtf8(error.what());
}

std::optional<FileIdentity> FileIdentity::of(const QUrl& url) {
    const auto status = FileStatus::read(Url::path(url), FollowLinks::Yes);
    if (!status) return std::nullopt;
    return FileIdentity{status->device, status->inode};
}

size_t qHash(const FileIdentity& identity, size_t seed) {
    return qHashMulti(seed, identity.dev, identity.ino);
}

Outcome removeRejects(const std::vector<MediaItem>& items, const RejectDestination& destination,
                      const QSet<FileIdentity>& protectedFiles, const std::function<void(qint64)>& progress) {
    Outcome outcome;
    QSet<QString> changedFolders;
    for (size_t i = 0; i < items.size(); ++i) {
        const MediaItem& item = items[i];
        if (item.isFromPhotos()) continue;
        bool fullyHandled = true;
        for (const QUrl& file : item.allFiles()) {
            const QString path = Url::path(file);
            if (!FileOps::exists(path)) continue;
            const auto fail = [&](const QString& reason) {
                outcome.failures << failureLine(file, reason);
                outcome.failedFiles.push_back(file);
                fullyHandled = false;
            };
            if (!protectedFiles.isEmpty()) {
                const auto identity = FileIdentity::of(file);
                if (identity && protectedFiles.contains(*identity)) {
                    fail(protectedFileReason);
                    continue;
                }
            }
            if (!stillAsScanned(item, file)) {
                fail(changedFileReason);
                continue;
            }
            try {
                if (const auto* folder = std::get_if<ToFolder>(&destination))
                    moveIntoFolder(item, file, folder->folder, changedFolders);
                else
                    Trash::moveToTrash(path);
            } catch (const std::exception& error) {
                fail(failureReason(error));
            }
        }
        if (fullyHandled) {
            ++outcome.moved;
            outcome.bytes += item.totalBytes();
        }
        if (progress) progress(static_cast<qint64>(i + 1));
    }
    flushChanged(changedFolders);
    return outcome;
}

Outcome copyPicks(const std::vector<MediaItem>& items, const QUrl& folder) {
    Outcome outcome;
    const QDir destination(Url::path(folder));
    for (const MediaItem& item : items) {
        if (item.isFromPhotos()) continue;
        bool anyCopied = false;
        bool anyFailed = false;
        for (const QUrl& file : item.allFiles()) {
            const QString path = Url::path(file);
            if (!FileOps::exists(path)) continue;
            const QString wanted = destination.filePath(PathNames::lastComponent(Url::path(file)));
            try {
                FileOps::copy(path, Url::path(uniqueURL(Url::fromPath(wanted))), numberedAfter(wanted),
                              FileOps::Verify::No);
                anyCopied = true;
            } catch (const std::exception& error) {
                outcome.failures << failureLine(file, failureReason(error));
                anyFailed = true;
            }
        }
        // An item counts only when it really went over whole: one whose files are all gone copied
        // nothing, and one with a failed file is not a usable keeper at the destination.
        if (!anyCopied || anyFailed) continue;
        ++outcome.moved;
        outcome.bytes += item.totalBytes();
    }
    return outcome;
}

QSet<FileIdentity> identities(const std::vector<MediaItem>& items) {
    QSet<FileIdentity> set;
    for (const MediaItem& item : items)
        for (const QUrl& file : item.allFiles())
            if (const auto identity = FileIdentity::of(file)) set.insert(*identity);
    return set;
}

QUrl uniqueURL(const QUrl& url) {
    const QString path = Url::path(url);
    if (!FileOps::exists(path)) return url;
    const QFileInfo info(path);
    const QString name = info.fileName();
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot + 1) : QString();
    const QDir folder = info.dir();
    for (qint64 n = 2;; ++n) {
        QString candidate = stem + QStringLiteral(" (%1)").arg(n);
        if (!ext.isEmpty()) candidate += u'.' + ext;
        const QString candidatePath = folder.filePath(candidate);
        if (!FileOps::exists(candidatePath)) return Url::fromPath(candidatePath);
    }
}

QString relativePath(const QUrl& file, const std::optional<QUrl>& root) {
    const QString filePath = QDir::cleanPath(Url::path(file));
    const QString name = QFileInfo(filePath).fileName();
    if (!root) return name;
    const QString rootPath = QDir::cleanPath(Url::path(*root));
    if (!filePath.startsWith(rootPath + u'/')) return name;
    return filePath.mid(rootPath.size() + 1);
}

} // namespace CullActions
