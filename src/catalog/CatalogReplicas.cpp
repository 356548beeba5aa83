// Recording verified second copies of archived assets, and the user's labels for drives.
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"

namespace {

// The folder part of a slash-separated path: "2024/may/a.jpg" gives "2024/may", and a bare "a.jpg"
// gives an empty string, which joined() takes as no folder.
QString withoutLastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString joined(const QString& folder, const QString& path) {
    return folder.isEmpty() ? path : folder + QLatin1Char('/') + path;
}

} // namespace

// Gives the copy a row of its own in assets, with its own companions and faces, beside the
// source's row. The first of the files is the asset itself and the rest are its companions, with
// paths relative to the folder. A row already recorded at the copy's path on the target drive is
// replaced, so recording the same copy twice leaves one row.
void Catalog::recordReplica(const CatalogAsset& asset, const VolumeInfo& target, const QUrl& folder,
                            const std::vector<ArchiveFile>& files) {
    if (files.empty() || !files.front().original || target.uuid == asset.volumeUUID)
        throw RecoveryError(QStringLiteral("Choose a second drive for ") + asset.fileName + QLatin1Char('.'));
    const QString sourceFolder = withoutLastComponent(asset.relPath);
    const QString folderPath = Url::path(folder);
    const auto driveRelative = [&](const QString& path) {
        return target.relativePath(Url::fromPath(joined(folderPath, path)));
    };
    const ArchiveFile& main = files.front();
    const QString relPath = driveRelative(main.path);
    const QString recordFailed = QStringLiteral("Couldn't record the verified copy.");

    onQueue([&] {
        const auto execute = [&](const QString& sql, const std::vector<SQLValue>& values) {
            Statement(db_, sql, values).run();
        };
        bool begun = false;
        try {
            db_.transaction([&] {
                begun = true;
                // Runs before the copy's row is made, because that row takes sha256 and stored_sha
                // from the source's row. Without a separate stored hash, the original one fills
                // both columns.
                if (!asset.sha256) {
                    // Added without hashing: the verified copy tells what the source holds.
                    execute(QStringLiteral("UPDATE assets SET sha256=?, stored_sha=? WHERE id=?"),
                            {*main.original, *(main.stored ? main.stored : main.original), asset.id});
                    execute(QStringLiteral("DELETE FROM companions WHERE asset_id=?"), {asset.id});
                    for (size_t i = 1; i < files.size(); ++i)
                        execute(QStringLiteral("INSERT INTO companions(asset_id,rel_path,sha256,stored_sha) "
                                               "VALUES(?,?,?,?)"),
                                {asset.id, joined(sourceFolder, files[i].path), sqlText(files[i].original),
                                 sqlText(files[i].stored)});
                }
                std::optional<qint64> earlier;
                {
                    Statement lookup(
                        db_, QStringLiteral("SELECT id FROM assets WHERE volume_uuid=? AND rel_path=?"),
                        {target.uuid, relPath});
                    if (lookup.next()) earlier = lookup.integer(0);
                }
                if (earlier) {
                    // Rows keyed by the asset's id go first and the asset itself last; each
                    // statement takes that id as its one parameter.
                    for (const char* sql :
                         {"DELETE FROM companions WHERE asset_id=?", "DELETE FROM faces WHERE asset_id=?",
                          "DELETE FROM assets_fts WHERE rowid=?", "DELETE FROM assets WHERE id=?"})
                        execute(QString::fromLatin1(sql), {*earlier});
                }
                // The columns without a placeholder are copied from the source's row as it stands
                // now, not from the asset passed in, which may be older. The first four values
                // fill the drive and path columns, the fifth archived_at, and the last picks the
                // source row.
                execute(
                    QStringLiteral(
                        "INSERT INTO "
                        "assets(volume_uuid,rel_path,file_name,folder,kind,size,sha256,capture_date,"
                        "camera,width,height,duration,labels,faces,thumb,archived_at,ocr,stored_sha,people,"
                        "source_id)\nSELECT "
                        "?,?,?,?,kind,size,sha256,capture_date,camera,width,height,duration,"
                        "labels,faces,thumb,?,ocr,stored_sha,people,source_id FROM assets WHERE id=?"),
                    {target.uuid, relPath, main.path, withoutLastComponent(relPath), UnixTime::now(),
                     asset.id});
                // No row is inserted when the source's id has left the table. The count is that of
                // the latest write, so this check has to come before the companions go in.
                if (db_.changes() != 1)
                    throw RecoveryError(
                        QStringLiteral("Library changed during the copy. Retry the operation."));
                // Read before the inserts below, which would change the last row id.
                const qint64 id = db_.lastInsertRowID();
                for (size_t i = 1; i < files.size(); ++i)
                    execute(
                        QStringLiteral(
                            "INSERT INTO companions(asset_id,rel_path,sha256,stored_sha) VALUES(?,?,?,?)"),
                        {id, driveRelative(files[i].path), sqlText(files[i].original),
                         sqlText(files[i].stored)});
                // The copy keeps the source's cluster numbers, so a search for a person, which
                // goes through faces, finds the copy too.
                execute(QStringLiteral("INSERT INTO faces(asset_id,cluster,embedding,thumb) SELECT "
                                       "?,cluster,embedding,thumb FROM faces WHERE asset_id=?"),
                        {id, asset.id});
                reindex(id);
                return 0;
            });
        } catch (const Sqlite::Error&) {
            // A transaction that could not begin found the catalog's file locked by another program.
            throw RecoveryError(begun ? recordFailed : QStringLiteral("Catalog is busy."));
        }
    });
}

// A drive missing from the map has no label: null and empty labels are left out by the query.
std::map<QString, QString> Catalog::driveLabels() {
    return onQueueOrEmpty([&] {
        std::map<QString, QString> labels;
        Statement rows(
            db_, QStringLiteral("SELECT uuid, label FROM volumes WHERE label IS NOT NULL AND label<>''"));
        while (rows.next())
            labels[rows.text(0)] = rows.text(1);
        return labels;
    });
}

// An empty label takes the drive out of driveLabels(). True means the update ran, even if no row
// has this UUID.
bool Catalog::labelDrive(const QString& volumeUUID, const QString& label) {
    return onQueueOrEmpty([&] {
        Statement(db_, QStringLiteral("UPDATE volumes SET label=? WHERE uuid=?"), {label, volumeUUID}).run();
        return true;
    });
}
