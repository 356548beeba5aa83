#include "library/Restore.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/FileOps.h"
#include "platform/files/MoveIfFree.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace Recovery {

namespace {

// One drive to read an item from, with the files to read there.
struct Source {
    QString volumeUUID;
    std::vector<ArchiveFile> files;
};

std::vector<std::optional<QString>> storedOf(const std::vector<ArchiveFile>& files) {
    std::vector<std::optional<QString>> stored;
    for (const ArchiveFile& file : files)
        stored.push_back(file.stored);
    return stored;
}

// The files of the newest record on `location`'s drive that is the complete copy the catalog
// names there; none when the records no longer say so.
std::optional<std::vector<ArchiveFile>> filesAt(const Catalog::Location& location, const QString& sha,
                                                Catalog& catalog) {
    if (location.relPaths.empty()) return std::nullopt;
    const std::vector<Catalog::ArchivedRecord> records = catalog.archivedRecords(location.volumeUUID, sha);
    const auto record = std::find_if(records.begin(), records.end(), [&](const Catalog::ArchivedRecord& r) {
        return r.relPath == location.relPaths.front();
    });
    if (record == records.end()) return std::nullopt;
    std::vector<ArchiveFile> files{{record->relPath, sha, record->storedSha.value_or(sha)}};
    const std::vector<Catalog::CompanionRecord> companions = catalog.companions(record->id);
    for (size_t k = 1; k < location.relPaths.size(); ++k) {
        const auto companion =
            std::find_if(companions.begin(), companions.end(), [&](const Catalog::CompanionRecord& c) {
                return c.relPath == location.relPaths[k];
            });
        if (companion != companions.end())
            files.push_back(
                {companion->relPath, companion->sha256, companion->storedSha.value_or(companion->sha256)});
    }
    return files;
}

// The asset's own drive first, then every other drive holding a copy with the same stored bytes.
std::vector<Source> sourcesOf(const CatalogAsset& asset, Catalog& catalog) {
    std::vector<Source> sources{{asset.volumeUUID, files(asset, catalog)}};
    if (!asset.sha256) return sources;
    const std::vector<ArchiveFile>& own = sources.front().files;
    std::vector<QString> companionShas;
    for (size_t k = 1; k < own.size(); ++k)
        if (own[k].original) companionShas.push_back(*own[k].original);
    const auto ownStored = storedOf(own);
    for (const Catalog::Location& location : catalog.completeLocations(*asset.sha256, companionShas)) {
        if (location.volumeUUID == asset.volumeUUID) continue;
        std::optional<std::vector<ArchiveFile>> candidate = filesAt(location, *asset.sha256, catalog);
        // A copy whose companion was stored with other bytes (credits, another edit) is another item.
        if (candidate && storedOf(*candidate) == ownStored)
            sources.push_back({location.volumeUUID, *candidate});
    }
    return sources;
}

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

bool isArchivable(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    return FileTypes::rawExtensions().contains(extension) ||
           FileTypes::imageExtensions().contains(extension) ||
           FileTypes::videoExtensions().contains(extension) ||
           FileTypes::sidecarExtensions().contains(extension);
}

// An asset recorded without checksums: its main file and whatever the scanner groups with it in
// its folder, recorded nowhere, so found again by name.
std::vector<ArchiveFile> filesWithoutChecksums(const CatalogAsset& asset, const QUrl& root) {
    const QString mainPath = Url::path(path(asset.relPath, root));
    const QFileInfo main(mainPath);
    const QString prefix = main.completeBaseName().toLower() + QLatin1Char('.');
    std::vector<QUrl> kept;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(main.path().toStdString(), error), end;
         !error && entry != end; entry.increment(error)) {
        const QString name = QString::fromStdString(entry->path().filename().string());
        if (isArchivable(name) && name.toLower().startsWith(prefix))
            kept.push_back(Url::fromPath(QString::fromStdString(entry->path().string())));
    }
    if (error) throw FileSystemError(error.value(), main.path());

    const QString cleanMain = QDir::cleanPath(mainPath);
    for (const MediaItem& item : MediaScanner::scan(kept, {}, {})) {
        if (QDir::cleanPath(Url::path(item.url)) != cleanMain) continue;
        const QString folder = asset.relPath.contains(QLatin1Char('/'))
                                   ? asset.relPath.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/')
                                   : QString();
        std::vector<ArchiveFile> result{{folder + item.url.fileName(), std::nullopt, std::nullopt}};
        for (const QUrl& companion : item.companions)
            result.push_back({folder + companion.fileName(), std::nullopt, std::nullopt});
        return result;
    }
    throw RecoveryError(QStringLiteral("Couldn't identify the files for %1.").arg(asset.fileName));
}

// Whether `folder` holds an intact earlier restore of these files that is not the drive's own copy.
bool holdsRestore(const QUrl& folder, const std::vector<ArchiveFile>& restored,
                  const std::vector<QUrl>& sources) {
    for (const ArchiveFile& file : restored) {
        QUrl existing;
        try {
            existing = path(file.path, folder);
        } catch (const RecoveryError&) {
            return false; // a name that cannot lie in the folder: no restore of ours
        }
        if (!FileOps::exists(Url::path(existing))) return false;
        for (const QUrl& source : sources)
            if (Archiver::sameFile(existing, source)) return false;
        try {
            if (ContentHasher::sha256(existing, BypassCache::Yes) != file.stored) return false;
        } catch (const AppError&) {
            return false; // unreadable: not an intact restore
        }
    }
    return true;
}

void makeFolder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error) throw FileSystemError(error.value(), folder);
}

// Copies the files from the drive at `root` into `staging` and puts them in place in `destination`.
// Throws whatever ends this drive's attempt; the caller removes `staging`.
Restored restoreFrom(const CatalogAsset& asset, std::vector<ArchiveFile> files,
                     const std::vector<ArchiveFile>& own, const QUrl& root, const QString& staging,
                     const QUrl& destination, Archiver& archiver) {
    makeFolder(staging);
    const QUrl stagingUrl = Url::fromPath(staging);
    if (!asset.sha256) files = filesWithoutChecksums(asset, root);

    std::vector<ArchiveFile> restored;
    std::vector<QUrl> sources;
    for (size_t i = 0; i < files.size(); ++i) {
        const ArchiveFile& file = files[i];
        const QUrl source = path(file.path, root);
        // Copies from another drive carry the names of the asset's own copy.
        const QString name = asset.sha256 ? lastComponent(own.at(i).path) : source.fileName();
        const Archiver::CopyResult copy =
            archiver.copyVerified(source, std::vector<QUrl>{path(name, stagingUrl)}, [](qint64) {}).at(0);
        if (!copy.verified || (file.stored && copy.sha256 != *file.stored))
            throw RecoveryError(QStringLiteral("Checksum mismatch for %1.").arg(source.fileName()));
        restored.push_back({copy.url.fileName(), file.original.value_or(copy.sha256), copy.sha256});
        sources.push_back(source);
    }

    const QString base =
        QString::number(asset.id) + QLatin1Char('-') + QFileInfo(asset.fileName).completeBaseName();
    for (int number = 1;;) {
        const QString name = number == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(number);
        const QUrl folder = path(name, destination);
        if (!FileOps::exists(Url::path(folder))) {
            if (FileOps::moveIfFree(staging, Url::path(folder))) return {folder, restored};
            continue; // taken just now: look at what took it, as at any taken name
        }
        if (holdsRestore(folder, restored, sources)) {
            QDir(staging).removeRecursively();
            return {folder, restored};
        }
        ++number;
    }
}

QString missingDrivesMessage(const CatalogAsset& asset, const std::vector<Source>& sources,
                             Catalog& catalog) {
    QStringList names;
    for (const CatalogVolume& volume : catalog.volumes())
        for (const Source& source : sources)
            if (source.volumeUUID == volume.uuid) names << volume.name;
    names.sort();
    names.removeDuplicates();
    const QString drives = names.isEmpty() ? asset.volumeName : names.join(QStringLiteral(" or "));
    return QStringLiteral("Plug in %1 to restore %2.").arg(drives, asset.fileName);
}

} // namespace

Restored restore(const CatalogAsset& asset, const QUrl& destination, const std::map<QString, QUrl>& mounts,
                 Catalog& catalog, Archiver& archiver) {
    const std::vector<Source> sources = sourcesOf(asset, catalog);
    QStringList errors;
    for (const Source& source : sources) {
        if (archiver.isCancelled()) throw CancellationError();
        const auto mount = mounts.find(source.volumeUUID);
        if (mount == mounts.end()) continue;
        const QString staging = Url::path(destination) + QStringLiteral("/.brindlow-") +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        try {
            return restoreFrom(asset, source.files, sources.front().files, mount->second, staging,
                               destination, archiver);
        } catch (const AppError& error) {
            QDir(staging).removeRecursively(); // nothing to remove when it was never made
            errors << error.message();
        }
    }
    if (!errors.isEmpty()) throw RecoveryError(errors.join(QLatin1Char('\n')));
    throw RecoveryError(missingDrivesMessage(asset, sources, catalog));
}

} // namespace Recovery
