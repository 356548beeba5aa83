#include "archive/ItemCredits.h"

#include "archive/ImageMetadataWriter.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "media/ContentHasher.h"
#include "platform/codecs/XmpCredits.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/FileOps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

using Action = Archiver::TargetPlan::Action;

QString digestOf(const QByteArray& bytes) {
    return ContentHasher::hex(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// The file's bytes when it is a regular file (a link is none); nothing otherwise.
std::optional<QByteArray> regularFileBytes(const DriveFiles::Folder& folder, const QString& name) {
    if (!DriveFiles::isRegularFile(folder, name)) return std::nullopt;
    QFile file(DriveFiles::pathOf(folder, name));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Writes `bytes` over the entry `name` of `folder` through the work file `work` beside it,
// flushed and renamed over the name in one step. Throws FileSystemError; the work file is then gone.
void rewriteInFolder(const DriveFiles::Folder& folder, const QString& name, const QString& work,
                     const QByteArray& bytes) {
    DriveFiles::removeEntry(folder, work);
    try {
        FileOps::NewFile file = DriveFiles::createNew(folder, work, 0666);
        file.writeAll(bytes);
        file.flush();
        file.close();
        DriveFiles::replaceEntry(folder, work, name);
    } catch (const FileSystemError&) {
        DriveFiles::removeEntry(folder, work);
        throw;
    }
}

DriveFiles::Folder folderOf(const QString& path, const QString& beneath) {
    const QString folder = QFileInfo(path).absolutePath();
    return DriveFiles::openFolder(beneath.isEmpty() ? folder : beneath, folder,
                                  DriveFiles::CreateMissing::No);
}

} // namespace

ItemCredits::ItemCredits(const ArchiveOptions& options, const std::vector<QUrl>& files, Catalog* catalog,
                         std::vector<VolumeInfo> volumes)
    : copyright_(options.copyright), keywords_(options.keywords.begin(), options.keywords.end()),
      active_(!options.copyright.isEmpty() || !options.keywords.empty()), withSha1_(options.writeMHL),
      files_(files), catalog_(catalog), volumes_(std::move(volumes)) {}

ContentHasher::Digests ItemCredits::digestsOf(const QString& path) const {
    return withSha1_ ? ContentHasher::sha256AndSha1(Url::fromPath(path), BypassCache::Yes)
                     : ContentHasher::Digests{ContentHasher::sha256(Url::fromPath(path), BypassCache::Yes)};
}

ContentHasher::Digests ItemCredits::readBack(const QString& path, size_t k, size_t t) {
    const ContentHasher::Digests read = digestsOf(path);
    readBacks_[{k, t}] = read;
    return read;
}

std::optional<QString> ItemCredits::creditedDigest(size_t j) {
    if (!active_ || j >= files_.size()) return std::nullopt;
    if (const auto known = creditedDigests_.find(j); known != creditedDigests_.end()) return known->second;
    std::optional<QString>& digest = creditedDigests_[j];
    const QString source = Url::path(files_[j]);
    const bool mainEmbeds = ImageMetadataWriter::embedsInto(files_.front());
    if (j == 0 && mainEmbeds) {
        // The same lossless rewrite of the same bytes gives the same file, so a copy credited by an
        // earlier run has exactly the digest of the source credited here.
        if (!scratch_) scratch_.emplace();
        if (!scratch_->isValid()) return std::nullopt;
        const QString work = scratch_->filePath(QStringLiteral("credited"));
        try {
            FileOps::copyAndFlush(source, work);
            XmpCredits::write(work, QFileInfo(source).fileName(), copyright_, keywords_);
            digest = ContentHasher::sha256(Url::fromPath(work));
        } catch (const AppError&) {
            // Not a picture the credits go into: an existing file then is no credited copy of it.
        }
        FileOps::removeFile(work);
        return digest;
    }
    if (j == 0 || mainEmbeds) return std::nullopt;
    // A sidecar copied with a main file that cannot embed the credits takes them when it lies at
    // the main copy's sidecar name: "<stem>.xmp" after the stem the whole set shares.
    const QString stem = QFileInfo(Url::path(files_.front())).completeBaseName();
    const QString name = QFileInfo(source).fileName();
    if (!name.startsWith(stem, Qt::CaseInsensitive) || name.mid(stem.size()) != QStringLiteral(".xmp"))
        return std::nullopt;
    if (const std::optional<QByteArray> bytes =
            ImageMetadataWriter::creditedSidecar(source, copyright_, keywords_))
        digest = digestOf(*bytes);
    return digest;
}

void ItemCredits::plan(const Archiver::ItemPlans& plans) {
    if ((!active_ && !catalog_) || plans.perFile.empty()) return;
    const size_t targets = plans.perFile.front().size();
    drives_.assign(targets, {});
    for (size_t t = 0; t < targets; ++t) {
        Drive& drive = drives_[t];
        const Archiver::TargetPlan& main = plans.perFile.front().at(t);
        drive.beneath = main.beneath;
        drive.mainDestination = Url::path(main.url);
        const QString sidecar = Url::path(ImageMetadataWriter::sidecarLocation(main.url));
        for (size_t k = 1; k < plans.perFile.size(); ++k) {
            if (Url::path(plans.perFile[k].at(t).url) != sidecar) continue;
            drive.companion = k;
            drive.companionAction = plans.perFile[k][t].action;
            drive.keptCompanionSha = plans.perFile[k][t].storedSha;
        }
        if (!drive.companion && keepRecordedSidecar(t, main)) continue;
        if (!active_) continue;
        if (main.action != Action::reuse) continue; // decided once its partial file is verified
        // A main copy kept as it is: credited by an earlier run (then it says so), or a file that
        // is the source's bytes, which takes credits only in a sidecar written now.
        if (main.storedSha)
            drive.into = Into::mainFile;
        else if (ImageMetadataWriter::embedsInto(main.url))
            // A picture the credits could not go into when it was copied (one the metadata library
            // cannot rewrite, or the last one before the drive filled) got a sidecar instead: that
            // sidecar is still its credits, recorded again with it now.
            writeOwnSidecar(t, WriteMissing::No);
        else if (drive.companion)
            drive.into = drive.companionAction == Action::reuse && !drive.keptCompanionSha ? Into::nothing
                                                                                           : Into::companion;
        else
            writeOwnSidecar(t);
    }
}

std::optional<QString> ItemCredits::recordedSidecar(size_t t, const QString& path) const {
    if (!catalog_ || t >= volumes_.size()) return std::nullopt;
    const VolumeInfo& volume = volumes_[t];
    return catalog_->creditSidecar(volume.uuid,
                                   volume.relativePath(Url::fromPath(drives_.at(t).mainDestination)),
                                   volume.relativePath(Url::fromPath(path)));
}

bool ItemCredits::keepRecordedSidecar(size_t t, const Archiver::TargetPlan& main) {
    // Where the credits go into the main copy, a sidecar beside it is no business of this run's.
    const bool beside =
        !active_ ||
        (main.action == Action::reuse ? !main.storedSha : !ImageMetadataWriter::embedsInto(main.url));
    if (!beside) return false;
    Drive& drive = drives_.at(t);
    const QString path = Url::path(ImageMetadataWriter::sidecarLocation(main.url));
    const std::optional<QString> recorded = recordedSidecar(t, path);
    if (!recorded) return false;
    const QString name = QFileInfo(path).fileName();
    std::optional<DriveFiles::Folder> folder;
    ContentHasher::Digests read;
    try {
        folder.emplace(folderOf(path, drive.beneath));
        if (!DriveFiles::isRegularFile(*folder, name)) return false;
        read = digestsOf(DriveFiles::heldPathOf(*folder, name));
    } catch (const AppError& error) {
        // Not there to be read (gone, or its folder): no file that stays on the drive.
        qWarning("Credit sidecar %s: %s", qUtf8Printable(path), error.what());
        return false;
    }
    drive.into = Into::ownSidecar;
    if (read.sha256 != *recorded) {
        // Changed since it was recorded: it stays recorded as it was, so that a health check keeps
        // finding it changed, and nothing of this run goes into a file whose bytes it cannot vouch for.
        sidecars_[t] = {Url::fromPath(path), *recorded, QString(), Archiver::CreditSidecar::Kept::asRecorded};
        if (active_)
            problems_ << QStringLiteral("credits not written on ") + volumes_.at(t).name +
                             QStringLiteral(", as ") + name +
                             QStringLiteral(" there changed after it was archived.");
        return true;
    }
    const QByteArray fresh = ImageMetadataWriter::freshSidecar(copyright_, keywords_).toUtf8();
    if (active_ && regularFileBytes(*folder, name) != fresh) {
        // Nothing but an earlier run's credits: it takes this run's as a first run writes them, the
        // new digest recorded before the file is swapped.
        bool rewritten = false;
        try {
            noteReplacing(t, path, digestOf(fresh));
            rewriteInFolder(*folder, name, Archiver::creditWorkName(name), fresh);
            rewritten = true;
        } catch (const AppError& error) {
            // The earlier credits stay, recorded as they were.
            problems_ << QStringLiteral("credits not written on ") + volumes_.at(t).name +
                             QStringLiteral(" (") + error.message() + QStringLiteral(").");
        }
        // A read that fails fails the item, as for any credit sidecar.
        if (rewritten) read = digestsOf(DriveFiles::heldPathOf(*folder, name));
    }
    sidecars_[t] = {Url::fromPath(path), read.sha256, read.sha1};
    return true;
}

void ItemCredits::noteReplacing(Catalog& catalog, const VolumeInfo& volume, const QString& path,
                                const QString& digest) {
    if (!catalog.markReplacing(volume.uuid, volume.relativePath(Url::fromPath(path)), digest))
        throw BrindlowError(2, QStringLiteral("The library could not note the new checksum of ") +
                                   QFileInfo(path).fileName() + QStringLiteral("."));
}

void ItemCredits::noteReplacing(size_t t, const QString& path, const QString& digest) const {
    if (!catalog_ || t >= volumes_.size()) return;
    noteReplacing(*catalog_, volumes_[t], path, digest);
}

void ItemCredits::planStreamed(const std::vector<std::vector<QUrl>>& planned) {
    Archiver::ItemPlans plans;
    for (const std::vector<QUrl>& perTarget : planned) {
        std::vector<Archiver::TargetPlan>& file = plans.perFile.emplace_back();
        for (const QUrl& url : perTarget)
            file.push_back({url, Action::write, QFileInfo(Url::path(url)).absolutePath(), std::nullopt});
    }
    plan(plans);
}

Archiver::PartialFinisher ItemCredits::finisher(size_t k) {
    if (!active_ || drives_.empty()) return {};
    if (k == 0)
        return [this](size_t t, const DriveFiles::Folder& folder, const QString& partial,
                      const QString& destination) { return finishMain(t, folder, partial, destination); };
    const bool takesCredits =
        std::any_of(drives_.begin(), drives_.end(), [k](const Drive& drive) { return drive.companion == k; });
    if (!takesCredits) return {};
    return [this, k](size_t t, const DriveFiles::Folder& folder, const QString& partial,
                     const QString&) -> std::optional<QString> {
        const Drive& drive = drives_.at(t);
        if (drive.into != Into::companion || drive.companion != k) return std::nullopt;
        return finishCompanion(k, t, folder, partial);
    };
}

std::optional<QString> ItemCredits::finishMain(size_t t, const DriveFiles::Folder& folder,
                                               const QString& partial, const QString& destination) {
    Drive& drive = drives_.at(t);
    drive.mainDestination = destination;
    if (ImageMetadataWriter::embedsInto(Url::fromPath(destination)) &&
        ImageMetadataWriter::embedInFolder(folder, partial, Archiver::creditWorkName(partial),
                                           QFileInfo(destination).fileName(), copyright_, keywords_)) {
        drive.into = Into::mainFile;
        return readBack(DriveFiles::heldPathOf(folder, partial), 0, t).sha256;
    }
    creditBeside(t, folder);
    return std::nullopt;
}

void ItemCredits::creditBeside(size_t t, const DriveFiles::Folder& folder) {
    Drive& drive = drives_.at(t);
    if (!drive.companion) {
        writeOwnSidecar(t, WriteMissing::Yes, &folder);
        return;
    }
    drive.into = Into::companion;
    if (drive.companionAction != Action::reuse || drive.keptCompanionSha) return;
    // The sidecar copied with the item is already under its name, as its source's bytes: the lines
    // go into it in one step before the main copy takes its name.
    // It lies in the main copy's folder, reached through that folder held open.
    const QString name =
        QFileInfo(Url::path(ImageMetadataWriter::sidecarLocation(Url::fromPath(drive.mainDestination))))
            .fileName();
    const std::optional<QByteArray> bytes =
        ImageMetadataWriter::creditedSidecar(DriveFiles::heldPathOf(folder, name), copyright_, keywords_);
    if (!bytes) {
        drive.into = Into::nothing;
        return;
    }
    // Recorded with the item by an earlier run, it is recorded with its new digest before it changes.
    noteReplacing(t, DriveFiles::pathOf(folder, name), digestOf(*bytes));
    rewriteInFolder(folder, name, Archiver::creditWorkName(name), *bytes);
    drive.keptCompanionSha = readBack(DriveFiles::heldPathOf(folder, name), *drive.companion, t).sha256;
}

void ItemCredits::writeOwnSidecar(size_t t, WriteMissing missing, const DriveFiles::Folder* held) {
    Drive& drive = drives_.at(t);
    drive.into = Into::nothing;
    const QString path =
        Url::path(ImageMetadataWriter::sidecarLocation(Url::fromPath(drive.mainDestination)));
    const QString name = QFileInfo(path).fileName();
    const QByteArray fresh = ImageMetadataWriter::freshSidecar(copyright_, keywords_).toUtf8();
    std::optional<DriveFiles::Folder> opened;
    QString readPath = path;
    try {
        if (!held) opened.emplace(folderOf(path, drive.beneath));
        const DriveFiles::Folder& folder = held ? *held : *opened;
        if (held) readPath = DriveFiles::heldPathOf(folder, name);
        if (DriveFiles::hasEntry(folder, name)) {
            // A file there holding exactly these credits is the sidecar an earlier run placed for
            // this copy (recorded, or killed before it could be); anything else belongs to someone
            // else and keeps its bytes.
            if (regularFileBytes(folder, name) != fresh) return;
        } else if (missing == WriteMissing::No) {
            return;
        } else {
            rewriteInFolder(folder, name, Archiver::creditWorkName(name), fresh);
        }
    } catch (const FileSystemError& error) {
        // While a copy is placed, its credits failing fails it before it takes its name: a copy
        // left at its name without them would be reused so by every later run.
        if (held) throw;
        // A copy kept from before stays archived without credits, as when a sidecar cannot be
        // written.
        qWarning("No credit sidecar %s: %s", qUtf8Printable(path), error.what());
        return;
    }
    drive.into = Into::ownSidecar;
    const ContentHasher::Digests read = digestsOf(readPath);
    sidecars_[t] = {Url::fromPath(path), read.sha256, read.sha1};
}

std::optional<QString> ItemCredits::finishCompanion(size_t k, size_t t, const DriveFiles::Folder& folder,
                                                    const QString& partial) {
    const std::optional<QByteArray> bytes =
        ImageMetadataWriter::creditedSidecar(DriveFiles::heldPathOf(folder, partial), copyright_, keywords_);
    if (!bytes) return std::nullopt;
    rewriteInFolder(folder, partial, Archiver::creditWorkName(partial), *bytes);
    return readBack(DriveFiles::heldPathOf(folder, partial), k, t).sha256;
}

void ItemCredits::amend(std::vector<std::vector<Archiver::CopyResult>>& results) const {
    for (size_t t = 0; t < drives_.size(); ++t) {
        const Drive& drive = drives_[t];
        if (drive.into == Into::companion && drive.companion && drive.keptCompanionSha &&
            results.at(*drive.companion).at(t).reusedExisting)
            results[*drive.companion][t].storedSha = drive.keptCompanionSha;
    }
    if (!withSha1_) return;
    // Only where the result still names the bytes that read gave: a copy whose credits were
    // written again after it has no SHA-1 from it.
    for (const auto& [where, read] : readBacks_) {
        const auto& [k, t] = where;
        if (k >= results.size() || t >= results[k].size()) continue;
        Archiver::CopyResult& result = results[k][t];
        if (result.storedSha == read.sha256 && !read.sha1.isEmpty()) result.sha1 = read.sha1;
    }
}
