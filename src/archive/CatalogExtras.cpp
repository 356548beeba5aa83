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
#include "media/ContentHasher.h"
#include "media/MediaItem.h"
#include "platform/files/FileStamp.h"
#include "platform/vision/VisionThreads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

QImage workingImage(const MediaItem& item) {
    return ImageAnalyzer::image(item, item.kind == MediaKind::video ? videoSize : photoSize, Decode::fast);
}

// The extras of an item from its working image, which is not null.
Archiver::Extras extrasOf(const MediaItem& item, const QImage& picture, const QString& key,
                          const QUrl& previewsDirectory, Archiver::ReadText readText,
                          Archiver::FindFaces findFaces) {
    Archiver::Extras extras;
    const bool video = item.kind == MediaKind::video;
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

Archiver::Extras computeExtras(const MediaItem& item, const QString& key, const QUrl& previewsDirectory,
                               Archiver::ReadText readText, Archiver::FindFaces findFaces) {
    const QImage picture = workingImage(item);
    if (picture.isNull()) return {};
    return extrasOf(item, picture, key, previewsDirectory, readText, findFaces);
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

namespace {

// The extras of an item made before it was recorded, from its source file: the key they were
// written under is the SHA-256 of the source, which is the copy's key once the copy is verified.
struct Draft {
    enum class Stage { queued, running, done, taken };
    std::mutex lock;
    std::condition_variable changed;
    Stage stage = Stage::queued; // guarded by lock
    // Set when done with a picture: the record, and the key its files were written under.
    std::optional<Archiver::Extras> extras;
    QString key;
    Archiver::ReadText readText;
    Archiver::FindFaces findFaces;

    // The record for `key` when this draft made it; else nothing, and the caller makes it. A draft
    // not yet started is never started after this.
    std::optional<Archiver::Extras> take(const QString& wanted, Archiver::ReadText text,
                                         Archiver::FindFaces faces) {
        std::unique_lock held(lock);
        if (stage == Stage::queued) {
            stage = Stage::taken;
            return std::nullopt;
        }
        changed.wait(held, [this] { return stage == Stage::done; });
        stage = Stage::taken;
        if (!extras || key != wanted || readText != text || findFaces != faces) return std::nullopt;
        return std::move(extras);
    }
};

// Items are made ahead only when that is cheap to check: a photo file whose digest takes a moment.
// A video's key would need a read of the whole video, and a photo-library item is exported by the
// library only when copied.
constexpr qint64 largestDraft = 256 << 20;

bool draftable(const MediaItem& item) {
    return item.kind != MediaKind::video && !item.isFromPhotos() && item.url.isLocalFile() &&
           item.fileSize <= largestDraft;
}

// The draft of `item`: its working image and the digest of its file, taken while the file did not
// change, then everything else as for a recorded item. Nothing when there is no picture, the
// file changed meanwhile or cannot be read, or `cancelled` answered true.
std::optional<std::pair<QString, Archiver::Extras>> makeDraft(const MediaItem& item, const QUrl& previews,
                                                              Archiver::ReadText readText,
                                                              Archiver::FindFaces findFaces,
                                                              const std::function<bool()>& cancelled) {
    const QString path = item.url.toLocalFile();
    const std::optional<FileStamp> before = FileStamp::read(path);
    if (!before) return std::nullopt;
    const QImage picture = workingImage(item);
    if (picture.isNull()) return std::nullopt;
    QString key;
    try {
        key = ContentHasher::sha256(item.url, BypassCache::No, cancelled);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (FileStamp::read(path) != before) return std::nullopt;
    return std::pair{key, extrasOf(item, picture, key, previews, readText, findFaces)};
}

} // namespace

// What the tasks and the queue share. A task may outlive the queue (one stuck in a decoder after the
// run gave up on it): it then finds the state closed and touches neither the catalog nor the engine.
struct ExtrasQueue::State {
    std::mutex lock;
    std::condition_variable changed;
    size_t waiting = 0;   // queued or being made; guarded by lock
    size_t drafting = 0;  // drafts queued or being made; guarded by lock
    quint64 finished = 0; // items and drafts done so far, to tell a slow queue from a stuck one;
                          // guarded by lock
    std::map<QString, std::shared_ptr<Draft>> drafts; // by the item's file; guarded by lock
    std::mutex writing;  // held while a task reads the engine's flag or writes into the catalog
    bool closed = false; // guarded by writing
    Catalog* catalog;    // guarded by writing: valid while not closed
    const Archiver* engine;

    // Waits until `done` holds; false when nothing finished for extrasWait meanwhile.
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

    void done(size_t State::*count) {
        {
            const std::lock_guard guard(lock);
            --(this->*count);
            ++finished;
        }
        changed.notify_all();
    }

    // The draft of the item at `path`, taken out of the queue; null when none was asked for.
    std::shared_ptr<Draft> takeDraft(const QString& path) {
        const std::lock_guard guard(lock);
        const auto found = drafts.find(path);
        if (found == drafts.end()) return nullptr;
        std::shared_ptr<Draft> draft = std::move(found->second);
        drafts.erase(found);
        return draft;
    }
};

namespace {

// Recorded items go before drafts: their rows wait for them.
constexpr int recordedFirst = 1;

// Decoding a picture and the vision requests on it take tens of megabytes for a moment on every
// extras thread, which the heap keeps once freed; made beside the copies, they would add to the
// copies' own memory for the whole run. Handed back after each item instead.
void releaseFreedMemory() {
    malloc_trim(0);
}

// The extras threads yield to the copies' threads when cores are short: the copies are what the
// user waits for, and the extras have the whole run to keep pace. Once per thread; a thread
// cannot take its priority back without privileges, and only extras ever run on these threads.
void yieldToCopies() {
    thread_local const bool lowered = VisionThreads::yieldToOthers();
    Q_UNUSED(lowered)
}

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

void ExtrasQueue::prepare(const MediaItem& item, Archiver::ReadText readText, Archiver::FindFaces findFaces) {
    if (!draftable(item)) return;
    QUrl previews;
    {
        const std::lock_guard guard(state_->writing);
        if (state_->closed) return;
        previews = state_->catalog->previewsDirectory();
    }
    const QString path = item.url.toLocalFile();
    std::shared_ptr<Draft> draft;
    {
        const std::lock_guard guard(state_->lock);
        if (state_->drafts.contains(path)) return;
        draft = std::make_shared<Draft>();
        draft->readText = readText;
        draft->findFaces = findFaces;
        state_->drafts.emplace(path, draft);
        ++state_->drafting;
    }
    extrasPool()->start([state = state_, draft, item, previews] {
        yieldToCopies();
        bool started = false;
        if (state->open()) {
            const std::lock_guard guard(draft->lock);
            started = draft->stage == Draft::Stage::queued;
            if (started) draft->stage = Draft::Stage::running;
        }
        if (started) {
            std::optional<std::pair<QString, Archiver::Extras>> made;
            try {
                made = makeDraft(item, previews, draft->readText, draft->findFaces,
                                 [&state] { return !state->open(); });
            } catch (const std::exception& error) {
                qWarning("No extras for %s ahead of its copy: %s", qUtf8Printable(item.fileName()),
                         error.what());
            }
            releaseFreedMemory();
            {
                const std::lock_guard guard(draft->lock);
                if (made) {
                    draft->key = std::move(made->first);
                    draft->extras = std::move(made->second);
                }
                draft->stage = Draft::Stage::done;
            }
            draft->changed.notify_all();
        }
        state->done(&State::drafting);
    });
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
    std::shared_ptr<Draft> draft = state_->takeDraft(item.url.toLocalFile());
    // The task gets copies of everything it reads: it may outlive the run and the item.
    extrasPool()->start(
        [state = state_, draft = std::move(draft), item, key, assetIDs = std::move(assetIDs), previews,
         readText, findFaces] {
            yieldToCopies();
            if (state->open()) {
                Archiver::Extras extras;
                try {
                    std::optional<Archiver::Extras> drafted;
                    if (draft) drafted = draft->take(key, readText, findFaces);
                    if (drafted) {
                        extras = std::move(*drafted);
                    } else {
                        extras = computeExtras(item, key, previews, readText, findFaces);
                        releaseFreedMemory();
                    }
                } catch (const std::exception& error) {
                    qWarning("No extras for %s: %s", qUtf8Printable(item.fileName()), error.what());
                }
                const std::lock_guard guard(state->writing);
                if (!state->closed) store(*state->catalog, assetIDs, extras);
            } else if (draft) {
                draft->take(key, readText, findFaces);
            }
            state->done(&State::waiting);
        },
        recordedFirst);
}

bool ExtrasQueue::waitForAll() {
    if (state_->isClosed()) return false;
    std::unique_lock held(state_->lock);
    // Drafts of items not recorded by now (failed, or beyond a drive that filled) are not started;
    // those being made are waited for, so no preview is written after the run ended.
    for (auto& [path, draft] : state_->drafts) {
        const std::lock_guard guard(draft->lock);
        if (draft->stage == Draft::Stage::queued) draft->stage = Draft::Stage::taken;
    }
    state_->drafts.clear();
    if (state_->waitUntil(held, [this] { return state_->waiting == 0 && state_->drafting == 0; }))
        return true;
    held.unlock();
    state_->close();
    return false;
}

void Archiver::prepareExtras(const std::vector<MediaItem>& items, size_t next,
                             const ArchiveOptions& options) {
    if (!options.makePreviews) return;
    // Far enough ahead that the extras threads have work while large files are copied, near
    // enough that a file read for its draft is still in the page cache when its copy reads it.
    constexpr size_t ahead = 32;
    if (!extras_) extras_ = std::make_shared<ExtrasQueue>(catalog_, *this);
    for (size_t i = next; i < std::min(items.size(), next + ahead); ++i)
        extras_->prepare(items[i], options.readText ? ReadText::Yes : ReadText::No,
                         options.findFaces ? FindFaces::Yes : FindFaces::No);
}

void Archiver::waitForExtras() {
    // A queue that stalled takes nothing more: the items after it get a fresh one.
    if (extras_ && !extras_->waitForAll()) extras_.reset();
}
