// The library's long jobs on drives and on the catalog: indexing, checks, repairs, index pages,
// rebuilding and forgetting a drive.
#include "core/Plural.h"
#include "models/LibraryModel.h"

#include "archive/DriveIndexWriter.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/OwnedFuture.h"
#include "core/Url.h"
#include "cull/MainThreadHop.h"
#include "library/HealthCheck.h"
#include "library/Indexer.h"
#include "library/Repair.h"
#include "media/VolumeInfo.h"
#include "media/VolumeMonitor.h"
#include "models/LibraryPools.h"
#include "platform/desktop/Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent>

#include <exception>
#include <map>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(jobsLog, "brindlow.library.jobs")

// How many paths a check's notice lists, and how many failure lines a repair's message shows.
constexpr size_t noticePaths = 5;
constexpr size_t messageLines = 12;

QString joinLines(const std::vector<QString>& lines, size_t limit) {
    QStringList kept;
    for (size_t i = 0; i < lines.size() && i < limit; ++i)
        kept.append(lines[i]);
    return kept.join(QLatin1Char('\n'));
}

// The folder's own name as the user sees it ("Archive A" for "/media/Archive A/").
QString folderName(const QUrl& folder) {
    const QString path = QDir::cleanPath(Url::path(folder));
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Runs `work` and answers none, or the user-facing description of what it threw.
template <typename Work> std::optional<QString> failureOf(Work&& work) {
    try {
        work();
        return std::nullopt;
    } catch (...) {
        return errorMessage(std::current_exception());
    }
}

} // namespace

// ---- indexing ----

void LibraryModel::index(const QUrl& folder, bool hashFiles) {
    indexToken_.cancel();
    indexToken_ = CancelToken();
    const CancelToken token = indexToken_;
    const quint64 job = ++indexJob_;
    setIndexing(IndexingProgress{0, 0, QStringLiteral("Scanning")});

    const QPointer<LibraryModel> self(this);
    OwnedFuture::then(
        this,
        QtConcurrent::run(&LibraryPools::jobs(),
                          [&catalog = catalog(), folder, hashFiles, token, self, job] {
                              const auto progress = [self, job](qint64 done, qint64 total,
                                                                const QString& phase) {
                                  onMainThread(self, [job, report = IndexingProgress{done, total, phase}](
                                                         LibraryModel& model) {
                                      // A replaced job's late reports, or one arriving after this job's end,
                                      // show nothing.
                                      if (job == model.indexJob_ && model.indexing_)
                                          model.setIndexing(report);
                                  });
                              };
                              const Indexer::Options options{hashFiles, true, true, std::nullopt};
                              return Indexer::index(folder, options, catalog, progress, token.predicate());
                          }),
        [this, job, token, folder](Indexer::Result result) {
            finishIndexing(job, token, folder, QStringList(result.errors.begin(), result.errors.end()),
                           result.indexed);
        });
}

void LibraryModel::finishIndexing(quint64 job, const CancelToken& token, const QUrl& folder,
                                  const QStringList& errors, int indexed) {
    // A job replaced by a newer one leaves the newer one's progress on screen (and its Stop button).
    if (job == indexJob_) setIndexing(std::nullopt);
    if (!errors.isEmpty()) {
        // The folder's drive could not be read: nothing was indexed, and saying "Added 0 items"
        // would hide why.
        setMessage(errors.join(QLatin1Char('\n')));
        refresh();
        return;
    }
    if (token.isCancelled())
        setNotice(QStringLiteral("Indexing stopped."));
    else
        setNotice(Plural::of(indexed, QStringLiteral("Added %1 item from “%2” to the library."),
                             QStringLiteral("Added %1 items from “%2” to the library."))
                      .arg(QString::number(indexed), folderName(folder)));

    // The page of a large drive takes minutes to write; the window must not wait for it. What was
    // indexed, even by a stopped job, belongs on the page. A drive that refuses the page (a planted
    // link where it goes, a full drive) keeps what was indexed, but the user hears why the page is
    // missing or stale.
    OwnedFuture::then(
        this,
        QtConcurrent::run(
            &LibraryPools::jobs(),
            [&catalog = catalog(), folder]() -> std::optional<QString> {
                const std::optional<VolumeInfo> volume = VolumeInfo::of(folder);
                if (!volume) return std::nullopt;
                const QUrl page = DriveIndexWriter::pageFolder(*volume, folder);
                const std::optional<QString> failure =
                    failureOf([&] { DriveIndexWriter::write(volume->uuid, volume->url, page, catalog); });
                if (!failure) return std::nullopt;
                qCWarning(jobsLog) << "The index page of" << volume->name << "was not written:" << *failure;
                return QStringLiteral("Index page on ") + volume->name + QStringLiteral(": ") + *failure;
            }),
        [this](const std::optional<QString>& failure) {
            if (failure) setMessage(*failure);
            refresh();
        });
}

void LibraryModel::cancelIndexing() {
    indexToken_.cancel();
}

// ---- forgetting a drive ----

void LibraryModel::forget(const QString& volume) {
    // The catalog removes everything in one transaction and logs a failure, which leaves the drive
    // listed at the refresh below.
    catalog().removeVolume(volume);
    if (volumeUUID_ == volume) setVolumeUUID(std::nullopt);
    refresh();
}

// ---- checks ----

struct LibraryModel::CheckEnd {
    quint64 job = 0;
    CancelToken token;
    CatalogVolume drive;
    HealthCheck::Result result;
};

void LibraryModel::checkDrive(const CatalogVolume& drive, VolumeMonitor& monitor) {
    const std::optional<VolumeInfo> volume = monitor.mounted(drive.uuid);
    if (!volume) {
        setMessage(QStringLiteral("Plug in “%1” to check it.").arg(drive.name));
        return;
    }
    checkToken_.cancel();
    checkToken_ = CancelToken();
    const CancelToken token = checkToken_;
    const quint64 job = ++checkJob_;
    setChecking(CheckingProgress{drive.name, 0, drive.assetCount});

    const QPointer<LibraryModel> self(this);
    OwnedFuture::then(
        this,
        QtConcurrent::run(&LibraryPools::jobs(),
                          [&catalog = catalog(), drive, root = volume->url, token, self, job] {
                              const auto progress = [self, job, name = drive.name](qint64 done,
                                                                                   qint64 total) {
                                  onMainThread(self, [job, report = CheckingProgress{name, done, total}](
                                                         LibraryModel& model) {
                                      if (job == model.checkJob_ && model.checking_)
                                          model.setChecking(report);
                                  });
                              };
                              return HealthCheck::run(drive.uuid, root, catalog, progress, token.predicate());
                          }),
        [this, job, token, drive](HealthCheck::Result result) {
            finishCheck(CheckEnd{job, token, drive, std::move(result)});
        });
}

void LibraryModel::finishCheck(const CheckEnd& end) {
    if (end.job == checkJob_) setChecking(std::nullopt);
    const QString& name = end.drive.name;
    // A check whose drive went away covers only the files read before and was not recorded; every
    // later file would have counted as missing, so it is neither healthy nor a list to repair.
    if (end.token.isCancelled() || end.result.driveGone) {
        setNotice(QStringLiteral("Check of %1 stopped.").arg(name));
        return;
    }
    const HealthCheck::Result& result = end.result;
    if (result.bad() > 0) {
        std::vector<QString> paths = result.changed;
        paths.insert(paths.end(), result.missing.begin(), result.missing.end());
        // One arg() call, so a drive name holding "%2" is not filled in again.
        QString text = Plural::of(qint64(result.changed.size()),
                                  QStringLiteral("%1: %2 file changed or damaged, %3 missing.\n\n%4"),
                                  QStringLiteral("%1: %2 files changed or damaged, %3 missing.\n\n%4"))
                           .arg(name, QString::number(result.changed.size()),
                                QString::number(result.missing.size()), joinLines(paths, noticePaths));
        if (paths.size() > noticePaths) text += QStringLiteral("\n…");
        setRepairOffer(RepairOffer{end.drive.uuid, std::move(paths)});
        setNotice(text);
    } else {
        QString text =
            Plural::of(result.ok,
                       QStringLiteral("%1 is healthy: its %2 file reads back exactly as archived."),
                       QStringLiteral("%1 is healthy: all %2 files read back exactly as archived."))
                .arg(name, QLocale().toString(result.ok));
        if (result.noChecksum >= 1)
            text += QStringLiteral(" (%1 indexed without checksums were skipped.)").arg(result.noChecksum);
        // Every file of this drive read back as archived, so an offer to repair it would only
        // "repair" good files; an offer for another drive stays.
        if (repairOffer_ && repairOffer_->volume == end.drive.uuid) setRepairOffer(std::nullopt);
        setNotice(text);
    }
    refresh(); // the check's date reaches the drive list and the overdue drives
}

void LibraryModel::cancelCheck() {
    checkToken_.cancel();
}

// ---- repairs ----

void LibraryModel::repair(VolumeMonitor& volumes) {
    if (!repairOffer_ || job_) return;
    std::map<QString, QUrl> mounts;
    for (const VolumeInfo& volume : volumes.volumes())
        mounts.emplace(volume.uuid, volume.url); // the first volume of an identity wins
    const RepairOffer offer = *repairOffer_;
    setJob(QStringLiteral("Verifying replacements…"));

    const QPointer<VolumeMonitor> monitor(&volumes);
    OwnedFuture::then(this,
                      QtConcurrent::run(&LibraryPools::jobs(),
                                        [&catalog = catalog(), offer, mounts] {
                                            return Recovery::repair(offer.paths, offer.volume, mounts,
                                                                    catalog);
                                        }),
                      [this, offer, mounts, monitor](std::vector<QString> failures) {
                          setJob(std::nullopt);
                          if (failures.empty()) {
                              // A check of another drive that ended meanwhile may have made a newer offer; it
                              // stays.
                              if (repairOffer_ == offer) setRepairOffer(std::nullopt);
                              setNotice(QStringLiteral("Replacements verified."));
                          } else {
                              setMessage(joinLines(failures, messageLines));
                          }
                          if (!monitor || !mounts.contains(offer.volume)) return;
                          // Every repair, whole or not, is proved by a new check of the drive.
                          for (const CatalogVolume& drive : volumes_)
                              if (drive.uuid == offer.volume) return checkDrive(drive, *monitor);
                      });
}

// ---- index pages ----

void LibraryModel::writeIndexPage(const CatalogVolume& drive, VolumeMonitor& monitor) {
    const std::optional<VolumeInfo> volume = monitor.mounted(drive.uuid);
    if (!volume) {
        setMessage(QStringLiteral("Plug in “%1” first.").arg(drive.name));
        return;
    }
    // What was written: the first page's folder, or why nothing or not everything was.
    struct Written {
        std::optional<QUrl> folder;
        std::optional<QString> failure;
    };
    OwnedFuture::then(
        this,
        QtConcurrent::run(
            &LibraryPools::jobs(),
            [&catalog = catalog(), uuid = drive.uuid, volume = *volume] {
                // The top of an archive drive; on any other disk the folders archived
                // into there, never its top, which belongs to whoever owns the disk.
                const std::vector<QUrl> folders = DriveIndexWriter::pageFolders(volume, uuid, catalog);
                if (folders.empty())
                    return Written{std::nullopt, QStringLiteral("“%1” is not an archive drive, so its page "
                                                                "goes into the folder you archived into, "
                                                                "and no such folder was found on it.")
                                                     .arg(volume.name)};
                Written written{folders.front(), std::nullopt};
                for (const QUrl& folder : folders) {
                    written.failure =
                        failureOf([&] { DriveIndexWriter::write(uuid, volume.url, folder, catalog); });
                    if (written.failure) break;
                }
                return written;
            }),
        [this, name = drive.name](const Written& written) {
            if (written.failure) {
                setMessage(QStringLiteral("Couldn't write the page: ") + *written.failure);
                return;
            }
            setNotice(QStringLiteral("Wrote “%1/index.html” on %2. It opens in any browser.")
                          .arg(DriveIndexWriter::folderName, name));
            Workspace::reveal(QDir::cleanPath(Url::path(*written.folder)) + QLatin1Char('/') +
                              DriveIndexWriter::folderName + QStringLiteral("/index.html"));
        });
}

// ---- rebuilding ----

void LibraryModel::rebuild(const QUrl& folder) {
    if (job_) return;
    setJob(QStringLiteral("Rebuilding library…"));
    OwnedFuture::then(this,
                      QtConcurrent::run(&LibraryPools::jobs(),
                                        [&catalog = catalog(), folder] {
                                            return failureOf([&] { catalog.rebuild(folder); });
                                        }),
                      [this](std::optional<QString> failure) {
                          if (failure) {
                              setMessage(*failure);
                          } else {
                              setSelection(std::nullopt);
                              setNotice(QStringLiteral("Library rebuilt from the drive."));
                          }
                          setJob(std::nullopt);
                          refresh();
                      });
}
