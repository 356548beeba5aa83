// Requests to the photo library that run on its own thread: a resource's bytes, a copy of them, and
// pictures of an asset.
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include "platform/files/FileOps.h"
#include "platform/files/FileReader.h"
#include "platform/photolibrary/LocalPhotoLibraryStore.h"
#include "platform/photolibrary/PhotoDecoder.h"

#include <cerrno>

using namespace PhotoLibraryStore;
using Sqlite::Statement;

namespace {

// The library file of a resource, or a FileSystemError naming its original name when it is gone, or
// a BrindlowError (with a warning) when the database places it outside the library folder.
QString resourceFile(Sqlite::Connection& db, const QString& folder, const PhotoResource& resource) {
    // The row is looked up at request time because the caller's resource may be stale. A purged
    // resource and one whose asset is in the trash both give no row, and so the same ENOENT below.
    const std::optional<QString> found = inDatabase([&]() -> std::optional<QString> {
        Statement select(db,
                         QStringLiteral("SELECT r.file FROM resources r JOIN assets a ON a.id = r.asset "
                                        "WHERE r.id = ? AND a.trashed_date IS NULL"),
                         {resource.rowID});
        if (!select.next()) return std::nullopt;
        return select.text(0);
    });
    if (!found) throw FileSystemError(ENOENT, resource.originalFilename);
    const QString stored = *found;
    try {
        return libraryFile(folder, stored);
    } catch (const RecoveryError& error) {
        // The stored path goes only to the log; the caller's error names the original file
        // instead.
        qWarning("Photos library %s: not reading \"%s\": %s", qUtf8Printable(folder), qUtf8Printable(stored),
                 qUtf8Printable(error.message()));
        throw BrindlowError(
            LocalPhotoLibrary::outsideLibrary,
            QStringLiteral("“%1” is stored outside the Photos library.").arg(resource.originalFilename),
            errorDomain);
    }
}

} // namespace

// Hands over the file in order, in chunks of at most chunkSize, then calls completion with a null
// pointer on success. A failure can come after some chunks were delivered, so a receiver has to
// discard what it has when completion carries an error.
void LocalPhotoLibrary::requestData(const PhotoResource& resource, const PhotoResourceRequestOptions&,
                                    DataHandler data, Completion completion) {
    enqueue([this, resource, data = std::move(data), completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            QString path;
            {
                // The mutex covers only the lookup. Reading the file under it would stall other
                // queries, and a data handler that called reader() would deadlock, since the mutex
                // is not recursive.
                std::lock_guard lock(d_->dbMutex);
                // Checked when the job runs, not when it was queued.
                if (!mayRead(authorizationStatus()))
                    throw BrindlowError(notAuthorised,
                                        QStringLiteral("Brindlow may not read this Photos library."),
                                        errorDomain);
                // A request never creates a library: without a database the resource simply counts
                // as missing.
                if (!d_->open(folder_, false)) throw FileSystemError(ENOENT, resource.originalFilename);
                path = resourceFile(d_->db, folder_, resource);
            }
            FileReader reader(path, BypassCache::No, static_cast<size_t>(chunkSize));
            // The first empty chunk ends the loop, so an empty file reaches completion without
            // data being called.
            for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next())
                data(chunk);
        } catch (...) {
            error = std::current_exception();
        }
        // Stands outside the try block, so that an exception thrown by completion is not caught
        // and reported to it a second time.
        completion(error);
    });
}

void LocalPhotoLibrary::writeData(const PhotoResource& resource, const QString& path,
                                  const PhotoResourceRequestOptions&, Completion completion) {
    enqueue([this, resource, path, completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            QString source;
            {
                std::lock_guard lock(d_->dbMutex);
                if (!d_->open(folder_, false)) throw FileSystemError(ENOENT, resource.originalFilename);
                source = resourceFile(d_->db, folder_, resource);
            }
            // Copied after dbMutex is released, as a large file would otherwise hold up every
            // query.
            FileOps::copyAndFlush(source, path);
        } catch (...) {
            error = std::current_exception();
        }
        completion(error);
    });
}

namespace {

// The resource a picture of the asset is drawn from, and whether it is a video.
std::optional<std::pair<PhotoResource, PhotoDecoder::Kind>>
pictureResource(const PhotoAsset& asset, const std::vector<PhotoResource>& all) {
    const bool video = asset.mediaType == PhotoMediaType::video;
    const std::vector<int> preferred =
        video ? std::vector<int>{PhotoResourceType::video, PhotoResourceType::fullSizeVideo}
              : std::vector<int>{PhotoResourceType::photo, PhotoResourceType::fullSizePhoto,
                                 PhotoResourceType::alternatePhoto};
    // The type is the outer loop, so preference beats list order: for a photo whose resources are
    // listed as fullSizePhoto, photo, the second one is chosen.
    for (const int type : preferred)
        for (const PhotoResource& resource : all)
            if (resource.type == type)
                return std::pair{resource, video ? PhotoDecoder::Kind::video : PhotoDecoder::Kind::still};
    return std::nullopt;
}

int longerSide(QSize size) {
    return std::max(size.width(), size.height());
}

} // namespace

// The handler gets an optional quick picture first, then either the final one or a null image with
// the exception. A failure can therefore still follow a quick picture.
void LocalPhotoLibrary::requestImage(const PhotoAsset& asset, QSize targetSize, PhotoContentMode contentMode,
                                     const PhotoImageRequestOptions& options, ImageHandler handler) {
    auto deliver = [this, asset, targetSize, contentMode, options, handler = std::move(handler)] {
        try {
            const auto chosen = pictureResource(asset, resources(asset));
            if (!chosen)
                throw BrindlowError(noPicture, QStringLiteral("This asset has no picture."), errorDomain);
            QString path;
            {
                std::lock_guard lock(d_->dbMutex);
                if (!d_->open(folder_, false)) throw FileSystemError(ENOENT, chosen->first.originalFilename);
                path = resourceFile(d_->db, folder_, chosen->first);
            }
            const QSize full(static_cast<int>(asset.pixelWidth), static_cast<int>(asset.pixelHeight));
            // For aspect fill the box grows until it covers the target: a 4000x2000 asset with a
            // 200x200 target gives 400x200, and nothing is cropped here. If the asset's size is
            // unknown, the picture is fitted inside the target instead.
            QSize fit = targetSize;
            // Aspect fill covers the target, so the box to fit into is the full size scaled to cover it.
            if (contentMode == PhotoContentMode::aspectFill && targetSize.isValid() && full.isValid() &&
                !full.isEmpty())
                fit = full.scaled(targetSize, Qt::KeepAspectRatioByExpanding);
            // The asset's size must be known, because the test below compares the quick picture
            // with the size the final one will have.
            if (options.deliveryMode != PhotoImageDeliveryMode::fast && full.isValid() && !full.isEmpty()) {
                // Passed on only when smaller than the final picture. For a 4000x3000 asset fitted
                // to 800x800 the final is 800x600, so a 160x120 quick picture is worth showing;
                // fitted to 100x100 both would be 100x75 and the quick one is dropped.
                const QImage quick = PhotoDecoder::quickImage(path, chosen->second, fit);
                if (!quick.isNull() && longerSide(quick.size()) < longerSide(PhotoDecoder::fitted(full, fit)))
                    handler(quick, PhotoImageInfo{true, {}});
            }
            const QImage final = PhotoDecoder::image(path, chosen->second, fit);
            // The decoder reports failure as a null image, which is turned into an exception here
            // so that all failures reach the handler the same way.
            if (final.isNull())
                throw BrindlowError(
                    noPicture, QStringLiteral("Couldn't decode “%1”.").arg(chosen->first.originalFilename),
                    errorDomain);
            handler(final, PhotoImageInfo{});
        } catch (...) {
            handler(QImage(), PhotoImageInfo{false, std::current_exception()});
        }
    };
    // A synchronous request runs on the caller's thread and has called the handler before it
    // returns. That caller must not hold dbMutex, which the lambda locks.
    if (options.synchronous)
        deliver();
    else
        enqueue(std::move(deliver));
}
