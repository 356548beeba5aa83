// Verified copies: one hashed read of the source into partial files beside every destination,
// a flush, an uncached read-back, and only then the final name.
#include "archive/Archiver.h"

#include "archive/ArchiveErrors.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "media/CullActions.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Folders.h"
#include "platform/files/Sha256.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <exception>
#include <future>
#include <memory>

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

// The partial files of one call that still stand: whatever ends the call removes them, unless
// they were moved into place (or already removed) first.
class PartialFiles {
public:
    PartialFiles() = default;
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;
    ~PartialFiles() {
        for (const QString& path : paths_)
            FileOps::removeFile(path); // cleanup after the failure being thrown: a miss is no news
    }
    void add(const QString& path) { paths_.push_back(path); }
    void forget(const QString& path) { std::erase(paths_, path); }

private:
    std::vector<QString> paths_;
};

// One destination that receives a written copy.
struct Written {
    size_t plan;
    QString destination; // the final name: the plan's, or a free one beside it
    QString partial;
    std::unique_ptr<FileOps::NewFile> file;
    QString readBack;              // the partial file's digest as the device returned it
    std::exception_ptr readFailed; // or why it could not be read back
};

// Runs `work` on every destination at once: each usually sits on its own drive, so flushing and
// reading back take as long as the slowest drive, not the sum. Returns once all are done; then
// throws the first failure in plan order.
template <typename Work> void onEveryDestination(std::vector<Written>& written, Work work) {
    std::vector<std::future<void>> others;
    for (size_t i = 1; i < written.size(); ++i)
        others.push_back(std::async(std::launch::async, [&, i] { work(written[i]); }));
    std::exception_ptr failure;
    try {
        work(written.front());
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::future<void>& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace

bool Archiver::sameFile(const QUrl& a, const QUrl& b) {
    const auto first = FileStatus::read(Url::path(a), FollowLinks::Yes);
    const auto second = FileStatus::read(Url::path(b), FollowLinks::Yes);
    return first && second && first->device == second->device && first->inode == second->inode;
}

std::vector<Archiver::CopyResult> Archiver::copyVerified(const QUrl& source,
                                                         const std::vector<TargetPlan>& plans,
                                                         const std::optional<QString>& knownSha,
                                                         const Progress& progress) {
    const QString sourcePath = Url::path(source);
    const FileStatus attributes = FileStatus::require(sourcePath, FollowLinks::Yes);
    const qint64 size = attributes.size;
    for (const TargetPlan& plan : plans)
        if (sameFile(source, plan.url)) throw ArchiveErrors::destinationIsOriginal();
    const auto cancelled = [this] { return isCancelled(); };

    std::vector<CopyResult> results(plans.size());
    const auto reused = [&](const QUrl& url, const QString& digest) {
        return CopyResult{url, digest, size, /*verified*/ true, /*reusedExisting*/ true};
    };

    const bool anyWritten = std::any_of(plans.begin(), plans.end(), [](const TargetPlan& plan) {
        return plan.action != TargetPlan::Action::reuse;
    });
    if (!anyWritten) {
        const QString digest =
            knownSha ? *knownSha : ContentHasher::sha256(source, BypassCache::No, cancelled);
        report(progress, size);
        for (size_t i = 0; i < plans.size(); ++i)
            results[i] = reused(plans[i].url, digest);
        return results;
    }

    // Declared before the open files, so those are closed before their names are removed.
    PartialFiles partials;
    std::vector<Written> written;
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].action == TargetPlan::Action::reuse) continue;
        QString destination = Url::path(plans[i].url);
        if (plans[i].action == TargetPlan::Action::write && FileOps::exists(destination))
            destination = Url::path(CullActions::uniqueURL(plans[i].url));
        const QString partial = partialOf(destination);
        FileOps::removeFile(partial); // a leftover of a copy that was killed; none is the usual case
        std::unique_ptr<FileOps::NewFile> file;
        try {
            file = std::make_unique<FileOps::NewFile>(FileOps::createExclusive(partial, 0666));
        } catch (const FileSystemError& error) {
            if (isAboutTheFolder(QFileInfo(destination).absolutePath())) throw cannotWriteTo(destination);
            throw FileSystemError(error.errorNumber(), destination);
        }
        partials.add(partial);
        written.push_back({i, destination, partial, std::move(file)});
    }

    // Reading ahead lets the next chunk come from the disk while this one is hashed and written.
    Sha256 hasher;
    {
        FileReader reader(sourcePath, BypassCache::No, ContentHasher::chunk, FollowLinks::Yes,
                          ReadAhead::Yes);
        if (cancelled()) throw CancellationError();
        qint64 read = 0;
        for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next()) {
            read += chunk.size();
            // The digest of a large chunk is taken on a helper thread while the chunk is written;
            // the future waits for it on every way out, so the chunk outlives its use there.
            std::future<void> hashing;
            if (chunk.size() >= hashAsideFrom)
                hashing = std::async(std::launch::async, [&hasher, chunk] { hasher.add(chunk); });
            else
                hasher.add(chunk);
            for (Written& target : written)
                target.file->writeAll(chunk);
            if (hashing.valid()) hashing.get();
            report(progress, chunk.size());
            if (cancelled()) throw CancellationError();
        }
        // A file rewritten or still growing while it was read gives a digest of no version of it
        // (or of a truncated one): only bytes that stood still from the first chunk to the last
        // make a copy. The partial files go with the failure.
        if (read != size || reader.status().st_size != size || !reader.unchangedSinceOpened())
            throw changedWhileArchived(sourcePath);
    }
    // A failed flush or close means the device may not hold what was written: the whole call fails
    // as a failed write does, before anything is read back or moved.
    onEveryDestination(written, [](Written& target) {
        target.file->flush();
        target.file->close();
    });
    const QString digest = ContentHasher::hex(hasher.finish());
    if (knownSha && *knownSha != digest) throw changedWhileArchived(sourcePath);

    // A read-back that fails is thrown only when its plan's turn comes, so the destinations before
    // it are placed as they would be one after the other.
    onEveryDestination(written, [&](Written& target) {
        try {
            target.readBack =
                ContentHasher::sha256(Url::fromPath(target.partial), BypassCache::Yes, cancelled);
        } catch (...) {
            target.readFailed = std::current_exception();
        }
    });
    auto next = written.begin();
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].action == TargetPlan::Action::reuse) {
            results[i] = reused(plans[i].url, digest);
            continue;
        }
        const Written& target = *next++;
        if (target.readFailed) std::rethrow_exception(target.readFailed);
        if (target.readBack != digest) {
            FileOps::removeFile(target.partial);
            partials.forget(target.partial);
            results[i] = CopyResult{Url::fromPath(target.destination), digest, size, false, false};
            continue;
        }
        QString placed = target.destination;
        if (plans[i].action == TargetPlan::Action::replace && FileOps::exists(target.destination)) {
            FileOps::replace(target.partial, target.destination);
        } else {
            // Never over a file that appeared since the name was chosen: that one stays, and the
            // copy takes the next free name beside it, numbered from the planned name.
            const QUrl& planned = plans[i].url;
            placed = FileOps::move(target.partial, target.destination, [&](const QString&) {
                return Url::path(CullActions::uniqueURL(planned));
            });
        }
        partials.forget(target.partial);
        // The date is a courtesy the copy is complete without; a file system that cannot keep it
        // (or a drive that forbids it) still holds a verified copy.
        if (attributes.modified) {
            try {
                FileOps::setModificationDate(placed, *attributes.modified);
            } catch (const FileSystemError&) {
            }
        }
        results[i] = CopyResult{Url::fromPath(placed), digest, size, true, false};
    }
    return results;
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
