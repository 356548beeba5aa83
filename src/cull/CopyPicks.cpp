// Two actions that leave the cull as it is: copying its picks into a folder, and writing its
// decisions into rating sidecars.
#include "core/Plural.h"
#include "cull/CullSession.h"

#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "media/ByteFormat.h"

#include <QtConcurrent>

QFuture<void> CullSession::copyPicks(const QUrl& folder) {
    // Photo-library items have no file of their own here to copy.
    std::vector<MediaItem> picks;
    for (MediaItem& pick : this->picks())
        if (!pick.photosID) picks.push_back(std::move(pick));
    return OwnedFuture::chain(
        this,
        QtConcurrent::run(&CullPools::user(), [picks = std::move(picks),
                                               folder] { return CullActions::copyPicks(picks, folder); }),
        [this, folder](const CullActions::Outcome& outcome) {
            QString message = Plural::of(outcome.moved, QStringLiteral("Copied %1 keeper (%2) to %3."),
                                         QStringLiteral("Copied %1 keepers (%2) to %3."))
                                  .arg(outcome.moved)
                                  .arg(ByteFormat::string(outcome.bytes),
                                       folder.adjusted(QUrl::StripTrailingSlash).fileName());
            if (!outcome.failures.isEmpty())
                message += QStringLiteral(" %1 couldn't be copied.").arg(outcome.failures.size());
            setLastMessage(message);
        });
}

QFuture<void> CullSession::writeXMPNow() {
    return OwnedFuture::chain(
        this,
        QtConcurrent::run(&CullPools::user(), [items = items_] { return CullActions::writeXMP(items); }),
        [this](const CullActions::Outcome& outcome) {
            // Sidecars that could not be written are not shown: the count says how many were.
            setLastMessage(
                QStringLiteral(
                    "Wrote ratings to %1 XMP sidecars (Lightroom, Bridge and Capture One read these).")
                    .arg(outcome.moved));
        });
}
