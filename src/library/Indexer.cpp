#include "library/Indexer.h"

#include "analysis/Faces.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/Labels.h"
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

#include <algorithm>
#include <exception>

namespace {

// Longer sides: the picture a photo is looked at, a video's frame, and the stored preview.
constexpr qint64 photoPixels = 1600;
constexpr qint64 videoPixels = 640;
constexpr qint64 previewPixels = 400;
constexpr qint64 maxSceneLabels = 6;

const QString readingDates = QStringLiteral("Reading dates");
const QString indexing = QStringLiteral("Indexing");

QString randomKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void appendOnce(std::vector<QString>& labels, const QString& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}

// The labels every item with a picture carries besides its scene labels, videos included.
void appendItemLabels(const MediaItem& item, std::vector<QString>& labels) {
    if (item.isLivePhoto()) appendOnce(labels, QStringLiteral("live photo"));
    if (item.issues.contains(MediaIssues::screenshot) || item.isScreenshotHint)
        appendOnce(labels, QStringLiteral("screenshot"));
    if (item.junkKind) appendOnce(labels, item.junkKind->toLower());
}

// Preview, labels, text and faces of one item; the same record an archive run keeps for its copies.
// Nothing here throws: what cannot be made stays empty.
Archiver::Extras extrasFor(const MediaItem& item, const QString& key, const QUrl& previews,
                           const Indexer::Options& options) {
    Archiver::Extras extras;
    const bool video = item.kind == MediaKind::video;
    const QImage image = ImageAnalyzer::image(item, video ? videoPixels : photoPixels, Decode::fast);
    if (image.isNull()) return extras;

    const QImage preview = ImageAnalyzer::scaled(image, previewPixels);
    const QString previewName = key + QStringLiteral(".jpg");
    if (Archiver::writeJPEG(preview, Url::fromPath(Url::path(previews) + QLatin1Char('/') + previewName)))
        extras.thumb = previewName;
    if (!video) {
        extras.labels = !item.labels.empty() ? item.labels : ImageAnalyzer::labels(preview, maxSceneLabels);
        if (options.readText) extras.text = ImageAnalyzer::recognizeText(image);
        if (options.findFaces) extras.faces = Faces::find(image, previews, key);
    }
    appendItemLabels(item, extras.labels);
    return extras;
}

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
    const QString key = sha.value_or(randomKey());
    const Archiver::Extras extras = extrasFor(item, key, catalog.previewsDirectory(), options);

    const QDateTime date = item.effectiveDate();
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
        const QString digest = digestOf(companion).value_or(QStringLiteral("unreadable-") + randomKey());
        catalog.addCompanion(id, volume.relativePath(companion), digest, digest, std::nullopt);
    }
    return true;
}

} // namespace

namespace Indexer {

Result index(const QUrl& folder, const Options& options, Catalog& catalog, const Progress& progress,
             const std::function<bool()>& isCancelled) {
    const auto report = [&](qint64 done, qint64 total, const QString& phase) {
        if (progress) progress(done, total, phase);
    };
    const std::function<bool()> cancelled = isCancelled ? isCancelled : [] { return false; };

    const std::optional<VolumeInfo> volume = VolumeInfo::of(folder);
    if (!volume) return {0, {QStringLiteral("Can't read that drive.")}};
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
        if (n % 10 == 0 || n == total) report(n, total, indexing);
        return item;
    });
    return {counter.value(), {}};
}

} // namespace Indexer
