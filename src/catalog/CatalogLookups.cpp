// What is already archived, and where: the copy lookups and the rule of a complete copy.
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"

#include <algorithm>

namespace {

// The list form of the complete-copy rule: each requested hash takes the first companion of the
// row not yet taken with that hash. The matched companions' indexes in request order, or none.
std::optional<std::vector<size_t>> matchCompanions(const std::vector<Catalog::CompanionRecord>& companions,
                                                   const std::vector<QString>& requested) {
    // One flag per companion, so that a hash requested twice needs two rows. Requested A, A
    // against companions A, B, A gives the indexes 0 and 2; against A, B it gives none.
    std::vector<bool> taken(companions.size(), false);
    std::vector<size_t> matched;
    for (const QString& hash : requested) {
        // Each search starts again from the front, as the requested order need not be the order of
        // the rows.
        size_t i = 0;
        while (i < companions.size() && (taken[i] || companions[i].sha256 != hash))
            ++i;
        if (i == companions.size()) return std::nullopt;
        taken[i] = true;
        matched.push_back(i);
    }
    // An empty request gets here with an empty list, which is a match: an item without companions
    // is complete by its main file alone.
    return matched;
}

// " AND ABS(<column> - ?) < 2" with the date appended to `values`, or nothing without a date.
QString dateCondition(const char* column, const std::optional<QDateTime>& date,
                      std::vector<Catalog::SQLValue>& values) {
    // The condition's placeholder and its value are added together, so the call has to come where
    // that placeholder stands in the statement: after the values bound before it and before those
    // bound after it.
    if (!date) return QString();
    values.push_back(UnixTime::seconds(*date));
    // The limit is exclusive: for a date at 1000 seconds, a stored 1001.5 matches and 1002 does
    // not. A row whose date is NULL never matches once a date is given, since the comparison is
    // then NULL too. The column name goes into the SQL as text, so it must be a fixed name and not
    // input.
    return QStringLiteral(" AND ABS(%1 - ?) < 2").arg(QLatin1String(column));
}

// Templates, because Catalog::Statement is Catalog's own and cannot be named here.
template <typename Rows> std::vector<QString> distinctTexts(Rows& statement) {
    // Keeps each text once, in the order of first appearance.
    std::vector<QString> names;
    while (statement.next()) {
        const QString name = statement.text(0);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// Reads by position: the query must select id, rel_path and stored_sha in that order. The order of
// the rows is kept.
template <typename Rows> std::vector<Catalog::ArchivedRecord> archivedRecordsOf(Rows& statement) {
    std::vector<Catalog::ArchivedRecord> records;
    while (statement.next())
        records.push_back({statement.integer(0), statement.text(1), statement.optionalText(2)});
    return records;
}

} // namespace

// With several rows of the same content on the drive, which path is returned is left open, as the
// query sets no order.
std::optional<QString> Catalog::existing(const QString& volumeUUID, const QString& sha256) {
    return onQueueOrEmpty([&]() -> std::optional<QString> {
        Statement row(db_,
                      QStringLiteral("SELECT rel_path FROM assets WHERE volume_uuid=? AND sha256=? LIMIT 1;"),
                      {volumeUUID, sha256});
        if (!row.next()) return std::nullopt;
        return row.text(0);
    });
}

// Needs no hash, so it can only say that a file of this name and size is recorded, not that its
// content is the same. NOCASE folds ASCII letters only: IMG_1.JPG finds img_1.jpg, but É does not
// find é.
bool Catalog::hasCandidate(const QString& volumeUUID, qint64 size, const QString& fileName) {
    return onQueueOrEmpty([&] {
        return Statement(db_,
                         QStringLiteral("SELECT 1 FROM assets WHERE volume_uuid=? AND size=? AND file_name=? "
                                        "COLLATE NOCASE LIMIT 1;"),
                         {volumeUUID, size, fileName})
            .next();
    });
}

std::optional<QString> Catalog::existingByMeta(const QString& volumeUUID, const QString& fileName,
                                               qint64 size, const std::optional<QDateTime>& captureDate) {
    // The values stand in the order of the placeholders; the date, if there is one, is appended as
    // the fourth.
    std::vector<SQLValue> values = {volumeUUID, fileName, size};
    const QString sql = QStringLiteral("SELECT rel_path FROM assets WHERE volume_uuid=? AND file_name=? "
                                       "COLLATE NOCASE AND size=?") +
                        dateCondition("capture_date", captureDate, values) + QStringLiteral(" LIMIT 1;");
    return onQueueOrEmpty([&]() -> std::optional<QString> {
        Statement row(db_, sql, values);
        if (!row.next()) return std::nullopt;
        return row.text(0);
    });
}

// Returns every match instead of one path, the latest archived first, with the higher id first
// among equal times. Without a source ID, rows of any source match.
std::vector<Catalog::ArchivedRecord> Catalog::recordsByMeta(const QString& volumeUUID,
                                                            const QString& fileName, qint64 size,
                                                            const std::optional<QDateTime>& captureDate,
                                                            const std::optional<QString>& sourceID) {
    std::vector<SQLValue> values = {volumeUUID, fileName, size};
    QString sql = QStringLiteral("SELECT id, rel_path, stored_sha FROM assets WHERE volume_uuid=? AND "
                                 "file_name=? COLLATE NOCASE AND size=?") +
                  dateCondition("capture_date", captureDate, values);
    // Added after the date condition in both the text and the values, which keeps the two lists in
    // step.
    if (sourceID) {
        sql += QStringLiteral(" AND source_id=?");
        values.push_back(*sourceID);
    }
    sql += QStringLiteral(" ORDER BY archived_at DESC, id DESC;");
    return onQueueOrEmpty([&] {
        Statement rows(db_, sql, values);
        return archivedRecordsOf(rows);
    });
}

std::vector<Catalog::ArchivedRecord> Catalog::archivedRecords(const QString& volumeUUID,
                                                              const QString& sha256) {
    return onQueueOrEmpty([&] {
        Statement rows(db_,
                       QStringLiteral("SELECT id, rel_path, stored_sha FROM assets WHERE volume_uuid=? AND "
                                      "sha256=? ORDER BY archived_at DESC, id DESC;"),
                       {volumeUUID, sha256});
        return archivedRecordsOf(rows);
    });
}

// Counts drives, not rows: two complete rows on the same drive count as 1.
qint64 Catalog::copyCount(const QString& sha256, const std::vector<QString>& companionShas) {
    // A row without the item's companions is no copy of it, so the count follows the same rule
    // as the drives shown for an item and the two-copy rule for removing originals.
    return onQueueOrEmpty([&] { return qint64(completeLocationsOnQueue(sha256, companionShas).size()); });
}

// Lists every row with this hash, whether or not its companions are there, so a drive can appear
// more than once. completeLocations() is the strict form.
std::vector<std::pair<QString, QString>> Catalog::locations(const QString& sha256) {
    return onQueueOrEmpty([&] {
        std::vector<std::pair<QString, QString>> list;
        Statement rows(db_, QStringLiteral("SELECT volume_uuid, rel_path FROM assets WHERE sha256=?;"),
                       {sha256});
        while (rows.next())
            list.emplace_back(rows.text(0), rows.text(1));
        return list;
    });
}

// Uses the database directly, so it must already be running on the queue; copyCount() and
// completeLocations() bring it there. Gives at most one location per drive, from the latest
// archived row that has all the requested companions.
std::vector<Catalog::Location> Catalog::completeLocationsOnQueue(const QString& sha256,
                                                                 const std::vector<QString>& companionShas) {
    struct Candidate {
        qint64 id;
        QString volumeUUID;
        QString relPath;
    };
    // The rows are read out in full first, so that this statement is closed before the companions
    // are queried for each of them.
    std::vector<Candidate> candidates;
    {
        Statement rows(db_,
                       QStringLiteral("SELECT id, volume_uuid, rel_path FROM assets WHERE sha256=? ORDER BY "
                                      "archived_at DESC, id DESC;"),
                       {sha256});
        while (rows.next())
            candidates.push_back({rows.integer(0), rows.text(1), rows.text(2)});
    }
    std::set<QString> answered;
    std::vector<Location> result;
    for (const Candidate& candidate : candidates) {
        // Rows come latest first, so a drive already answered has its newest complete row, and its
        // older ones are not looked at.
        if (answered.count(candidate.volumeUUID)) continue;
        std::vector<CompanionRecord> companions;
        {
            Statement rows(db_, QStringLiteral("SELECT rel_path, sha256 FROM companions WHERE asset_id=?;"),
                           {candidate.id});
            while (rows.next())
                companions.push_back({rows.text(0), rows.text(1), std::nullopt});
        }
        const auto matched = matchCompanions(companions, companionShas);
        if (!matched) continue; // an older row of the same drive may still qualify
        // The main file's path comes first, then one path per requested companion in the order of
        // the request.
        Location location{candidate.volumeUUID, {candidate.relPath}};
        for (size_t index : *matched)
            location.relPaths.push_back(companions[index].relPath);
        result.push_back(std::move(location));
        // Marked only after a match. If a drive's newest row lacks a companion and the one before
        // it has them all, the older row is the one returned.
        answered.insert(candidate.volumeUUID);
    }
    return result;
}

std::vector<Catalog::Location> Catalog::completeLocations(const QString& sha256,
                                                          const std::vector<QString>& companionShas) {
    return onQueueOrEmpty([&] { return completeLocationsOnQueue(sha256, companionShas); });
}

std::vector<QString> Catalog::completeDriveNames(const QString& sha256,
                                                 const std::vector<QString>& companionShas) {
    // Takes its own turn on the queue, finished before the one below starts. A drive's row may
    // therefore be gone by the time its name is read.
    const std::vector<Location> found = completeLocations(sha256, companionShas);
    return onQueueOrEmpty([&] {
        std::vector<QString> names;
        for (const Location& location : found) {
            Statement row(db_, QStringLiteral("SELECT COALESCE(name,'Drive') FROM volumes WHERE uuid=?;"),
                          {location.volumeUUID});
            // Two cases end as "Drive": a row whose name is NULL, through COALESCE, and no row at
            // all, through the fallback here.
            const QString name = row.next() ? row.text(0) : QStringLiteral("Drive");
            // Drives that share a name are listed once, so this list can be shorter than
            // copyCount().
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return names;
    });
}

// The left join keeps assets whose drive has no row in volumes; they are listed under "Drive".
std::vector<QString> Catalog::drivesHolding(const std::optional<QString>& sha256, const QString& fileName,
                                            qint64 size, const std::optional<QDateTime>& captureDate,
                                            RequireCompanions requireCompanions) {
    QString sql =
        QStringLiteral("SELECT DISTINCT COALESCE(v.name,'Drive') FROM assets a LEFT JOIN volumes v ON "
                       "v.uuid=a.volume_uuid WHERE ");
    std::vector<SQLValue> values;
    // A hash decides alone: name, size and date are then ignored, so a renamed copy is found as
    // well. They serve only when there is no hash.
    if (sha256) {
        sql += QStringLiteral("a.sha256=?");
        values.push_back(*sha256);
    } else {
        sql += QStringLiteral("a.file_name=? COLLATE NOCASE AND a.size=?");
        values.push_back(fileName);
        values.push_back(size);
        sql += dateCondition("a.capture_date", captureDate, values);
    }
    // The caller knows the item has companions: a row without any is no complete copy of it,
    // also when it is found by its hash.
    if (requireCompanions == RequireCompanions::Yes)
        sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM companions c WHERE c.asset_id=a.id)");
    sql += QLatin1Char(';');
    return onQueueOrEmpty([&] {
        Statement rows(db_, sql, values);
        return distinctTexts(rows);
    });
}

// The same test as hasCandidate(), but over all drives.
bool Catalog::anyCandidate(const QString& fileName, qint64 size) {
    return onQueueOrEmpty([&] {
        return Statement(db_,
                         QStringLiteral(
                             "SELECT 1 FROM assets WHERE file_name=? COLLATE NOCASE AND size=? LIMIT 1;"),
                         {fileName, size})
            .next();
    });
}

std::vector<QString> Catalog::otherDrives(const CatalogAsset& asset) {
    // Without a hash there is nothing to match other rows by, so the answer is empty and no query
    // is made.
    if (!asset.sha256) return {};
    // Here a is the asset itself and b a row with the same hash on another drive. The hash is
    // bound along with the id, so if the stored row no longer has the hash the caller holds, no
    // drive is returned.
    const QString sql =
        QStringLiteral("SELECT DISTINCT COALESCE(v.name,'Drive') FROM assets a JOIN assets b ON "
                       "b.sha256=a.sha256\nLEFT JOIN volumes v ON v.uuid=b.volume_uuid\nWHERE "
                       "a.id=? AND a.sha256=? AND b.volume_uuid<>a.volume_uuid AND ") +
        QLatin1String(completeCopyFragment) + QLatin1Char(';');
    return onQueueOrEmpty([&] {
        Statement rows(db_, sql, {asset.id, *asset.sha256});
        return distinctTexts(rows);
    });
}
