#include "library/PhotoImport.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/PhotosSource.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileOps.h"
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include <QDebug>
#include <QFile>
#include <QUuid>

#include <future>
#include <memory>

namespace Recovery {

namespace {

struct MediaFile {
    QUrl url;
    QString name;
    int type = PhotoResourceType::photo;
};

// The media files in the order of `files`, each with the resource type it becomes: the first photo
// that is not RAW leads (else the first media file), videos beside it are its paired video and
// other photos its alternate.
std::vector<MediaFile> mediaFiles(const QUrl& folder, const std::vector<ArchiveFile>& files) {
    std::vector<MediaFile> media;
    for (const ArchiveFile& file : files) {
        const QUrl url = path(file.path, folder);
        if (FileTypes::isMedia(url)) media.push_back({url, url.fileName(), PhotoResourceType::photo});
    }
    if (media.empty()) throw RecoveryError(QStringLiteral("No importable media in this item."));

    const auto primary = std::find_if(media.begin(), media.end(), [](const MediaFile& m) {
        return !FileTypes::isVideo(m.url) && !FileTypes::isRaw(m.url);
    });
    const MediaFile* lead = primary == media.end() ? &media.front() : &*primary;
    for (MediaFile& m : media) {
        const bool video = FileTypes::isVideo(m.url);
        if (&m == lead)
            m.type = video ? PhotoResourceType::video : PhotoResourceType::photo;
        else
            m.type = video ? PhotoResourceType::pairedVideo : PhotoResourceType::alternatePhoto;
    }
    return media;
}

// The identifier in the folder's marker when the library still holds that asset.
std::optional<QString> earlierImport(LocalPhotoLibrary& library, const QString& folder) {
    QFile marker(folder + QLatin1Char('/') + photosImportMarker);
    if (!marker.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString id = QString::fromUtf8(marker.readAll());
    if (library.fetchAssetsWithIdentifiers({id}).empty()) return std::nullopt;
    return id;
}

// Creates the asset in one change; its identifier, absent when the library made none.
std::optional<QString> createAsset(LocalPhotoLibrary& library, const std::vector<MediaFile>& media,
                                   const std::optional<QDateTime>& date) {
    PhotoAssetCreation creation;
    creation.creationDate = date;
    for (const MediaFile& m : media)
        creation.resources.push_back({m.type, Url::path(m.url), m.name});

    // Written by the change block on the library's thread, read here only after the completion.
    auto placeholder = std::make_shared<std::optional<QString>>();
    auto done = std::make_shared<std::promise<std::pair<bool, std::exception_ptr>>>();
    auto outcome = done->get_future();
    library.performChanges([placeholder, creation](
                               PhotoChangeRequest& request) { *placeholder = request.createAsset(creation); },
                           [done](bool success, std::exception_ptr error) {
                               done->set_value({success, error});
                           });
    const auto [success, error] = outcome.get();
    if (error) std::rethrow_exception(error);
    if (!success) return std::nullopt;
    return *placeholder;
}

// Writes the resource's bytes from the library into `target` and waits; throws the library's error.
void writeResource(LocalPhotoLibrary& library, const PhotoResource& resource, const QString& target) {
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    auto outcome = done->get_future();
    PhotoResourceRequestOptions options;
    options.networkAccessAllowed = true;
    library.writeData(resource, target, options,
                      [done](std::exception_ptr error) { done->set_value(error); });
    if (const std::exception_ptr error = outcome.get()) std::rethrow_exception(error);
}

// The read-back is only evidence; a copy that will not go away is reported, never fatal.
void removeReadBack(const QString& path) {
    if (FileOps::exists(path) && !FileOps::removeFile(path))
        qWarning().noquote() << "Couldn't remove the Photos read-back file" << path;
}

// The digest of the resource as the library hands it out, through a read-back file in `folder`.
QString readBackDigest(LocalPhotoLibrary& library, const PhotoResource& resource, const QString& folder) {
    const QString check = folder + QStringLiteral("/.photos-check-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    try {
        writeResource(library, resource, check);
        const QString digest = ContentHasher::sha256(Url::fromPath(check), BypassCache::Yes);
        removeReadBack(check);
        return digest;
    } catch (...) {
        removeReadBack(check);
        throw;
    }
}

void verify(LocalPhotoLibrary& library, const PhotoAsset& asset, const std::vector<MediaFile>& media,
            const std::vector<ArchiveFile>& files, const QString& folder) {
    const std::vector<PhotoResource> resources = library.resources(asset);
    for (const MediaFile& m : media) {
        const auto resource = std::find_if(resources.begin(), resources.end(), [&](const PhotoResource& r) {
            return r.originalFilename == m.name && r.type == m.type;
        });
        const auto entry =
            std::find_if(files.begin(), files.end(), [&](const ArchiveFile& f) { return f.path == m.name; });
        if (resource == resources.end() || entry == files.end() || !entry->stored)
            throw RecoveryError(
                QStringLiteral("Photos import completed but its resources couldn't be verified."));
        if (readBackDigest(library, *resource, folder) != *entry->stored)
            throw RecoveryError(QStringLiteral("Photos read-back mismatch for ") + m.name + QLatin1Char('.'));
    }
}

} // namespace

void importPhotos(const QUrl& folder, const std::vector<ArchiveFile>& files,
                  const std::optional<QDateTime>& date) {
    if (!PhotosSource::authorize()) throw RecoveryError(QStringLiteral("Photos access is required."));
    const std::vector<MediaFile> media = mediaFiles(folder, files);

    std::vector<int> types;
    for (const MediaFile& m : media)
        types.push_back(m.type);
    const QString folderPath = Url::path(folder);
    if (!LocalPhotoLibrary::supportsResourceTypes(types))
        throw RecoveryError(
            QStringLiteral(
                "Photos doesn't support this combination of resources. The verified folder is at ") +
            folderPath + QLatin1Char('.'));

    const auto library = LocalPhotoLibrary::shared();
    std::optional<QString> id = earlierImport(*library, folderPath);
    if (!id) {
        id = createAsset(*library, media, date);
        if (id) AtomicFile::write(folderPath + QLatin1Char('/') + photosImportMarker, id->toUtf8());
    }

    const auto found = id ? library->fetchAssetsWithIdentifiers({*id}) : std::vector<PhotoAsset>{};
    if (found.empty()) throw RecoveryError(QStringLiteral("Couldn't read back the new Photos asset."));
    verify(*library, found.front(), media, files, folderPath);
}

} // namespace Recovery
