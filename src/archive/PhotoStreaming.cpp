// Photo-library items onto drives: the library streams each resource into partial files on every
// drive at once; each is then read back past the cache and named only once it matches.
#include "archive/Archiver.h"
#include "archive/Holders.h"
#include "archive/ImageMetadataWriter.h"
#include "archive/ItemCredits.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/CullActions.h"
#include "media/PhotosSource.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileOps.h"

#include <QFileInfo>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(200);

// The name of a resource on the drive: its own, or the item's new base name with its extension
// ("base." when it has none), so that every resource of the item shares the base.
std::function<QString(const QString&)> namingRule(const std::optional<QString>& base) {
    if (!base) return [](const QString& original) { return original; };
    return [base = *base](const QString& original) {
        return base + QLatin1Char('.') + QFileInfo(original).suffix();
    };
}

QString finalPathOf(const QUrl& partial) {
    const QString path = Url::path(partial);
    return path.endsWith(PhotosSource::partialSuffix) ? path.chopped(PhotosSource::partialSuffix.size())
                                                      : path;
}

// What the stream hands back to the run, shared by both sides: whichever leaves last frees it.
struct StreamHandOver {
    std::shared_ptr<StreamBox> box = std::make_shared<StreamBox>();
    std::shared_ptr<ProgressRelay> relay = std::make_shared<ProgressRelay>();
    std::shared_ptr<std::binary_semaphore> done = std::make_shared<std::binary_semaphore>(0);
    // Set when the run stops listening early (its progress callback threw): the stream stops too.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

std::vector<std::vector<Archiver::CopyResult>>
Archiver::streamPhotos(const QString& id, const std::optional<QString>& base, const std::vector<QUrl>& dirs,
                       const Progress& progress, ItemCredits* credits) {
    const StreamHandOver handOver;
    const auto cancelled = [this] { return isCancelled(); };
    QThreadPool::globalInstance()->start([this, id, names = namingRule(base), dirs, handOver] {
        try {
            handOver.box->value = PhotosSource::stream(
                id, names, dirs, [relay = handOver.relay](qint64 bytes) { relay->add(bytes); },
                [this, abandoned = handOver.abandoned] { return *abandoned || isCancelled(); });
        } catch (...) {
            handOver.box->error = std::current_exception();
        }
        handOver.done->release();
    });

    // The task reads this engine's flag, so the run leaves only once the task has signalled.
    for (bool finished = false; !finished;) {
        finished = handOver.done->try_acquire_for(pollInterval);
        try {
            if (progress) progress(handOver.relay->take());
        } catch (...) {
            *handOver.abandoned = true;
            if (!finished) handOver.done->acquire();
            throw;
        }
    }
    // The library reports a stream it was asked to stop as a failed download; to the run it is
    // the user's stop.
    if (handOver.box->error && isCancelled()) throw CancellationError();
    if (handOver.box->error) std::rethrow_exception(handOver.box->error);

    const std::vector<PhotosSource::Streamed>& streamed = handOver.box->value;
    if (credits && credits->active()) {
        std::vector<std::vector<QUrl>> planned;
        for (const PhotosSource::Streamed& resource : streamed) {
            std::vector<QUrl>& perTarget = planned.emplace_back();
            for (const QUrl& partial : resource.partials)
                perTarget.push_back(Url::fromPath(finalPathOf(partial)));
        }
        credits->planStreamed(planned);
    }

    std::vector<std::vector<CopyResult>> results;
    for (size_t k = 0; k < streamed.size(); ++k) {
        const PhotosSource::Streamed& resource = streamed[k];
        const PartialFinisher finish = credits ? credits->finisher(k) : PartialFinisher();
        std::vector<CopyResult>& copies = results.emplace_back();
        for (size_t t = 0; t < resource.partials.size(); ++t) {
            const QString partial = Url::path(resource.partials[t]);
            const QString planned = finalPathOf(resource.partials[t]);
            const QString readBack = ContentHasher::sha256(resource.partials[t], BypassCache::Yes, cancelled);
            if (readBack != resource.sha256) {
                FileOps::removeFile(partial);
                const QString beside = FileOps::exists(planned)
                                           ? Url::path(CullActions::uniqueURL(Url::fromPath(planned)))
                                           : planned;
                copies.push_back({Url::fromPath(beside), resource.sha256, resource.bytes, false, false});
                continue;
            }

            // The credits go into the verified partial file before it takes its name, so a copy under
            // its final name is always a finished one. Only a main file that cannot hold them needs
            // its final name first: its credits go into a sidecar placed beside it before it moves.
            const QString folderPath = QFileInfo(partial).absolutePath();
            const DriveFiles::Folder folder =
                DriveFiles::openFolder(folderPath, folderPath, DriveFiles::CreateMissing::No);
            const QString partialName = QFileInfo(partial).fileName();
            const bool creditedBeside =
                finish && k == 0 && !ImageMetadataWriter::embedsInto(Url::fromPath(planned));
            std::optional<QString> stored;
            if (finish && !creditedBeside) stored = finish(t, folder, partialName, planned);
            const QString expected = stored.value_or(resource.sha256);

            QString destination = planned;
            if (FileOps::exists(planned)) {
                std::optional<QString> existing;
                try {
                    existing = ContentHasher::sha256(Url::fromPath(planned), BypassCache::Yes, cancelled);
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception&) {
                    // Unreadable: taken for a different file, so it is kept and the copy goes beside it.
                }
                if (existing == expected) {
                    // The copy a run stopped before it recorded the item left here, credits and all.
                    if (creditedBeside) finish(t, folder, partialName, planned);
                    FileOps::removeFile(partial);
                    copies.push_back(
                        {Url::fromPath(planned), resource.sha256, resource.bytes, true, true, stored});
                    continue;
                }
                destination = Url::path(CullActions::uniqueURL(Url::fromPath(planned)));
            }
            if (creditedBeside) stored = finish(t, folder, partialName, destination);
            // Never over a file that appeared since the test above: that one stays, and the copy
            // takes the next free name beside it.
            const QString placed = FileOps::move(partial, destination, [&](const QString&) {
                return Url::path(CullActions::uniqueURL(Url::fromPath(planned)));
            });
            copies.push_back({Url::fromPath(placed), resource.sha256, resource.bytes, true, false, stored});
        }
    }
    return results;
}
