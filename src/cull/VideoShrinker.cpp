#include "cull/VideoShrinker.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "media/CullActions.h"
#include "platform/codecs/HevcExport.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FileTimes.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace VideoShrinker {

namespace {

constexpr std::chrono::milliseconds pollInterval{300};

QString nameOf(const MediaItem& item) {
    return item.name ? *item.name : QFileInfo(Url::path(item.url)).fileName();
}

bool qualifies(const MediaItem& item) {
    return item.kind == MediaKind::video && !item.isFromPhotos();
}

// "<stem> (HEVC).mov" beside the video; the extension is the text after the last dot, as
// CullActions::uniqueURL() numbers it.
QString wantedPath(const QString& original) {
    const QFileInfo info(original);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(stem + QStringLiteral(" (HEVC).mov"));
}

// Hidden, and named like the archive's partial files, so that a copy cut short by a crash is never
// taken for a finished one.
FileOps::NewFile createPartial(const QString& wanted) {
    const QFileInfo info(wanted);
    const QString random = QString::number(QRandomGenerator::global()->generate64(), 16);
    return FileOps::createExclusive(
        info.dir().filePath(u'.' + info.fileName() + u'.' + random + QStringLiteral(".brindlow-partial")));
}

// Reports the export's progress and passes a cancel request on to it until stopped.
class Poller {
public:
    Poller(HevcExport& exporter, qint64 position, const Progress& progress,
           const std::function<bool()>& isCancelled)
        : thread_([&exporter, position, &progress, &isCancelled, this](std::stop_token stop) {
              for (;;) {
                  if (progress) progress(position, exporter.progress());
                  if (isCancelled && isCancelled()) exporter.cancel();
                  std::unique_lock lock(mutex_);
                  if (wake_.wait_for(lock, stop, pollInterval, [&stop] { return stop.stop_requested(); }))
                      return;
              }
          }) {}

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_; // last: it is stopped and joined before the members it uses go
};

struct Kept {
    QString path;
    qint64 size = 0;
};

// The original's times as they were before the shrinker's own reads moved its access time; nothing
// when they cannot be read, which costs the copy only its sort order beside the original.
std::optional<FileTimes> timesOf(const QString& original) {
    try {
        return FileTimes::read(original);
    } catch (const FileSystemError& error) {
        qWarning("%s", error.what());
        return std::nullopt;
    }
}

// Gives the finished partial file the original's times and its free final name. Nothing when it is
// not smaller than `recordedSize`; the partial is then removed.
std::optional<Kept> keepIfSmaller(FileOps::NewFile& partial, const std::optional<FileTimes>& times,
                                  const QString& wanted, qint64 recordedSize) {
    const auto status = FileStatus::read(partial.path(), FollowLinks::No);
    if (!status || status->size < 1 || status->size >= recordedSize) {
        FileOps::removeFile(partial.path());
        return std::nullopt;
    }
    partial.flush();
    partial.close();
    try {
        if (times) times->applyTo(partial.path());
    } catch (const FileSystemError& error) {
        qWarning("%s", error.what());
    }
    const QString free = Url::path(CullActions::uniqueURL(Url::fromPath(wanted)));
    return Kept{FileOps::move(partial.path(), free, CullActions::numberedAfter(wanted)), status->size};
}

void shrinkOne(const MediaItem& item, qint64 position, const Progress& progress,
               const std::function<bool()>& isCancelled, Outcome& outcome) {
    const QString original = Url::path(item.url);
    const std::optional<FileTimes> times = timesOf(original);
    if (isAlreadyHEVC(item.url)) {
        ++outcome.skipped;
        return;
    }
    const auto exporter = HevcExport::open(original);
    if (!exporter) {
        outcome.errors << nameOf(item) + QStringLiteral(": this video can't be converted");
        return;
    }
    const QString wanted = wantedPath(original);
    // Whatever happens below, the partial file is either renamed to its final name or removed.
    std::optional<FileOps::NewFile> partial;
    try {
        partial.emplace(createPartial(wanted));
        HevcExport::Result result;
        {
            const Poller poller(*exporter, position, progress, isCancelled);
            result = exporter->run(partial->path());
        }
        switch (result.status) {
        case HevcExport::Status::cancelled:
            FileOps::removeFile(partial->path());
            return;
        case HevcExport::Status::failed:
            FileOps::removeFile(partial->path());
            outcome.errors << nameOf(item) + QStringLiteral(": ") +
                                  (result.error.isEmpty() ? QStringLiteral("conversion failed")
                                                          : result.error);
            return;
        case HevcExport::Status::completed:
            break;
        }
        const auto kept = keepIfSmaller(*partial, times, wanted, item.fileSize);
        if (!kept) {
            ++outcome.skipped;
            return;
        }
        ++outcome.done;
        outcome.savedBytes += item.fileSize - kept->size;
        outcome.outputs.push_back(Url::fromPath(kept->path));
    } catch (const std::exception& error) {
        if (partial) FileOps::removeFile(partial->path());
        outcome.errors << nameOf(item) + QStringLiteral(": ") + CullActions::failureReason(error);
    }
}

} // namespace

bool isAlreadyHEVC(const QUrl& file) {
    return HevcExport::isTaggedHvc1(Url::path(file));
}

Outcome shrink(const std::vector<MediaItem>& items, const Progress& progress,
               const std::function<bool()>& isCancelled) {
    Outcome outcome;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!qualifies(items[i])) continue;
        if (isCancelled && isCancelled()) break;
        shrinkOne(items[i], static_cast<qint64>(i), progress, isCancelled, outcome);
    }
    return outcome;
}

} // namespace VideoShrinker
