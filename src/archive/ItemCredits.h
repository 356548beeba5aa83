// An item's credits written while its files are copied, so that no copy takes its final name
// before it carries them: into the main file's partial file, into the partial file of the sidecar
// copied with it, or as a sidecar of their own placed before the main file's copy.
#pragma once

#include "archive/ArchiveOptions.h"
#include "archive/Archiver.h"
#include "media/ContentHasher.h"

#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <vector>

// One item of a run, on the run's thread. Made once the item is planned; finisher(k) is handed to
// the verified copy of file k (main file first), amend() and sidecars() are read after the last.
class ItemCredits {
public:
    // `files`: the item's source files, main file first. With `catalog` and the `volumes` of the
    // item's drives (in target order), a credit sidecar an earlier run recorded beside a main copy
    // stays recorded with it, and takes this run's credits in one recorded replacement.
    ItemCredits(const ArchiveOptions& options, const std::vector<QUrl>& files, Catalog* catalog = nullptr,
                std::vector<VolumeInfo> volumes = {});
    ItemCredits(const ItemCredits&) = delete;
    ItemCredits& operator=(const ItemCredits&) = delete;

    // Before a file at `path` on `volume` that the catalog may record is replaced: its rows there
    // note `digest` as what it will hold (Catalog::markReplacing), so a process killed on either
    // side of the replacement leaves a file the catalog vouches for. Throws BrindlowError when the
    // rows could not be written; the file must then stay as it is.
    static void noteReplacing(Catalog& catalog, const VolumeInfo& volume, const QString& path,
                              const QString& digest);

    // Whether the run writes credits at all.
    bool active() const { return active_; }

    // For the planner: the digest file `j` has on a drive once it carries these credits, when it is
    // a file that takes them (an embeddable main file, or the "<stem>.xmp" copied with a main file
    // that cannot embed them); nothing otherwise or when they cannot be written. Worked out from the
    // source on the computer's disk (in a temporary folder), at most once per file.
    std::optional<QString> creditedDigest(size_t j);

    // Where the credits of each drive go, from the item's plans. Call once, before any copy, also
    // in a run without credits: a credit sidecar an earlier run recorded beside a main copy is
    // taken up here (see keepRecordedSidecar). Throws FileSystemError when such a sidecar, rewritten,
    // cannot be read back.
    void plan(const Archiver::ItemPlans& plans);

    // plan() for a photo-library item, whose files are known only once streamed: `planned[k][t]` is
    // where resource k goes on drive t, every one written anew.
    void planStreamed(const std::vector<std::vector<QUrl>>& planned);

    // The work on file k's verified partial files; empty when file k takes no credits anywhere.
    Archiver::PartialFinisher finisher(size_t k);

    // Notes in `results` what was credited in place of a file already under its final name (a
    // sidecar kept from an earlier copy whose main file was written anew), and, when the run writes
    // receipts, the SHA-1 of each credited file from the read-back that gave its `storedSha`, so
    // the receipt need not read it again.
    void amend(std::vector<std::vector<Archiver::CopyResult>>& results) const;

    // The credit sidecars written or found, by target: none is one of the item's own copies.
    const Archiver::CreditSidecars& sidecars() const { return sidecars_; }

    // Why this run's credits are missing from a drive, one line each (without the item's name),
    // where an earlier run's credit sidecar is in the way.
    const QStringList& problems() const { return problems_; }

private:
    enum class Into { nothing, mainFile, companion, ownSidecar };
    struct Drive {
        Into into = Into::nothing;
        QString beneath;                 // the walk root of this drive's copies
        QString mainDestination;         // the main file's planned copy
        std::optional<size_t> companion; // the file copied to the main copy's sidecar name
        Archiver::TargetPlan::Action companionAction = Archiver::TargetPlan::Action::write;
        std::optional<QString> keptCompanionSha; // a kept companion credited in place
    };

    std::optional<QString> finishMain(size_t t, const DriveFiles::Folder& folder, const QString& partial,
                                      const QString& destination);
    std::optional<QString> finishCompanion(size_t k, size_t t, const DriveFiles::Folder& folder,
                                           const QString& partial);
    // Reads a credited file back (digestsOf) and keeps its digests for file `k` on target `t`.
    ContentHasher::Digests readBack(const QString& path, size_t k, size_t t);
    // The file's digests read past the cache: SHA-256, and SHA-1 too where the run writes receipts.
    ContentHasher::Digests digestsOf(const QString& path) const;
    // Credits for a main copy that takes them in a sidecar: into the companion at that name (its
    // partial file, or the kept file itself), else a sidecar of its own.
    // `folder`: the main copy's folder, held open while the copy is placed.
    void creditBeside(size_t t, const DriveFiles::Folder& folder);
    // A sidecar holding just these credits beside the main copy on drive `t`: written when none is
    // there (unless told not to), taken as it is when one holds exactly them. Through `held`, the
    // main copy's folder while it is placed, when given: a failure then throws FileSystemError, so
    // the copy fails before it takes its name; otherwise the copy just goes without credits.
    // The credit sidecar an earlier run recorded beside the main copy of drive `t` (planned as
    // `main`), when this run's credits would go beside that copy, or the run writes none: kept
    // recorded while it is on the drive, as the catalog has it; given this run's credits in place of
    // its own when it still holds what was recorded. False when the catalog records none there, or
    // it is gone from the drive (the usual course then follows).
    bool keepRecordedSidecar(size_t t, const Archiver::TargetPlan& main);
    // What the catalog records for the sidecar at `path` beside drive `t`'s main copy.
    std::optional<QString> recordedSidecar(size_t t, const QString& path) const;
    // noteReplacing() for a file at `path` on drive `t`; without a catalog, does nothing.
    void noteReplacing(size_t t, const QString& path, const QString& digest) const;

    enum class WriteMissing { No, Yes };
    void writeOwnSidecar(size_t t, WriteMissing missing = WriteMissing::Yes,
                         const DriveFiles::Folder* held = nullptr);

    QString copyright_;
    std::vector<QString> keywords_;
    bool active_ = false;
    bool withSha1_ = false;
    std::vector<QUrl> files_;
    std::vector<Drive> drives_;
    Archiver::CreditSidecars sidecars_;
    std::map<size_t, std::optional<QString>> creditedDigests_;
    std::map<std::pair<size_t, size_t>, ContentHasher::Digests> readBacks_; // by file, target
    std::optional<QTemporaryDir> scratch_;
    Catalog* catalog_ = nullptr;
    std::vector<VolumeInfo> volumes_;
    QStringList problems_;
};
