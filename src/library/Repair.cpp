#include "library/Repair.h"

#include "library/Recovery.h"

#include "archive/Archiver.h"
#include "archive/CopyPipeline.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/files/DriveFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <set>

namespace Recovery {

namespace {

// What one repair call knows from the catalog, built once per call.
struct Tables {
    std::map<QString, QString> expected;          // path on the drive → its stored checksum
    std::map<QString, std::vector<QUrl>> sources; // stored checksum → copies on other drives
};

Tables readTables(const std::set<QString>& wanted, const QString& volumeUUID,
                  const std::map<QString, QUrl>& mounts, Catalog& catalog) {
    Tables tables;
    for (const CatalogAsset& asset : catalog.allAssets(CatalogQuery::Copies::any)) {
        const auto mount = mounts.find(asset.volumeUUID);
        if (mount == mounts.end()) continue;
        const bool onDrive = asset.volumeUUID == volumeUUID;
        for (const ArchiveFile& file : files(asset, catalog)) {
            if (!file.stored) continue;
            QUrl location;
            try {
                location = path(file.path, mount->second);
            } catch (const RecoveryError&) {
                // A recorded path that would leave its drive is neither repaired nor read from.
                continue;
            }
            // Another copy on the drive being repaired shares its fate, so it is never a source.
            if (onDrive) {
                if (wanted.count(file.path)) tables.expected[file.path] = *file.stored;
                continue;
            }
            tables.sources[*file.stored].push_back(location);
        }
    }
    return tables;
}

bool isIntact(const QUrl& file, const QString& sha) {
    try {
        return ContentHasher::sha256(file, BypassCache::Yes) == sha;
    } catch (const AppError&) {
        return false; // missing or unreadable: exactly what a repair is for
    }
}

// One attempt from `source`, in three steps so that a batch can write the next path's copy while
// this one is read back: write() the copy, verify() it (on any one thread), then place() it. Each
// answers false, leaving the damaged file as it was, when the attempt gave no verified copy. The
// work happens in the file's folder, opened from the drive's root without following a link and
// held open: the temporary copy is made, placed and removed there by name alone, so a link planted
// on the drive at a folder's name cannot send the repaired file or its temporary copy elsewhere.
class Attempt {
public:
    Attempt(const QUrl& source, const QUrl& dest, const QUrl& root, const QString& sha)
        : source_(source), destPath_(Url::path(dest)), root_(root), sha_(sha),
          tempName_(QStringLiteral(".repair-") +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // Whatever happened, no temporary copy stays.
    ~Attempt() {
        pending_.reset();
        if (folder_) DriveFiles::removeEntry(*folder_, tempName_);
    }

    bool write(Archiver& archiver) {
        try {
            const QString folderPath = QFileInfo(destPath_).path();
            folder_.emplace(
                DriveFiles::openFolder(Url::path(root_), folderPath, DriveFiles::CreateMissing::Yes));
            if (Archiver::sameFile(source_, Url::fromPath(destPath_))) return false;
            const Archiver::TargetPlan plan{Url::fromPath(DriveFiles::pathOf(*folder_, tempName_)),
                                            Archiver::TargetPlan::Action::write, Url::path(root_)};
            pending_ = archiver.writeCopy(source_, {plan}, std::nullopt, [](qint64) {});
            return true;
        } catch (const AppError& error) {
            warn(error);
            return false;
        }
    }

    qint64 bytes() const { return pending_ ? pending_->bytes() : 0; }

    // Ahead of verify(), on the pipeline's flusher: its failure is verify()'s to report.
    void flush() {
        if (pending_) pending_->flush();
    }

    void verify() {
        try {
            results_ = pending_->complete();
        } catch (const AppError& error) {
            warn(error);
        }
        pending_.reset();
    }

    bool place() {
        if (results_.empty()) return false;
        const Archiver::CopyResult& result = results_.front();
        // A name taken meanwhile sends the copy to a free one beside it: that is the one to move.
        tempName_ = QFileInfo(Url::path(result.url)).fileName();
        if (!result.verified || result.sha256 != sha_) return false;
        try {
            // Over the damaged file in one step, or onto the free name.
            DriveFiles::replaceEntry(*folder_, tempName_, QFileInfo(destPath_).fileName());
            return true;
        } catch (const AppError& error) {
            warn(error);
            return false;
        }
    }

private:
    void warn(const AppError& error) const {
        qWarning("Repairing %s from %s failed: %s", qUtf8Printable(destPath_),
                 qUtf8Printable(Url::path(source_)), error.what());
    }

    const QUrl source_;
    const QString destPath_;
    const QUrl root_;
    const QString sha_;
    QString tempName_;
    std::optional<DriveFiles::Folder> folder_;
    std::unique_ptr<Archiver::PendingCopy> pending_;
    std::vector<Archiver::CopyResult> results_;
};

// One path's repair: start() finds whether it needs one and writes the first source's copy;
// verify() reads it back; finish() places it, or tries the sources after it one by one.
class PathRepair {
public:
    PathRepair(const QString& relative, const QUrl& root, const Tables& tables, Archiver& archiver)
        : relative_(relative), root_(root), tables_(tables), archiver_(archiver) {}

    // Whether a copy now waits for verify().
    bool start() {
        const auto expected = tables_.expected.find(relative_);
        const QString noChecksum = QStringLiteral("No recorded checksum for %1.").arg(relative_);
        if (expected == tables_.expected.end()) return settle(noChecksum);
        try {
            dest_ = path(relative_, root_);
        } catch (const RecoveryError&) {
            return settle(noChecksum); // never recorded as a path on this drive, so never written
        }
        sha_ = expected->second;
        if (isIntact(dest_, sha_)) return settle(std::nullopt);
        if (const auto found = tables_.sources.find(sha_); found != tables_.sources.end())
            sources_ = &found->second;
        return writeNext();
    }

    void flush() {
        if (attempt_) attempt_->flush();
    }

    void verify() {
        if (attempt_) attempt_->verify();
    }

    qint64 bytes() const { return attempt_ ? attempt_->bytes() : 0; }

    std::optional<QString> finish() {
        if (settled_) return *settled_;
        while (attempt_) {
            if (attempt_->place()) {
                attempt_.reset();
                return std::nullopt;
            }
            attempt_.reset();
            ++next_;
            if (writeNext()) attempt_->verify();
        }
        return QStringLiteral("No verified repair for %1. Connect another archive drive and retry.")
            .arg(relative_);
    }

private:
    bool settle(std::optional<QString> message) {
        settled_ = std::move(message);
        return false;
    }

    // Writes the copy of the next source that takes one; false when none is left.
    bool writeNext() {
        for (; sources_ && next_ < sources_->size(); ++next_) {
            attempt_ = std::make_unique<Attempt>((*sources_)[next_], dest_, root_, sha_);
            if (attempt_->write(archiver_)) return true;
            attempt_.reset();
        }
        return false;
    }

    const QString relative_;
    const QUrl root_;
    const Tables& tables_;
    Archiver& archiver_;
    QUrl dest_;
    QString sha_;
    const std::vector<QUrl>* sources_ = nullptr;
    size_t next_ = 0;
    std::unique_ptr<Attempt> attempt_;
    std::optional<std::optional<QString>> settled_; // the answer known without copying
};

} // namespace

std::vector<QString> repair(const std::vector<QString>& paths, const QString& volumeUUID,
                            const std::map<QString, QUrl>& mounts, Catalog& catalog) {
    const auto mount = mounts.find(volumeUUID);
    if (mount == mounts.end()) return {QStringLiteral("Reconnect the drive to repair it.")};
    const Tables tables =
        readTables(std::set<QString>(paths.begin(), paths.end()), volumeUUID, mounts, catalog);
    Archiver archiver(catalog); // private to the call: nothing can cancel a repair half-way
    std::vector<QString> messages;
    // While one path's copy is read back, the next one's is written. A path already in flight is
    // first let through: its repair decides whether the second mention needs one.
    std::deque<std::unique_ptr<PathRepair>> flights;
    CopyPipeline pipeline; // after the paths it works on, so it ends before they go
    const auto settleOldest = [&] {
        std::unique_ptr<PathRepair> oldest = std::move(flights.front());
        flights.pop_front();
        pipeline.takeOldest();
        if (std::optional<QString> message = oldest->finish()) messages.push_back(*message);
    };
    std::vector<QString> started;
    for (const QString& relative : paths) {
        if (std::find(started.begin(), started.end(), relative) != started.end())
            while (!flights.empty())
                settleOldest();
        if (flights.empty()) started.clear();
        while (!flights.empty() && !pipeline.takes(0))
            settleOldest();
        auto item = std::make_unique<PathRepair>(relative, mount->second, tables, archiver);
        PathRepair* copying = item->start() ? item.get() : nullptr;
        const qint64 bytes = copying ? copying->bytes() : 0;
        flights.push_back(std::move(item));
        started.push_back(relative);
        pipeline.add(
            bytes,
            [copying] {
                if (copying) copying->flush();
            },
            [copying] {
                if (copying) copying->verify();
            });
        while (pipeline.oldestEnded())
            settleOldest();
    }
    while (!flights.empty())
        settleOldest();
    return messages;
}

} // namespace Recovery
