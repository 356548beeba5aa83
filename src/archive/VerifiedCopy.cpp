// Verified copies: one hashed read of the source into partial files beside every destination,
// a flush, an uncached read-back, and only then the final name.
#include "archive/Archiver.h"

#include "archive/ArchiveErrors.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/CullActions.h"
#include "media/VolumeInfo.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/DriveFlush.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Folders.h"
#include "platform/files/Sha256.h"
#include "platform/files/UncachedFile.h"
#include "platform/files/WorkerPool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

const QString partialSuffix = QStringLiteral(".brindlow-partial");

// Below this a chunk is hashed on the copying thread: a helper thread would cost more than it saves.
constexpr qsizetype hashAsideFrom = 1 << 20;

BrindlowError cannotWriteTo(const QString& destination) {
    return ArchiveErrors::cannotWriteTo(QFileInfo(destination).absolutePath());
}

// The longest name a file system takes, in bytes of UTF-8 (ext4, btrfs, tmpfs; exFAT counts
// UTF-16 units, of which there are never more).
constexpr qsizetype nameMax = 255;

// The partial file of `destination`: its name with the suffix, or for a name too long to take the
// suffix, a shortened name that still ends in it. Always the same for one destination, so a copy
// removes what a killed copy to the same name left.
QString partialOf(const QString& destination) {
    const QFileInfo info(destination);
    const QString name = info.fileName();
    if ((name + partialSuffix).toUtf8().size() <= nameMax) return destination + partialSuffix;
    const QString tag =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    QString stem = name;
    while ((stem + tag + partialSuffix).toUtf8().size() > nameMax)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return info.path() + QLatin1Char('/') + stem + tag + partialSuffix;
}

// Whether a failure to create a partial file in `folder` lies in the folder (missing, read-only, no
// permission): error 3 names it. In a folder that takes new files the fault lies in the name (too
// long, characters the file system refuses, each with an errno of its own choosing on FUSE) and is
// said in the file system's own words.
bool isAboutTheFolder(const QString& folder) {
    return !Folders::takesNewFiles(folder);
}

// The first character of `name` that FAT32 and exFAT cannot store (besides "/"), if any.
std::optional<QChar> refusedOnFAT(const QString& name) {
    static const QString refused = QStringLiteral("\"*/:<>?\\|");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || refused.contains(c)) return c;
    return std::nullopt;
}

// Why the file at `destination` could not be made, when the drive's format is the reason. Linux's
// FAT32 and exFAT drivers answer a name they cannot store with "No such file or directory" (exFAT),
// "Operation not permitted" (FAT32) or "Invalid argument", which would send the user looking
// elsewhere: on such a drive, a name holding a character it refuses is the reason.
std::optional<FileSystemError> nameRefused(const FileSystemError& error, const QString& destination) {
    if (error.errorNumber() != ENOENT && error.errorNumber() != EINVAL && error.errorNumber() != EPERM)
        return std::nullopt;
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(destination));
    const QString format = volume ? volume->formatShort() : QString();
    if (!volume || (format != QStringLiteral("exFAT") && !volume->isFAT32())) return std::nullopt;
    const std::optional<QChar> refused = refusedOnFAT(QFileInfo(destination).fileName());
    if (!refused) return std::nullopt;
    const QString what = refused->unicode() < 0x20
                             ? QStringLiteral("control characters")
                             : QStringLiteral("\u201C") + *refused + QStringLiteral("\u201D");
    return FileSystemError(error.errorNumber(), destination,
                           QStringLiteral("\u201C") + volume->name +
                               QStringLiteral("\u201D can't hold this name (") +
                               (volume->isFAT32() ? QStringLiteral("FAT32") : format) +
                               QStringLiteral(" doesn't allow ") + what + QStringLiteral(" in names)"));
}

BrindlowError changedWhileArchived(const QString& source) {
    return BrindlowError(
        42, QStringLiteral("\u201C") + QFileInfo(source).fileName() +
                QStringLiteral("\u201D changed while it was being archived. Run the archive again."));
}

void report(const Archiver::Progress& progress, qint64 bytes) {
    if (progress) progress(bytes);
}

// The path with its links resolved, also for a name that does not exist yet (its folder's links
// resolved); just cleaned when not even the folder exists.
QString resolvedPath(const QString& path) {
    const QFileInfo info(path);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty()) return canonical;
    if (const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath(); !folder.isEmpty())
        return folder + QLatin1Char('/') + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

// A read-back that follows the writes of one large partial file: it reads, past the page cache, what
// the device has finished writing while later chunks are still written, so the drive reads and
// writes at once instead of by turns, and only the tail is left to read once the file is flushed.
// The digest it gives counts only after the flush succeeded: nothing is placed before that.
class FollowingReadBack {
public:
    // How far behind the writes it reads: beyond the write-behind window of a new file (32 MiB),
    // whose device writes have finished by then, so its reads rarely wait for a write.
    static constexpr qint64 behind = 48 * 1024 * 1024;
    // Files below this have too little behind that distance to read early.
    static constexpr qint64 from = 96 * 1024 * 1024;

    // Null when the partial file cannot be opened past the cache (tmpfs, some FUSE): its read-back
    // then starts after the flush, as for a small file.
    // `written` is the descriptor the partial file is written through: the file opened here by name
    // must be that very file.
    static std::unique_ptr<FollowingReadBack> start(const QString& partial, int written, bool withSha1,
                                                    std::function<bool()> cancelled) {
        if (FileReader::directRefusedForTesting()) return nullptr;
        std::unique_ptr<UncachedFile> file = UncachedFile::openBeside(partial, written);
        if (!file) return nullptr;
        std::unique_ptr<FollowingReadBack> follower(
            new FollowingReadBack(std::move(file), withSha1, std::move(cancelled)));
        follower->task_ =
            AwaitedTask<ContentHasher::Digests>(pool().submit([raw = follower.get()] { return raw->run(); }));
        return follower;
    }
    ~FollowingReadBack() {
        stop();
        task_.wait();
    }
    FollowingReadBack(const FollowingReadBack&) = delete;
    FollowingReadBack& operator=(const FollowingReadBack&) = delete;

    // The writer's news: the first `bytes` were written some time ago (a read of them past the cache
    // still waits for any of them not yet on the device); then, once the file is flushed, that it
    // is whole.
    void settled(qint64 bytes) {
        tell([&] { settled_ = std::max(settled_, bytes); });
    }
    void flushed() {
        tell([&] { flushed_ = true; });
    }
    void stop() {
        tell([&] { stopped_ = true; });
    }

    // The digests of the whole file as read back; nullopt when the file system refused the uncached
    // read after all, so it is read back the usual way. Throws the read's failure or cancellation.
    std::optional<ContentHasher::Digests> result() {
        ContentHasher::Digests digests = task_.get();
        if (refused_) return std::nullopt;
        return digests;
    }

private:
    FollowingReadBack(std::unique_ptr<UncachedFile> file, bool withSha1, std::function<bool()> cancelled)
        : file_(std::move(file)), withSha1_(withSha1), cancelled_(std::move(cancelled)) {}

    // Its tasks wait on a writer, never on one another, and read on their own thread.
    // Room for every destination of the few files a pipelined run has in flight.
    static WorkerPool& pool() {
        static WorkerPool pool(6, "read-behind");
        return pool;
    }

    template <typename Change> void tell(Change change) {
        {
            std::lock_guard guard(lock_);
            change();
        }
        wake_.notify_all();
    }

    ContentHasher::Digests run() {
        constexpr size_t chunk = ContentHasher::chunk;
        const auto buffer = UncachedFile::buffer(chunk);
        if (!buffer) throw std::bad_alloc();
        Sha256 sha256;
        std::optional<Sha1> sha1;
        if (withSha1_) sha1.emplace();
        qint64 offset = 0;
        for (;;) {
            bool whole = false;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] {
                    return stopped_ || flushed_ || settled_ >= offset + static_cast<qint64>(chunk);
                });
                if (stopped_) throw CancellationError();
                whole = flushed_;
            }
            if (cancelled_()) throw CancellationError();
            // Before the flush only whole chunks behind the writer are read; after it, on to the end.
            size_t filled = 0;
            try {
                filled = file_->readAt(buffer.get(), chunk, offset);
            } catch (const FileSystemError& error) {
                // Some file systems accept O_DIRECT at open and refuse it at the first read.
                if (error.errorNumber() != EINVAL || offset != 0) throw;
                refused_ = true;
                return {};
            }
            // The file held less than the writer had written: it was cut short meanwhile.
            if (!whole && filled < chunk) throw FileSystemError(EIO, file_->path());
            const QByteArrayView data(reinterpret_cast<const char*>(buffer.get()),
                                      static_cast<qsizetype>(filled));
            if (filled > 0) {
                AwaitedTask<void> aside;
                if (sha1)
                    aside =
                        AwaitedTask<void>(WorkerPool::digests().submit([&sha1, data] { sha1->add(data); }));
                sha256.add(data);
                if (aside.valid()) aside.get();
            }
            offset += static_cast<qint64>(filled);
            if (whole && filled < chunk) break;
        }
        return {ContentHasher::hex(sha256.finish()), sha1 ? ContentHasher::hex(sha1->finish()) : QString(),
                offset};
    }

    const std::unique_ptr<UncachedFile> file_;
    const bool withSha1_;
    const std::function<bool()> cancelled_;
    std::mutex lock_;
    std::condition_variable wake_;
    qint64 settled_ = 0;   // guarded by lock_
    bool flushed_ = false; // guarded by lock_
    bool stopped_ = false; // guarded by lock_
    bool refused_ = false; // the task's own, read after it ended
    AwaitedTask<ContentHasher::Digests> task_;
};

// One destination that receives a written copy. Its work happens in its folder, held open from
// the start: the partial file is made, read back and renamed there by name alone, so a link
// planted at any folder on the way, or at the partial file's name, sends nothing elsewhere.
struct Written {
    size_t plan;
    DriveFiles::Folder folder;
    QString destination; // the final name: the plan's, or a free one beside it
    QString partial;     // a name in `folder`
    std::unique_ptr<FileOps::NewFile> file;
    std::unique_ptr<FollowingReadBack> follower; // for a large file on a drive that reads uncached
    std::optional<DriveFlush::Mark> written;     // when its writes ended, on a drive flushed whole
    ContentHasher::Digests readBack;             // the partial file's digests as the device returned it
    std::exception_ptr readFailed;               // or why it could not be read back
    bool standing = false; // the partial file is there and no longer needed once the call ends

    QString partialPath() const { return DriveFiles::pathOf(folder, partial); }
};

// The partial files of one call that still stand: whatever ends the call removes them, unless
// they were moved into place (or already removed) first. Declared before the open files, so those
// are closed before their names are removed.
class PartialFiles {
public:
    explicit PartialFiles(std::vector<Written>& written) : written_(written) {}
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;
    ~PartialFiles() {
        // Cleanup after the failure being thrown: a miss is no news.
        for (Written& target : written_) {
            target.file.reset();
            if (!target.standing) continue;
            DriveFiles::removeEntry(target.folder, target.partial);
            DriveFiles::removeEntry(target.folder, Archiver::creditWorkName(target.partial));
        }
    }

private:
    std::vector<Written>& written_;
};

// The folder a copy to `destination` is written in: reached from `beneath` without following a
// link, or when no such root is given, opened as the system resolves it.
DriveFiles::Folder folderOf(const QString& destination, const QString& beneath) {
    const QString folder = QFileInfo(destination).absolutePath();
    return DriveFiles::openFolder(beneath.isEmpty() ? folder : beneath, folder,
                                  DriveFiles::CreateMissing::No);
}

// The threads that flush and read back every destination but the first (which the calling thread
// serves). Their tasks wait on the reading and digest pools, never on one another.
WorkerPool& otherDestinations() {
    static WorkerPool pool(3, "destinations");
    return pool;
}

// The threads that write a chunk to every destination but the first (which the copying thread
// writes). Their tasks wait on nothing but their own device.
WorkerPool& destinationWrites() {
    static WorkerPool pool(3, "copy-writes");
    return pool;
}

// Runs `work` on every destination at once, the first on the calling thread and the others on
// `pool`: each usually sits on its own drive, so writing, flushing and reading back take as long as
// the slowest drive, not the sum. Returns once all are done; then throws the first failure in plan
// order.
template <typename Work> void onEveryDestination(WorkerPool& pool, std::vector<Written>& written, Work work) {
    std::vector<AwaitedTask<void>> others;
    for (size_t i = 1; i < written.size(); ++i)
        others.emplace_back(pool.submit([&, i] { work(written[i]); }));
    std::exception_ptr failure;
    try {
        if (!written.empty()) work(written.front());
    } catch (...) {
        failure = std::current_exception();
    }
    for (AwaitedTask<void>& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// The partial file's SHA-256, and with `withSha1` its SHA-1, from one uncached read with several
// chunks in flight. The SHA-1 of a large chunk is taken on a digest thread beside the SHA-256.
ContentHasher::Digests readBack(const QString& partial, bool withSha1,
                                const std::function<bool()>& cancelled) {
    FileReader reader(partial, BypassCache::Yes, ContentHasher::chunk, FollowLinks::Yes, ReadAhead::Yes);
    Sha256 sha256;
    std::optional<Sha1> sha1;
    if (withSha1) sha1.emplace();
    qint64 bytes = 0;
    for (;;) {
        if (cancelled()) throw CancellationError();
        const QByteArrayView chunk = reader.next();
        if (chunk.isEmpty()) break;
        AwaitedTask<void> aside;
        if (sha1 && chunk.size() >= hashAsideFrom)
            aside = AwaitedTask<void>(WorkerPool::digests().submit([&sha1, chunk] { sha1->add(chunk); }));
        else if (sha1)
            sha1->add(chunk);
        sha256.add(chunk);
        if (aside.valid()) aside.get();
        bytes += chunk.size();
    }
    return {ContentHasher::hex(sha256.finish()), sha1 ? ContentHasher::hex(sha1->finish()) : QString(),
            bytes};
}

} // namespace

QString Archiver::creditWorkName(const QString& partialName) {
    return QStringLiteral(".~") +
           QString::fromLatin1(
               QCryptographicHash::hash(partialName.toUtf8(), QCryptographicHash::Sha1).toHex().left(16)) +
           partialSuffix;
}

bool Archiver::sameFile(const QUrl& a, const QUrl& b) {
    const auto first = FileStatus::read(Url::path(a), FollowLinks::Yes);
    const auto second = FileStatus::read(Url::path(b), FollowLinks::Yes);
    return first && second && first->device == second->device && first->inode == second->inode;
}

// What lies between the two halves of a verified copy: the partial files written and flushing,
// and what placing them needs. Declared in this order so that the partial files are removed (their
// files closed first) before the followers stop and are waited for.
struct Archiver::PendingCopy::State {
    Archiver* engine = nullptr;
    QString sourcePath;
    std::optional<QDateTime> modified; // the source's, for the placed copies
    qint64 size = 0;
    std::vector<TargetPlan> plans;
    // With nothing written: the final results, already known when the first half ends.
    std::optional<std::vector<CopyResult>> settled;
    QString digest; // of the source as written
    bool withSha1 = false;
    bool flushed = false;
    std::exception_ptr flushFailure; // of flush(), thrown by complete()
    bool readBack = false;           // every destination was read back (or its failure kept)
    bool completed = false;
    std::vector<Written> written;
    PartialFiles partials{written};

    bool cancelled() const { return engine->isCancelled(); }
};

Archiver::PendingCopy::PendingCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}

Archiver::PendingCopy::~PendingCopy() = default;

qint64 Archiver::PendingCopy::bytes() const {
    return state_->size;
}

std::unique_ptr<Archiver::PendingCopy> Archiver::writeCopy(const QUrl& source,
                                                           const std::vector<TargetPlan>& plans,
                                                           const std::optional<QString>& knownSha,
                                                           const Progress& progress) {
    auto state = std::make_unique<PendingCopy::State>();
    state->engine = this;
    state->sourcePath = Url::path(source);
    state->plans = plans;
    const QString& sourcePath = state->sourcePath;
    const FileStatus attributes = FileStatus::require(sourcePath, FollowLinks::Yes);
    const qint64 size = attributes.size;
    state->size = size;
    state->modified = attributes.modified;
    for (const TargetPlan& plan : plans)
        if (sameFile(source, plan.url)) throw ArchiveErrors::destinationIsOriginal();
    const auto cancelled = [this] { return isCancelled(); };

    const auto reused = [&](const TargetPlan& plan, const QString& digest) {
        return CopyResult{plan.url, digest, size, /*verified*/ true, /*reusedExisting*/ true, plan.storedSha};
    };

    const bool anyWritten = std::any_of(plans.begin(), plans.end(), [](const TargetPlan& plan) {
        return plan.action != TargetPlan::Action::reuse;
    });
    if (!anyWritten) {
        const QString digest =
            knownSha ? *knownSha : ContentHasher::sha256(source, BypassCache::No, cancelled);
        report(progress, size);
        std::vector<CopyResult> results(plans.size());
        for (size_t i = 0; i < plans.size(); ++i)
            results[i] = reused(plans[i], digest);
        state->settled = std::move(results);
        return std::unique_ptr<PendingCopy>(new PendingCopy(std::move(state)));
    }

    std::vector<Written>& written = state->written;
    written.reserve(plans.size());
    // From here on, a throw destroys the state and with it every partial file made so far.
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].action == TargetPlan::Action::reuse) continue;
        QString destination = Url::path(plans[i].url);
        if (plans[i].action == TargetPlan::Action::write && FileOps::exists(destination))
            destination = Url::path(CullActions::uniqueURL(plans[i].url));
        std::optional<DriveFiles::Folder> folder;
        try {
            folder.emplace(folderOf(destination, plans[i].beneath));
        } catch (const FileSystemError& error) {
            // A link on the way is refused as a folder that cannot be written.
            if (error.errorNumber() == ELOOP || error.errorNumber() == ENOTDIR ||
                error.errorNumber() == EXDEV || isAboutTheFolder(QFileInfo(destination).absolutePath()))
                throw cannotWriteTo(destination);
            throw;
        }
        const QString partial = QFileInfo(partialOf(destination)).fileName();
        // Leftovers of a copy that was killed (or a link planted at the name: the link itself goes);
        // none is the usual case.
        DriveFiles::removeEntry(*folder, partial);
        DriveFiles::removeEntry(*folder, Archiver::creditWorkName(partial));
        std::unique_ptr<FileOps::NewFile> file;
        try {
            file = std::make_unique<FileOps::NewFile>(DriveFiles::createNew(*folder, partial, 0666));
        } catch (const FileSystemError& error) {
            if (isAboutTheFolder(folder->path())) throw cannotWriteTo(destination);
            if (const auto refused = nameRefused(error, destination)) throw *refused;
            throw FileSystemError(error.errorNumber(), destination);
        }
        // Read back from the device in any case: the copy goes there without passing the cache.
        // A file of several chunks is given its size first, so that each chunk's write is queued
        // behind the one before instead of waiting for it.
        if (file->writeUncached() && size > ContentHasher::chunk) file->reserve(size);
        written.push_back({i, std::move(*folder), destination, partial, std::move(file)});
        written.back().standing = true;
    }
    const bool withSha1 = sha1FromReadBack;
    state->withSha1 = withSha1;
    if (size >= FollowingReadBack::from)
        for (Written& target : written)
            target.follower = FollowingReadBack::start(target.partialPath(), target.file->descriptor(),
                                                       withSha1, cancelled);

    // Reading ahead lets the next chunk come from the disk while this one is hashed and written.
    // A chunk's write past the cache goes on while the next chunk is taken, so the reader holds
    // two chunks for the writes.
    Sha256 hasher;
    {
        FileReader reader(sourcePath, BypassCache::No, ContentHasher::chunk, FollowLinks::Yes, ReadAhead::Yes,
                          ChunksHeld::Two);
        // On every way out, the writes under way end before the reader's chunks they write from go.
        struct WritesSettled {
            std::vector<Written>& written;
            ~WritesSettled() {
                for (Written& target : written)
                    try {
                        target.file->settleWrites();
                    } catch (const FileSystemError&) {
                        // Only on a way out with its own failure: the partial files go with it.
                    }
            }
        } writesSettled{written};
        if (cancelled()) throw CancellationError();
        qint64 read = 0;
        for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next()) {
            read += chunk.size();
            // The digest of a large chunk is taken on a digest thread while the chunk is written;
            // the task is waited for on every way out, so the chunk outlives its use there.
            AwaitedTask<void> hashing;
            if (chunk.size() >= hashAsideFrom)
                hashing =
                    AwaitedTask<void>(WorkerPool::digests().submit([&hasher, chunk] { hasher.add(chunk); }));
            else
                hasher.add(chunk);
            // Every drive takes the chunk at once: a write past the cache lasts as long as the
            // device takes, so the drives write side by side rather than by turns.
            // What the follower reads lies further behind than the one write left under way.
            const auto write = [chunk, read](Written& target) {
                target.file->writeQueued(chunk);
                if (target.follower) target.follower->settled(read - FollowingReadBack::behind);
            };
            onEveryDestination(destinationWrites(), written, write);
            if (hashing.valid()) hashing.get();
            report(progress, chunk.size());
            if (cancelled()) throw CancellationError();
        }
        // A file rewritten or still growing while it was read gives a digest of no version of it
        // (or of a truncated one): only bytes that stood still from the first chunk to the last
        // make a copy. The partial files go with the failure.
        if (read != size || reader.status().st_size != size || !reader.unchangedSinceOpened())
            throw changedWhileArchived(sourcePath);
        onEveryDestination(destinationWrites(), written,
                           [](Written& target) { target.file->settleWrites(); });
    }
    // The device starts on the tail now; the wait for it is the second half's, off the writer's path.
    for (Written& target : written) {
        target.file->startFlush();
        if (flushDrivesWhole && DriveFlush::coversWhole(target.file->descriptor()))
            target.written = DriveFlush::mark(target.file->descriptor());
    }
    state->digest = ContentHasher::hex(hasher.finish());
    if (knownSha && *knownSha != state->digest) throw changedWhileArchived(sourcePath);
    return std::unique_ptr<PendingCopy>(new PendingCopy(std::move(state)));
}

void Archiver::PendingCopy::flush() {
    State& state = *state_;
    if (std::exchange(state.flushed, true) || state.settled) return;
    // A failed flush or close means the device may not hold what was written: the whole call fails
    // as a failed write does, before anything is read back or moved.
    try {
        if (state.cancelled()) throw CancellationError();
        onEveryDestination(otherDestinations(), state.written, [](Written& target) {
            if (target.written) {
                // The file's own bytes are written back here, and their failures reported; one
                // flush of the drive then commits them with every other copy's written before it.
                target.file->writeBackData();
                DriveFlush::covering(target.file->descriptor(), *target.written, target.file->path());
            } else {
                target.file->flushData();
            }
            target.file->close();
            if (target.follower) target.follower->flushed();
        });
    } catch (...) {
        state.flushFailure = std::current_exception();
    }
}

void Archiver::PendingCopy::readBackAhead() {
    State& state = *state_;
    if (state.settled || std::exchange(state.readBack, true)) return;
    flush();
    if (state.flushFailure) return;
    const bool withSha1 = state.withSha1;
    const auto cancelled = [&state] { return state.cancelled(); };
    // A read-back that fails is thrown only when its plan's turn comes, so the destinations before
    // it are placed as they would be one after the other.
    onEveryDestination(otherDestinations(), state.written, [&](Written& target) {
        try {
            std::optional<ContentHasher::Digests> followed;
            if (target.follower) followed = target.follower->result();
            target.readBack = followed ? *followed : readBack(target.partialPath(), withSha1, cancelled);
        } catch (...) {
            target.readFailed = std::current_exception();
        }
    });
}

std::vector<Archiver::CopyResult> Archiver::PendingCopy::complete(const PartialFinisher& finish,
                                                                  Placing placing,
                                                                  FileOps::FolderFlush folderFlush,
                                                                  const BeforeReplacing& beforeReplacing) {
    State& state = *state_;
    if (std::exchange(state.completed, true)) throw std::logic_error("a pending copy completes once");
    if (state.settled) return *state.settled;
    const std::vector<TargetPlan>& plans = state.plans;
    std::vector<Written>& written = state.written;
    const QString& digest = state.digest;
    std::vector<CopyResult> results(plans.size());

    readBackAhead();
    if (state.flushFailure) std::rethrow_exception(state.flushFailure);
    if (placing == Placing::wholeOrNothing)
        for (const Written& target : written)
            if (target.readFailed) std::rethrow_exception(target.readFailed);
    auto next = written.begin();
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].action == TargetPlan::Action::reuse) {
            results[i] = CopyResult{plans[i].url, digest, state.size, true, true, plans[i].storedSha};
            continue;
        }
        Written& target = *next++;
        if (target.readFailed) std::rethrow_exception(target.readFailed);
        if (target.readBack.sha256 != digest) {
            DriveFiles::removeEntry(target.folder, target.partial);
            target.standing = false;
            results[i] = CopyResult{Url::fromPath(target.destination), digest, state.size, false, false};
            continue;
        }
        // Whatever is still to be written into the copy goes in before it takes its name, so a copy
        // under its final name is always the finished one, whenever the process is killed.
        std::optional<QString> storedSha;
        if (finish) storedSha = finish(i, target.folder, target.partial, target.destination);
        const QString name = QFileInfo(target.destination).fileName();
        QString placed = target.destination;
        // Never over a file that appeared since the name was chosen: that one stays, and the copy
        // takes the next free name beside it, numbered from the planned name.
        const QUrl& planned = plans[i].url;
        const auto nextName = [&](const QString&) { return Url::path(CullActions::uniqueURL(planned)); };
        const bool replaces =
            plans[i].action == TargetPlan::Action::replace && DriveFiles::hasEntry(target.folder, name);
        // The record first, the file after: killed in between, the record names both digests.
        if (replaces && beforeReplacing) beforeReplacing(i, target.destination, storedSha.value_or(digest));
        if (!plans[i].beneath.isEmpty()) {
            // On a drive: renamed inside the folder held open, whatever was planted above it.
            if (replaces)
                DriveFiles::replaceEntry(target.folder, target.partial, name, folderFlush);
            else
                placed = DriveFiles::placeNew(target.folder, target.partial, name, nextName, folderFlush);
        } else if (replaces) {
            FileOps::replace(target.partialPath(), target.destination);
        } else {
            placed = FileOps::move(target.partialPath(), target.destination, nextName, folderFlush);
        }
        target.standing = false;
        // The date is a courtesy the copy is complete without; a file system that cannot keep it
        // (or a drive that forbids it) still holds a verified copy.
        if (state.modified) {
            try {
                FileOps::setModificationDate(placed, *state.modified);
            } catch (const FileSystemError&) {
            }
        }
        // The read-back's SHA-1 is the copy's only while the credits left its bytes alone.
        results[i] = CopyResult{Url::fromPath(placed),
                                digest,
                                state.size,
                                true,
                                false,
                                storedSha,
                                storedSha ? QString() : target.readBack.sha1};
    }
    return results;
}

std::vector<Archiver::CopyResult> Archiver::copyVerified(const QUrl& source,
                                                         const std::vector<TargetPlan>& plans,
                                                         const std::optional<QString>& knownSha,
                                                         const Progress& progress,
                                                         const PartialFinisher& finish) {
    return writeCopy(source, plans, knownSha, progress)->complete(finish);
}

std::vector<Archiver::CopyResult>
Archiver::copyVerified(const QUrl& source, const std::vector<QUrl>& destinations, const Progress& progress) {
    const QString sourcePath = Url::path(source);
    const qint64 size = FileStatus::require(sourcePath, FollowLinks::Yes).size;
    const auto cancelled = [this] { return isCancelled(); };
    const QString sourceResolved = resolvedPath(sourcePath);

    std::optional<QString> sourceSha;
    std::vector<TargetPlan> plans;
    for (const QUrl& destination : destinations) {
        const QString path = Url::path(destination);
        if (sameFile(source, destination) || resolvedPath(path) == sourceResolved)
            throw ArchiveErrors::destinationIsOriginal();
        if (!FileOps::exists(path)) {
            plans.push_back({destination, TargetPlan::Action::write});
            continue;
        }
        const auto existing = FileStatus::read(path, FollowLinks::Yes);
        if (!existing || existing->size != size) {
            plans.push_back({CullActions::uniqueURL(destination), TargetPlan::Action::write});
            continue;
        }
        if (!sourceSha) sourceSha = ContentHasher::sha256(source, BypassCache::No, cancelled);
        const bool identical = ContentHasher::sha256(destination, BypassCache::Yes, cancelled) == *sourceSha;
        plans.push_back(identical
                            ? TargetPlan{destination, TargetPlan::Action::reuse}
                            : TargetPlan{CullActions::uniqueURL(destination), TargetPlan::Action::write});
    }
    return copyVerified(source, plans, sourceSha, progress);
}

Archiver::CopyResult Archiver::copyVerified(const QUrl& source, const QUrl& intoFolder,
                                            const Progress& progress) {
    const QUrl destination =
        Url::fromPath(Url::path(intoFolder) + QLatin1Char('/') + QFileInfo(Url::path(source)).fileName());
    return copyVerified(source, std::vector<QUrl>{destination}, progress).front();
}
