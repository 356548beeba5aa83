/*
 * Converts dates to and from the stored seconds, decides when a drive is due for a check, maps the
 * copies filter to and from its text, and hashes the catalog's record types. The hashes go through
 * hashAll, which picks a hashOf overload for each field and folds the results into one seed, left
 * to right. Nothing here keeps state between calls.
 */
#include "catalog/CatalogRecords.h"

#include <QHash>

#include <cmath>

namespace UnixTime {

double seconds(const QDateTime& date) {
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime fromSeconds(double seconds) {
    // Rounding matters because 1.001 * 1000.0 gives 1000.9999999999999 as a double: a plain cast
    // would yield 1000 ms, llround yields 1001.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

double now() {
    return seconds(QDateTime::currentDateTimeUtc());
}

} // namespace UnixTime

bool CatalogVolume::needsHealthCheck(const QDateTime& now) const {
    const std::optional<QDateTime> since = lastChecked ? lastChecked : firstArchived;
    if (!since) return false;
    // Compared in milliseconds: a drive checked exactly 182 days (15724800000 ms) ago is not yet
    // due, and one millisecond later it is.
    return since->msecsTo(now) > healthCheckInterval * 1000;
}

QString CatalogQuery::stored(Copies copies) {
    switch (copies) {
    case Copies::any:
        return QStringLiteral("any");
    case Copies::single:
        return QStringLiteral("single");
    case Copies::multiple:
        return QStringLiteral("multiple");
    }
    return QString();
}

std::optional<CatalogQuery::Copies> CatalogQuery::copiesFromStored(const QString& text) {
    for (Copies copies : allCopies)
        if (stored(copies) == text) return copies;
    return std::nullopt;
}

namespace {

void combine(size_t& seed, size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

size_t hashOf(const QString& v) {
    return qHash(v, 0);
}
size_t hashOf(const QDateTime& v) {
    return qHash(v, 0);
}
size_t hashOf(qint64 v) {
    return qHash(v, 0);
}
size_t hashOf(double v) {
    return qHash(v, 0);
}
size_t hashOf(MediaKind v) {
    return size_t(v);
}
template <typename T> size_t hashOf(const std::optional<T>& v) {
    // Adding 1 keeps a present value whose hash is 0 apart from an absent one, which gives 0.
    return v ? hashOf(*v) + 1 : 0;
}

template <typename... Fields> size_t hashAll(size_t seed, const Fields&... fields) {
    (combine(seed, hashOf(fields)), ...);
    return seed;
}

} // namespace

size_t qHash(const CatalogAsset& a, size_t seed) {
    return hashAll(seed, a.id, a.volumeUUID, a.volumeName, a.relPath, a.fileName, a.kind, a.size, a.sha256,
                   a.captureDate, a.camera, a.width, a.height, a.duration, a.labels, a.faces, a.thumbName,
                   a.archivedAt, a.text, a.people, a.copies);
}

size_t qHash(const CatalogVolume& v, size_t seed) {
    return hashAll(seed, v.uuid, v.name, v.lastSeen, v.totalBytes, v.freeBytes, v.assetCount, v.assetBytes,
                   v.lastChecked, v.lastCheckBad, v.firstArchived);
}

size_t qHash(const CatalogPerson& p, size_t seed) {
    return hashAll(seed, p.cluster, p.name, p.faceCount, p.photoCount, p.thumbName);
}
