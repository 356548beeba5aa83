#include "library/HealthCheck.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "library/Recovery.h"
#include "media/ContentHasher.h"
#include "platform/files/FileStatus.h"

#include <QDebug>

#include <optional>

namespace HealthCheck {
namespace {

enum class Outcome { intact, changed, missing, noChecksum };

// The device a folder lies on, or nothing when its status cannot be read.
std::optional<quint64> deviceOf(const QString& folder) {
    const auto status = FileStatus::read(folder, FollowLinks::Yes);
    if (!status) return std::nullopt;
    return status->device;
}

// What one recorded file is on the drive. The order of the tests is fixed: a refused path or an
// absent file is missing whether or not a checksum was recorded, and a missing checksum is decided
// before anything is read.
Outcome examine(const Recovery::ArchiveFile& file, const QUrl& root,
                const std::function<bool()>& isCancelled) {
    QUrl location;
    try {
        location = Recovery::path(file.path, root);
    } catch (const RecoveryError&) {
        return Outcome::missing; // the refusal is the finding: nothing outside the drive is opened
    }
    if (!FileStatus::read(Url::path(location), FollowLinks::Yes)) return Outcome::missing;
    if (!file.stored) return Outcome::noChecksum;
    try {
        const QString digest = ContentHasher::sha256(location, BypassCache::Yes, isCancelled);
        return digest == *file.stored || digest == file.pending ? Outcome::intact : Outcome::changed;
    } catch (const CancellationError&) {
        return Outcome::changed; // not read to the end; the check ends with this file
    } catch (const AppError& error) {
        qWarning().noquote() << "Health check:" << error.message();
        return Outcome::changed;
    }
}

void record(Result& result, const QString& path, Outcome outcome) {
    switch (outcome) {
    case Outcome::intact:
        ++result.checked;
        ++result.ok;
        return;
    case Outcome::changed:
        ++result.checked;
        result.changed.push_back(path);
        return;
    case Outcome::missing:
        result.missing.push_back(path);
        return;
    case Outcome::noChecksum:
        ++result.noChecksum;
        return;
    }
}

} // namespace

Result run(const QString& volumeUUID, const QUrl& volumeRoot, Catalog& catalog,
           const std::function<void(qint64, qint64)>& progress, const std::function<bool()>& isCancelled) {
    // Its verdict is stored against the rows it read.
    const Catalog::Work work = catalog.beginWork();
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    const auto report = [&](qint64 done, qint64 total) {
        if (progress) progress(done, total);
    };
    // An unmounted drive leaves its mount point behind as an empty folder of the disk beneath, where
    // every file reads as missing. Its root leaving the device it began on tells that apart from a
    // drive whose files are really gone.
    const QString rootPath = Url::path(volumeRoot);
    const std::optional<quint64> device = deviceOf(rootPath);
    const auto driveStillThere = [&] { return device && deviceOf(rootPath) == device; };

    const std::vector<CatalogAsset> assets = catalog.assets(volumeUUID);
    const auto total = qint64(assets.size());
    Result result;
    result.driveGone = !device;
    for (qint64 i = 0; i < total && !result.driveGone; ++i) {
        if (cancelled()) break;
        if (i % 5 == 0) report(i, total);
        for (const Recovery::ArchiveFile& file : Recovery::files(assets[size_t(i)], catalog)) {
            if (cancelled()) break;
            const Outcome outcome = examine(file, volumeRoot, isCancelled);
            // Only a bad finding can come from a drive gone; a file read intact was there.
            if ((outcome == Outcome::missing || outcome == Outcome::changed) && !driveStillThere()) {
                result.driveGone = true;
                break;
            }
            record(result, file.path, outcome);
        }
    }
    report(total, total);

    if (cancelled()) return result;
    if (!result.driveGone && !driveStillThere()) result.driveGone = true;
    if (result.driveGone) {
        qWarning().noquote() << "Health check:" << rootPath
                             << "left its drive during the check; not recorded";
        return result;
    }
    if (!catalog.setChecked(volumeUUID, result.bad()))
        qWarning().noquote() << "Health check: the check of" << volumeUUID << "could not be recorded";
    return result;
}

} // namespace HealthCheck
