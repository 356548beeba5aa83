// An archived item's catalog extras: its preview, scene labels, text and faces.
#include "archive/ArchiveOptions.h"
#include "archive/Archiver.h"
#include "archive/Holders.h"

#include "analysis/Faces.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/Labels.h"
#include "catalog/Catalog.h"
#include "media/MediaItem.h"

#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <semaphore>

namespace {

constexpr qint64 photoSize = 1600;
constexpr qint64 videoSize = 640;
constexpr qint64 previewSize = 400;
constexpr qint64 maxLabels = 6;

void appendOnce(std::vector<QString>& labels, const QString& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}

// Labels every item with a picture gets from what the cull knew about it, a video included.
void appendItemLabels(std::vector<QString>& labels, const MediaItem& item) {
    if (item.isLivePhoto()) appendOnce(labels, QStringLiteral("live photo"));
    if (item.issues.contains(MediaIssues::screenshot) || item.isScreenshotHint)
        appendOnce(labels, QStringLiteral("screenshot"));
    if (item.junkKind) appendOnce(labels, item.junkKind->toLower());
}

Archiver::Extras computeExtras(const MediaItem& item, const QString& key, const QUrl& previewsDirectory,
                               Archiver::ReadText readText, Archiver::FindFaces findFaces) {
    Archiver::Extras extras;
    const bool video = item.kind == MediaKind::video;
    const QImage picture = ImageAnalyzer::image(item, video ? videoSize : photoSize, Decode::fast);
    if (picture.isNull()) return extras;

    const QImage preview = ImageAnalyzer::scaled(picture, previewSize);
    const QString thumb = key + QStringLiteral(".jpg");
    const QUrl previewUrl = QUrl::fromLocalFile(previewsDirectory.toLocalFile() + u'/' + thumb);
    if (Archiver::writeJPEG(preview, previewUrl)) extras.thumb = thumb;

    if (!video) {
        extras.labels = item.labels.empty() ? ImageAnalyzer::labels(preview, maxLabels) : item.labels;
        if (readText == Archiver::ReadText::Yes) extras.text = ImageAnalyzer::recognizeText(picture);
        if (findFaces == Archiver::FindFaces::Yes)
            extras.faces = Faces::find(picture, previewsDirectory, key);
    }
    appendItemLabels(extras.labels, item);
    return extras;
}

// The hand-over between the task and the run, owned by both: a run that gave up no longer holds
// it, and the late task writes into it alone.
struct ExtrasHandOver {
    ExtrasBox box;
    std::binary_semaphore ready{0};
};

} // namespace

Archiver::Extras Archiver::extras(const MediaItem& item, const QString& key, const Catalog& catalog,
                                  ReadText readText, FindFaces findFaces) {
    return computeExtras(item, key, catalog.previewsDirectory(), readText, findFaces);
}

Archiver::Extras Archiver::extrasSync(const MediaItem& item, const QString& key, const Catalog& catalog,
                                      const ArchiveOptions& options, std::chrono::milliseconds wait) {
    if (!options.makePreviews) return {};
    auto handOver = std::make_shared<ExtrasHandOver>();
    const ReadText readText = options.readText ? ReadText::Yes : ReadText::No;
    const FindFaces findFaces = options.findFaces ? FindFaces::Yes : FindFaces::No;
    // The task gets copies of everything it reads: it may outlive this call, the item and the
    // catalog.
    QThreadPool::globalInstance()->start(
        [handOver, item, key, previews = catalog.previewsDirectory(), readText, findFaces] {
            handOver->box.value = computeExtras(item, key, previews, readText, findFaces);
            handOver->ready.release();
        });
    // The semaphore orders the task's write before this read; after a time-out the box is never read.
    if (!handOver->ready.try_acquire_for(wait)) return {};
    return handOver->box.value;
}
