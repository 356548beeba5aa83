#include "library/Repair.h"

#include "library/Recovery.h"

#include "archive/Archiver.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/DriveFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <QtGlobal>

#include <optional>
#include <set>

namespace Recovery {

namespace {

// What one repair call knows from the catalog, built once per call.
struct Tables {
    std::map<QString, QString> expected;          // path on the drive → its stored checksum
    std::map<QString, std::vector<QUrl>> sources; // stored checksum → copies on other drives
};

Tables readTables(const std::set<QString>& wanted, const QString& volumeUUID,
                  const std::map<QString, QUrl>& mounts, Catalog& catalog) {
    Tables tables;
    for (const CatalogAsset& asset : catalog.allAssets(CatalogQuery::Copies::any)) {
        const auto mount = mounts.find(asset.volumeUUID);
        if (mount == mounts.end()) continue;
        const bool onDrive = asset.volumeUUID == volumeUUID;
        for (const ArchiveFile& file : files(asset, catalog)) {
            if (!file.stored) continue;
            QUrl location;
            try {
                location = path(file.path, mount->second);
            } catch (const RecoveryError&) {
                // A recorded path that would leave its drive is neither repaired nor read from.
                continue;
            }
            // Another copy on the drive being repaired shares its fate, so it is never a source.
            if (onDrive) {
                if (wanted.count(file.path)) tables.expected[file.path] = *file.stored;
                continue;
            }
            tables.sources[*file.stored].push_back(location);
        }
    }
    return tables;
}

bool isIntact(const QUrl& file, const QString& sha) {
    try {
        return ContentHasher::sha256(file, BypassCache::Yes) == sha;
    } catch (const AppError&) {
        return false; // missing or unreadable: exactly what a repair is for
    }
}

// One attempt from `source`; false, leaving `dest` as it was, when it gave no verified copy. The
// work happens in the file's folder, opened from the drive's root without following a link and
// held open: the temporary copy is made, placed and removed there by name alone, so a link planted
// on the drive at a folder's name cannot send the repaired file or its temporary copy elsewhere.
bool repairFrom(const QUrl& source, const QUrl& dest, const QUrl& root, const QString& sha,
                Archiver& archiver) {
    const QString destPath = Url::path(dest);
    const QString folderPath = QFileInfo(destPath).path();
    QString tempName =
        QStringLiteral(".repair-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<DriveFiles::Folder> folder;
    const auto removeTemp = qScopeGuard([&] {
        if (folder) DriveFiles::removeEntry(*folder, tempName);
    });
    try {
        folder.emplace(DriveFiles::openFolder(Url::path(root), folderPath, DriveFiles::CreateMissing::Yes));
        if (Archiver::sameFile(source, dest)) return false;
        const Archiver::TargetPlan plan{Url::fromPath(DriveFiles::pathOf(*folder, tempName)),
                                        Archiver::TargetPlan::Action::write, Url::path(root)};
        const std::vector<Archiver::CopyResult> results =
            archiver.copyVerified(source, {plan}, std::nullopt, [](qint64) {});
        // A name taken meanwhile sends the copy to a free one beside it: that is the one to move.
        tempName = QFileInfo(Url::path(results.at(0).url)).fileName();
        if (!results.at(0).verified || results.at(0).sha256 != sha) return false;
        // Over the damaged file in one step, or onto the free name.
        DriveFiles::replaceEntry(*folder, tempName, QFileInfo(destPath).fileName());
        return true;
    } catch (const AppError& error) {
        qWarning("Repairing %s from %s failed: %s", qUtf8Printable(destPath),
                 qUtf8Printable(Url::path(source)), error.what());
        return false;
    }
}

std::optional<QString> repairOne(const QString& relative, const QUrl& root, const Tables& tables,
                                 Archiver& archiver) {
    const auto expected = tables.expected.find(relative);
    const QString noChecksum = QStringLiteral("No recorded checksum for %1.").arg(relative);
    if (expected == tables.expected.end()) return noChecksum;
    QUrl dest;
    try {
        dest = path(relative, root);
    } catch (const RecoveryError&) {
        return noChecksum; // never recorded as a path on this drive, so never written
    }
    const QString& sha = expected->second;
    if (isIntact(dest, sha)) return std::nullopt;
    if (const auto sources = tables.sources.find(sha); sources != tables.sources.end())
        for (const QUrl& source : sources->second)
            if (repairFrom(source, dest, root, sha, archiver)) return std::nullopt;
    return QStringLiteral("No verified repair for %1. Connect another archive drive and retry.")
        .arg(relative);
}

} // namespace

std::vector<QString> repair(const std::vector<QString>& paths, const QString& volumeUUID,
                            const std::map<QString, QUrl>& mounts, Catalog& catalog) {
    const auto mount = mounts.find(volumeUUID);
    if (mount == mounts.end()) return {QStringLiteral("Reconnect the drive to repair it.")};
    const Tables tables =
        readTables(std::set<QString>(paths.begin(), paths.end()), volumeUUID, mounts, catalog);
    Archiver archiver(catalog); // private to the call: nothing can cancel a repair half-way
    std::vector<QString> messages;
    for (const QString& relative : paths)
        if (std::optional<QString> message = repairOne(relative, mount->second, tables, archiver))
            messages.push_back(*message);
    return messages;
}

} // namespace Recovery
