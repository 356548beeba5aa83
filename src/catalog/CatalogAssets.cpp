// Writing, replacing and reading back archived files and their companions, and forgetting a drive.
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"
#include "core/PathNames.h"

namespace {

// Everything before the last slash: "2024/05/a.jpg" gives "2024/05". A path without a slash, such
// as "a.jpg", gives an empty string.
QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

// Replaces whatever the catalog holds at this drive and path, and returns the id of the new row.
// The old row's faces and companions are deleted with it, so they have to be recorded again under
// the returned id, companions through addCompanion. An SQLite error leaves as a BrindlowError that
// names the path.
qint64 Catalog::insert(const NewAsset& asset) {
    QStringList labelList(asset.labels.begin(), asset.labels.end());
    // Without a separate stored checksum the file's own sha256 stands in for it. The comparison
    // with the old row and the stored_sha column both use this value, so inserting the same asset
    // twice compares equal.
    const std::optional<QString> storedSha = asset.storedSha ? asset.storedSha : asset.sha256;
    // The archive date's place in `row`: a row that finds the same bytes already recorded keeps
    // that row's date.
    constexpr std::size_t archivedAtColumn = 15;
    // The order must match the column list of the INSERT below, since values are bound by
    // position. There are 19 values for 20 columns: people is written as '' in the SQL and has no
    // place here. A value added before the archive date also shifts archivedAtColumn.
    std::vector<SQLValue> row = {asset.volumeUUID,
                                 asset.relPath,
                                 PathNames::lastComponent(asset.relPath),
                                 folderOf(asset.relPath),
                                 MediaKinds::stored(asset.kind),
                                 asset.size,
                                 sqlText(asset.sha256),
                                 sqlDate(asset.captureDate),
                                 sqlText(asset.camera),
                                 asset.width,
                                 asset.height,
                                 sqlReal(asset.duration),
                                 labelList.join(QStringLiteral(", ")),
                                 asset.faces,
                                 sqlText(asset.thumbName),
                                 UnixTime::now(),
                                 asset.ocr,
                                 sqlText(storedSha),
                                 sqlText(asset.sourceID)};
    return onQueue([&] {
        // The replaced row and the new one go together: a failed insert must not lose the old row,
        // and must never be answered with another row's id (companions and faces would follow it).
        try {
            return db_.transaction([&] {
                std::optional<qint64> oldID;
                {
                    // The inner braces end this statement's life before the deletes touch the row
                    // it has read.
                    Statement lookup(db_,
                                     QStringLiteral("SELECT id, sha256, stored_sha, archived_at FROM assets "
                                                    "WHERE volume_uuid=? AND rel_path=?;"),
                                     {asset.volumeUUID, asset.relPath});
                    // Keeping the old date needs both checksums to match and a date to be there.
                    // An asset that comes without a sha256 never matches, so it gets the current
                    // time.
                    if (lookup.next()) {
                        oldID = lookup.integer(0);
                        // The same content already lay there, byte for byte (a later run found it
                        // present): it was archived then, not now. New content is a new archive.
                        if (asset.sha256 && lookup.optionalText(1) == asset.sha256 &&
                            lookup.optionalText(2) == storedSha && !lookup.isNull(3))
                            row[archivedAtColumn] = lookup.real(3);
                    }
                }
                // Card offload records and person names stay: they do not belong to the row.
                if (oldID) {
                    // The search table and the assets table share ids (rowid is the asset's id),
                    // so one bound value serves all four deletes.
                    for (const char* sql :
                         {"DELETE FROM assets WHERE id=?;", "DELETE FROM assets_fts WHERE rowid=?;",
                          "DELETE FROM faces WHERE asset_id=?;", "DELETE FROM companions WHERE asset_id=?;"})
                        Statement(db_, QString::fromLatin1(sql), {*oldID}).run();
                }
                Statement(db_,
                          QStringLiteral(
                              "INSERT INTO assets(volume_uuid,rel_path,file_name,folder,kind,size,sha256,"
                              "capture_date,camera,\n    width,height,duration,labels,faces,thumb,"
                              "archived_at,ocr,stored_sha,people,source_id)\n    "
                              "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'',?);"),
                          row)
                    .run();
                // Read before reindex: SQLite reports the latest insert on the connection, so
                // another insert in between could change the answer.
                const qint64 id = db_.lastInsertRowID();
                reindex(id);
                return id;
            });
        } catch (const Sqlite::Error& error) {
            throw BrindlowError(2,
                                QStringLiteral("Couldn't record ") + asset.relPath +
                                    QStringLiteral(" in the catalog (") + error.message() +
                                    QStringLiteral(")."),
                                QStringLiteral("Brindlow.Catalog"));
        }
    });
}

// Adds a row and leaves those already there alone. pending_sha is not set here; markReplacing
// fills it in.
bool Catalog::addCompanion(qint64 assetID, const QString& relPath, const QString& sha256,
                           const std::optional<QString>& storedSha, const std::optional<QString>& src) {
    return onQueueOrEmpty([&] {
        Statement(db_,
                  QStringLiteral("INSERT INTO companions(asset_id,rel_path,sha256,stored_sha,src) "
                                 "VALUES(?,?,?,?,?);"),
                  {assetID, relPath, sha256, sqlText(storedSha), sqlText(src)})
            .run();
        return true;
    });
}

// Overwrites all four columns together, so a caller that changes only one must pass the current
// values of the others. Returns false when no asset has this id.
bool Catalog::setExtras(qint64 assetID, const std::vector<QString>& labels, qint64 faces,
                        const std::optional<QString>& thumbName, const QString& ocr) {
    const QStringList labelList(labels.begin(), labels.end());
    return onQueueOrEmpty([&] {
        return db_.transaction([&] {
            Statement(db_, QStringLiteral("UPDATE assets SET labels=?, faces=?, thumb=?, ocr=? WHERE id=?;"),
                      {labelList.join(QStringLiteral(", ")), faces, sqlText(thumbName), ocr, assetID})
                .run();
            // SQLite counts the rows an UPDATE matched, even if their values stay the same, so
            // zero means the id is unknown. It has to be read before another statement changes the
            // count.
            if (db_.changes() == 0) return false;
            // Inside the transaction, so that the asset row and its search entry change together
            // or not at all.
            reindex(assetID);
            return true;
        });
    });
}

// Keeps the given order and any duplicates. An unknown id is left out just like one that has a
// preview: for 7, 9, 7, where 7 has no thumb and 9 is not recorded, the answer is 7, 7.
std::vector<qint64> Catalog::withoutPreview(const std::vector<qint64>& assetIDs) {
    return onQueueOrEmpty([&] {
        std::vector<qint64> ids;
        // Prepared once and rebound for each id, which spares parsing the SQL again on every turn.
        Statement row(db_, QStringLiteral("SELECT 1 FROM assets WHERE id=? AND thumb IS NULL;"));
        for (const qint64 id : assetIDs) {
            row.rebind({id});
            if (row.next()) ids.push_back(id);
        }
        return ids;
    });
}

// The query sets no order, so callers must not rely on one. The last field is the checksum left by
// markReplacing, if any.
std::vector<Catalog::CompanionRecord> Catalog::companions(qint64 assetID) {
    return onQueueOrEmpty([&] {
        std::vector<CompanionRecord> list;
        Statement row(
            db_,
            QStringLiteral(
                "SELECT rel_path, sha256, stored_sha, pending_sha FROM companions WHERE asset_id=?;"),
            {assetID});
        while (row.next())
            list.push_back({row.text(0), row.text(1), row.optionalText(2), row.optionalText(3)});
        return list;
    });
}

// The path is the companion's, while the drive is known only through the asset that owns it.
// Several assets may list the same companion; the most recently archived one answers. An
// unrecorded companion and one recorded without a source both give nullopt.
std::optional<QString> Catalog::companionSource(const QString& volumeUUID, const QString& relPath) {
    return onQueueOrEmpty([&]() -> std::optional<QString> {
        Statement row(db_,
                      QStringLiteral("SELECT c.src FROM companions c JOIN assets a ON a.id=c.asset_id WHERE "
                                     "a.volume_uuid=? AND c.rel_path=? ORDER BY a.archived_at DESC LIMIT 1;"),
                      {volumeUUID, relPath});
        if (!row.next()) return std::nullopt;
        return row.optionalText(0);
    });
}

// Here relPath is the asset's path and sidecarPath the companion's. Only the newest asset row at
// that path is consulted, with the higher id deciding between equal dates.
std::optional<QString> Catalog::creditSidecar(const QString& volumeUUID, const QString& relPath,
                                              const QString& sidecarPath) {
    return onQueueOrEmpty([&]() -> std::optional<QString> {
        Statement row(db_,
                      QStringLiteral("SELECT COALESCE(c.stored_sha, c.sha256), COALESCE(c.src, '') FROM "
                                     "companions c WHERE c.rel_path=? AND c.asset_id=(SELECT id FROM assets "
                                     "WHERE volume_uuid=? AND rel_path=? ORDER BY archived_at DESC, id DESC "
                                     "LIMIT 1);"),
                      {sidecarPath, volumeUUID, relPath});
        // COALESCE turns a missing src into '', so null and empty count alike. Rows that name a
        // source are passed over; the first without one supplies its checksum, the stored one
        // before the original.
        while (row.next())
            if (row.text(1).isEmpty()) return row.optionalText(0);
        return std::nullopt;
    });
}

// Marks every companion row at this path on the drive, whichever asset owns it. sha256 and
// stored_sha stay as they were, so the old and the coming checksum are both on record. The result
// is true even if no row matched.
bool Catalog::markReplacing(const QString& volumeUUID, const QString& relPath, const QString& sha) {
    return onQueueOrEmpty([&] {
        Statement(db_,
                  QStringLiteral("UPDATE companions SET pending_sha=? WHERE rel_path=? AND asset_id IN "
                                 "(SELECT id FROM assets WHERE volume_uuid=?);"),
                  {sha, relPath, volumeUUID})
            .run();
        return true;
    });
}

// Prefers stored_sha and falls back to sha256. nullopt means either that the id is unknown or that
// neither checksum is recorded.
std::optional<QString> Catalog::storedChecksum(qint64 assetID) {
    return onQueueOrEmpty([&]() -> std::optional<QString> {
        Statement row(db_, QStringLiteral("SELECT COALESCE(stored_sha, sha256) FROM assets WHERE id=?;"),
                      {assetID});
        if (!row.next()) return std::nullopt;
        return row.optionalText(0);
    });
}

// A row counts as held only if id, drive and path all agree. One recorded as id 12 whose path
// insert has since given id 15 is therefore missing.
qint64 Catalog::rowsMissing(const std::vector<RecordedRow>& rows) {
    if (rows.empty()) return 0;
    return onQueue([&]() -> qint64 {
        try {
            qint64 missing = 0;
            Statement row(
                db_, QStringLiteral("SELECT 1 FROM assets WHERE id=? AND volume_uuid=? AND rel_path=?;"));
            for (const RecordedRow& recorded : rows) {
                row.rebind({recorded.id, recorded.volumeUUID, recorded.relPath});
                if (!row.next()) ++missing;
            }
            return missing;
        } catch (const Sqlite::Error& error) {
            // Nothing can be proved held: the caller must not rely on the catalog.
            logEmptyAnswer(error);
            // The count so far is dropped: if the third of 5 rows fails, the answer is 5, even if
            // the first two were found.
            return qint64(rows.size());
        }
    });
}

// Also returns true, and notes the removal, for a drive that had no rows.
bool Catalog::removeVolume(const QString& uuid) {
    return onQueueOrEmpty([&] {
        // A drive half removed would keep assets whose faces or companions are gone.
        db_.transaction([&] {
            // Rows that hang on the drive's assets go first, while the asset rows that find them exist.
            for (const char* sql :
                 {"DELETE FROM faces WHERE asset_id IN (SELECT id FROM assets WHERE volume_uuid=?);",
                  "DELETE FROM companions WHERE asset_id IN (SELECT id FROM assets WHERE volume_uuid=?);",
                  "DELETE FROM card_offloads WHERE dest_uuid=?;",
                  "DELETE FROM assets_fts WHERE rowid IN (SELECT id FROM assets WHERE volume_uuid=?);",
                  "DELETE FROM assets WHERE volume_uuid=?;", "DELETE FROM volumes WHERE uuid=?;"})
                Statement(db_, QString::fromLatin1(sql), {uuid}).run();
        });
        // Reached only once the transaction has returned, so a removal that throws neither moves
        // the generation nor enters the list below.
        offloadGeneration_.fetch_add(1, std::memory_order_acq_rel);
        // Positions in this list serve as marks for volumesRemovedSince, so entries must not be
        // reordered or taken out.
        removedVolumes_.push_back(uuid);
        return true;
    });
}

// The mark to take before long work; handing it to volumesRemovedSince afterwards tells which
// drives were removed meanwhile.
quint64 Catalog::volumeRemovals() {
    return onQueue([&] { return quint64(removedVolumes_.size()); });
}

// With A, B, C, C in the list and a mark of 2 the answer is just C. A mark equal to the list's
// size gives an empty set.
std::set<QString> Catalog::volumesRemovedSince(quint64 mark) {
    return onQueue([&] {
        std::set<QString> removed;
        for (size_t i = mark; i < removedVolumes_.size(); ++i)
            removed.insert(removedVolumes_[i]);
        return removed;
    });
}
