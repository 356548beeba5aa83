// The values the catalog hands out and takes in: archived assets, drives, people and search queries.
#pragma once

#include "media/MediaItem.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// Points in time as the catalog stores them: REAL seconds since 1970-01-01 00:00:00 UTC.
namespace UnixTime {
double seconds(const QDateTime& date);
// UTC, rounded to the millisecond QDateTime holds.
QDateTime fromSeconds(double seconds);
double now();
} // namespace UnixTime

// One archived file as read back from the catalog.
struct CatalogAsset {
    qint64 id = 0;
    QString volumeUUID;
    QString volumeName; // "Unknown drive" when the drive has no row or no name
    QString relPath;
    QString fileName;
    MediaKind kind = MediaKind::photo;
    qint64 size = 0;
    std::optional<QString> sha256; // absent for files added without hashing
    std::optional<QDateTime> captureDate;
    std::optional<QString> camera;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<double> duration;
    QString labels; // joined with ", "
    qint64 faces = 0;
    std::optional<QString> thumbName; // relative to the previews folder
    QDateTime archivedAt;
    QString text;   // recognised text
    QString people; // names of the people in the picture
    qint64 copies = 1;

    friend bool operator==(const CatalogAsset&, const CatalogAsset&) = default;
};

// One known drive.
struct CatalogVolume {
    QString uuid;
    QString name;
    QDateTime lastSeen;
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    qint64 assetCount = 0;
    qint64 assetBytes = 0;
    std::optional<QDateTime> lastChecked;
    qint64 lastCheckBad = 0;
    std::optional<QDateTime> firstArchived;

    // Seconds after the last check (or, never checked, after the first archive) past which a drive is due.
    static constexpr qint64 healthCheckInterval = 182 * 86400;
    // Due when more than healthCheckInterval has passed; a drive never checked and holding
    // nothing is never due.
    bool needsHealthCheck() const { return needsHealthCheck(QDateTime::currentDateTimeUtc()); }
    bool needsHealthCheck(const QDateTime& now) const;

    friend bool operator==(const CatalogVolume&, const CatalogVolume&) = default;
};

// One face cluster.
struct CatalogPerson {
    qint64 cluster = 0;
    std::optional<QString> name;
    qint64 faceCount = 0;
    qint64 photoCount = 0;
    std::optional<QString> thumbName;

    friend bool operator==(const CatalogPerson&, const CatalogPerson&) = default;
};

// The parameters of a library search.
struct CatalogQuery {
    enum class Copies { any, single, multiple };
    static constexpr Copies allCopies[] = {Copies::any, Copies::single, Copies::multiple};
    static QString stored(Copies copies);
    // Exactly "any", "single" or "multiple"; absent for any other text.
    static std::optional<Copies> copiesFromStored(const QString& text);

    QString text;
    std::optional<MediaKind> kind;
    std::optional<QString> volumeUUID;
    std::optional<int> year;
    std::optional<qint64> personCluster;
    Copies copies = Copies::any;
    int limit = 3000; // -1: no limit

    friend bool operator==(const CatalogQuery&, const CatalogQuery&) = default;
};

size_t qHash(const CatalogAsset& asset, size_t seed = 0);
size_t qHash(const CatalogVolume& volume, size_t seed = 0);
size_t qHash(const CatalogPerson& person, size_t seed = 0);
