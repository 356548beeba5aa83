// Changes to the photo library: the change request, importing files, albums, Recently Deleted and its
// purge, all applied in one transaction under the writer lock.
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include "platform/files/FileOps.h"
#include "platform/photolibrary/LocalPhotoLibraryStore.h"
#include "platform/photolibrary/PhotoContentTypes.h"
#include "platform/photolibrary/PhotoDecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <set>
#include <variant>

using namespace PhotoLibraryStore;
using Sqlite::Statement;
using SqlValue = Sqlite::Value;

namespace {

// Turns a caller's change request into new files, database rows and trash dates, either as a whole
// or not at all. The request object only collects wishes and hands out identifiers. On the
// library's queue, performChanges lets the caller fill one, and apply then checks the sources,
// asks about deletions, copies the files without the database lock and writes the rows in one
// transaction. Files not yet backed by rows, or no longer backed by them, are listed as pending,
// so an interrupted run can be cleaned up later. Each change is followed by a purge of expired
// trash.
QString newIdentifier(const char* suffix) {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QString::fromLatin1(suffix);
}

// The extension a copied file keeps: letters and digits of the original name's extension only, so a
// name from outside can never steer where the copy goes.
QString safeExtension(const QString& name) {
    // Only the part after the last dot counts, so "a.tar.gz" gives "gz". One unsuitable character
    // or more than ten characters drops the whole extension instead of trimming it: "x.jp-g" gives
    // none.
    const QString ext = QFileInfo(name).suffix();
    if (ext.isEmpty() || ext.size() > 10) return {};
    for (const QChar c : ext)
        if (c.unicode() > 127 || !c.isLetterOrNumber()) return {};
    return ext;
}

// Renders accompany an original and are not part of the combination rules. supportsResourceTypes
// rejects them, so prepare has to filter them out before asking it.
bool isRenderType(int type) {
    return type == PhotoResourceType::fullSizePhoto || type == PhotoResourceType::fullSizeVideo ||
           type == PhotoResourceType::adjustmentData || type == PhotoResourceType::adjustmentBasePhoto;
}

} // namespace

// ---- change requests ----

QString PhotoChangeRequest::createAsset(PhotoAssetCreation creation) {
    // The identifier exists before the asset does, so the caller can pass it to addAssets within
    // the same request.
    QString identifier = newIdentifier("/L0/001");
    creations_.push_back({identifier, std::move(creation)});
    return identifier;
}

void PhotoChangeRequest::deleteAssets(const std::vector<QString>& ids) {
    deletions_.insert(deletions_.end(), ids.begin(), ids.end());
}

void PhotoChangeRequest::recoverAssets(const std::vector<QString>& ids) {
    recoveries_.insert(recoveries_.end(), ids.begin(), ids.end());
}

QString PhotoChangeRequest::createAlbum(const QString& title) {
    QString identifier = newIdentifier("/L0/040");
    albums_.push_back({identifier, title});
    return identifier;
}

// The album may be one that createAlbum has just named, because apply inserts albums and assets
// before it resolves memberships.
void PhotoChangeRequest::addAssets(const std::vector<QString>& assetIDs, const QString& albumID) {
    memberships_.push_back({albumID, assetIDs});
}

namespace {

struct PreparedResource {
    PhotoResourceCreation creation;
    QString mime;
    // Relative to the library folder; this form goes into the database and the pending list, while
    // libraryFile makes the full path for copying.
    QString relativeFile;
    // Stays 0 until apply has copied the file.
    qint64 size = 0;
};

struct PreparedAsset {
    QString identifier;
    // Borrowed from the request's creations, so the request must outlive this object and its list
    // must not change meanwhile.
    const PhotoAssetCreation* creation = nullptr;
    int mediaType = PhotoMediaType::image;
    qint64 subtypes = 0;
    bool raw = false;
    PhotoDecoder::Probe probe;
    std::vector<PreparedResource> resources;
};

bool has(const std::vector<PreparedResource>& resources, int type) {
    return std::any_of(resources.begin(), resources.end(),
                       [type](const auto& r) { return r.creation.type == type; });
}

// Checks one creation and derives what its row needs, writing nothing. A throw from here therefore
// needs no cleanup, which is why apply prepares every asset before it notes or copies anything.
PreparedAsset prepare(const QString& identifier, const PhotoAssetCreation& creation) {
    PreparedAsset asset{identifier, &creation};
    std::vector<int> mediaTypes;
    static const QMimeDatabase mimeDatabase;
    for (const PhotoResourceCreation& resource : creation.resources) {
        const QFileInfo info(resource.path);
        // A path that exists but is no regular file reports EISDIR, a missing one ENOENT.
        if (!info.isFile()) throw FileSystemError(info.exists() ? EISDIR : ENOENT, resource.path);
        PreparedResource prepared{resource, mimeDatabase.mimeTypeForFile(info).name(), {}, 0};
        // Must precede safeExtension below, which takes the extension from this name. The change
        // is made to a copy; the caller's request keeps its empty name.
        if (prepared.creation.originalFilename.isEmpty())
            prepared.creation.originalFilename = info.fileName();
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString ext = safeExtension(prepared.creation.originalFilename);
        // The first digit of the UUID picks a subfolder, which spreads the files over at most
        // sixteen. A UUID starting with 3F and the name "a.jpg" give a file 3F….jpg in subfolder
        // 3.
        prepared.relativeFile = QLatin1String(originalsName) + QLatin1Char('/') + uuid.left(1) +
                                QLatin1Char('/') + uuid +
                                (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        if (!isRenderType(resource.type)) mediaTypes.push_back(resource.type);
        const bool stillType =
            resource.type == PhotoResourceType::photo || resource.type == PhotoResourceType::alternatePhoto;
        if (stillType && PhotoContentTypes::conformsToRawImage(prepared.mime).value_or(false))
            asset.raw = true;
        asset.resources.push_back(std::move(prepared));
    }
    // An asset made up of renders alone skips the combination check. One with no resources does
    // not count as such: its empty list goes to supportsResourceTypes, which refuses it, so the
    // creation throws.
    const bool rendersOnly = mediaTypes.empty() && !asset.resources.empty();
    if (!rendersOnly && !LocalPhotoLibrary::supportsResourceTypes(mediaTypes))
        throw BrindlowError(LocalPhotoLibrary::unsupportedResources,
                            QStringLiteral("Photos doesn't support this combination of resources."),
                            errorDomain);
    const auto& r = asset.resources;
    // A paired video does not make the asset a video: photo plus pairedVideo stays an image and
    // gets the live flag below. A full-size video decides only when there are no originals.
    const bool video =
        has(r, PhotoResourceType::video) || (rendersOnly && has(r, PhotoResourceType::fullSizeVideo));
    asset.mediaType = video ? PhotoMediaType::video : PhotoMediaType::image;
    asset.subtypes = creation.extraSubtypes;
    if (has(r, PhotoResourceType::photo) && has(r, PhotoResourceType::pairedVideo))
        asset.subtypes |= PhotoSubtype::live;
    // Dimensions and duration come from the first type in this list that is present, whatever the
    // order of the resources. A photo with a full-size render is thus measured by the original
    // photo. If none is present, the probe keeps its defaults.
    for (const int type :
         {PhotoResourceType::video, PhotoResourceType::photo, PhotoResourceType::fullSizePhoto,
          PhotoResourceType::fullSizeVideo, PhotoResourceType::alternatePhoto}) {
        const auto found =
            std::find_if(r.begin(), r.end(), [type](const auto& x) { return x.creation.type == type; });
        if (found == r.end()) continue;
        asset.probe = PhotoDecoder::probe(found->creation.path,
                                          video ? PhotoDecoder::Kind::video : PhotoDecoder::Kind::still);
        break;
    }
    return asset;
}

// Gives 0 when no row matches, which callers treat as absent. The table name is pasted into the
// SQL text, so it must be a fixed name; the identifier is bound.
qint64 rowOf(Sqlite::Connection& db, const char* table, const QString& identifier) {
    Statement select(db,
                     QStringLiteral("SELECT id FROM %1 WHERE identifier = ?").arg(QString::fromLatin1(table)),
                     {identifier});
    return select.next() ? select.integer(0) : 0;
}

void insertAsset(Sqlite::Connection& db, const PreparedAsset& asset, const QDateTime& now) {
    const PhotoAssetCreation& c = *asset.creation;
    Statement insert(
        db, QStringLiteral(
                "INSERT INTO assets(identifier, media_type, media_subtypes, creation_date, "
                "modification_date, added_date, pixel_width, pixel_height, duration, burst_identifier, "
                "represents_burst, favourite, hidden, self_portrait, raw) "
                "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // The values must follow the column order above. The lower bound of 0 keeps a negative width
    // or height from the probe out of the row.
    insert.rebind(
        {asset.identifier, static_cast<qint64>(asset.mediaType), asset.subtypes, dateValue(c.creationDate),
         dateValue(now), dateValue(now), static_cast<qint64>(std::max(0, asset.probe.size.width())),
         static_cast<qint64>(std::max(0, asset.probe.size.height())), asset.probe.duration.value_or(0.0),
         textValue(c.burstIdentifier), static_cast<qint64>(c.representsBurst),
         static_cast<qint64>(c.favourite), static_cast<qint64>(c.hidden), static_cast<qint64>(c.selfPortrait),
         static_cast<qint64>(asset.raw)});
    insert.run();
    // Read before the resource inserts, since each of those changes the last inserted row ID.
    const qint64 row = db.lastInsertRowID();
    Statement resource(db, QStringLiteral("INSERT INTO resources(asset, position, type, type_identifier, "
                                          "original_filename, file_size, file) VALUES(?,?,?,?,?,?,?)"));
    qint64 position = 0;
    // Positions run 0, 1, 2 in the order of the request, and resources() returns them in that
    // order.
    for (const PreparedResource& r : asset.resources) {
        resource.rebind({row, position++, static_cast<qint64>(r.creation.type), r.mime,
                         r.creation.originalFilename, r.size, r.relativeFile});
        resource.run();
    }
}

// A date moves the assets to Recently Deleted, a null recovers them. When trashing, assets already
// there keep their first date, so deleting them again does not postpone their purge. Identifiers
// without a row change nothing.
void setTrashed(Sqlite::Connection& db, const std::vector<QString>& ids, const SqlValue& date) {
    const bool trashing = !std::holds_alternative<std::nullptr_t>(date);
    Statement update(db, trashing
                             ? QStringLiteral("UPDATE assets SET trashed_date = ? WHERE identifier = ? AND "
                                              "trashed_date IS NULL")
                             : QStringLiteral("UPDATE assets SET trashed_date = ? WHERE identifier = ?"));
    for (const QString& id : ids) {
        update.rebind({date, id});
        update.run();
    }
}

void addMemberships(Sqlite::Connection& db, const std::vector<PhotoChangeRequest::Membership>& memberships) {
    // New members go to the end: an empty album starts at position 1, and one whose highest
    // position is 4 continues with 5. An insert that would break a uniqueness constraint is
    // skipped without an error.
    Statement insert(db,
                     QStringLiteral("INSERT OR IGNORE INTO album_assets(album, asset, position) "
                                    "VALUES(?, ?, (SELECT COALESCE(MAX(position), 0) + 1 FROM album_assets "
                                    "WHERE album = ?))"));
    for (const auto& membership : memberships) {
        const qint64 album = rowOf(db, "albums", membership.album);
        // Unlike an unknown asset, an unknown album fails the whole request; the throw comes
        // before the commit, and apply then removes the copies.
        if (album == 0)
            throw BrindlowError(LocalPhotoLibrary::noSuchAlbum,
                                QStringLiteral("That album is no longer in your Photos library."),
                                errorDomain);
        for (const QString& id : membership.assets) {
            const qint64 asset = rowOf(db, "assets", id);
            if (asset == 0) continue; // like deletions: identifiers without an asset are ignored
            insert.rebind({album, asset, album});
            insert.run();
        }
    }
}

} // namespace

// Returns false only when the user declines the deletion, before anything is written; failures are
// thrown.
bool LocalPhotoLibrary::apply(PhotoChangeRequest& request) {
    std::vector<PreparedAsset> prepared;
    for (const auto& creation : request.creations_)
        prepared.push_back(prepare(creation.identifier, creation.creation));

    // Identifiers that are unknown or already in Recently Deleted are not counted, so a request
    // with only those asks nothing.
    int liveDeletions = static_cast<int>(fetchAssetsWithIdentifiers(request.deletions_).size());
    if (liveDeletions > 0) {
        DeletionConfirmation confirm;
        {
            // The hook is copied out so that the question is put without holding the mutex; an
            // answer may take long, and the setters need the same mutex.
            std::lock_guard lock(hooks().mutex);
            confirm = hooks().confirm;
        }
        if (confirm && !confirm(liveDeletions)) return false;
    }

    {
        std::lock_guard lock(d_->dbMutex);
        d_->open(folder_, true);
    }
    Sqlite::Connection& db = d_->db;
    // Taken before dbMutex is locked again, in the same order as in purgeExpired; reversing it in
    // one place could deadlock the two.
    const Private::Writing writing(*d_);

    // Every copy is first noted as pending, so a crash before the commit below leaves nothing behind
    // that the next writer does not remove. The copying itself runs without the database lock, so
    // reads go on meanwhile. A library whose "originals" leads out of its folder takes no copy.
    std::vector<QString> copies, targets;
    // Both lists follow the nesting of these loops, and the copy loop below walks targets in step
    // with them. Change the order in both places or neither.
    for (const auto& asset : prepared) {
        for (const auto& resource : asset.resources) {
            copies.push_back(resource.relativeFile);
            targets.push_back(libraryFile(folder_, resource.relativeFile));
        }
    }
    if (!copies.empty()) {
        std::lock_guard lock(d_->dbMutex);
        Sqlite::Transaction note(db);
        notePending(db, copies);
        note.commit();
    }
    try {
        // A set, so that a folder receiving several copies is flushed once.
        std::set<QString> folders;
        auto target = targets.cbegin();
        for (auto& asset : prepared) {
            for (auto& resource : asset.resources) {
                const QString parent = QFileInfo(*target).path();
                // mkpath also succeeds for an existing folder, and reports failure without a
                // cause, hence the fixed EACCES.
                if (!QDir().mkpath(parent)) throw FileSystemError(EACCES, parent);
                resource.size = FileOps::copyAndFlush(resource.creation.path, *target++);
                folders.insert(parent);
            }
        }
        // Comes after the last copy and before the commit, so no committed row names a file whose
        // folder has not been flushed.
        for (const QString& parent : folders)
            FileOps::flushFolder(parent);

        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::lock_guard lock(d_->dbMutex);
        Sqlite::Transaction transaction(db);
        // Albums and assets go first because addMemberships looks both up by identifier, including
        // those created in this request.
        for (const auto& album : request.albums_)
            Statement(db, QStringLiteral("INSERT INTO albums(identifier, title) VALUES(?, ?)"),
                      {album.identifier, album.title})
                .run();
        for (const auto& asset : prepared)
            insertAsset(db, asset, now);
        addMemberships(db, request.memberships_);
        setTrashed(db, request.deletions_, dateValue(now));
        // Runs after the deletions, so an asset named in both lists ends up live.
        setTrashed(db, request.recoveries_, nullptr);
        // Part of the same transaction: either the rows exist and the files are no longer pending,
        // or neither holds.
        forgetPending(db, copies);
        transaction.commit();
    } catch (...) {
        // Covers every target, including those the copy loop had not reached when it failed.
        for (const QString& copy : targets)
            removeFile(copy);
        try {
            // The lock taken in the try block was released when the exception left it, so it can
            // be taken again here.
            std::lock_guard lock(d_->dbMutex);
            forgetPending(db, copies);
        } catch (const std::exception&) {
            // The next writer clears the list; the files are gone already.
        }
        // Passes on the original failure; the inner catch keeps a database error during cleanup
        // from replacing it.
        throw;
    }
    return true;
}

void LocalPhotoLibrary::performChanges(std::function<void(PhotoChangeRequest&)> changes,
                                       std::function<void(bool, std::exception_ptr)> completion) {
    // Authorisation is checked when the queued work runs, not at the call, so a decision made by
    // an earlier queued request counts. The completion gets true without an error, false with an
    // error, or false without one if the deletion was declined.
    enqueue([this, changes = std::move(changes), completion = std::move(completion)] {
        bool success = false;
        std::exception_ptr error;
        try {
            if (!mayRead(authorizationStatus()))
                throw BrindlowError(notAuthorised,
                                    QStringLiteral("Brindlow may not change this Photos library."),
                                    errorDomain);
            PhotoChangeRequest request;
            changes(request);
            success = apply(request);
        } catch (...) {
            error = libraryException(std::current_exception());
        }
        // Reported before the purge, so a failing or slow purge cannot alter or delay the result.
        completion(success, error);
        try {
            purgeExpired();
        } catch (const std::exception&) {
            // FIXME: surface a failed purge; the assets stay in Recently Deleted and the next change retries.
        }
    });
}

void LocalPhotoLibrary::purgeExpired(const QDateTime& now) {
    {
        std::lock_guard lock(d_->dbMutex);
        // Nothing to purge if the library does not open; unlike apply, this passes false.
        if (!d_->open(folder_, false)) return;
    }
    const Private::Writing writing(*d_);
    std::lock_guard lock(d_->dbMutex);
    inDatabase([&] { purgeExpiredLocked(now); });
}

// The caller must hold both the Writing guard and dbMutex.
void LocalPhotoLibrary::purgeExpiredLocked(const QDateTime& now) {
    Sqlite::Connection& db = d_->db;
    const SqlValue cutoff = dateValue(now.addDays(-recentlyDeletedDays));
    std::vector<QString> files;
    {
        // The names are collected first, because the join needs the asset rows that are deleted
        // below. Live assets have a null trashed_date, which no comparison matches, so they are
        // left alone.
        Statement select(db,
                         QStringLiteral("SELECT r.file FROM resources r JOIN assets a ON a.id = r.asset "
                                        "WHERE a.trashed_date < ?"),
                         {cutoff});
        while (select.next())
            files.push_back(select.text(0));
    }
    // The rows go first, with the files noted as pending in the same transaction; a crash before the
    // unlinking below leaves the files to the next open.
    Sqlite::Transaction transaction(db);
    notePending(db, files);
    Statement(db, QStringLiteral("DELETE FROM assets WHERE trashed_date < ?"), {cutoff}).run();
    transaction.commit();
    // Only after the commit: if the transaction fails, the assets keep their files.
    removeStoredFiles(folder_, files);
    forgetPending(db, files);
}
