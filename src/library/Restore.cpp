#include "library/Restore.h"

#include "archive/CopyPipeline.h"
#include "core/Errors.h"
#include "core/PathNames.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/MediaScanner.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/FileLock.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileReader.h"
#include "platform/files/MoveIfFree.h"
#include "platform/files/ReadSoon.h"
#include "platform/files/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace Recovery {

namespace {

// One drive to read an item from, with the files to read there.
struct Source {
    QString volumeUUID;
    std::vector<ArchiveFile> files;
};

std::vector<std::optional<QString>> storedOf(const std::vector<ArchiveFile>& files) {
    std::vector<std::optional<QString>> stored;
    for (const ArchiveFile& file : files)
        stored.push_back(file.stored);
    return stored;
}

// The files of the newest record on `location`'s drive that is the complete copy the catalog
// names there; none when the records no longer say so.
std::optional<std::vector<ArchiveFile>> filesAt(const Catalog::Location& location, const QString& sha,
                                                Catalog& catalog) {
    if (location.relPaths.empty()) return std::nullopt;
    const std::vector<Catalog::ArchivedRecord> records = catalog.archivedRecords(location.volumeUUID, sha);
    const auto record = std::find_if(records.begin(), records.end(), [&](const Catalog::ArchivedRecord& r) {
        return r.relPath == location.relPaths.front();
    });
    if (record == records.end()) return std::nullopt;
    std::vector<ArchiveFile> files{{record->relPath, sha, record->storedSha.value_or(sha)}};
    const std::vector<Catalog::CompanionRecord> companions = catalog.companions(record->id);
    for (size_t k = 1; k < location.relPaths.size(); ++k) {
        const auto companion =
            std::find_if(companions.begin(), companions.end(), [&](const Catalog::CompanionRecord& c) {
                return c.relPath == location.relPaths[k];
            });
        if (companion != companions.end())
            files.push_back(
                {companion->relPath, companion->sha256, companion->storedSha.value_or(companion->sha256)});
    }
    return files;
}

// The asset's own drive first, then every other drive holding a copy with the same stored bytes.
std::vector<Source> sourcesOf(const CatalogAsset& asset, Catalog& catalog) {
    std::vector<Source> sources{{asset.volumeUUID, files(asset, catalog)}};
    if (!asset.sha256) return sources;
    const std::vector<ArchiveFile>& own = sources.front().files;
    std::vector<QString> companionShas;
    for (size_t k = 1; k < own.size(); ++k)
        if (own[k].original) companionShas.push_back(*own[k].original);
    const auto ownStored = storedOf(own);
    for (const Catalog::Location& location : catalog.completeLocations(*asset.sha256, companionShas)) {
        if (location.volumeUUID == asset.volumeUUID) continue;
        std::optional<std::vector<ArchiveFile>> candidate = filesAt(location, *asset.sha256, catalog);
        // A copy whose companion was stored with other bytes (credits, another edit) is another item.
        if (candidate && storedOf(*candidate) == ownStored)
            sources.push_back({location.volumeUUID, *candidate});
    }
    return sources;
}

bool isArchivable(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    return FileTypes::rawExtensions().contains(extension) ||
           FileTypes::imageExtensions().contains(extension) ||
           FileTypes::videoExtensions().contains(extension) ||
           FileTypes::sidecarExtensions().contains(extension);
}

// An asset recorded without checksums: its main file and whatever the scanner groups with it in
// its folder, recorded nowhere, so found again by name.
std::vector<ArchiveFile> filesWithoutChecksums(const CatalogAsset& asset, const QUrl& root) {
    const QString mainPath = Url::path(path(asset.relPath, root));
    const QFileInfo main(mainPath);
    const QString prefix = main.completeBaseName().toLower() + QLatin1Char('.');
    std::vector<QUrl> kept;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(main.path().toStdString(), error), end;
         !error && entry != end; entry.increment(error)) {
        const QString name = QString::fromStdString(entry->path().filename().string());
        if (isArchivable(name) && name.toLower().startsWith(prefix))
            kept.push_back(Url::fromPath(QString::fromStdString(entry->path().string())));
    }
    if (error) throw FileSystemError(error.value(), main.path());

    const QString cleanMain = QDir::cleanPath(mainPath);
    for (const MediaItem& item : MediaScanner::scan(kept, {}, {})) {
        if (QDir::cleanPath(Url::path(item.url)) != cleanMain) continue;
        const QString folder = asset.relPath.contains(QLatin1Char('/'))
                                   ? asset.relPath.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/')
                                   : QString();
        std::vector<ArchiveFile> result{{folder + item.url.fileName(), std::nullopt, std::nullopt}};
        for (const QUrl& companion : item.companions)
            result.push_back({folder + companion.fileName(), std::nullopt, std::nullopt});
        return result;
    }
    throw RecoveryError(QStringLiteral("Couldn't identify the files for %1.").arg(asset.fileName));
}

// Whether `folder` holds an intact earlier restore of these files that is not the drive's own copy.
bool holdsRestore(const QUrl& folder, const std::vector<ArchiveFile>& restored,
                  const std::vector<QUrl>& sources) {
    for (const ArchiveFile& file : restored) {
        QUrl existing;
        try {
            existing = path(file.path, folder);
        } catch (const RecoveryError&) {
            return false; // a name that cannot lie in the folder: no restore of ours
        }
        if (!FileOps::exists(Url::path(existing))) return false;
        for (const QUrl& source : sources)
            if (Archiver::sameFile(existing, source)) return false;
        try {
            if (ContentHasher::sha256(existing, BypassCache::Yes) != file.stored) return false;
        } catch (const AppError&) {
            return false; // unreadable: not an intact restore
        }
    }
    return true;
}

// Makes `folder`, and its missing parents when `parents` allows.
void makeFolder(const QString& folder, DestinationFolder parents) {
    std::error_code error;
    if (parents == DestinationFolder::madeWhenMissing)
        std::filesystem::create_directories(folder.toStdString(), error);
    else
        std::filesystem::create_directory(folder.toStdString(), error);
    if (error) throw FileSystemError(error.value(), folder);
}

// A staging folder is named ".brindlow-" and a new upper-case UUID: a name no user file takes, by
// which a later restore knows the leftovers of one that was killed.
const QString stagingPrefix = QStringLiteral(".brindlow-");

QString newStagingName() {
    return stagingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isStagingName(const QString& name) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return name.startsWith(stagingPrefix) && uuid.match(name.mid(stagingPrefix.size())).hasMatch();
}

// Makes the staging folder `staging` (its parents too, when `parents` allows) and locks it for as
// long as the lock lives, so that no later transfer takes it for a killed one's leftover. It is
// made and locked under another name first: under its own, it would be unlocked for a moment.
FileLock makeStaging(const QString& staging, DestinationFolder parents) {
    const QString unlocked = staging + QStringLiteral("-new");
    makeFolder(unlocked, parents);
    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryLock(unlocked, FileLock::Create::No);
    } catch (...) {
        QDir(unlocked).removeRecursively();
        throw;
    }
    std::error_code error;
    // Nobody else knows the new folder's name, so nothing else can hold its lock either.
    if (lock)
        std::filesystem::rename(QFile::encodeName(unlocked).toStdString(),
                                QFile::encodeName(staging).toStdString(), error);
    if (!lock || error) {
        QDir(unlocked).removeRecursively();
        throw FileSystemError(error ? error.value() : EWOULDBLOCK, staging);
    }
    return std::move(*lock);
}

QString missingDrivesMessage(const CatalogAsset& asset, const std::vector<Source>& sources,
                             Catalog& catalog) {
    QStringList names;
    for (const CatalogVolume& volume : catalog.volumes())
        for (const Source& source : sources)
            if (source.volumeUUID == volume.uuid) names << volume.name;
    names.sort();
    names.removeDuplicates();
    const QString drives = names.isEmpty() ? asset.volumeName : names.join(QStringLiteral(" or "));
    return QStringLiteral("Plug in %1 to restore %2.").arg(drives, asset.fileName);
}

// Flushes, reads back and completes an item's companion files beside its main file, for as many
// items as a batch reads back at once. Its tasks wait only on their device and the read pool.
WorkerPool& companionReadBacks() {
    static WorkerPool pool(static_cast<int>(batchReaders), "companions");
    return pool;
}

// The threads that write the items of a batch side by side. Their tasks wait only on the reading
// and digest pools.
WorkerPool& restoreWrites() {
    static WorkerPool pool(static_cast<int>(batchWriters), "restore-writes");
    return pool;
}

// Flushes a folder on a thread of its own, once for everything moved into it before that flush
// began, so that whoever moves items into it goes on meanwhile and several moves share one flush
// (each costs a device round trip). A folder that will not flush only costs a warning: what was
// moved into it is in place.
class FolderFlusher {
public:
    explicit FolderFlusher(const QString& folder) : folder_(folder), thread_([this] { run(); }) {}
    // Ends after the flush asked for last.
    ~FolderFlusher() {
        {
            std::lock_guard guard(lock_);
            closing_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FolderFlusher(const FolderFlusher&) = delete;
    FolderFlusher& operator=(const FolderFlusher&) = delete;

    // Asks for a flush of what was moved in so far; the ticket tells when it is done.
    quint64 request() {
        quint64 ticket = 0;
        {
            std::lock_guard guard(lock_);
            ticket = ++requested_;
        }
        wake_.notify_all();
        return ticket;
    }
    bool done(quint64 ticket) const {
        std::lock_guard guard(lock_);
        return flushed_ >= ticket;
    }
    void wait(quint64 ticket) const {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return flushed_ >= ticket; });
    }

private:
    void run() {
        ::pthread_setname_np(::pthread_self(), "restore-places");
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return closing_ || requested_ > flushed_; });
            if (requested_ == flushed_) return; // closing, nothing asked for
            const quint64 covered = requested_;
            guard.unlock();
            try {
                FileOps::flushFolder(folder_);
            } catch (const FileSystemError& error) {
                qWarning("The entries of %s may not survive a power cut: %s", qUtf8Printable(folder_),
                         error.what());
            }
            guard.lock();
            flushed_ = covered;
            wake_.notify_all();
        }
    }

    const QString folder_;
    mutable std::mutex lock_;
    mutable std::condition_variable wake_;
    quint64 requested_ = 0; // guarded by lock_
    quint64 flushed_ = 0;   // guarded by lock_
    bool closing_ = false;  // guarded by lock_
    std::thread thread_;
};

// One item's restore, drive after drive. An attempt is made in two halves so that a batch can
// write the next item's files while this one's are read back: start() writes the files of the
// next mounted drive into a staging folder, verify() reads them back and checks them (on any
// thread, several items at once), and finish() puts the verified folder in place and gives the
// result, or goes on with the drives after it in turn. Items are placed on the calling thread in
// list order, so a stop leaves the items before it placed and none after.
class ItemRestore {
public:
    // With FolderFlush::ByCaller the destination is not flushed after the item is moved into it:
    // the caller flushes it once for several items before it reports them.
    ItemRestore(const CatalogAsset& asset, const QUrl& destination, const std::map<QString, QUrl>& mounts,
                Catalog& catalog, Archiver& archiver,
                DestinationFolder destinationFolder = DestinationFolder::madeWhenMissing,
                FileOps::FolderFlush placing = FileOps::FolderFlush::EachMove)
        : asset_(asset), destination_(destination), destinationFolder_(destinationFolder), placing_(placing),
          mounts_(mounts), catalog_(catalog), archiver_(archiver), sources_(sourcesOf(asset, catalog)) {}
    ItemRestore(const ItemRestore&) = delete;
    ItemRestore& operator=(const ItemRestore&) = delete;
    ~ItemRestore() { drop(); }

    // Writes the files of the next mounted drive into a new staging folder and answers whether an
    // attempt is now waiting for verify(); false when no drive is left. A drive whose writing
    // fails is dropped with its message, and the next is tried. Throws CancellationError when the
    // engine is cancelled before a drive.
    bool start() {
        for (; next_ < sources_.size(); ++next_) {
            if (archiver_.isCancelled()) throw CancellationError();
            const auto mount = mounts_.find(sources_[next_].volumeUUID);
            if (mount == mounts_.end()) continue;
            attempt_.emplace();
            attempt_->staging = Url::path(destination_) + QLatin1Char('/') + newStagingName();
            try {
                write(sources_[next_].files, mount->second);
                return true;
            } catch (const AppError& error) {
                fail(error.message());
            }
        }
        return false;
    }

    // What the attempt in flight occupies until it is placed.
    qint64 bytes() const { return attempt_ ? attempt_->bytes : 0; }

    // Waits for the files written by start() to reach the device, reads them back and checks them
    // against the stored checksums, then flushes the staging folder that holds them under their
    // names. Keeps its failure for finish(); the partial files of a failed attempt go at once.
    // Several items do this at once, so that their flushes share the disk's journal commits
    // instead of waiting for one another's.
    void verify() {
        if (!attempt_) return;
        Attempt& attempt = *attempt_;
        // The companions are flushed and read back beside the main file. Their names in the staging
        // folder are made durable together, by one flush of the folder.
        const size_t count = attempt.pending.size();
        std::vector<Archiver::CopyResult> copies(count);
        std::vector<std::exception_ptr> failures(count);
        const auto complete = [&](size_t i) {
            try {
                copies[i] = attempt.pending[i]
                                ->complete({}, Archiver::PendingCopy::Placing::eachInTurn,
                                           FileOps::FolderFlush::ByCaller)
                                .at(0);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        };
        {
            std::vector<AwaitedTask<void>> beside;
            for (size_t i = 1; i < count; ++i)
                beside.emplace_back(companionReadBacks().submit([&complete, i] { complete(i); }));
            if (count > 0) complete(0);
        }
        try {
            for (size_t i = 0; i < count; ++i) {
                const ArchiveFile& file = attempt.files[i];
                if (failures[i]) std::rethrow_exception(failures[i]);
                const Archiver::CopyResult& copy = copies[i];
                if (!copy.verified || (file.stored && copy.sha256 != *file.stored))
                    throw RecoveryError(
                        QStringLiteral("Checksum mismatch for %1.").arg(attempt.sources[i].fileName()));
                attempt.restored.push_back(
                    {copy.url.fileName(), file.original.value_or(copy.sha256), copy.sha256});
            }
            // The folder goes into place only holding its files under their names, whatever a power
            // cut may drop afterwards: the files themselves were flushed before they were read back.
            FileOps::flushFolder(attempt.staging);
        } catch (...) {
            attempt.failure = std::current_exception();
        }
        attempt.pending.clear();
    }

    // Places the verified attempt and gives its result, or, after its failure, tries the drives
    // after it one by one. Throws the item's RecoveryError or CancellationError.
    Restored finish() {
        for (;;) {
            if (attempt_) {
                try {
                    if (attempt_->failure) std::rethrow_exception(attempt_->failure);
                    // Stopped while it was written or read back: nothing more is placed.
                    if (archiver_.isCancelled()) throw CancellationError();
                    Restored restored = place();
                    attempt_.reset();
                    return restored;
                } catch (const AppError& error) {
                    fail(error.message());
                }
                ++next_;
            }
            if (!start()) break;
            verify();
        }
        if (!errors_.isEmpty()) throw RecoveryError(errors_.join(QLatin1Char('\n')));
        throw RecoveryError(missingDrivesMessage(asset_, sources_, catalog_));
    }

private:
    struct Attempt {
        QString staging;
        std::vector<ArchiveFile> files; // as on the drive read from
        std::vector<QUrl> sources;
        std::vector<std::unique_ptr<Archiver::PendingCopy>> pending;
        std::vector<ArchiveFile> restored;
        std::exception_ptr failure; // of the read-back
        qint64 bytes = 0;
        // Held while the staging folder is in use, released with the attempt.
        std::optional<FileLock> lock;
    };

    void write(std::vector<ArchiveFile> files, const QUrl& root) {
        Attempt& attempt = *attempt_;
        // A destination that must exist is not made again under its name: that name may now lie
        // on the disk beneath a detached drive.
        attempt.lock = makeStaging(attempt.staging, destinationFolder_);
        const QUrl stagingUrl = Url::fromPath(attempt.staging);
        if (!asset_.sha256) files = filesWithoutChecksums(asset_, root);
        const std::vector<ArchiveFile>& own = sources_.front().files;
        attempt.files = files;
        for (size_t i = 0; i < files.size(); ++i) {
            const QUrl source = path(files[i].path, root);
            // Copies from another drive carry the names of the asset's own copy.
            const QString name = asset_.sha256 ? PathNames::lastComponent(own.at(i).path) : source.fileName();
            // The staging folder is new: nothing stands at the name, so the copy is written there.
            attempt.pending.push_back(archiver_.writeCopy(
                source, {Archiver::TargetPlan{path(name, stagingUrl), Archiver::TargetPlan::Action::write}},
                std::nullopt, [](qint64) {}));
            attempt.bytes += attempt.pending.back()->bytes();
            attempt.sources.push_back(source);
        }
    }

    Restored place() {
        Attempt& attempt = *attempt_;
        const QString base =
            QString::number(asset_.id) + QLatin1Char('-') + QFileInfo(asset_.fileName).completeBaseName();
        for (int number = 1;;) {
            const QString name = number == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(number);
            const QUrl folder = path(name, destination_);
            if (!FileOps::exists(Url::path(folder))) {
                if (FileOps::moveIfFree(attempt.staging, Url::path(folder), placing_)) {
                    attempt.staging.clear(); // nothing of the attempt left to remove
                    return {folder, std::move(attempt.restored)};
                }
                continue; // taken just now: look at what took it, as at any taken name
            }
            if (holdsRestore(folder, attempt.restored, attempt.sources)) {
                QDir(attempt.staging).removeRecursively();
                attempt.staging.clear();
                return {folder, std::move(attempt.restored)};
            }
            ++number;
        }
    }

    void fail(const QString& message) {
        drop();
        errors_ << message;
    }

    // Removes the attempt's partial files, then its staging folder (nothing when it was never made).
    void drop() {
        if (!attempt_) return;
        attempt_->pending.clear();
        if (!attempt_->staging.isEmpty()) QDir(attempt_->staging).removeRecursively();
        attempt_.reset();
    }

    const CatalogAsset& asset_;
    const QUrl destination_;
    const DestinationFolder destinationFolder_;
    const FileOps::FolderFlush placing_;
    const std::map<QString, QUrl>& mounts_;
    Catalog& catalog_;
    Archiver& archiver_;
    const std::vector<Source> sources_;
    size_t next_ = 0; // the drive being tried
    QStringList errors_;
    std::optional<Attempt> attempt_;
};

} // namespace

void removeLeftoverStaging(const QUrl& folder) {
    const QString path = Url::path(folder);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(QFile::encodeName(path).toStdString(), error), end;
         !error && entry != end; entry.increment(error)) {
        const QString entryName = QFile::decodeName(entry->path().filename().c_str());
        if (!isStagingName(entryName)) continue;
        std::error_code typeError;
        if (!entry->is_directory(typeError) || entry->is_symlink(typeError)) continue;
        const QString staging = path + QLatin1Char('/') + entryName;
        try {
            // Locked: a transfer is writing into it now.
            const std::optional<FileLock> unused = FileLock::tryLock(staging, FileLock::Create::No);
            if (!unused) continue;
            std::error_code removeError;
            std::filesystem::remove_all(entry->path(), removeError);
            if (removeError)
                qWarning("Could not remove the staging folder %s: %s", qUtf8Printable(staging),
                         removeError.message().c_str());
        } catch (const FileSystemError& failure) {
            qWarning("Could not look at the staging folder %s: %s", qUtf8Printable(staging), failure.what());
        }
    }
    // A folder that is missing has nothing left in it; one that cannot be read fails the copies.
    if (error && error != std::errc::no_such_file_or_directory)
        qWarning("Could not look for staging folders in %s: %s", qUtf8Printable(path),
                 error.message().c_str());
}

Restored restore(const CatalogAsset& asset, const QUrl& destination, const std::map<QString, QUrl>& mounts,
                 Catalog& catalog, Archiver& archiver) {
    removeLeftoverStaging(destination);
    ItemRestore item(asset, destination, mounts, catalog, archiver);
    if (item.start()) item.verify();
    return item.finish();
}

void restoreEach(const std::vector<CatalogAsset>& assets, const QUrl& destination,
                 const std::map<QString, QUrl>& mounts, Catalog& catalog, Archiver& archiver,
                 const ItemRestored& restored, const ItemStarting& starting,
                 DestinationFolder destinationFolder) {
    struct Flight {
        size_t index = 0;
        std::unique_ptr<ItemRestore> item;
        std::exception_ptr ended;  // the item's outcome, known when it was started
        AwaitedTask<bool> writing; // its start(), until it joins the pipeline
        bool started = false;      // an attempt waits for its read-back
    };
    removeLeftoverStaging(destination);
    // The batch keeps a score of chunk buffers under way, with moments between items when none is:
    // the same buffers serve every item instead of being mapped afresh for most files.
    const FileReader::KeptBuffers keptBuffers;
    // Before the pipeline and the items being written, so that nothing works on an item that went.
    std::deque<Flight> flights; // in the pipeline, in list order
    std::deque<Flight> writing; // being written, in list order, not in the pipeline yet
    // Items are read back several at once: one uncached reader leaves the disk idle between its
    // requests, and each item's check and placing stands on its own.
    CopyPipeline pipeline(batchItemsInFlight, CopyPipeline::defaultBytes, batchReaders);
    // Items are moved into the destination on this thread, in list order, and reported in that
    // order once a flush of the destination made their names durable; the flushes go on beside
    // the next items' starting.
    struct Settled {
        size_t index;
        std::optional<Restored> result;
        std::exception_ptr failure;
        quint64 flush = 0; // the destination's flush the report waits for
    };
    std::deque<Settled> unreported;
    FolderFlusher placed(Url::path(destination));
    // Reports the items whose flush is done; with `all`, waits for every one.
    const auto report = [&](bool all) {
        while (!unreported.empty()) {
            const Settled& item = unreported.front();
            if (!placed.done(item.flush)) {
                if (!all) return;
                placed.wait(item.flush);
            }
            const Settled reported = std::move(unreported.front());
            unreported.pop_front();
            restored(reported.index, reported.result ? &*reported.result : nullptr, reported.failure);
        }
    };
    // Waits for the oldest item's read-back and places it.
    const auto settleOldest = [&] {
        Flight flight = std::move(flights.front());
        flights.pop_front();
        pipeline.takeOldest(); // verify() keeps its own failure
        Settled item{flight.index, std::nullopt, flight.ended};
        if (!item.failure) {
            try {
                item.result = flight.item->finish();
                item.flush = placed.request();
            } catch (...) {
                item.failure = std::current_exception();
            }
        }
        flight.item.reset(); // what a failure left goes before the caller hears of it
        unreported.push_back(std::move(item));
        report(false);
    };
    // The oldest item being written joins the pipeline once its files are written.
    const auto joinOldest = [&] {
        Flight flight = std::move(writing.front());
        writing.pop_front();
        if (flight.writing.valid()) {
            try {
                flight.started = flight.writing.get();
            } catch (...) {
                flight.ended = std::current_exception();
            }
        }
        ItemRestore* item = flight.started ? flight.item.get() : nullptr;
        const qint64 bytes = item ? item->bytes() : 0;
        flights.push_back(std::move(flight));
        pipeline.add(bytes, [item] {
            if (item) item->verify();
        });
    };
    // The main files of the items next in line are fetched from their drive while the items before
    // them are written: a writer then finds its source in memory instead of waiting for the drive
    // between its writes.
    const auto readSoon = [&](size_t index) {
        if (index >= assets.size()) return;
        const CatalogAsset& asset = assets[index];
        const auto mount = mounts.find(asset.volumeUUID);
        if (mount == mounts.end()) return;
        try {
            ReadSoon::start(Url::path(path(asset.relPath, mount->second)), 2 * ContentHasher::chunk);
        } catch (const AppError&) {
            // A path that does not resolve safely fails the item in its turn; nothing to fetch.
        }
    };
    // Two items per writer ahead: the fetch has the writing of two items to end in.
    constexpr size_t fetchedAhead = 2 * batchWriters;
    for (size_t ahead = 0; ahead < fetchedAhead; ++ahead)
        readSoon(ahead);
    for (size_t index = 0; index < assets.size() && !archiver.isCancelled(); ++index) {
        readSoon(index + fetchedAhead);
        // Room first: the oldest items are reported while this one waits.
        while (writing.size() >= batchWriters)
            joinOldest();
        while (!flights.empty() && !pipeline.takes(assets[index].size))
            settleOldest();
        if (archiver.isCancelled()) break; // stopped while waiting for room
        Flight flight{index, nullptr, nullptr, {}, false};
        try {
            if (starting) starting(index);
            flight.item = std::make_unique<ItemRestore>(assets[index], destination, mounts, catalog, archiver,
                                                        destinationFolder, FileOps::FolderFlush::ByCaller);
            // Several items are written at once, each into its own staging folder: one writer
            // leaves the disk waiting between its requests.
            ItemRestore* item = flight.item.get();
            flight.writing = AwaitedTask<bool>(restoreWrites().submit([item] { return item->start(); }));
        } catch (...) {
            flight.ended = std::current_exception();
        }
        writing.push_back(std::move(flight));
        // What the verifiers finished meanwhile is reported now, so results keep up with them.
        while (pipeline.oldestEnded())
            settleOldest();
    }
    while (!writing.empty())
        joinOldest();
    while (!flights.empty())
        settleOldest();
    report(true);
}

} // namespace Recovery
