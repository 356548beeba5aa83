// Recording drives, listing them with what they hold, and storing health-check results.
#include "catalog/Catalog.h"
#include "catalog/CatalogStatement.h"

// Keeps one row per drive, keyed by uuid, and reads the drives back with totals worked out from
// the assets rows that point at them. Recording a drive again replaces its name, sizes and time
// last seen, but leaves the result of its last check alone, which is written separately. The
// totals are not stored: they are computed at each listing, so they follow the assets table.
bool Catalog::upsertVolume(const QString& uuid, const QString& name, qint64 total, qint64 free) {
    return onQueueOrEmpty([&] {
        Statement(db_,
                  QStringLiteral(
                      "INSERT INTO volumes(uuid,name,last_seen,total_bytes,free_bytes) VALUES(?,?,?,?,?)\n"
                      "ON CONFLICT(uuid) DO UPDATE SET name=excluded.name,last_seen=excluded.last_seen,\n"
                      "total_bytes=excluded.total_bytes,free_bytes=excluded.free_bytes;"),
                  {uuid, name, UnixTime::now(), total, free})
            .run();
        return true;
    });
}

std::vector<CatalogVolume> Catalog::volumes() {
    return onQueueOrEmpty([&] {
        std::vector<CatalogVolume> list;
        // The left join keeps a drive without assets: its count and bytes are 0 and its first
        // archive date is NULL. Two assets of 100 and 250 bytes give a count of 2 and 350 bytes.
        Statement row(db_, QStringLiteral("SELECT v.uuid, v.name, v.last_seen, v.total_bytes, v.free_bytes,\n"
                                          "       COUNT(a.id), COALESCE(SUM(a.size),0), v.last_checked, "
                                          "COALESCE(v.last_check_bad,0), MIN(a.archived_at)\n"
                                          "FROM volumes v LEFT JOIN assets a ON a.volume_uuid = v.uuid\n"
                                          "GROUP BY v.uuid ORDER BY v.name;"));
        while (row.next()) {
            CatalogVolume volume;
            volume.uuid = row.text(0);
            volume.name = row.text(1);
            volume.lastSeen = row.date(2);
            volume.totalBytes = row.integer(3);
            volume.freeBytes = row.integer(4);
            volume.assetCount = row.integer(5);
            volume.assetBytes = row.integer(6);
            volume.lastChecked = row.optionalDate(7);
            // A drive never checked also reads 0 here, so only lastChecked tells it from one
            // checked with nothing bad.
            volume.lastCheckBad = row.integer(8);
            volume.firstArchived = row.optionalDate(9);
            list.push_back(std::move(volume));
        }
        return list;
    });
}

// Only updates: a uuid without a row in volumes changes nothing and gets no row, so the drive has
// to be recorded first.
bool Catalog::setChecked(const QString& volumeUUID, qint64 bad) {
    return onQueueOrEmpty([&] {
        Statement(db_, QStringLiteral("UPDATE volumes SET last_checked=?, last_check_bad=? WHERE uuid=?;"),
                  {UnixTime::now(), bad, volumeUUID})
            .run();
        return true;
    });
}
