// Reads of the photo library: albums, smart albums, fetches of assets and their resources, and
// Recently Deleted. Synchronous on the caller's thread.
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include "platform/photolibrary/LocalPhotoLibraryStore.h"

#include <QStringList>

using namespace PhotoLibraryStore;
using Sqlite::Statement;
using SqlValue = Sqlite::Value;

namespace {

// Answers queries about the library from two sources: a fixed table of smart albums, and the
// database with its user albums, assets and resources. A smart album is no more than an SQL
// condition, so its content is worked out at each fetch. Asset fetches that take options meet in
// selectAssets, which joins the caller's conditions with those from the options and adds the
// order. Database queries first obtain a Reader and give an empty result if it has no database.
struct SmartAlbum {
    qint64 subtype;
    const char* title;
    const char* condition; // over the assets table "a"; fixed text, never built from input
};

// fetchCollections lists them in this order. The condition "1" holds for every row, so Library is
// limited by the fetch options alone. Subtypes are bits, so one asset can be in several albums: a
// value of 12 meets both the Screenshots and the Live Photos test.
const SmartAlbum smartAlbums[] = {
    {PhotoCollectionSubtype::smartAlbumVideos, "Videos", "a.media_type = 2"},
    {PhotoCollectionSubtype::smartAlbumFavourites, "Favourites", "a.favourite = 1"},
    {PhotoCollectionSubtype::smartAlbumBursts, "Bursts", "a.burst_identifier IS NOT NULL"},
    {PhotoCollectionSubtype::smartAlbumUserLibrary, "Library", "1"},
    {PhotoCollectionSubtype::smartAlbumSelfPortraits, "Selfies", "a.self_portrait = 1"},
    {PhotoCollectionSubtype::smartAlbumScreenshots, "Screenshots", "(a.media_subtypes & 4) != 0"},
    {PhotoCollectionSubtype::smartAlbumLivePhotos, "Live Photos", "(a.media_subtypes & 8) != 0"},
    {PhotoCollectionSubtype::smartAlbumRAW, "RAW", "a.raw = 1"},
};

const QString smartPrefix = QStringLiteral("SMARTALBUM-");
const QString albumSuffix = QStringLiteral("/L0/040");

// The identifier follows from the subtype alone and is the same in every library: subtype 7 would
// give "SMARTALBUM-7/L0/040". User albums begin with a UUID instead, so the two kinds cannot
// collide.
PhotoCollection smartCollection(const SmartAlbum& album) {
    return {smartPrefix + QString::number(album.subtype) + albumSuffix, QString::fromUtf8(album.title),
            PhotoCollectionType::smartAlbum, album.subtype};
}

// Null for a subtype outside the table; otherwise a pointer into the static table, which the
// caller need not free.
const SmartAlbum* smartAlbum(qint64 subtype) {
    for (const SmartAlbum& album : smartAlbums)
        if (album.subtype == subtype) return &album;
    return nullptr;
}

// The WHERE conditions and parameters of a fetch: live assets that match the options.
void addOptionConditions(const PhotoFetchOptions& options, QStringList& conditions,
                         std::vector<SqlValue>& values) {
    // Added unconditionally, so the WHERE clause is never empty and assets in Recently Deleted
    // stay out of every fetch that uses options.
    conditions << QStringLiteral("a.trashed_date IS NULL");
    if (!options.includeHiddenAssets) conditions << QStringLiteral("a.hidden = 0");
    // Leaves one kind of burst member, those marked as representing it; assets outside a burst
    // pass because their identifier is null.
    if (!options.includeAllBurstAssets)
        conditions << QStringLiteral("(a.burst_identifier IS NULL OR a.represents_burst = 1)");
    // Each placeholder and its value are appended together, since values are bound by position.
    if (options.mediaType) {
        conditions << QStringLiteral("a.media_type = ?");
        values.emplace_back(static_cast<qint64>(*options.mediaType));
    }
    if (options.createdBefore) {
        // The limit itself is excluded, and an asset without a creation date never matches, as a
        // comparison with null is not true in SQL.
        conditions << QStringLiteral("a.creation_date < ?");
        values.push_back(dateValue(options.createdBefore));
    }
}

// Live assets of `from` that meet `conditions` and the options; `natural` orders them when the options
// ask for no sort. Every text here is fixed; values go in as parameters.
std::vector<PhotoAsset> selectAssets(Sqlite::Connection& db, const QString& from, QStringList conditions,
                                     std::vector<SqlValue> values, const PhotoFetchOptions& options,
                                     const QString& natural);

// The ID settles ties, so assets with equal dates come in the same order at each fetch. Without a
// sort the caller's natural order applies; it must not be empty, or the SQL would end in a bare
// ORDER BY.
QString orderClause(PhotoFetchOptions::Sort sort, const QString& natural) {
    switch (sort) {
    case PhotoFetchOptions::Sort::creationDateAscending:
        return QStringLiteral(" ORDER BY a.creation_date ASC, a.id");
    case PhotoFetchOptions::Sort::creationDateDescending:
        return QStringLiteral(" ORDER BY a.creation_date DESC, a.id");
    case PhotoFetchOptions::Sort::none:
        break;
    }
    return QStringLiteral(" ORDER BY ") + natural;
}

std::vector<PhotoAsset> selectAssets(Sqlite::Connection& db, const QString& from, QStringList conditions,
                                     std::vector<SqlValue> values, const PhotoFetchOptions& options,
                                     const QString& natural) {
    // Appends to the caller's conditions and values, so the caller's placeholders come first in
    // both. For a user album, the album identifier is value one and a media type value two.
    addOptionConditions(options, conditions, values);
    // The three texts are filled in by a single arg call, so a percent sign in one of them is not
    // taken for a placeholder.
    Statement select(
        db, QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                    .arg(QString::fromLatin1(assetColumns), from, conditions.join(QStringLiteral(" AND "))) +
                orderClause(options.sort, natural));
    select.rebind(values);
    std::vector<PhotoAsset> result;
    while (select.next())
        result.push_back(readAsset(select));
    return result;
}

} // namespace

std::vector<PhotoCollection> LocalPhotoLibrary::fetchCollections(int type, qint64 subtype) const {
    if (!mayRead(authorizationStatus())) return {};
    std::vector<PhotoCollection> result;
    // Smart albums come from the table without touching the database, so they are listed even when
    // the library has none yet.
    if (type == PhotoCollectionType::smartAlbum) {
        for (const SmartAlbum& album : smartAlbums)
            if (subtype == PhotoCollectionSubtype::any || album.subtype == subtype)
                result.push_back(smartCollection(album));
        return result;
    }
    // Other types, and album subtypes other than the regular one, give an empty list, not an
    // error.
    if (type != PhotoCollectionType::album ||
        (subtype != PhotoCollectionSubtype::any && subtype != PhotoCollectionSubtype::albumRegular))
        return result;
    const Reader r = reader();
    if (!r.db) return result;
    return inDatabase([&] {
        Statement select(*r.db, QStringLiteral("SELECT identifier, title FROM albums ORDER BY id"));
        while (select.next())
            result.push_back({select.text(0), select.optionalText(1), PhotoCollectionType::album,
                              PhotoCollectionSubtype::albumRegular});
        return result;
    });
}

std::optional<PhotoCollection> LocalPhotoLibrary::fetchCollection(const QString& localIdentifier) const {
    if (!mayRead(authorizationStatus())) return std::nullopt;
    // Compared first and without the database; only an identifier that matches no smart album is
    // looked up among the user's albums.
    for (const SmartAlbum& album : smartAlbums)
        if (smartCollection(album).localIdentifier == localIdentifier) return smartCollection(album);
    const Reader r = reader();
    if (!r.db) return std::nullopt;
    // The return type is spelled out because the two returns, nullopt and a collection, would not
    // deduce to one type.
    return inDatabase([&]() -> std::optional<PhotoCollection> {
        Statement select(*r.db, QStringLiteral("SELECT identifier, title FROM albums WHERE identifier = ?"),
                         {localIdentifier});
        if (!select.next()) return std::nullopt;
        return PhotoCollection{select.text(0), select.optionalText(1), PhotoCollectionType::album,
                               PhotoCollectionSubtype::albumRegular};
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::fetchAssets(const PhotoFetchOptions& options) const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        // With no extra conditions this covers the whole library, in row order unless the options
        // sort.
        return selectAssets(*r.db, QStringLiteral("assets a"), {}, {}, options, QStringLiteral("a.id"));
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::fetchAssets(const PhotoCollection& collection,
                                                       const PhotoFetchOptions& options) const {
    const Reader r = reader();
    if (!r.db) return {};
    if (collection.type == PhotoCollectionType::smartAlbum) {
        // Resolved by subtype; the collection's identifier plays no part here.
        const SmartAlbum* album = smartAlbum(collection.subtype);
        if (!album) return {};
        return inDatabase([&] {
            return selectAssets(*r.db, QStringLiteral("assets a"), {QString::fromLatin1(album->condition)},
                                {}, options, QStringLiteral("a.id"));
        });
    }
    // Looked up by identifier, so an album that has since been removed yields an empty list. The
    // natural order is that of the positions addMemberships assigned, with the asset ID for ties.
    return inDatabase([&] {
        return selectAssets(
            *r.db,
            QStringLiteral("album_assets m JOIN albums b ON b.id = m.album JOIN assets a ON a.id = m.asset"),
            {QStringLiteral("b.identifier = ?")}, {collection.localIdentifier}, options,
            QStringLiteral("m.position, a.id"));
    });
}

// Results follow the order of the identifiers, but unknown or trashed ones are left out, so the
// list can be shorter and must not be matched by index. No options apply: hidden assets and all
// burst members are found. apply uses the size as the number of deletions to confirm.
std::vector<PhotoAsset> LocalPhotoLibrary::fetchAssetsWithIdentifiers(const std::vector<QString>& ids) const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        // One statement is bound anew for each identifier, which keeps the given order and avoids
        // a parameter list that grows with the input.
        Statement select(
            *r.db, QStringLiteral("SELECT %1 FROM assets a WHERE a.identifier = ? AND a.trashed_date IS NULL")
                       .arg(QString::fromLatin1(assetColumns)));
        std::vector<PhotoAsset> result;
        for (const QString& id : ids) {
            select.rebind({id});
            if (select.next()) result.push_back(readAsset(select));
        }
        return result;
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::recentlyDeleted() const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        // Takes no options, so hidden assets and every burst member appear too; the latest
        // deletion comes first.
        Statement select(*r.db, QStringLiteral("SELECT %1 FROM assets a WHERE a.trashed_date IS NOT NULL "
                                               "ORDER BY a.trashed_date DESC, a.id")
                                    .arg(QString::fromLatin1(assetColumns)));
        std::vector<PhotoAsset> result;
        while (select.next())
            result.push_back(readAsset(select));
        return result;
    });
}

std::vector<PhotoResource> LocalPhotoLibrary::resources(const PhotoAsset& asset) const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        // There is no test of trashed_date, so the resources of an asset in Recently Deleted can
        // be read as well. An unknown identifier gives an empty list.
        Statement select(
            *r.db,
            QStringLiteral("SELECT r.id, r.type, r.type_identifier, r.original_filename, r.file_size "
                           "FROM resources r JOIN assets a ON a.id = r.asset "
                           "WHERE a.identifier = ? ORDER BY r.position"),
            {asset.localIdentifier});
        std::vector<PhotoResource> result;
        while (select.next()) {
            PhotoResource resource;
            resource.rowID = select.integer(0);
            resource.assetIdentifier = asset.localIdentifier;
            resource.type = static_cast<int>(select.integer(1));
            resource.uniformTypeIdentifier = select.text(2);
            resource.originalFilename = select.text(3);
            // A null size leaves the field as it was constructed, so an unknown size is not
            // reported as the 0 a null column would read as.
            if (!select.isNull(4)) resource.fileSize = select.integer(4);
            result.push_back(std::move(resource));
        }
        return result;
    });
}

// Counts each type, so order does not matter, and refuses at once any type other than these four.
// Renders are among the refused, so callers must take them out first, as prepare does.
bool LocalPhotoLibrary::supportsResourceTypes(const std::vector<int>& types) {
    int photos = 0, videos = 0, alternates = 0, paired = 0;
    for (const int type : types) {
        switch (type) {
        case PhotoResourceType::photo:
            ++photos;
            break;
        case PhotoResourceType::video:
            ++videos;
            break;
        case PhotoResourceType::alternatePhoto:
            ++alternates;
            break;
        case PhotoResourceType::pairedVideo:
            ++paired;
            break;
        default:
            return false;
        }
    }
    // One photo may bring at most one alternate and one paired video: photo, alternatePhoto and
    // pairedVideo together pass, two photos do not.
    if (photos == 1 && videos == 0) return alternates <= 1 && paired <= 1;
    // A video must stand alone. An empty list ends here too and fails, as its video count is 0.
    return videos == 1 && photos == 0 && alternates == 0 && paired == 0;
}
