#include "cull/DriveHoldings.h"

#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"

#include <QFileInfo>

namespace DriveHoldings {

namespace {

// The main file's digest, or absent when it is not at hand without a download or cannot be read.
std::optional<QString> mainDigest(const MediaItem& item) {
    if (item.contentHash) return item.contentHash;
    if (item.photosID || item.isCloudOnly) return std::nullopt;
    try {
        return ContentHasher::sha256(item.url);
    } catch (const AppError&) {
        // The item then matches by name, size and date; the reason would tell the user nothing here.
        return std::nullopt;
    }
}

// The digests of the companions that exist, in companion order; absent when one that exists
// cannot be read.
std::optional<std::vector<QString>> companionDigests(const MediaItem& item) {
    std::vector<QString> digests;
    for (const QUrl& companion : item.companions) {
        if (!QFileInfo::exists(Url::path(companion))) continue;
        try {
            digests.push_back(ContentHasher::sha256(companion));
        } catch (const AppError&) {
            return std::nullopt;
        }
    }
    return digests;
}

std::vector<QString> drivesOf(const MediaItem& item, const std::optional<QString>& sha256, Catalog& catalog) {
    const QString name = item.fileName();
    if (item.photosID) {
        const bool paired = item.companionSize > 0 || item.isLiveHint;
        return catalog.drivesHolding(std::nullopt, name, item.fileSize, item.captureDate,
                                     paired ? RequireCompanions::Yes : RequireCompanions::No);
    }
    if (sha256 && !item.companions.empty()) {
        const auto companions = companionDigests(item);
        if (!companions) return {};
        return catalog.completeDriveNames(*sha256, *companions);
    }
    return catalog.drivesHolding(sha256, name, item.fileSize, item.captureDate, RequireCompanions::No);
}

} // namespace

std::optional<std::vector<Answer>> look(const std::vector<MediaItem>& items, const CancelToken& token,
                                        Catalog& catalog) {
    std::vector<Answer> answers;
    answers.reserve(items.size());
    for (const MediaItem& item : items) {
        if (token.isCancelled()) return std::nullopt;
        Answer answer{item.id, {}, std::nullopt};
        if (catalog.anyCandidate(item.fileName(), item.fileSize)) {
            const auto sha256 = mainDigest(item);
            answer.drives = drivesOf(item, sha256, catalog);
            if (!answer.drives.empty()) answer.sha256 = sha256;
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

void apply(MediaItem& item, const Answer& answer) {
    item.archivedOn = answer.drives;
    if (!item.contentHash) item.contentHash = answer.sha256;
}

} // namespace DriveHoldings
