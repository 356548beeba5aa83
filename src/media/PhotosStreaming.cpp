// Streaming an asset's files to drives, pictures of an asset, and deleting assets.
#include "media/PhotosSource.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/StreamSink.h"

#include <QFile>

#include <future>

namespace PhotosSource {

namespace {

// Lets exactly one of several image deliveries answer the caller.
struct OnceFlag {
    // Guards done, since deliveries may arrive on different threads.
    std::mutex lock;
    bool done = false;
};

// A destination name is joined under the caller's folder, so it must be one plain file name: a
// "/" or a "." / ".." name would place the file somewhere else.
bool isPlainFileName(const QString& name) {
    // A NUL is refused as well, because system calls that take C strings would end the path at it
    // and drop the partial suffix.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

[[noreturn]] void cannotWrite(const QString& folder) {
    throw BrindlowError(unwritableFolder, QStringLiteral("Can't write to ") + folder);
}

// Creates the empty partial files of one resource, one per folder, replacing stale ones. On failure
// the files opened so far are closed and stay (they carry the partial suffix).
std::vector<FileOps::NewFile> createPartials(const QString& name, const std::vector<QUrl>& into,
                                             std::vector<QUrl>& partials) {
    std::vector<FileOps::NewFile> files;
    for (const QUrl& folderURL : into) {
        const QString folder = Url::path(folderURL);
        // Checked inside the loop so that the error can name a folder; with no folders the name is
        // not checked at all.
        if (!isPlainFileName(name)) cannotWrite(folder);
        const QString partial = folder + QLatin1Char('/') + name + partialSuffix;
        // Exclusive creation refuses an existing file, so a partial left by an interrupted run has
        // to go first.
        QFile::remove(partial); // usually there is none
        try {
            files.push_back(FileOps::createExclusive(partial));
        } catch (const FileSystemError&) {
            cannotWrite(folder);
        }
        // Added only once the file is open, which keeps partials and files in step, both in folder
        // order.
        partials.push_back(QUrl::fromLocalFile(partial));
    }
    return files;
}

} // namespace

std::vector<Streamed> stream(const QString& id, const std::function<QString(const QString&)>& names,
                             const std::vector<QUrl>& into, const std::function<void(qint64)>& progress,
                             const std::function<bool()>& isCancelled) {
    const auto library = LocalPhotoLibrary::shared();
    const auto found = library->fetchAssetsWithIdentifiers(std::vector<QString>{id});
    if (found.empty())
        throw BrindlowError(assetGone, QStringLiteral("That photo is no longer in your Photos library."));
    std::vector<Streamed> result;
    // Resources are streamed one after another in archive order, and the first failure ends the
    // whole call. An asset with nothing to archive gives an empty list.
    for (const PhotoResource& resource : archiveResources(library->resources(found.front()))) {
        const QString name = names(resource.originalFilename);
        std::vector<QUrl> partials;
        // createPartials() also fills partials, which the cleanup and the result below rely on;
        // the open files pass to the sink.
        StreamSink sink(createPartials(name, into, partials), progress, isCancelled);

        auto finished = std::make_shared<std::promise<std::exception_ptr>>();
        auto outcome = finished->get_future();
        PhotoResourceRequestOptions options;
        options.networkAccessAllowed = true;
        // The handlers hold the sink by reference. That works only because this function waits for
        // the completion handler before the sink leaves scope; returning earlier would leave the
        // library writing into a destroyed object.
        library->requestData(
            resource, options, [&sink](QByteArrayView chunk) { sink.write(chunk); },
            // The library's own error wins over one the sink recorded.
            [&sink, finished](std::exception_ptr error) {
                // A null pointer means success. An error the sink recorded must be passed on here,
                // or a transfer the library considers complete would be reported as good although
                // its bytes were not all written.
                finished->set_value(error ? error : sink.error());
            });
        const std::exception_ptr failure = outcome.get();

        if (!failure) {
            // Flushed before the entry is added, so each Streamed in the result stands for files
            // that were completely written and closed.
            sink.syncAndClose();
            result.push_back({name, sink.digest(), sink.bytes(), partials});
            continue;
        }
        // Closed before removal, since some systems refuse to delete an open file. Only this
        // resource's partials are removed; those finished earlier in the loop are not touched.
        sink.closeAll();
        for (const QUrl& partial : partials)
            QFile::remove(Url::path(partial));
        throw BrindlowError(transferFailed, QStringLiteral("Couldn't download “") +
                                                resource.originalFilename +
                                                QStringLiteral("” from iCloud: ") + errorMessage(failure));
    }
    return result;
}

std::optional<QImage> image(const QString& id, qint64 maxPixel) {
    const auto library = LocalPhotoLibrary::shared();
    const auto found = library->fetchAssetsWithIdentifiers(std::vector<QString>{id});
    if (found.empty()) return std::nullopt;

    PhotoImageRequestOptions options;
    options.deliveryMode = PhotoImageDeliveryMode::highQuality;
    options.resizeMode = maxPixel != 0 ? PhotoImageResizeMode::fast : PhotoImageResizeMode::none;
    options.networkAccessAllowed = true;
    options.synchronous = false;
    options.version = PhotoImageVersion::original; // as first imported, without the user's edits
    // Clamped before narrowing: 5,000,000,000 becomes 2,147,483,647, where a plain cast would wrap
    // to 705,032,704.
    const int side = static_cast<int>(std::clamp<qint64>(maxPixel, 0, std::numeric_limits<int>::max()));
    const QSize target = maxPixel != 0 ? QSize(side, side) : LocalPhotoLibrary::maximumSize;

    // Flag and promise are shared with the handler because a further delivery may arrive after
    // this function has returned.
    auto once = std::make_shared<OnceFlag>();
    auto delivered = std::make_shared<std::promise<std::optional<QImage>>>();
    auto result = delivered->get_future();
    library->requestImage(found.front(), target, PhotoContentMode::aspectFit, options,
                          [once, delivered](const QImage& picture, const PhotoImageInfo& info) {
                              // Leaves before the flag is touched; otherwise a degraded preview
                              // would use up the single answer and the final picture would be
                              // dropped.
                              if (info.degraded) return;
                              {
                                  std::lock_guard lock(once->lock);
                                  // A second set_value() on the same promise would throw
                                  // std::future_error inside the library's callback.
                                  if (once->done) return;
                                  once->done = true;
                              }
                              // A null picture is answered too, as absent; without an answer the
                              // caller would wait forever.
                              delivered->set_value(picture.isNull() ? std::nullopt : std::optional(picture));
                          });
    return result.get();
}

void deleteAssets(const std::vector<QString>& ids) {
    if (ids.empty()) return;
    auto finished = std::make_shared<std::promise<std::pair<bool, std::exception_ptr>>>();
    auto outcome = finished->get_future();
    // The identifiers are captured by copy, so the change block does not depend on the caller's
    // list.
    LocalPhotoLibrary::shared()->performChanges(
        [ids](PhotoChangeRequest& request) { request.deleteAssets(ids); },
        [finished](bool success, std::exception_ptr error) {
            finished->set_value({success, error});
        });
    // Success wins over any error passed with it. Otherwise the library's error is rethrown
    // unchanged, and a refusal without one becomes notDeleted.
    const auto [success, error] = outcome.get();
    if (success) return;
    if (error) std::rethrow_exception(error);
    throw BrindlowError(notDeleted, QStringLiteral("Photos didn't delete them."));
}

} // namespace PhotosSource
