// Opening a cull: scan or fetch, pick up the saved cull, read, analyse, group, install, save, and
// look up the drives already holding the items.
#include "core/Plural.h"
#include "cull/CullSession.h"
#include "cull/MainThreadHop.h"

#include "analysis/Grouper.h"
#include "analysis/Pipeline.h"
#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "cull/CullSaves.h"
#include "cull/OpeningSteps.h"
#include "media/MediaScanner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent>

#include <exception>
#include <utility>

// What one opening carries from step to step; only the steps of that opening touch it.
struct CullSession::Opening {
    QString key;
    CancelToken token;
    std::vector<MediaItem> reused;
    std::vector<MediaItem> toDo;
    FeaturePrintMap prints;
    std::optional<QDateTime> resumedFrom; // the saved cull's date when one was picked up
    qint64 checked = 0;                   // items read and analysed anew
};

namespace {

const QString nothingFound = QStringLiteral("No photos or videos found there.");
const QString photosRefused = QStringLiteral(
    "Brindlow needs permission to read your Photos library. Turn it on in Settings ▸ Photos library.");

// Progress reports go to the main thread through onMainThread: they hold the session weakly and do
// not look at the token, so a replaced cull may still get one late status line, never items.

// A pipeline pass's count of finished items, shown by the session while it still exists.
Pipeline::Progress progressDoneOn(const QPointer<CullSession>& self) {
    return [self](qint64 done) {
        onMainThread(self, [done](CullSession& session) { session.setProgressDone(done); });
    };
}

// The saved cull of `key`, read once every save of it started so far is on disk. Any thread but
// the saves' own.
std::shared_ptr<const std::optional<SessionStore::Loaded>> readSaved(const QString& key) {
    // The cull left a moment ago may still be on its way to disk.
    CullSaves::waitFor(key);
    return std::make_shared<const std::optional<SessionStore::Loaded>>(SessionStore::load(key));
}

// A background step that failed: none of them is meant to, so the user reads why the cull stopped.
void stopOpening(CullSession& session, const CancelToken& token, const std::exception& error) {
    if (token.isCancelled()) return;
    session.setPhase(CullSession::Phase::idle);
    session.setLastMessage(QStringLiteral("The cull could not be opened: ") +
                           QString::fromUtf8(error.what()));
}

} // namespace

void CullSession::open(const std::vector<QUrl>& roots) {
    reset();
    setRoots(roots);
    setPhotosScope(std::nullopt);
    // The key is worked out with the scan, off the main thread, and set when the scan is back.
    sessionKey_.reset();
    token_ = CancelToken();
    const CancelToken token = token_;
    const OpenCull started = openCull();
    setPhase(Phase::scanning);
    setProgressDone(0);
    setProgressTotal(0);
    setStatusText(QStringLiteral("Finding photos and videos…"));

    struct Scanned {
        QString key;
        std::vector<MediaItem> items;
    };
    // Reading a large saved cull takes about as long as scanning its folders: the two run side by
    // side, and the saved one is picked up once the scan is back.
    QFuture<SavedCull> saved =
        QtConcurrent::run(&CullPools::user(), [roots] { return readSaved(SessionStore::key(roots)); });
    const QPointer<CullSession> self(this);
    auto scan = QtConcurrent::run(&CullPools::user(), [roots, token, self] {
        const auto progress = [self](const MediaScanner::Progress& report) {
            onMainThread(self, [seen = report.filesSeen](CullSession& session) {
                session.setStatusText(
                    Plural::of(seen, QStringLiteral("Found %1 file…"), QStringLiteral("Found %1 files…"))
                        .arg(seen));
            });
        };
        Handed<Scanned> scanned(Scanned{SessionStore::key(roots), {}});
        scanned.value.items = MediaScanner::scan(roots, progress, token.predicate());
        return scanned;
    });
    OwnedFuture::then(
        this, std::move(scan),
        [this, token, started, saved](Handed<Scanned> scanned) {
            if (openCull() == started) sessionKey_ = scanned.value.key;
            process(std::move(scanned.value.items), scanned.value.key, token, saved);
        },
        [this, token](const std::exception& error) { stopOpening(*this, token, error); });
}

void CullSession::openPhotos(const PhotosSource::Scope& scope) {
    reset();
    setRoots({});
    setPhotosScope(scope);
    // As for folders, the key is worked out off the main thread, here with the access question.
    sessionKey_.reset();
    token_ = CancelToken();
    const CancelToken token = token_;
    const OpenCull started = openCull();
    setPhase(Phase::scanning);
    setProgressDone(0);
    setProgressTotal(0);
    setStatusText(QStringLiteral("Reading your Photos library…"));

    const QPointer<CullSession> self(this);
    OwnedFuture::then(
        this,
        QtConcurrent::run(&CullPools::user(),
                          [scope] { return std::pair(SessionStore::key(scope), PhotosSource::authorize()); }),
        [this, scope, token, started, self](std::pair<QString, bool> asked) {
            const auto& [key, granted] = asked;
            if (openCull() == started) sessionKey_ = key;
            if (token.isCancelled()) return;
            if (!granted) {
                setPhase(Phase::idle);
                setLastMessage(photosRefused);
                return;
            }
            auto fetch = QtConcurrent::run(&CullPools::user(), [scope, token, self] {
                const auto progress = [self](qint64 done, qint64 total) {
                    onMainThread(self, [done, total](CullSession& session) {
                        session.setStatusText(
                            QStringLiteral("Reading your Photos library… %1 of %2").arg(done).arg(total));
                    });
                };
                return Handed(PhotosSource::fetch(scope, progress, token.predicate()));
            });
            OwnedFuture::then(
                this, std::move(fetch),
                [this, key, token](Handed<std::vector<MediaItem>> items) {
                    process(std::move(items.value), key, token);
                },
                [this, token](const std::exception& error) { stopOpening(*this, token, error); });
        },
        [this, token](const std::exception& error) { stopOpening(*this, token, error); });
}

void CullSession::resume(const SessionStore::Summary& summary) {
    if (summary.photosScope) {
        openPhotos(*summary.photosScope);
        return;
    }
    open(summary.roots);
}

void CullSession::forget(const SessionStore::Summary& summary) {
    SessionStore::remove(summary.key);
    refreshRecentSessions();
}

void CullSession::process(std::vector<MediaItem> scanned, const QString& key, const CancelToken& token,
                          std::optional<QFuture<SavedCull>> saved) {
    if (token.isCancelled()) return;
    // De-duplicating resolves every path and loading reads the whole saved cull: file work, kept
    // off the main thread. Neither touches the session.
    auto loading =
        QtConcurrent::run(&CullPools::user(), [scanned = std::move(scanned), key, token, saved]() mutable {
            auto opening = std::make_shared<Opening>();
            opening->key = key;
            opening->token = token;
            opening->toDo = OpeningSteps::distinctItems(std::move(scanned));
            if (opening->toDo.empty()) return opening;
            const SavedCull read = saved ? saved->result() : readSaved(key);
            if (const auto& loaded = *read) {
                auto merged = SessionStore::merge(opening->toDo, loaded->saved.items);
                opening->reused = std::move(merged.reused);
                opening->toDo = std::move(merged.needsAnalysis);
                for (const MediaItem& item : opening->reused)
                    if (const auto print = loaded->prints.constFind(item.id); print != loaded->prints.cend())
                        opening->prints.insert(item.id, *print);
                opening->resumedFrom = loaded->saved.savedAt;
            }
            return opening;
        });
    OwnedFuture::then(
        this, std::move(loading),
        [this](std::shared_ptr<Opening> opening) {
            if (opening->token.isCancelled()) return;
            if (opening->reused.empty() && opening->toDo.empty()) {
                setPhase(Phase::idle);
                setLastMessage(nothingFound);
                return;
            }
            if (opening->toDo.empty()) {
                groupOpening(std::move(opening));
                return;
            }
            readOpening(std::move(opening));
        },
        [this, token](const std::exception& error) { stopOpening(*this, token, error); });
}

void CullSession::readOpening(std::shared_ptr<Opening> opening) {
    const auto toDo = static_cast<qint64>(opening->toDo.size());
    opening->checked = toDo;
    setPhase(Phase::reading);
    setProgressTotal(toDo);
    setProgressDone(0);
    setStatusText(OpeningSteps::readingText(opening->resumedFrom.has_value(), toDo));

    const QPointer<CullSession> self(this);
    auto work = QtConcurrent::run(&CullPools::user(), [opening, self] {
        const Pipeline::Progress progress = progressDoneOn(self);
        opening->toDo = Pipeline::readMetadata(opening->toDo, progress, opening->token.predicate());
    });
    OwnedFuture::then(
        this, std::move(work),
        [this, opening] {
            if (opening->token.isCancelled()) return;
            analyzeOpening(opening);
        },
        [this, opening](const std::exception& error) { stopOpening(*this, opening->token, error); });
}

void CullSession::analyzeOpening(std::shared_ptr<Opening> opening) {
    setPhase(Phase::analyzing);
    setProgressDone(0);
    setStatusText(QStringLiteral("Checking focus, eyes, exposure and duplicates…"));

    const QPointer<CullSession> self(this);
    auto work = QtConcurrent::run(&CullPools::user(), [opening, self] {
        const Pipeline::Progress progress = progressDoneOn(self);
        auto analysis =
            Pipeline::analyze(opening->toDo, UseVision::Yes, progress, opening->token.predicate());
        opening->toDo = std::move(analysis.items);
        // A print kept from the saved cull wins over a new one for the same item.
        for (auto print = analysis.featurePrints.cbegin(); print != analysis.featurePrints.cend(); ++print)
            if (!opening->prints.contains(print.key())) opening->prints.insert(print.key(), *print);
    });
    OwnedFuture::then(
        this, std::move(work),
        [this, opening] {
            if (opening->token.isCancelled()) return;
            groupOpening(opening);
        },
        [this, opening](const std::exception& error) { stopOpening(*this, opening->token, error); });
}

void CullSession::groupOpening(std::shared_ptr<Opening> opening) {
    setPhase(Phase::grouping);
    setStatusText(QStringLiteral("Grouping bursts and look-alikes…"));

    // Everything install does but moving the result in happens here too, in the background: the
    // main thread only swaps containers, and the save and the drive look-up share one copy.
    auto grouping = QtConcurrent::run(&CullPools::user(), [opening, settings = settings_, filter = filter_] {
        std::vector<MediaItem> items = std::move(opening->reused);
        items.insert(items.end(), std::make_move_iterator(opening->toDo.begin()),
                     std::make_move_iterator(opening->toDo.end()));
        opening->toDo = {};
        const std::vector<MediaGroup> groups = Grouper::group(items, opening->prints, settings);
        return std::make_shared<InstallPlan>(
            InstallPlan::make(std::move(items), groups, filter, InstallPlan::Snapshot::Yes));
    });
    OwnedFuture::then(
        this, std::move(grouping),
        [this, opening](std::shared_ptr<InstallPlan> plan) {
            if (opening->token.isCancelled()) return;
            featurePrints_ = std::move(opening->prints);
            const std::shared_ptr<const std::vector<MediaItem>> snapshot = plan->snapshot;
            installPlan(std::move(*plan));
            // What reacts to the announcements below may change the cull before the save and
            // the look-up start; the snapshot is the cull as of this count.
            const quint64 installed = revision_;
            setPhase(Phase::ready);
            setStatusText(QString());
            setSelection(visible_.empty() ? std::nullopt : std::optional<QUuid>(visible_.front()));
            if (opening->resumedFrom)
                setLastMessage(
                    OpeningSteps::resumeMessage(*opening->resumedFrom, opening->checked, QLocale()));
            else
                setShowSpaceSummary(true);
            if (revision_ == installed)
                startSave(ItemsCopy{snapshot, {}});
            else
                saveNow();
            checkDrives(opening->token, snapshot, installed);
        },
        [this, opening](const std::exception& error) { stopOpening(*this, opening->token, error); });
}
