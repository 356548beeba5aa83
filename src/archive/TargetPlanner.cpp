// Target plans: one name for an item's whole set on each drive, identical files kept, an edited
// sidecar swapped only where the catalog vouches for its origin, and any other clash numbered.
#include "archive/Archiver.h"

#include "archive/ArchiveErrors.h"
#include "catalog/Catalog.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"

#include <QDir>
#include <QFileInfo>

namespace {

using Action = Archiver::TargetPlan::Action;

// What follows the main file's stem in `name`: ".CR2", or ".CR2.xmp" for a sidecar named after the
// whole main file. A name that does not start with the stem (case aside) keeps only its extension.
QString suffixOf(const QString& name, const QString& mainStem) {
    if (name.size() > mainStem.size() && name.startsWith(mainStem, Qt::CaseInsensitive))
        return name.mid(mainStem.size());
    const QString extension = QFileInfo(name).suffix();
    // A file without an extension gets none, rather than a trailing dot.
    return extension.isEmpty() ? QString() : u'.' + extension;
}

QString inFolder(const QString& folder, const QString& name) {
    const QString clean = QDir::cleanPath(folder);
    return clean.endsWith(u'/') ? clean + name : clean + u'/' + name;
}

bool isSource(const QUrl& source, const QString& destination) {
    return Archiver::sameFile(source, Url::fromPath(destination)) ||
           QDir::cleanPath(QFileInfo(Url::path(source)).absoluteFilePath()) == QDir::cleanPath(destination);
}

// Whether a name is promised to a file still on its way to the drive.
bool isReserved(const std::set<QString>* reserved, const QString& path) {
    return reserved && reserved->count(Archiver::reservedKey(path)) > 0;
}

// The first "<stem> (n)", n from 2, under which no file of the set meets a taken name.
QString freeStem(const QString& folder, const QString& stem, const std::vector<QString>& suffixes,
                 const std::set<QString>* reserved) {
    for (int n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n);
        const bool taken = std::any_of(suffixes.begin(), suffixes.end(), [&](const QString& suffix) {
            const QString path = inFolder(folder, candidate + suffix);
            return FileOps::exists(path) || isReserved(reserved, path);
        });
        if (!taken) return candidate;
    }
}

} // namespace

Archiver::ItemPlans Archiver::planItem(const std::vector<QUrl>& files, const std::optional<QString>& base,
                                       const std::vector<QUrl>& dirs, const std::vector<Target>& targets,
                                       const std::optional<VolumeInfo>& srcVol,
                                       const CreditedDigest& credited, const std::set<QString>* reserved) {
    ItemPlans plans;
    if (files.empty()) return plans;
    const QString mainStem = QFileInfo(Url::path(files.front())).completeBaseName();
    std::vector<QString> suffixes;
    for (const QUrl& file : files)
        suffixes.push_back(suffixOf(QFileInfo(Url::path(file)).fileName(), mainStem));
    const QString stem = base ? *base : mainStem;
    plans.perFile.resize(files.size());
    plans.shas.resize(files.size());

    const auto cancelled = [this] { return isCancelled(); };
    // Read through the cache at most once, and only when some drive holds a file of the same size:
    // the copier is handed the digest and then needs no second comparison read.
    const auto sourceSha = [&](size_t j) -> const QString& {
        if (!plans.shas[j]) plans.shas[j] = ContentHasher::sha256(files[j], BypassCache::No, cancelled);
        return *plans.shas[j];
    };
    std::vector<std::optional<qint64>> sourceSizes(files.size());
    const auto sourceSize = [&](size_t j) {
        if (!sourceSizes[j]) {
            const auto status = FileStatus::read(Url::path(files[j]), FollowLinks::Yes);
            sourceSizes[j] = status ? status->size : -1;
        }
        return *sourceSizes[j];
    };
    // Files on the drive are read past the cache: a reuse must rest on the bytes on the device.
    const auto identical = [&](size_t j, const QString& destination) {
        const auto existing = FileStatus::read(destination, FollowLinks::Yes);
        if (!existing || !existing->isRegular() || existing->size != sourceSize(j)) return false;
        return ContentHasher::sha256(Url::fromPath(destination), BypassCache::Yes, cancelled) == sourceSha(j);
    };
    // A file at the name that is the source with this run's credits in it: the copy of a run killed
    // after it placed the copy and before it recorded it. Its digest, else nothing.
    const auto creditedCopy = [&](size_t j, const QString& destination) -> std::optional<QString> {
        if (!credited) return std::nullopt;
        const auto existing = FileStatus::read(destination, FollowLinks::No);
        if (!existing || !existing->isRegular()) return std::nullopt;
        const std::optional<QString> digest = credited(j);
        if (!digest ||
            ContentHasher::sha256(Url::fromPath(destination), BypassCache::Yes, cancelled) != *digest)
            return std::nullopt;
        return digest;
    };
    const auto mayReplace = [&](size_t j, bool mainReused, const Target& target, const QString& destination) {
        if (j == 0 || !mainReused || !FileTypes::isSidecar(files[j]) || !srcVol) return false;
        const auto recorded = catalog_.companionSource(
            target.volume.uuid, target.volume.relativePath(Url::fromPath(destination)));
        return recorded == srcVol->uuid + u'|' + srcVol->relativePath(files[j]);
    };

    for (size_t i = 0; i < dirs.size(); ++i) {
        const QString folder = Url::path(dirs[i]);
        std::vector<Action> actions;
        std::vector<std::optional<QString>> kept(files.size());
        bool mainReused = false;
        bool clash = false;
        for (size_t j = 0; j < files.size() && !clash; ++j) {
            const QString destination = inFolder(folder, stem + suffixes[j]);
            if (isSource(files[j], destination)) throw ArchiveErrors::destinationIsOriginal();
            if (isReserved(reserved, destination)) {
                clash = true;
            } else if (!FileOps::exists(destination)) {
                actions.push_back(Action::write);
            } else if (identical(j, destination)) {
                actions.push_back(Action::reuse);
                mainReused = mainReused || j == 0;
            } else if (const std::optional<QString> digest = creditedCopy(j, destination)) {
                actions.push_back(Action::reuse);
                kept[j] = digest;
                mainReused = mainReused || j == 0;
            } else if (mayReplace(j, mainReused, targets.at(i), destination)) {
                actions.push_back(Action::replace);
            } else {
                clash = true;
            }
        }
        // Nothing on a drive is overwritten and a set is never split between two names.
        QString driveStem = stem;
        if (clash) {
            driveStem = freeStem(folder, stem, suffixes, reserved);
            actions.assign(files.size(), Action::write);
            kept.assign(files.size(), std::nullopt);
        }
        const QString beneath = Url::path(targets.at(i).root);
        for (size_t j = 0; j < files.size(); ++j)
            plans.perFile[j].push_back(
                {Url::fromPath(inFolder(folder, driveStem + suffixes[j])), actions[j], beneath, kept[j]});
    }
    return plans;
}
