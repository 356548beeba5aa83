/*
 * Turns a folder's media into catalog records in two passes. The calling thread identifies the
 * volume, scans the folder and reads the metadata of what was found; a concurrent map then hashes,
 * analyses and records each item. The volume's row is written before the scan. Within an item the
 * order is fixed: the digest gives the key for the preview, and the asset row gives the id that
 * its faces and companions hang on. The workers share the catalog and one counter, which feeds
 * both the progress reports and the result.
 */
#include "library/Indexer.h"

#include "analysis/Faces.h"
#include "analysis/Pipeline.h"
#include "archive/Archiver.h"
#include "archive/Holders.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"
#include "media/VolumeInfo.h"

#include <QDebug>
#include <QFileInfo>
#include <QUuid>

#include <exception>

namespace {

const QString readingDates = QStringLiteral("Reading dates");
const QString indexing = QStringLiteral("Indexing");

// The hyphens of a UUID keep such a key from ever equalling a hex digest.
QString randomKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Turns a hashing failure into a logged warning and an absent digest, so one unreadable file does
// not end the run.
std::optional<QString> digestOf(const QUrl& file) {
    try {
        return ContentHasher::sha256(file);
    } catch (const std::exception& error) {
        qWarning().noquote() << Url::path(file) + QStringLiteral(": ") + QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

// Records one item with its faces and companions; answers whether its record was written.
bool record(const MediaItem& item, const VolumeInfo& volume, const QString& volumeUUID,
            const Indexer::Options& options, Catalog& catalog) {
    const std::optional<QString> sha = options.hashFiles ? digestOf(item.url) : std::nullopt;
    // Identical files share a key, while an item without a digest gets one of its own on each run.
    const QString key = sha.value_or(randomKey());
    // The same preview, labels, text and faces an archive run keeps for its copies.
    const Archiver::Extras extras = Archiver::extras(
        item, key, catalog, options.readText ? Archiver::ReadText::Yes : Archiver::ReadText::No,
        options.findFaces ? Archiver::FindFaces::Yes : Archiver::FindFaces::No);

    const QDateTime date = item.effectiveDate();
    // Nothing is copied here, so the file on the drive is original and stored copy in one: the
    // same digest fills both places.
    const Catalog::NewAsset asset{volumeUUID,
                                  volume.relativePath(item.url),
                                  item.kind,
                                  item.fileSize,
                                  sha,
                                  date.isValid() ? std::optional(date) : std::nullopt,
                                  item.cameraModel,
                                  item.pixelWidth,
                                  item.pixelHeight,
                                  item.duration,
                                  extras.labels,
                                  qint64(extras.faces.size()),
                                  extras.thumb,
                                  extras.text,
                                  sha,
                                  std::nullopt};
    qint64 id = 0;
    try {
        id = catalog.insert(asset);
    } catch (const std::exception& error) {
        // The item stays out of the library and out of the count; the run goes on with the others.
        qWarning().noquote() << item.fileName() + QStringLiteral(": ") + QString::fromUtf8(error.what());
        return false;
    }
    for (const Faces::Found& face : extras.faces)
        catalog.addFace(id, face.embedding, face.thumb);
    // Without the main file's digest a companion could not be matched to a complete copy anyway.
    if (!sha) return true;
    for (const QUrl& companion : item.companions) {
        if (!QFileInfo::exists(Url::path(companion))) continue;
        // The random part keeps two unreadable companions from looking like the same file, and the
        // prefix keeps either from matching a real digest.
        const QString digest = digestOf(companion).value_or(QStringLiteral("unreadable-") + randomKey());
        catalog.addCompanion(id, volume.relativePath(companion), digest, digest, std::nullopt);
    }
    return true;
}

} // namespace

namespace Indexer {

Result index(const QUrl& folder, const Options& options, Catalog& catalog, const Progress& progress,
             const std::function<bool()>& isCancelled) {
    const Catalog::Work work = catalog.beginWork();
    const auto report = [&](qint64 done, qint64 total, const QString& phase) {
        if (progress) progress(done, total, phase);
    };
    // Calling an empty std::function throws, so a missing callback becomes one that answers false.
    const std::function<bool()> cancelled = isCancelled ? isCancelled : [] { return false; };

    const std::optional<VolumeInfo> volume = VolumeInfo::of(folder);
    if (!volume) return {0, {QStringLiteral("Can't read that drive.")}};
    // The override replaces the identity only; name, sizes and relative paths still come from the
    // real volume.
    const QString volumeUUID = options.debugVolumeUUID.value_or(volume->uuid);
    catalog.upsertVolume(volumeUUID, volume->name, volume->totalBytes, volume->freeBytes);

    const std::vector<MediaItem> found = MediaScanner::scan({folder}, {}, cancelled);
    const qint64 total = qint64(found.size());
    report(0, total, readingDates);
    const std::vector<MediaItem> items = Pipeline::readMetadata(
        found, [&](qint64 done) { report(done, total, readingDates); }, cancelled);

    Counter counter;
    Pipeline::concurrentMap(items, {}, cancelled, [&](MediaItem item) {
        if (!record(item, *volume, volumeUUID, options, catalog)) return item;
        const int n = counter.increment();
        // With 25 items all recorded, this reports at 10, 20 and 25.
        if (n % 10 == 0 || n == total) report(n, total, indexing);
        return item;
    });
    return {counter.value(), {}};
}

} // namespace Indexer
