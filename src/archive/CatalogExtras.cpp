// An archived item's catalog extras: its preview, scene labels, text and faces, made for one item
// or for a whole run beside its copies.
#include "archive/ArchiveOptions.h"
#include "archive/Archiver.h"
#include "archive/ExtrasQueue.h"
#include "archive/Holders.h"

#include "analysis/Faces.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/Labels.h"
#include "catalog/Catalog.h"
#include "core/LastingPools.h"
#include "media/MediaItem.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <malloc.h>
#include <memory>
#include <mutex>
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

// ---- The extras of a run, beside its copies ----------------------------------------------------

// What the tasks and the queue share. A task may outlive the queue (one stuck in a decoder after the
// run gave up on it): it then finds the state closed and touches neither the catalog nor the engine.
struct ExtrasQueue::State {
    std::mutex lock;
    std::condition_variable changed;
    size_t waiting = 0;   // queued or being made; guarded by lock
    quint64 finished = 0; // items done so far, to tell a slow queue from a stuck one; guarded by lock
    std::mutex writing;   // held while a task reads the engine's flag or writes into the catalog
    bool closed = false;  // guarded by writing
    Catalog* catalog;     // guarded by writing: valid while not closed
    const Archiver* engine;

    // Waits until `done` holds; false when no item finished for extrasWait meanwhile.
    template <typename Done> bool waitUntil(std::unique_lock<std::mutex>& held, Done done) {
        while (!done()) {
            const quint64 seen = finished;
            if (!changed.wait_for(held, Archiver::extrasWait, [&] { return done() || finished != seen; }))
                return false;
        }
        return true;
    }

    void close() {
        const std::lock_guard guard(writing);
        closed = true;
        catalog = nullptr;
        engine = nullptr;
    }

    bool isClosed();

    bool open() {
        const std::lock_guard guard(writing);
        return !closed && !engine->isCancelled();
    }

    void done() {
        {
            const std::lock_guard guard(lock);
            --waiting;
            ++finished;
        }
        changed.notify_all();
    }
};

namespace {

QThreadPool* extrasPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(ExtrasQueue::threads());
        return LastingPools::keep(made);
    }();
    return pool;
}

// Writes one item's extras into its rows; what the catalog refuses only leaves the rows without.
void store(Catalog& catalog, const std::vector<qint64>& assetIDs, const Archiver::Extras& extras) {
    for (size_t i = 0; i < assetIDs.size(); ++i) {
        try {
            if (!catalog.setExtras(assetIDs[i], extras.labels, static_cast<qint64>(extras.faces.size()),
                                   extras.thumb, extras.text))
                continue;
            // One person is one person whatever the number of drives: only the first row's faces count.
            if (i == 0)
                for (const Faces::Found& face : extras.faces)
                    catalog.addFace(assetIDs[i], face.embedding, face.thumb);
        } catch (const std::exception& error) {
            qWarning("Extras of catalog row %lld not recorded: %s", static_cast<long long>(assetIDs[i]),
                     error.what());
        }
    }
}

} // namespace

int ExtrasQueue::threads() {
    // Decoding and the vision requests are the heavy part; the copies need the other cores.
    return std::clamp(QThread::idealThreadCount() / 2, 2, 4);
}

ExtrasQueue::ExtrasQueue(Catalog& catalog, const Archiver& engine) : state_(std::make_shared<State>()) {
    state_->catalog = &catalog;
    state_->engine = &engine;
}

ExtrasQueue::~ExtrasQueue() {
    waitForAll();
    state_->close();
    // Decoding previews and reading faces and text leave freed pages in the pool threads' heaps;
    // the run is over, so they go back to the system instead of swelling the app for good.
    malloc_trim(0);
}

bool ExtrasQueue::State::isClosed() {
    const std::lock_guard guard(writing);
    return closed;
}

void ExtrasQueue::add(const MediaItem& item, const QString& key, std::vector<qint64> assetIDs,
                      Archiver::ReadText readText, Archiver::FindFaces findFaces) {
    QUrl previews;
    {
        const std::lock_guard guard(state_->writing);
        if (state_->closed) return;
        previews = state_->catalog->previewsDirectory();
    }
    {
        std::unique_lock held(state_->lock);
        if (!state_->waitUntil(held, [this] { return state_->waiting < capacity; })) return;
        ++state_->waiting;
    }
    // The task gets copies of everything it reads: it may outlive the run and the item.
    extrasPool()->start(
        [state = state_, item, key, assetIDs = std::move(assetIDs), previews, readText, findFaces] {
            if (state->open()) {
                Archiver::Extras extras;
                try {
                    extras = computeExtras(item, key, previews, readText, findFaces);
                } catch (const std::exception& error) {
                    qWarning("No extras for %s: %s", qUtf8Printable(item.fileName()), error.what());
                }
                const std::lock_guard guard(state->writing);
                if (!state->closed) store(*state->catalog, assetIDs, extras);
            }
            state->done();
        });
}

bool ExtrasQueue::waitForAll() {
    if (state_->isClosed()) return false;
    std::unique_lock held(state_->lock);
    if (state_->waitUntil(held, [this] { return state_->waiting == 0; })) return true;
    held.unlock();
    state_->close();
    return false;
}

void Archiver::waitForExtras() {
    // A queue that stalled takes nothing more: the items after it get a fresh one.
    if (extras_ && !extras_->waitForAll()) extras_.reset();
}
