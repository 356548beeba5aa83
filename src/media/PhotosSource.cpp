/*
 * Turns scopes, albums and assets of the photo library into the values the rest of the program
 * works with. A Scope becomes fetch options, these select the assets, and item() makes each asset
 * a MediaItem whose sizes come from its resources, split into the primary file and its companions.
 * Items are addressed by URLs that wrap the library's identifier, and id() undoes what url() did.
 * No state is kept between calls: whatever needs library data asks the shared library afresh, so
 * two calls in a row can see different contents.
 */
#include "media/PhotosSource.h"

#include "core/Errors.h"
#include "platform/photolibrary/PhotoContentTypes.h"

#include <QHashFunctions>
#include <QUrlQuery>

#include <algorithm>
#include <future>

namespace PhotosSource {

// ---- scopes ----

QString Scope::title() const {
    // The parts are appended in a fixed order: album "Trips", 12 months and no videos give "Trips
    // · older than 12 months · photos only".
    QString text = albumName.value_or(QStringLiteral("Photos Library"));
    if (olderThanMonths) text += QStringLiteral(" · older than %1 months").arg(*olderThanMonths);
    if (!includeVideos) text += QStringLiteral(" · photos only");
    if (!includePhotos) text += QStringLiteral(" · videos only");
    return text;
}

QString Scope::key() const {
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // The whole library, 6 months, photos only gives "photos|all|6|true|false". The album's name
    // is left out, so renaming an album keeps the key. Since the key names saved culls, changing
    // its format cuts them off from their scopes.
    return QStringLiteral("photos|%1|%2|%3|%4")
        .arg(albumID.value_or(QStringLiteral("all")), QString::number(olderThanMonths.value_or(0)),
             flag(includePhotos), flag(includeVideos));
}

Json Scope::toJson() const {
    Json json = Json::object();
    writeOptional(json, "albumID", albumID);
    writeOptional(json, "albumName", albumName);
    writeOptional(json, "olderThanMonths", olderThanMonths);
    json["includePhotos"] = includePhotos;
    json["includeVideos"] = includeVideos;
    return json;
}

Scope Scope::fromJson(const Json& json) {
    JsonRead::requireObject(json, "scope");
    Scope scope;
    JsonRead::optional(json, "albumID", scope.albumID);
    JsonRead::optional(json, "albumName", scope.albumName);
    JsonRead::optional(json, "olderThanMonths", scope.olderThanMonths);
    JsonRead::required(json, "includePhotos", scope.includePhotos);
    JsonRead::required(json, "includeVideos", scope.includeVideos);
    return scope;
}

size_t qHash(const Scope& scope, size_t seed) {
    // Covers the same fields as the defaulted operator==, so equal scopes hash alike. has_value()
    // is hashed beside each value because value_or() alone would give an absent month count and a
    // count of 0 the same input, although they compare unequal.
    return qHashMulti(seed, scope.albumID.value_or(QString()), scope.albumID.has_value(),
                      scope.albumName.value_or(QString()), scope.albumName.has_value(),
                      scope.olderThanMonths.value_or(0), scope.olderThanMonths.has_value(),
                      scope.includePhotos, scope.includeVideos);
}

size_t qHash(const Album& album, size_t seed) {
    return qHashMulti(seed, album.id, album.title, album.count);
}

// ---- URLs ----

QUrl url(const QString& localIdentifier) {
    QUrl result;
    result.setScheme(scheme);
    result.setHost(QStringLiteral("asset"));
    // Encoded here, so "&", "=", "+" and "#" inside an identifier stay part of the value.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(localIdentifier)));
    result.setQuery(query);
    return result;
}

std::optional<QString> id(const QUrl& url) {
    if (url.scheme() != scheme) return std::nullopt;
    const QUrlQuery query(url);
    // Full decoding reverses the percent-encoding done in url(), so the identifier comes back
    // exactly as the library gave it. The first "id" item decides; later ones are not looked at.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != QStringLiteral("id")) continue;
        if (value.isNull()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// ---- access and albums ----

PhotoAuthorization status() {
    return LocalPhotoLibrary::shared()->authorizationStatus();
}

bool authorize() {
    // The promise is shared because std::promise can only be moved, while a handler may need to be
    // copied. It also keeps the promise alive until the handler is gone, even if this function has
    // already returned.
    auto answer = std::make_shared<std::promise<PhotoAuthorization>>();
    auto future = answer->get_future();
    LocalPhotoLibrary::shared()->requestAuthorization(
        [answer](PhotoAuthorization s) { answer->set_value(s); });
    const PhotoAuthorization result = future.get();
    // Limited access counts as access: the fetches below then work on whatever the library lets
    // the program see.
    return result == PhotoAuthorization::authorized || result == PhotoAuthorization::limited;
}

std::vector<Album> albums() {
    const auto library = LocalPhotoLibrary::shared();
    std::vector<PhotoCollection> collections;
    // The order of this list is the order in which the smart albums appear in the result.
    for (const qint64 subtype :
         {PhotoCollectionSubtype::smartAlbumFavourites, PhotoCollectionSubtype::smartAlbumScreenshots,
          PhotoCollectionSubtype::smartAlbumVideos, PhotoCollectionSubtype::smartAlbumSelfPortraits,
          PhotoCollectionSubtype::smartAlbumBursts, PhotoCollectionSubtype::smartAlbumLivePhotos,
          PhotoCollectionSubtype::smartAlbumRAW}) {
        const auto found = library->fetchCollections(PhotoCollectionType::smartAlbum, subtype);
        collections.insert(collections.end(), found.begin(), found.end());
    }
    const auto user = library->fetchCollections(PhotoCollectionType::album, PhotoCollectionSubtype::any);
    collections.insert(collections.end(), user.begin(), user.end());

    std::vector<Album> result;
    for (const PhotoCollection& collection : collections) {
        // Counted without fetchOptions(), so neither an age limit nor a media type narrows the
        // number. It can therefore differ from count() for a scope on the same album.
        const auto count = static_cast<qint64>(library->fetchAssets(collection).size());
        if (count <= 0) continue;
        result.push_back(
            {collection.localIdentifier, collection.localizedTitle.value_or(QStringLiteral("Album")), count});
    }
    return result;
}

// ---- fetching ----

PhotoFetchOptions fetchOptions(const Scope& scope) {
    PhotoFetchOptions options;
    options.sort = PhotoFetchOptions::Sort::creationDateAscending;
    // The media type is narrowed only when exactly one of the two flags is on; with both on it
    // stays unset and photos and videos come back together.
    if (scope.includePhotos && !scope.includeVideos) options.mediaType = PhotoMediaType::image;
    if (!scope.includePhotos && scope.includeVideos) options.mediaType = PhotoMediaType::video;
    // addMonths() keeps the time of day and falls back to the last day of a shorter month: 3
    // months before 31 May is 28 February, or 29 in a leap year.
    if (scope.olderThanMonths) {
        // Calendar months in the user's time zone, not a fixed number of days.
        const QDateTime cutoff =
            QDateTime::currentDateTime().addMonths(static_cast<int>(-*scope.olderThanMonths));
        if (cutoff.isValid()) options.createdBefore = cutoff;
    }
    // Asks for all pictures of a burst; item() passes the burst identifier on as burstHint, so
    // they can still be recognised as belonging together.
    options.includeAllBurstAssets = true;
    return options;
}

std::vector<PhotoAsset> fetchAssets(const Scope& scope) {
    const auto library = LocalPhotoLibrary::shared();
    // Built once for both paths below, so age, media type and order apply to an album just as to
    // the whole library.
    const PhotoFetchOptions options = fetchOptions(scope);
    if (scope.albumID)
        if (const auto album = library->fetchCollection(*scope.albumID))
            return library->fetchAssets(*album, options);
    return library->fetchAssets(options);
}

qint64 count(const Scope& scope) {
    return static_cast<qint64>(fetchAssets(scope).size());
}

std::vector<MediaItem> fetch(const Scope& scope, const std::function<void(qint64, qint64)>& progress,
                             const std::function<bool()>& isCancelled) {
    const std::vector<PhotoAsset> assets = fetchAssets(scope);
    // The total is fixed here; assets added to the library during the loop are not picked up.
    const auto total = static_cast<qint64>(assets.size());
    std::vector<MediaItem> items;
    items.reserve(assets.size());
    for (qint64 i = 0; i < total; ++i) {
        // Asked before each asset because item() looks up the asset's resources, which makes the
        // conversion the slow part. A cancelled fetch skips the final progress call, and its empty
        // result looks the same as that of an empty scope.
        if (isCancelled && isCancelled()) return {};
        items.push_back(item(assets[static_cast<size_t>(i)]));
        // For 450 assets the calls are (0, 450), (200, 450) and (400, 450), then (450, 450) after
        // the loop. An empty scope reports just (0, 0).
        if (progress && i % 200 == 0) progress(i, total);
    }
    if (progress) progress(total, total);
    return items;
}

std::optional<PhotoAsset> asset(const QString& localIdentifier) {
    const auto found =
        LocalPhotoLibrary::shared()->fetchAssetsWithIdentifiers(std::vector<QString>{localIdentifier});
    if (found.empty()) return std::nullopt;
    return found.front();
}

// Chooses the resource that gives an item its name and main size. A video asset looks for its
// video; other assets prefer the photo and take the alternate photo only when there is none.
std::optional<PhotoResource> primaryResource(const std::vector<PhotoResource>& resources,
                                             const PhotoAsset& asset) {
    if (resources.empty()) return std::nullopt;
    const auto firstOf = [&](int type) -> std::optional<PhotoResource> {
        const auto found = std::find_if(resources.begin(), resources.end(),
                                        [type](const auto& r) { return r.type == type; });
        if (found == resources.end()) return std::nullopt;
        return *found;
    };
    std::optional<PhotoResource> chosen;
    if (asset.mediaType == PhotoMediaType::video)
        chosen = firstOf(PhotoResourceType::video);
    else if (!(chosen = firstOf(PhotoResourceType::photo)))
        chosen = firstOf(PhotoResourceType::alternatePhoto);
    return chosen ? chosen : resources.front();
}

std::vector<PhotoResource> archiveResources(const std::vector<PhotoResource>& resources) {
    std::vector<PhotoResource> kept;
    for (const PhotoResource& resource : resources) {
        // item() sums sizes over this selection and stream() copies it, so a type added or removed
        // here changes both together.
        switch (resource.type) {
        case PhotoResourceType::photo:
        case PhotoResourceType::alternatePhoto:
        case PhotoResourceType::pairedVideo:
        case PhotoResourceType::video:
        case PhotoResourceType::audio:
            kept.push_back(resource);
            break;
        default:
            break;
        }
    }
    return kept;
}

namespace {

// True when either the photo or the alternate photo is RAW, so a RAW and JPEG pair counts as RAW
// whichever of them is primary. A type identifier that cannot be judged counts as not RAW.
bool isRawAsset(const std::vector<PhotoResource>& resources) {
    return std::any_of(resources.begin(), resources.end(), [](const PhotoResource& r) {
        return (r.type == PhotoResourceType::photo || r.type == PhotoResourceType::alternatePhoto) &&
               PhotoContentTypes::conformsToRawImage(r.uniformTypeIdentifier).value_or(false);
    });
}

} // namespace

MediaItem item(const PhotoAsset& asset) {
    std::vector<PhotoResource> all;
    try {
        all = LocalPhotoLibrary::shared()->resources(asset);
    } catch (const std::exception&) {
        // Unreadable resources count as none: zero sizes and the name "Photo", as for an empty list.
    }
    const auto primary = primaryResource(all, asset);
    qint64 fileSize = 0;
    qint64 companionSize = 0;
    for (const PhotoResource& resource : archiveResources(all)) {
        // A resource of unknown size adds nothing, so both sums are lower bounds when sizes are
        // missing.
        const qint64 size = resource.fileSize.value_or(0);
        // Compared by row, not by type, because two resources may share a type. A Live Photo with
        // a 3 MB photo and a 2 MB paired video gives fileSize 3 MB and companionSize 2 MB.
        if (primary && resource.rowID == primary->rowID)
            fileSize += size;
        else
            companionSize += size;
    }
    const bool video = asset.mediaType == PhotoMediaType::video;
    const MediaKind kind = video ? MediaKind::video : isRawAsset(all) ? MediaKind::raw : MediaKind::photo;
    // The creation date is passed twice: as it is, possibly absent, and as a date that must exist,
    // for which the current time steps in.
    MediaItem result(url(asset.localIdentifier), {}, kind, fileSize, companionSize, asset.creationDate,
                     asset.creationDate.value_or(QDateTime::currentDateTimeUtc()), std::nullopt);
    result.fileModDate = asset.modificationDate;
    result.pixelWidth = asset.pixelWidth;
    result.pixelHeight = asset.pixelHeight;
    if (video) result.duration = asset.duration;
    result.name = primary ? primary->originalFilename : QStringLiteral("Photo");
    result.photosID = asset.localIdentifier;
    result.burstHint = asset.burstIdentifier;
    // mediaSubtypes is a set of bits, so each hint is tested on its own and several can hold at
    // once.
    result.isScreenshotHint = (asset.mediaSubtypes & PhotoSubtype::screenshot) != 0;
    result.isLiveHint = (asset.mediaSubtypes & PhotoSubtype::live) != 0;
    result.isCloudOnly = false; // the library fetches full-size files on demand while streaming
    return result;
}

} // namespace PhotosSource
