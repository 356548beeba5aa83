// The archive model's run side: starting the engine on its own thread, relaying its progress and
// its requests for another drive, stopping, clearing, ejecting and shutting down.
#include "models/ArchiveModel.h"

#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/OwnedFuture.h"
#include "core/Url.h"
#include "cull/CullPools.h"
#include "cull/MainThreadHop.h"
#include "media/VolumeMonitor.h"
#include "models/NextDriveBox.h"
#include "platform/volumes/DriveEject.h"

#include <QtConcurrent>

#include <exception>
#include <utility>

// Run state stays with the model while the engine works on runThread_. start turns the current
// settings into options and run launches the engine; every report then hops back through
// onMainThread to takeReport, and finishRun closes the run. When the engine needs another drive it
// asks through nextDriveBox_, and continueOn supplies the reply. cancel and shutdown both signal
// the engine and also settle that box, since a thread waiting there has to be released before it
// can end.
std::optional<ArchiveOptions> ArchiveModel::runOptions(const VolumeMonitor& volumes,
                                                       const CullSettings& settings) const {
    const std::optional<QUrl> root = destinationRoot(volumes);
    if (!root) return std::nullopt;
    ArchiveOptions options(*root);
    options.mirrorRoot = mirrorRoot(volumes);
    options.layout = layout_;
    options.skipAlreadyArchived = skipExisting_;
    options.deleteOriginalsAfterVerify = deleteAfterVerify_;
    options.requireTwoCopies = settings.requireTwoCopies;
    options.makePreviews = makePreviews_;
    options.readText = readText_;
    options.findFaces = findFaces_;
    // With renaming off, the options get an empty template even if renameTemplate_ still holds
    // text.
    options.renameTemplate = renameEnabled_ ? renameTemplate_ : QString();
    options.projectName = projectName_;
    options.copyright = copyright_;
    options.keywords = keywordList();
    options.allowSpanning = allowSpanning_;
    options.writeDriveIndex = writeDriveIndex_;
    options.writeMHL = writeMHL_;
    // Outside folder mode folderLeftOut_ is not passed on, so a list left from an earlier folder
    // never shows up in another source's run.
    if (sourceMode_ == SourceMode::folder) options.sourceErrors = folderLeftOut_;
    return options;
}

// Returns without calling onFinish when a run is active, no destination root is found or items is
// empty, so a caller must not count on the callback.
void ArchiveModel::start(const std::vector<MediaItem>& items, VolumeMonitor& volumes,
                         const CullSettings& settings, OnFinish onFinish) {
    if (running_) return;
    const std::optional<ArchiveOptions> options = runOptions(volumes, settings);
    if (!options) return;
    if (items.empty()) return;
    run(items, *options, volumes, std::move(onFinish));
}

void ArchiveModel::run(const std::vector<MediaItem>& items, const ArchiveOptions& options,
                       VolumeMonitor& volumes, OnFinish onFinish) {
    // Must come before the join below, which would otherwise block the caller until the active run
    // ended.
    if (running_) return;
    // The previous run's thread posted its finish step and ended there: this only reaps it.
    if (runThread_.joinable()) runThread_.join();

    const QPointer<ArchiveModel> self(this);
    auto engine = std::make_shared<Archiver>(Catalog::shared());
    engine->requestNextDrive = [box = nextDriveBox_, self](qint64 remainingBytes,
                                                           const QString& fullDrive) -> std::optional<QUrl> {
        // The lambda only posts the question to the model. The reply is what continueOn hands to
        // answer, and nullopt means no further drive.
        return box->request([&] {
            onMainThread(self, [request = NextDriveRequest{QUuid::createUuid(), remainingBytes, fullDrive}](
                                   ArchiveModel& model) { model.setNextDriveRequest(request); });
        });
    };
    // Model and thread share ownership, so cancel can reach the engine and the engine outlives
    // whichever lets go first.
    archiver_ = engine;
    runVolumes_ = &volumes;
    onFinish_ = std::move(onFinish);
    // Set before any report can be delivered, because takeReport drops those that find running_
    // false.
    setRunning(true);
    setProgress(ArchiveProgress{});

    // items and options are captured by copy, as the caller's references may be gone while the
    // thread still runs.
    runThread_ = std::thread([engine, items, options, self] {
        // The last report, so that a run broken off keeps the counts it reached.
        ArchiveProgress result;
        const auto relay = [self, &result](const ArchiveProgress& report) {
            result = report;
            onMainThread(self, [report](ArchiveModel& model) { model.takeReport(report); });
        };
        try {
            result = engine->run(items, options, relay);
        } catch (...) {
            // The engine puts every failure into its record; should one escape, the run must still
            // end on the screen, with the reason, and as a run that did not complete.
            result.finished = true;
            result.refused = true;
            result.phase = QStringLiteral("Stopped");
            // Appended, so errors from the last report stay: two reported errors plus this one
            // make three.
            result.errors << errorMessage(std::current_exception());
        }
        // Posted after every report of the run, from the same thread: the reports land first, and
        // none can land after it.
        onMainThread(self, [result](ArchiveModel& model) { model.finishRun(result); });
    });
}

void ArchiveModel::takeReport(const ArchiveProgress& report) {
    if (!running_) return;
    setProgress(report);
}

void ArchiveModel::finishRun(const ArchiveProgress& result) {
    setProgress(result);
    setRunning(false);
    setNextDriveRequest(std::nullopt);
    if (runVolumes_) runVolumes_->refresh();
    // Emptied before the call and after running_ is cleared, so the callback may start a new run
    // without its own callback being overwritten here.
    const OnFinish onFinish = std::exchange(onFinish_, {});
    if (onFinish) onFinish(result);
}

void ArchiveModel::continueOn(const std::optional<VolumeInfo>& volume) {
    setNextDriveRequest(std::nullopt);
    nextDriveBox_->answer(volume ? std::optional<QUrl>(withSubfolder(volume->url)) : std::nullopt);
}

void ArchiveModel::cancel() {
    if (archiver_) archiver_->cancel();
    // Answered after the engine is cancelled, so a thread waiting for a drive wakes up already
    // cancelled.
    if (nextDriveRequest_) continueOn(std::nullopt);
}

void ArchiveModel::reset() {
    if (running_) return;
    setProgress(std::nullopt);
    setEjectMessage(std::nullopt);
}

void ArchiveModel::eject(const DriveRef& drive, VolumeMonitor& volumes) {
    const QString name = drive.name;
    setEjectMessage(QStringLiteral("Ejecting %1…").arg(name));
    // The job may outlast the monitor; the guarded pointer then reads null and the refresh is
    // skipped.
    const QPointer<VolumeMonitor> monitor(&volumes);
    OwnedFuture::then(
        this,
        QtConcurrent::run(&CullPools::user(),
                          [mountPoint = Url::path(drive.url), name]() -> std::optional<QString> {
                              try {
                                  DriveEject::eject(mountPoint);
                                  return std::nullopt;
                              } catch (...) {
                                  // The exception becomes text here, so the continuation tells
                                  // success from failure by whether the optional is empty.
                                  return VolumeMonitor::ejectFailure(name, std::current_exception());
                              }
                          }),
        [this, name, monitor](const std::optional<QString>& failure) {
            setEjectMessage(failure ? *failure : QStringLiteral("%1 is ejected — safe to unplug.").arg(name));
            if (monitor) monitor->refresh();
        });
}

void ArchiveModel::shutdown() {
    prepToken_.cancel();
    if (archiver_) archiver_->cancel();
    // Closing has to precede the join: an engine still waiting for a drive would never return, and
    // the join would hang.
    nextDriveBox_->close();
    if (runThread_.joinable()) runThread_.join();
}
