// Whether an item needs copying: the card fast path over offload records, the catalog's record of
// complete copies, and the read-back of those copies before originals go.
#include "archive/ArchiveOptions.h"
#include "archive/Archiver.h"
#include "archive/ExtrasQueue.h"

#include "core/Errors.h"
#include "core/PathNames.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/FileStamp.h"
#include "platform/files/FileStatus.h"
#include "platform/files/RecoveryPath.h"
#include "platform/files/StatusBeneath.h"
#include "platform/files/WorkerPool.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {

// A recorded path on a drive. A path that is malformed or leads off the drive (a catalog rebuilt
// from a tampered backup) names no copy; the answers then treat the copy as missing.
std::optional<QUrl> onDrive(const VolumeInfo& volume, const QString& relPath) {
    try {
        return Recovery::path(relPath, volume.url);
    } catch (const RecoveryError&) {
        return std::nullopt;
    }
}

bool exists(const std::optional<QUrl>& url) {
    return url && FileStatus::read(Url::path(*url), FollowLinks::Yes).has_value();
}

// The device and file numbers of an item's own files, read once per answer: the same-file test of
// Archiver::sameFile against every copy, without reading the source's status again per copy (on a
// card behind FUSE each status read is a round trip to the daemon). Files whose status cannot be
// read are left out, since they are the same file as nothing.
class OwnFiles {
public:
    explicit OwnFiles(const std::vector<QUrl>& files) {
        for (const QUrl& file : files)
            if (const auto status = FileStatus::read(Url::path(file), FollowLinks::Yes))
                ids_.emplace_back(status->device, status->inode);
    }
    // From statuses already read: those of the files found present.
    explicit OwnFiles(const std::vector<FileVersion>& versions) {
        for (const FileVersion& version : versions)
            ids_.emplace_back(version.device, version.inode);
    }
    bool contains(const FileStatus& copy) const {
        return std::find(ids_.begin(), ids_.end(), std::pair{copy.device, copy.inode}) != ids_.end();
    }
    bool contains(const QUrl& copy) const {
        const auto status = FileStatus::read(Url::path(copy), FollowLinks::Yes);
        return status && contains(*status);
    }

private:
    std::vector<std::pair<quint64, quint64>> ids_;
};

// The digest of a source file through the page cache, or nothing when it cannot be read; the
// callers' answer is then "not archived", and the copy step reports the read error itself.
std::optional<QString> digestOf(const QUrl& url) {
    try {
        return ContentHasher::sha256(url, BypassCache::No);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

// Whole-file reads of the checks below, several at once: a drive answers a queue of requests
// faster than one request at a time, and the files of an item are small enough that each is mostly
// the wait for its first read. Its tasks wait only on the shared reading threads, never on its own.
WorkerPool& checkPool() {
    static WorkerPool pool(4);
    return pool;
}

// `work(i)` for every i below `count`, several at once, the caller's thread taking the first.
// `work` must not throw.
template <typename Result, typename Work> std::vector<Result> together(size_t count, const Work& work) {
    std::vector<Result> results(count);
    {
        std::vector<AwaitedTask<void>> tasks;
        tasks.reserve(count);
        for (size_t i = 1; i < count; ++i)
            tasks.emplace_back(checkPool().submit([&results, &work, i] { results[i] = work(i); }));
        if (count > 0) results[0] = work(0);
    }
    return results;
}

// The digest of a copy as the drive holds it; a read error or a cancellation is a mismatch.
bool readsBackAs(const QUrl& copy, const QString& expected, const std::function<bool()>& isCancelled) {
    try {
        return ContentHasher::sha256(copy, BypassCache::Yes, isCancelled) == expected;
    } catch (const FileSystemError&) {
        return false;
    } catch (const CancellationError&) {
        return false;
    }
}

// The status and sidecar digests the next items' signatures need, read on threads of their own
// while the run decides the current item. On a card behind a user-space file system every status
// read and every sidecar open, read and close is a round trip to the card's daemon; taken in turn
// by the run they are its whole wait, taken ahead they overlap with the rest of the decision. A
// digest read ahead is handed out once, and only while the sidecar's stamp is the one it had
// before and after the read and the read is recent, so an edit after the read is still seen (a
// fresh read then takes its place); anything else is read again at the question.
class SignatureReadAhead {
public:
    static SignatureReadAhead& instance() {
        static SignatureReadAhead readAhead;
        return readAhead;
    }

    void request(const QUrl& url) {
        const QString path = Url::path(url);
        const bool sidecar = FileTypes::isSidecar(PathNames::lastComponent(path));
        std::shared_ptr<Entry> entry;
        {
            const std::lock_guard lock(lock_);
            if (const auto found = entries_.find(path); found != entries_.end()) {
                // A read of a while ago says nothing any more; one under way or recent will do.
                if (found->second->state != State::done ||
                    std::chrono::steady_clock::now() - found->second->readAt <= kFreshness)
                    return;
                entries_.erase(found);
            }
            entry = std::make_shared<Entry>();
            entry->sidecar = sidecar;
            entries_.emplace(path, entry);
            order_.emplace_back(path, entry);
            // Entries nobody asked for (items the run passed over) leave in the order they came;
            // one taken or replaced meanwhile has left already.
            while (order_.size() > kCapacity) {
                const auto& [oldest, itsEntry] = order_.front();
                if (const auto kept = entries_.find(oldest);
                    kept != entries_.end() && kept->second == itsEntry)
                    entries_.erase(kept);
                order_.pop_front();
            }
        }
        (void)pool_.submit([this, path, entry] { read(path, *entry); });
    }

    // The digest read ahead for the sidecar at `path` when it still belongs to `version` (read by
    // the caller just now): the same stamp, change time, device and inode, for another card in the
    // same slot can hold a file of the same name, size and date. Nothing when there is none to
    // trust. Waits for a read under way rather than asking the card twice.
    std::optional<QString> take(const QString& path, const FileVersion& version) {
        std::unique_lock lock(lock_);
        const auto found = entries_.find(path);
        if (found == entries_.end()) return std::nullopt;
        const std::shared_ptr<Entry> entry = found->second;
        entries_.erase(found);
        if (entry->state == State::queued) {
            entry->state = State::dropped; // the caller reads it itself; the thread passes it over
            return std::nullopt;
        }
        done_.wait(lock, [&] { return entry->state == State::done; });
        // The change time too: bytes rewritten with the date set back leave it moved on, where the
        // file system keeps one apart from the modification time.
        if (!entry->digest || entry->version != version ||
            std::chrono::steady_clock::now() - entry->readAt > kFreshness)
            return std::nullopt;
        return entry->digest;
    }

    // Requests the files of items[from] up to the end of the window after it, leaving out the items
    // the previous call over the same list already asked for: the run slides the window one item
    // at a time, and asking for every item of it again at each step would cost the run's thread
    // the window's size in look-ups per item.
    void requestWindow(const std::vector<MediaItem>& items, size_t from, size_t count) {
        const size_t end = std::min(items.size(), from + count);
        size_t first = from;
        {
            const std::lock_guard lock(lock_);
            // The same list: same place, same length and the same item where the last window ended.
            if (windowList_ == items.data() && windowSize_ == items.size() && from >= windowFrom_ &&
                from <= windowEnd_ && windowEnd_ > 0 && items[windowEnd_ - 1].url == windowLast_)
                first = std::max(from, windowEnd_);
            windowList_ = items.data();
            windowSize_ = items.size();
            windowFrom_ = from;
            windowEnd_ = std::max(end, first);
            windowLast_ = windowEnd_ > 0 ? items[windowEnd_ - 1].url : QUrl();
        }
        for (size_t i = first; i < end; ++i)
            if (!items[i].isFromPhotos())
                for (const QUrl& url : items[i].allFiles())
                    request(url);
    }

    void waitForReads() {
        std::unique_lock lock(lock_);
        done_.wait(lock, [&] {
            return std::all_of(entries_.begin(), entries_.end(), [](const auto& entry) {
                return entry.second->state == State::done || entry.second->state == State::dropped;
            });
        });
    }

private:
    enum class State { queued, running, done, dropped };
    struct Entry {
        bool sidecar = false;
        State state = State::queued;        // guarded by lock_
        std::optional<FileVersion> version; // before and after the read alike, else nothing
        std::optional<QString> digest;      // of a sidecar read whole
        std::chrono::steady_clock::time_point readAt;
    };
    // Enough for the run's window of items ahead, a few times over.
    static constexpr size_t kCapacity = 256;
    static constexpr std::chrono::seconds kFreshness{2};

    void read(const QString& path, Entry& entry) {
        {
            const std::lock_guard lock(lock_);
            if (entry.state == State::dropped) return;
            entry.state = State::running;
        }
        const auto readAt = std::chrono::steady_clock::now();
        // The status read alone brings the file's name and attributes into the kernel's cache.
        std::optional<FileVersion> version = FileVersion::read(path);
        std::optional<QString> digest;
        if (version && entry.sidecar) {
            digest = digestOf(Url::fromPath(path));
            const std::optional<FileVersion> after = FileVersion::read(path);
            // Changed while read: another size or date, or another file at the name.
            if (after != version) digest.reset();
        }
        const std::lock_guard lock(lock_);
        entry.version = version;
        entry.digest = std::move(digest);
        entry.readAt = readAt;
        entry.state = State::done;
        done_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable done_;
    // The list and the window of items the last requestWindow() asked for, under lock_. Only ever
    // compared: a list gone since whose place, length and last item another list took would at
    // worst go without a read ahead, which changes no answer.
    const MediaItem* windowList_ = nullptr;
    size_t windowSize_ = 0;
    size_t windowFrom_ = 0;
    size_t windowEnd_ = 0;
    QUrl windowLast_;
    std::map<QString, std::shared_ptr<Entry>> entries_; // guarded by lock_
    // guarded by lock_: every entry made, oldest first, also those taken since
    std::deque<std::pair<QString, std::shared_ptr<Entry>>> order_;
    // Two reads in flight keep a card's daemon busy; more only queue behind it.
    WorkerPool pool_{2, "brindlow-ahead"};
};

// The line of the file at `url`, from its status when the caller has it, else from one read now.
QString signatureLine(const QUrl& url, std::optional<FileVersion> version) {
    const QString path = Url::path(url);
    const QString name = PathNames::lastComponent(path);
    if (!version) version = FileVersion::read(path);
    if (!version) return name + QStringLiteral("\tmissing");
    const FileStamp& stamp = version->stamp;
    QString line = name + QLatin1Char('\t') + QString::number(stamp.size) + QLatin1Char('\t') +
                   QString::number(stamp.seconds) + QLatin1Char('.') + QString::number(stamp.nanoseconds);
    if (!FileTypes::isSidecar(name)) return line;
    // An edit that keeps size and date is still seen; an unreadable sidecar can never match.
    std::optional<QString> digest = SignatureReadAhead::instance().take(path, *version);
    if (!digest) digest = digestOf(url);
    return line + QLatin1Char('\t') +
           (digest ? *digest
                   : QStringLiteral("unreadable-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// A photo-library row passes when its file is there and, with companions expected, it has at
// least one companion row, every companion copy is there, and their sizes add up to the item's.
bool photoRowPasses(Catalog& catalog, const VolumeInfo& volume, const Catalog::ArchivedRecord& row,
                    const MediaItem& item, bool companionsExpected) {
    if (!exists(onDrive(volume, row.relPath))) return false;
    if (!companionsExpected) return true;
    const std::vector<Catalog::CompanionRecord> companions = catalog.companions(row.id);
    if (companions.empty()) return false;
    qint64 sum = 0;
    for (const Catalog::CompanionRecord& companion : companions) {
        const std::optional<QUrl> copy = onDrive(volume, companion.relPath);
        if (!copy) return false;
        const std::optional<FileStatus> status = FileStatus::read(Url::path(*copy), FollowLinks::Yes);
        if (!status) return false;
        sum += status->size;
    }
    return item.companionSize == 0 || sum == item.companionSize;
}

// A file row passes when its file is there and each companion hash of the item is matched, one
// to one, by a companion row with that hash whose copy is there. Extra companion rows do not matter.
bool fileRowPasses(Catalog& catalog, const VolumeInfo& volume, const Catalog::ArchivedRecord& row,
                   const std::vector<QString>& companionShas) {
    if (!exists(onDrive(volume, row.relPath))) return false;
    std::vector<Catalog::CompanionRecord> remaining = catalog.companions(row.id);
    for (const QString& hash : companionShas) {
        const auto match =
            std::find_if(remaining.begin(), remaining.end(), [&](const Catalog::CompanionRecord& c) {
                return c.sha256 == hash && exists(onDrive(volume, c.relPath));
            });
        if (match == remaining.end()) return false;
        remaining.erase(match);
    }
    return true;
}

} // namespace

namespace {

// The files of an item that exist now, with the status each was found with.
std::vector<QUrl> presentFiles(const MediaItem& item, std::vector<FileVersion>* versions) {
    std::vector<QUrl> files;
    if (item.isFromPhotos()) return files;
    for (const QUrl& url : item.allFiles()) {
        try {
            FileVersion version = FileVersion::require(Url::path(url));
            files.push_back(url);
            if (versions) versions->push_back(version);
        } catch (const FileSystemError& error) {
            // Only a file the system says is not there is gone; a card that no longer answers
            // (ENOTCONN, EIO) still holds it, and the item fails with the system's own words.
            if (error.errorNumber() != ENOENT && error.errorNumber() != ENOTDIR) throw;
        }
    }
    return files;
}

} // namespace

std::vector<QUrl> Archiver::sourceFiles(const MediaItem& item) {
    return presentFiles(item, nullptr);
}

bool Archiver::isCardSource(const VolumeInfo& volume, const ArchiveOptions& options) {
    return volume.isExternal() || options.debugTreatSourceAsCard;
}

Archiver::ItemSource Archiver::itemSource(const MediaItem& item, const ArchiveOptions& options) {
    ItemSource source;
    if (item.isFromPhotos()) return source;
    source.files = presentFiles(item, &source.versions);
    // Asked for every item of a run: the volume's record is kept per mount while it stays the same.
    source.volume = VolumeInfo::holding(item.url);
    if (!source.volume) source.volume = VolumeInfo::of(item.url);
    if (!source.volume) return source;
    source.path = source.volume->relativePath(item.url);
    source.isCard = isCardSource(*source.volume, options);
    return source;
}

void Archiver::readSignaturesAhead(const std::vector<MediaItem>& items, size_t from) {
    SignatureReadAhead::instance().requestWindow(items, from, kSignaturesAhead);
}

void Archiver::waitForSignaturesAhead() {
    SignatureReadAhead::instance().waitForReads();
}

namespace {

QString signatureOf(const std::vector<QUrl>& files, const std::vector<FileVersion>* versions) {
    struct Line {
        QByteArray key; // UTF-8 of the composed form: byte order is code-point order
        QString text;
    };
    std::vector<Line> lines;
    lines.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        QString text = signatureLine(files[i], versions ? std::optional((*versions)[i]) : std::nullopt);
        lines.push_back({text.normalized(QString::NormalizationForm_C).toUtf8(), std::move(text)});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.key < b.key; });
    QStringList joined;
    for (const Line& line : lines)
        joined.append(line.text);
    return joined.join(QLatin1Char('\n'));
}

} // namespace

QString Archiver::sourceSignatureOf(const ItemSource& source) {
    return signatureOf(source.files,
                       source.versions.size() == source.files.size() ? &source.versions : nullptr);
}

bool Archiver::passesCardCheck(const Target& target, const MediaItem& item, const ItemSource& source,
                               const QString& signature) {
    if (!source.volume || !source.path) return false;
    // The card's records on this drive, read in one go for all its files and again after any change.
    const std::pair key{source.volume->uuid, target.volume.uuid};
    auto offloads = cardOffloads_.find(key);
    if (offloads == cardOffloads_.end() || offloads->second.generation != catalog_.offloadGeneration())
        offloads = cardOffloads_.insert_or_assign(key, catalog_.cardOffloads(key.first, key.second)).first;
    const auto record = offloads->second.byPath.find(*source.path);
    if (record == offloads->second.byPath.end() ||
        record->second.composedSignature != signature.normalized(QString::NormalizationForm_C))
        return false;
    const std::vector<Catalog::OffloadedFile>* recorded = &record->second.files;
    if (source.files.empty() || recorded->size() != source.files.size()) return false;
    // Every listed file, present or not: a copy that is one of them is no copy at all. Those not
    // present are the same file as nothing, so the statuses read when the files were found will do.
    const OwnFiles ownFiles =
        source.versions.size() == source.files.size() ? OwnFiles(source.versions) : OwnFiles(item.allFiles());
    // The drive's folder opened once: each recorded copy is then one lookup that cannot leave the
    // drive; only what that lookup cannot judge goes through the full safe join.
    const StatusBeneath drive(Url::path(target.volume.url));
    for (const Catalog::OffloadedFile& file : *recorded) {
        StatusBeneath::Result beneath = drive.status(file.rel);
        std::optional<FileStatus> status = std::move(beneath.status);
        if (beneath.answer == StatusBeneath::Answer::unknown) {
            const std::optional<QUrl> copy = onDrive(target.volume, file.rel);
            if (!copy) return false;
            status = FileStatus::read(Url::path(*copy), FollowLinks::Yes);
        }
        if (!status || status->size != file.size || ownFiles.contains(*status)) return false;
    }
    return true;
}

bool Archiver::takesCardPath(const MediaItem& item, const ItemSource& source, const QString& signature,
                             const std::vector<Target>& targets, const ArchiveOptions& options) {
    if (!source.volume || !source.isCard || !source.path) return false;
    if (!options.skipAlreadyArchived || options.writeMHL || options.deleteOriginalsAfterVerify) return false;
    return std::all_of(targets.begin(), targets.end(), [&](const Target& target) {
        return passesCardCheck(target, item, source, signature);
    });
}

std::vector<Catalog::OffloadedFile>
Archiver::offloadFileList(const Target& target, size_t position,
                          const std::vector<std::vector<CopyResult>>& results) {
    std::vector<Catalog::OffloadedFile> files;
    files.reserve(results.size());
    for (const std::vector<CopyResult>& perTarget : results) {
        const CopyResult& result = perTarget.at(position);
        const std::optional<FileStatus> status = FileStatus::read(Url::path(result.url), FollowLinks::Yes);
        files.push_back({target.volume.relativePath(result.url), status ? status->size : result.bytes});
    }
    return files;
}

std::optional<QString> Archiver::sourceDigest(const QUrl& url) {
    const QString path = Url::path(url);
    const std::optional<FileVersion> before = FileVersion::read(path);
    if (!before) return std::nullopt; // the copy step reports what is wrong with it
    {
        const std::lock_guard guard(digestsLock_);
        if (const auto known = knownDigests_.find(path);
            known != knownDigests_.end() && known->second.version == *before)
            return known->second.sha256;
    }
    if (sourceHashed) sourceHashed(url);
    std::optional<QString> digest;
    try {
        digest = ContentHasher::sha256(url, BypassCache::No, [this] { return isCancelled(); });
    } catch (const FileSystemError&) {
        return std::nullopt;
    } catch (const CancellationError&) {
        // Answered as unreadable, which leads to copying; the caller looks at the flag itself.
        return std::nullopt;
    }
    // Kept only for the version it was read from: a file changed meanwhile is read again.
    if (FileVersion::read(path) == before) {
        const std::lock_guard guard(digestsLock_);
        knownDigests_.insert_or_assign(path, KnownDigest{*before, *digest});
    }
    return digest;
}

void Archiver::forgetSourceDigests(const MediaItem& item) {
    const std::lock_guard guard(digestsLock_);
    if (knownDigests_.empty()) return;
    for (const QUrl& url : item.allFiles())
        knownDigests_.erase(Url::path(url));
}

std::vector<std::optional<QString>> Archiver::sourceDigests(const std::vector<QUrl>& files) {
    return together<std::optional<QString>>(files.size(), [&](size_t i) { return sourceDigest(files[i]); });
}

bool Archiver::alreadyArchived(const MediaItem& item, const std::vector<Target>& targets,
                               std::optional<QString>* mainDigest) {
    const OwnFiles ownFiles(item.allFiles());
    // Hashed at the first target with a candidate, then reused for the others.
    std::optional<std::pair<QString, std::vector<QString>>> hashes;

    for (const Target& target : targets) {
        const VolumeInfo& volume = target.volume;
        std::optional<Catalog::ArchivedRecord> deciding;

        if (item.isFromPhotos()) {
            const bool companionsExpected = item.companionSize > 0 || item.isLiveHint;
            const std::vector<Catalog::ArchivedRecord> rows =
                catalog_.recordsByMeta(volume.uuid, item.fileName(), item.fileSize, item.captureDate,
                                       companionsExpected ? item.photosID : std::nullopt);
            for (const Catalog::ArchivedRecord& row : rows)
                if (photoRowPasses(catalog_, volume, row, item, companionsExpected)) {
                    deciding = row;
                    break;
                }
        } else {
            if (!catalog_.hasCandidate(volume.uuid, item.fileSize, item.fileName())) return false;
            if (!hashes) {
                std::vector<QUrl> files{item.url};
                for (const QUrl& companion : item.companions)
                    if (exists(companion)) files.push_back(companion);
                const std::vector<std::optional<QString>> digests = sourceDigests(files);
                if (!std::all_of(digests.begin(), digests.end(), [](const auto& d) { return d.has_value(); }))
                    return false;
                std::vector<QString> companionShas;
                for (size_t i = 1; i < digests.size(); ++i)
                    companionShas.push_back(*digests[i]);
                hashes.emplace(*digests.front(), std::move(companionShas));
                if (mainDigest) *mainDigest = hashes->first;
            }
            for (const Catalog::ArchivedRecord& row : catalog_.archivedRecords(volume.uuid, hashes->first))
                if (fileRowPasses(catalog_, volume, row, hashes->second)) {
                    deciding = row;
                    break;
                }
        }
        if (!deciding) return false;
        // Archiving a drive onto itself finds the source's own row: that is no second copy.
        const std::optional<QUrl> copy = onDrive(volume, deciding->relPath);
        if (!exists(copy) || ownFiles.contains(*copy)) return false;
    }
    return true;
}

void Archiver::fillMissingExtras(const MediaItem& item, const QString& sha,
                                 const std::vector<Target>& targets, const ArchiveOptions& options) {
    if (!options.makePreviews || item.isFromPhotos()) return;
    std::vector<qint64> rows;
    std::optional<QUrl> copy;
    for (const Target& target : targets) {
        std::vector<qint64> ids;
        std::map<qint64, QString> paths;
        for (const Catalog::ArchivedRecord& row : catalog_.archivedRecords(target.volume.uuid, sha)) {
            ids.push_back(row.id);
            paths[row.id] = row.relPath;
        }
        for (const qint64 id : catalog_.withoutPreview(ids)) {
            rows.push_back(id);
            if (!copy) copy = onDrive(target.volume, paths[id]);
        }
    }
    if (rows.empty()) return;
    // Made from a copy the skip check found, which holds the original's pictures: the original
    // may go to the Trash before the extras are made.
    MediaItem source = item;
    if (copy && exists(copy)) source.url = *copy;
    if (!extras_) extras_ = std::make_shared<ExtrasQueue>(catalog_, *this);
    extras_->add(source, sha, std::move(rows), options.readText ? ReadText::Yes : ReadText::No,
                 options.findFaces ? FindFaces::Yes : FindFaces::No);
}

std::optional<Archiver::Reverified> Archiver::reverifyExisting(const MediaItem& item,
                                                               const std::vector<Target>& targets) {
    // With removal on, a photo-library item is always copied anew.
    if (item.isFromPhotos() || !exists(item.url)) return std::nullopt;
    const std::vector<QUrl> present = sourceFiles(item);
    const OwnFiles ownFiles(present);

    Reverified result;
    const std::vector<std::optional<QString>> digests = sourceDigests(present);
    if (digests.empty() ||
        !std::all_of(digests.begin(), digests.end(), [](const auto& d) { return d.has_value(); }))
        return std::nullopt;
    result.sha = *digests.front();
    for (size_t i = 1; i < digests.size(); ++i)
        result.companionShas.push_back(*digests[i]);

    // A copy and the digest it must read back as.
    struct Check {
        QUrl copy;
        QString expected;
    };
    // The checks of one row: its main copy and one companion copy per companion hash of the item.
    // Nothing, without reading a byte, when a copy is missing or is an original, or a hash has no row.
    const auto checksOf = [&](const VolumeInfo& volume,
                              const Catalog::ArchivedRecord& row) -> std::optional<std::vector<Check>> {
        const std::optional<QUrl> copy = onDrive(volume, row.relPath);
        if (!exists(copy) || ownFiles.contains(*copy)) return std::nullopt;
        std::vector<Check> checks{{*copy, row.storedSha.value_or(result.sha)}};
        std::vector<Catalog::CompanionRecord> remaining = catalog_.companions(row.id);
        for (const QString& hash : result.companionShas) {
            const auto match =
                std::find_if(remaining.begin(), remaining.end(),
                             [&](const Catalog::CompanionRecord& c) { return c.sha256 == hash; });
            if (match == remaining.end()) return std::nullopt;
            const std::optional<QUrl> companion = onDrive(volume, match->relPath);
            if (!exists(companion) || ownFiles.contains(*companion)) return std::nullopt;
            checks.push_back({*companion, match->storedSha.value_or(match->sha256)});
            remaining.erase(match);
        }
        return checks;
    };
    const auto cancelled = [this] { return isCancelled(); };
    // Whether every check of every list reads back as it must, all read together.
    const auto readBack = [&](const std::vector<const std::vector<Check>*>& lists) {
        std::vector<const Check*> all;
        for (const std::vector<Check>* list : lists)
            for (const Check& check : *list)
                all.push_back(&check);
        const std::vector<char> matched = together<char>(all.size(), [&](size_t i) -> char {
            return readsBackAs(all[i]->copy, all[i]->expected, cancelled) ? 1 : 0;
        });
        std::vector<bool> passed;
        size_t at = 0;
        for (const std::vector<Check>* list : lists) {
            passed.push_back(std::all_of(matched.begin() + static_cast<std::ptrdiff_t>(at),
                                         matched.begin() + static_cast<std::ptrdiff_t>(at + list->size()),
                                         [](char m) { return m != 0; }));
            at += list->size();
        }
        return passed;
    };

    // Per target its recorded rows, newest first, and the checks of the first one that could pass.
    struct Candidates {
        std::vector<Catalog::ArchivedRecord> rows;
        size_t next = 0;
        std::optional<std::vector<Check>> checks;
    };
    std::vector<Candidates> candidates(targets.size());
    const auto advance = [&](size_t t) {
        Candidates& c = candidates[t];
        c.checks.reset();
        while (c.next < c.rows.size() && !c.checks)
            c.checks = checksOf(targets[t].volume, c.rows[c.next++]);
        return c.checks.has_value();
    };
    for (size_t t = 0; t < targets.size(); ++t) {
        candidates[t].rows = catalog_.archivedRecords(targets[t].volume.uuid, result.sha);
        if (!advance(t)) return std::nullopt;
    }
    // Every drive's likely row read back at once; an older row is tried, drive by drive, only where
    // the newest is damaged.
    std::vector<const std::vector<Check>*> first;
    for (const Candidates& c : candidates)
        first.push_back(&*c.checks);
    const std::vector<bool> passed = readBack(first);
    for (size_t t = 0; t < targets.size(); ++t) {
        bool good = passed[t];
        while (!good) {
            if (isCancelled() || !advance(t)) return std::nullopt;
            good = readBack({&*candidates[t].checks}).front();
        }
        for (const Check& check : *candidates[t].checks)
            result.copies.push_back(check.copy);
    }
    return result;
}
