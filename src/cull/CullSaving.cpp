// Saving, cancelling and closing a cull, regrouping it, and what a change of settings does.
#include "cull/CullSession.h"

#include "analysis/Grouper.h"
#include "core/OwnedFuture.h"
#include "cull/CullPools.h"
#include "cull/CullSaves.h"
#include "cull/MainThreadHop.h"

#include <QTimer>
#include <QtConcurrent>

#include <utility>

void CullSession::saveNow() {
    if (!sessionKey_ || items_.empty()) return;
    // The regroup under way replaces the groups in a moment: the save waits for it, so what stays
    // on disk is the cull as the user sees it next, not the groups about to go.
    if (regrouping_) {
        saveAfterRegroup_ = true;
        return;
    }
    startSave(itemsCopy());
}

ItemsCopy CullSession::itemsCopy() {
    if (copyBase_ && copyBaseInstall_ == installs_)
        if (auto copy = ItemsCopy::since(copyBase_, items_)) return std::move(*copy);
    // Installed without a copy of its own: this one becomes the base the next copies build on.
    copyBase_ = std::make_shared<const std::vector<MediaItem>>(items_);
    copyBaseInstall_ = installs_;
    return ItemsCopy{copyBase_, {}};
}

void CullSession::startSave(ItemsCopy items) {
    if (!sessionKey_ || !items.base || items.base->empty()) return;
    SessionStore::Saved header;
    header.version = 2;
    header.key = *sessionKey_;
    header.title = title();
    header.roots = roots_;
    header.photosScope = photosScope_;
    header.savedAt = QDateTime::currentDateTimeUtc();
    // The prints are shared until one side changes them, so this copy costs nothing here.
    CullSaves::start(std::move(header), std::move(items), featurePrints_);
    // Read at once: the list may not show this save yet.
    refreshRecentSessions();
}

void CullSession::scheduleSave() {
    ++saveRequests_;
    if (!saveTask_) {
        saveTask_ = new QTimer(this);
        saveTask_->setSingleShot(true);
        // The timer belongs to the session, so a session that is gone saves nothing.
        connect(saveTask_, &QTimer::timeout, this, &CullSession::saveNow);
    }
    // Restarting replaces the pending request: of a burst of changes only the last one saves.
    saveTask_->start(saveDelay_);
}

void CullSession::setSaveDelay(std::chrono::milliseconds delay) {
    saveDelay_ = delay;
}

void CullSession::cancel() {
    token_.cancel();
    downloadToken_.cancel();
    // An apply or a download still works on the files until it ends (a download stops before its
    // next file); it sets the phase itself then. Until that moment the cull must stay busy, or
    // another operation could start on the same files.
    if (phase_ == Phase::ready || phase_ == Phase::applying) return;
    setPhase(items_.empty() ? Phase::idle : Phase::ready);
}

template <typename Container>
void CullSession::clearAndSignal(Container& field, void (CullSession::*changed)()) {
    if (field.empty()) return;
    field = {};
    emit(this->*changed)();
}

void CullSession::reset() {
    // The token is not replaced here: the opening that follows takes a new one.
    token_.cancel();
    leaveCull();
    // A regroup under way was for the cull being left; the save below covers what it waited for.
    ++regroups_;
    regrouping_ = false;
    saveAfterRegroup_ = false;
    // The index goes before the items: a view that looks an item up from here on must find
    // nothing, not a position in the emptied list.
    ordered_.clear();
    index_.clear();
    // The items leave the cull, so the save takes them instead of a copy, and they are released on
    // the saves' thread once written.
    if (!items_.empty()) {
        auto leaving = std::make_shared<const std::vector<MediaItem>>(std::exchange(items_, {}));
        startSave(ItemsCopy{std::move(leaving), {}});
        emit itemsChanged();
    }
    clearAndSignal(groups_, &CullSession::groupsChanged);
    clearAndSignal(visible_, &CullSession::visibleChanged);
    featurePrints_.clear();
    copyBase_.reset();
    setSelection(std::nullopt);
    setMarked({});
    setCompareIDs({});
    undoStack_.clear();
    setLastMessage(std::nullopt);
}

void CullSession::close() {
    reset();
    setRoots({});
    setPhotosScope(std::nullopt);
    sessionKey_.reset();
    setPhase(Phase::idle);
    refreshRecentSessions();
}

namespace {

// The cull grouped again, made off the main thread.
struct Regrouped {
    InstallPlan plan;
};

} // namespace

void CullSession::regroup() {
    startRegroup();
    scheduleSave();
}

void CullSession::startRegroup() {
    // Grouping hashes files and compares prints, and ordering a large cull for display takes
    // longer than a frame: both run on a copy, and the main thread only moves the result in.
    regrouping_ = true;
    const quint64 request = ++regroups_;
    const OpenCull started = openCull();
    const quint64 installs = installs_;
    const quint64 revision = revision_;
    auto work = QtConcurrent::run(&CullPools::user(), [copy = itemsCopy(), prints = featurePrints_,
                                                       settings = settings_, filter = filter_]() mutable {
        std::vector<MediaItem> items = copy.make();
        copy = {};
        const std::vector<MediaGroup> groups = Grouper::group(items, prints, settings);
        return Handed(
            Regrouped{InstallPlan::make(std::move(items), groups, filter, InstallPlan::Snapshot::Yes)});
    });
    OwnedFuture::then(
        this, std::move(work),
        [this, request, started, installs, revision](Handed<Regrouped> regrouped) {
            if (request != regroups_) return; // a newer regroup, or another cull, took over
            if (openCull() != started) {
                regroupSettled();
                return;
            }
            // An apply or a download replaced the items meanwhile: what is there now is grouped.
            if (installs != installs_) {
                startRegroup();
                return;
            }
            installPrepared(std::move(regrouped.value.plan), revision);
            regroupSettled();
        },
        [this, request](const std::exception& error) {
            qWarning("Regrouping failed: %s", error.what());
            if (request == regroups_) regroupSettled();
        });
}

void CullSession::regroupSettled() {
    regrouping_ = false;
    if (std::exchange(saveAfterRegroup_, false)) saveNow();
}

void CullSession::setSettings(const CullSettings& settings) {
    const CullSettings previous = settings_;
    settings_ = settings;
    if (!(settings == previous)) emit settingsChanged();
    settings_.save();
    if (phase_ != Phase::ready || settings == previous) return;
    regroup();
}
