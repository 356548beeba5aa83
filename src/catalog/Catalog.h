// The library of everything archived: one SQLite database, its previews folder and its serial queue.
#pragma once

#include "catalog/CatalogRecords.h"
#include "core/SerialQueue.h"
#include "media/VolumeInfo.h"
#include "platform/files/FileLock.h"
#include "platform/sqlite/Sqlite.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

// Whether a drive lookup counts only rows that have companions (an item known to have some).
enum class RequireCompanions { No, Yes };

// One catalog database connection. Every public operation runs its statements on the catalog's
// serial queue "brindlow.catalog" and waits for them, so any thread may call it, the main thread
// included; bodies run one at a time in call order (on the caller's own thread when the queue is
// idle, holding it meanwhile). Operations never throw database errors unless
// they say so: a statement that fails gives the operation's empty answer (and a warning on the log).
// A write answers false when it failed; a write of several statements then leaves the catalog as it
// was (its statements run in one transaction).
class Catalog {
public:
    // One statement parameter: text, 64-bit integer, 64-bit float, blob or NULL.
    using SQLValue = Sqlite::Value;

    // The row written for one archived file on one drive.
    struct NewAsset {
        QString volumeUUID;
        QString relPath; // "/"-separated, relative to the drive's root
        MediaKind kind;
        qint64 size;
        std::optional<QString> sha256;
        std::optional<QDateTime> captureDate;
        std::optional<QString> camera;
        qint64 width;
        qint64 height;
        std::optional<double> duration;
        std::vector<QString> labels;
        qint64 faces;
        std::optional<QString> thumbName;
        QString ocr;
        std::optional<QString> storedSha; // digest of the bytes on the drive when they differ from the source
        std::optional<QString> sourceID;  // photo-library identifier of the source item
    };

    struct ArchivedRecord {
        qint64 id = 0;
        QString relPath;
        std::optional<QString> storedSha;
    };

    struct CompanionRecord {
        QString relPath;
        QString sha256;
        std::optional<QString> storedSha;
        // What the file holds instead of `storedSha` once a replacement recorded before it was
        // placed has taken its name (see markReplacing); absent when none is under way.
        std::optional<QString> pendingSha;
    };

    // Where a drive holds a complete copy: the main file's path first, then the matched companions'.
    struct Location {
        QString volumeUUID;
        std::vector<QString> relPaths;
        friend bool operator==(const Location&, const Location&) = default;
    };

    // One verified file of a second copy: `path` relative to the folder it was copied into, the
    // source's digest and the digest of the bytes written.
    struct ArchiveFile {
        QString path;
        std::optional<QString> original;
        std::optional<QString> stored;
        // The digest the file holds instead of `stored` when a replacement under way has already
        // been placed: either is the file as recorded.
        std::optional<QString> pending;
    };

    // One file written to a destination for a camera-card item.
    struct OffloadedFile {
        QString rel;
        qint64 size = 0;
        friend bool operator==(const OffloadedFile&, const OffloadedFile&) = default;
    };

    // The application's catalog: "Catalog.sqlite" in supportDirectory(), opened (created, migrated)
    // by the first call under a guard; a call that fails leaves the next one to try again. When the
    // database cannot be opened the application runs on a temporary fallback database
    // "Brindlow-fallback.sqlite" (isFallback() is then true) in a folder only this user can reach
    // (PrivateFolder::make). A library that another program holds, or whose lock cannot be used, is
    // never a reason for the fallback. Throws AppError with a message for the user: BrindlowError
    // domain "Brindlow.Catalog" code heldElsewhere or lockUnusable, or code 1 when neither database
    // opens (the message then starts "Brindlow cannot run without its catalog"). The window opens it
    // before it shows, so that no failure comes later. Any thread.
    static Catalog& openShared();
    // openShared(), for callers that cannot go on without it: a failure ends the process with the
    // message on the standard error stream and exit status 1. Any thread.
    static Catalog& shared();

    // The application-support folder "Brindlow" ($XDG_DATA_HOME/Brindlow), created when asked for.
    static QUrl supportDirectory();

    // Where the application's catalog lives: "Catalog.sqlite" in supportDirectory().
    static QUrl sharedURL();

    // One program per library: every catalog object holds the lock file "<database>-lock" beside
    // its database for its whole life, shared by every catalog of this process on that file, so
    // that two programs never run archive jobs on one library at once (each would take the
    // other's partial files for a killed run's leftovers). The lock of `database` for this
    // process, taken now when no other process holds it; null when one does. Throws
    // FileLock::Error when the lock cannot be taken for any other reason. Any thread.
    static std::shared_ptr<const FileLock> holdLibrary(const QUrl& database);
    // The error code (domain "Brindlow.Catalog") of a library that another process holds.
    static constexpr int heldElsewhere = 3;
    // The error code (domain "Brindlow.Catalog") of a library whose lock file cannot be used: a
    // named pipe, folder or link in its place, another user's file, a file system that refuses
    // locks. The message names the file and says what to do.
    static constexpr int lockUnusable = 4;

    // Opens or creates the database at `url` and brings its schema up to date. The previews folder
    // is `previewsDirectory`, or "Previews" beside the database; it is created when missing.
    // Throws BrindlowError domain "Brindlow.Catalog" code 1 "Could not open catalog" (also when the
    // folder is missing), code heldElsewhere when another process holds the library, or code
    // lockUnusable; nothing of the database is opened in the last two cases. A library in a folder
    // this process may not write is opened without the lock when it cannot be had there.
    explicit Catalog(const QUrl& url, const std::optional<QUrl>& previewsDirectory = std::nullopt);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // Opens `primary`; when that fails, `fallback`, and marks the catalog as a fallback. Throws
    // the fallback's open error when neither opens, and the primary's error at once when another
    // process holds it (a second program must not go on beside it on another catalog) or its lock
    // cannot be used (the user can mend that; a temporary catalog would hide it).
    static std::unique_ptr<Catalog> openWithFallback(const QUrl& primary, const QUrl& fallback);

    const QUrl& previewsDirectory() const { return previewsDirectory_; }

    // True when this is the temporary catalog used because the real one could not be opened. It
    // holds only what was recorded in this session, so it must never overwrite a drive's backup.
    bool isFallback() const { return fallback_; }

    // Drives.
    // Records a mounted drive: a new drive gets a row; a known one gets its name, capacity, free
    // space and last-seen time replaced, keeping its label and health-check state. False when the
    // row could not be written.
    bool upsertVolume(const QString& uuid, const QString& name, qint64 total, qint64 free);
    // Every known drive with its asset count, bytes and first archive date, ordered by name.
    std::vector<CatalogVolume> volumes();
    // Stores the end of a health check now with its number of bad files. False when it could not
    // be stored; an unknown drive changes nothing and is no failure.
    bool setChecked(const QString& volumeUUID, qint64 bad);

    // Runs `work`, which calls this catalog's operations, on the queue in one transaction: their
    // writes are committed together at the end, or not at all when `work` throws or the process
    // dies before then. An operation inside that answers false (or empty) has rolled back only its
    // own part. Blocks the caller meanwhile, so `work` should do catalog writes and nothing slow.
    // Throws what `work` throws, or BrindlowError when the commit fails. Any thread but the queue's.
    template <typename F> void inOneTransaction(F&& work) {
        onQueue([&] {
            try {
                db_.transaction([&] {
                    work();
                    return 0;
                });
            } catch (const Sqlite::Error& error) {
                throw BrindlowError(2,
                                    QStringLiteral("Couldn't record in the catalog (") + error.message() +
                                        QStringLiteral(")."),
                                    QStringLiteral("Brindlow.Catalog"));
            }
        });
    }

    // Assets and companions.
    // Records one archived file and returns its new row id. A row already recorded at the same
    // drive and path is replaced (its faces, companions and full-text row go with it) in one
    // savepoint. Throws BrindlowError domain "Brindlow.Catalog" code 2 when the row cannot be
    // written; the catalog is then as it was before the call.
    qint64 insert(const NewAsset& asset);
    // Records one companion file of an asset; false when the row could not be written.
    bool addCompanion(qint64 assetID, const QString& relPath, const QString& sha256,
                      const std::optional<QString>& storedSha, const std::optional<QString>& src);
    std::vector<CompanionRecord> companions(qint64 assetID);
    // Gives a recorded asset the extras made after it was recorded (its labels, face count, preview
    // name and recognised text), with its full-text row, in one transaction; faces themselves go
    // through addFace. False when no such row is left (it was replaced meanwhile) or it could not
    // be written.
    bool setExtras(qint64 assetID, const std::vector<QString>& labels, qint64 faces,
                   const std::optional<QString>& thumbName, const QString& ocr);
    // The `src` of the companion at `relPath` of the most recently archived asset on the drive.
    std::optional<QString> companionSource(const QString& volumeUUID, const QString& relPath);
    // The digest recorded for the companion at `sidecarPath` that the most recently archived asset
    // at `relPath` on the drive holds without a source: a sidecar the run wrote for the credits.
    // Absent when there is none.
    std::optional<QString> creditSidecar(const QString& volumeUUID, const QString& relPath,
                                         const QString& sidecarPath);
    // Before a recorded companion file is replaced on a drive: every companion row of the drive at
    // `relPath` notes `sha` as the digest the file will hold, so that a process killed between the
    // replacement and the recording of the item leaves a file the catalog still vouches for (the
    // rows then take either digest; recording the item writes new rows). False when the rows could
    // not be written: the file must then not be replaced.
    bool markReplacing(const QString& volumeUUID, const QString& relPath, const QString& sha);
    // An asset row as it was recorded: its id with the drive and path it was written for.
    struct RecordedRow {
        qint64 id = 0;
        QString volumeUUID;
        QString relPath;
    };
    // How many of `rows` the catalog no longer holds as recorded: gone, or their id now another
    // drive's or path's. All of them when the catalog cannot be read.
    qint64 rowsMissing(const std::vector<RecordedRow>& rows);
    // The digest the file on the drive must have: the stored digest, else the source's.
    std::optional<QString> storedChecksum(qint64 assetID);
    // Forgets a drive with its assets, their faces, companions and full-text rows, and the card
    // offloads made to it, all in one transaction: false when any of it fails, and then nothing is
    // removed.
    bool removeVolume(const QString& uuid);
    // The drives forgotten through this catalog (removeVolume) since it was opened: how many so
    // far, and which since that count stood at `mark`. Lets work that recorded rows tell a drive
    // the user removed from the library apart from rows lost otherwise (a rebuild, another
    // program). In memory only; on the queue, from any thread but the queue's.
    quint64 volumeRemovals();
    std::set<QString> volumesRemovedSince(quint64 mark);

    // ---- Work a rebuild must not cut through ----
    // Held by an archive run or a library job for as long as it reads and records: a rebuild
    // refuses while any is held, and work begun during a rebuild waits until it has ended, so
    // that no job goes on writing onto a database swapped under it. Released on destruction, on
    // any thread.
    class Work {
    public:
        Work(Work&& other) noexcept : catalog_(std::exchange(other.catalog_, nullptr)) {}
        Work& operator=(Work&& other) noexcept {
            if (this != &other) {
                release();
                catalog_ = std::exchange(other.catalog_, nullptr);
            }
            return *this;
        }
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        ~Work() { release(); }

    private:
        friend class Catalog;
        explicit Work(Catalog* catalog) : catalog_(catalog) {}
        void release() noexcept;
        Catalog* catalog_;
    };
    // Waits while a rebuild runs, which may take minutes: never on the main thread.
    [[nodiscard]] Work beginWork();
    // The same, giving up once `isCancelled` answers true, which it asks every tenth of a second
    // while it waits (and not at all when no rebuild runs): nothing then.
    [[nodiscard]] std::optional<Work> beginWork(const std::function<bool()>& isCancelled);
    // None, at once, while a rebuild runs. Any thread.
    [[nodiscard]] std::optional<Work> tryBeginWork();

    // Backup and rebuild. A backup holds the queue for its whole run, preview copies included.
    // Writes "Brindlow Library Backup" into `folder`: "Catalog.sqlite" (a standalone database with
    // no write-ahead log) and the previews it names under "Previews". The new database replaces an
    // old one in one rename, so the folder always holds one whole database; previews already there
    // are kept and not copied again; a preview name that would lead outside the folder is skipped.
    // Throws RecoveryError (a fallback catalog refuses at once, leaving the drive's backup alone)
    // or FileSystemError.
    void writeBackup(const QUrl& folder);
    // The name of the folder writeBackup() writes: "Brindlow Library Backup".
    static QString backupFolderName();
    // Replaces this catalog's content with the backup in `folder` (the backup folder itself or
    // the folder holding it), after saving a non-empty catalog aside in "Before Rebuild <UUID>"
    // beside the previews folder, and restores the backup's previews, face thumbnails included.
    // A backup is outside input: only a regular file is opened, read-only and defensively; it is
    // refused unless it passes the integrity check and holds no more than the catalog's own
    // tables, columns and indexes. Its definitions and full-text data are never taken: the rows of
    // the columns this version knows are copied into a new catalog of this version's schema (a
    // scratch file beside this one's), whose full-text index is built from them, and which must be
    // able to record more; only then is anything saved aside. Throws RecoveryError or
    // FileSystemError; the database is then unchanged (previews copied so far and the safety copy
    // stay when the final copy fails).
    //
    // Refused at once while work of this catalog is under way (see Work). The swap refuses, and
    // changes nothing, when another connection to the database has committed since the rebuild
    // began or is writing at that moment: its writer would go on recording onto rows swapped away.
    //
    // Only the final copy holds the queue: the backup is checked and its rows copied into the
    // scratch catalog, the safety copy read and the previews restored on connections of their own,
    // on the caller's thread, while the catalog answers every other call. A change this catalog
    // commits meanwhile (a drive seen, a label) is saved aside again before the copy, which then
    // replaces it like everything else: it lands in the safety copy, not in the rebuilt catalog.
    // `progress`, when given, is told on the caller's thread the rows copied so far and the rows to
    // copy; the report of every row copied comes when only the swap is left. Any thread but the
    // queue's.
    using RebuildProgress = std::function<void(qint64 done, qint64 total)>;
    void rebuild(const QUrl& folder, const RebuildProgress& progress = {});
    // The previews folder + `name`; neither the name nor the file is checked. No queue.
    std::optional<QUrl> previewURL(const std::optional<QString>& name) const;

    // Second copies and drive labels.
    // Records a verified second copy of `asset` on `target` in one transaction: a new row with
    // everything known about the asset, its companions (files[1...]) and its faces. Throws
    // RecoveryError; nothing is recorded then.
    void recordReplica(const CatalogAsset& asset, const VolumeInfo& target, const QUrl& folder,
                       const std::vector<ArchiveFile>& files);
    // Drive UUID to its label, for drives with a non-empty label.
    std::map<QString, QString> driveLabels();
    // Stores `label` unchanged; the empty text removes it. An unknown drive changes nothing. False
    // when the label could not be stored.
    bool labelDrive(const QString& volumeUUID, const QString& label);

    // Copy lookups. None changes the database; a failed statement gives the empty answer.
    // A drive holds a complete copy of an item (main file plus companion hashes) when one of its
    // rows has the item's hash and, for each companion hash, a companion row of its own with it.
    std::optional<QString> existing(const QString& volumeUUID, const QString& sha256);
    bool hasCandidate(const QString& volumeUUID, qint64 size, const QString& fileName);
    std::optional<QString> existingByMeta(const QString& volumeUUID, const QString& fileName, qint64 size,
                                          const std::optional<QDateTime>& captureDate);
    // Newest archive first.
    std::vector<ArchivedRecord> recordsByMeta(const QString& volumeUUID, const QString& fileName, qint64 size,
                                              const std::optional<QDateTime>& captureDate,
                                              const std::optional<QString>& sourceID);
    std::vector<ArchivedRecord> archivedRecords(const QString& volumeUUID, const QString& sha256);
    // Those of `assetIDs` that still have no preview: recorded, and their extras never written (a
    // run stopped between the two), or made from a file that could not be decoded.
    std::vector<qint64> withoutPreview(const std::vector<qint64>& assetIDs);
    // The number of drives holding a complete copy of the item with these companion hashes.
    qint64 copyCount(const QString& sha256, const std::vector<QString>& companionShas = {});
    // Every row with the hash, companions not considered.
    std::vector<std::pair<QString, QString>> locations(const QString& sha256);
    // Per drive the newest row holding a complete copy, in newest-first order.
    std::vector<Location> completeLocations(const QString& sha256, const std::vector<QString>& companionShas);
    // The names of those drives ("Drive" without a name), each name once.
    std::vector<QString> completeDriveNames(const QString& sha256, const std::vector<QString>& companionShas);
    // Names of the drives with a matching row: by hash when one is given, else by name (any ASCII
    // case), size and a capture date less than 2 s away. With RequireCompanions::Yes a row counts
    // only when it has companions, with or without a hash.
    std::vector<QString> drivesHolding(const std::optional<QString>& sha256, const QString& fileName,
                                       qint64 size, const std::optional<QDateTime>& captureDate,
                                       RequireCompanions requireCompanions);
    bool anyCandidate(const QString& fileName, qint64 size);
    // The other drives holding a complete copy of this asset; empty without a hash.
    std::vector<QString> otherDrives(const CatalogAsset& asset);

    // Library search. Results newest capture first, undated last, each with its complete copies.
    // Only the first searchWordLimit words of the query's text count (see ftsQuery), so a pasted
    // page of text costs no more than a short query.
    // The library's search order is read into memory on the queue right after opening (about a
    // second for a million assets; calls made meanwhile wait behind it) and again after a commit
    // by another connection or a rebuild. This catalog's own writes are put in place at the next
    // search; searches read only the rows they return.
    std::vector<CatalogAsset> search(const CatalogQuery& query);
    std::vector<CatalogAsset> allAssets(CatalogQuery::Copies copies);
    std::vector<CatalogAsset> assets(const QString& volumeUUID);
    // The words whose matches the search keeps in memory (a search for them reads no full-text
    // row), in no particular order.
    std::vector<QByteArray> wordsInMemory();
    // A seam for tests only: run on the thread that read a large library's common words after
    // opening, once it read them and before it hands them over. Never set in the program.
    static void setCommonWordsReadForTesting(std::function<void()> hook);
    // The distinct local years of capture after 1900, newest first.
    std::vector<int> years();
    qint64 totalCount();
    // The user's text as FTS5 terms: each run of letters, marks and digits, lower-cased, becomes a
    // quoted prefix term, so no user text is read as query syntax. Empty when there is no word.
    // Only the first searchWordLimit words become terms; later words are ignored: FTS5's cost grows
    // with the square of the terms, and the thousands of a pasted page would hold the catalog's
    // queue for minutes.
    static QString ftsQuery(const QString& text);
    static constexpr int searchWordLimit = 32;

    // Card offloads.
    // Every card offload record of one card on one destination, by the card file's relative path,
    // read in one statement for a caller that asks about a whole card (a re-offload), with the
    // offload generation it reflects. Each signature is kept in its composed form, so a caller
    // compares it with the composed form of its own. Rows without a signature are left out.
    struct OffloadRecord {
        QString composedSignature;
        std::vector<OffloadedFile> files;
    };
    struct CardOffloads {
        quint64 generation = 0;
        std::map<QString, OffloadRecord> byPath;
    };
    CardOffloads cardOffloads(const QString& cardUUID, const QString& destUUID);
    // Changes whenever this catalog's card offload records may have changed: an offload recorded,
    // a drive removed, the catalog rebuilt. Any thread, without waiting for the queue; a reader of
    // cardOffloads() that sees the generation it read still holds the records as they are.
    quint64 offloadGeneration() const { return offloadGeneration_.load(std::memory_order_acquire); }
    // Records (replacing) which files a card item became on a destination. Returns false when
    // nothing was recorded: a file path that is empty or holds a line feed or tab cannot be stored
    // in the file list, so such an offload is refused and any earlier record of the item on that
    // destination removed, and the item is copied again next time.
    bool recordOffload(const QString& cardUUID, const QString& relPath, const QString& sourceSignature,
                       qint64 size, const std::optional<QDateTime>& mtime, const QString& destUUID,
                       const std::vector<OffloadedFile>& files);

    // Faces and people.
    // Files one face of an asset (its embedding as Faces finds it, its thumbnail name) under the
    // person cluster whose centroid is nearest and closer than Faces::sameThreshold, or under a new
    // cluster numbered above every cluster that has faces or still keeps a name. When the asset
    // now shows a named person, its people text and full-text row are rewritten. False when the
    // face could not be recorded; the catalog and the clusters in memory are then as they were.
    bool addFace(qint64 assetID, const std::vector<float>& embedding,
                 const std::optional<QString>& thumbName);
    // Clusters with faces that have a name or at least `minFaces` faces: named ones first, then by
    // faces, most first; at most 60, and of names equal but for letter case only the first.
    std::vector<CatalogPerson> people(int minFaces);
    // Names a cluster (the name trimmed; an empty one removes the name). A name another cluster
    // already has, in any ASCII letter case, merges this cluster into that one, which then bears the
    // name as given. Every asset with a face in either cluster gets its people text rewritten.
    // False when any of it fails; nothing is renamed, merged or rewritten then.
    bool namePerson(qint64 cluster, const QString& name);

private:
    // Faces and people, on the queue only: fills the centroids once from the faces table, and
    // rewrites one asset's people text and full-text row (throwing Sqlite::Error when it cannot).
    void loadCentroids();
    void refreshPeople(qint64 assetID);
    std::optional<qint64> newCluster();

    class Statement;
    class SearchIndex;
    struct Centroid {
        std::vector<float> vec;
        qint64 n = 0;
    };

    enum class Role { library, fallback, scratch };
    Catalog(const QUrl& url, const std::optional<QUrl>& previewsDirectory, Role role);
    // openWithFallback() with the fallback's place asked for only when it is needed.
    static std::unique_ptr<Catalog> openWithFallback(const QUrl& primary,
                                                     const std::function<QUrl()>& fallback);
    // Marks the rebuild under way for its life; throws RecoveryError while work is under way.
    class RebuildTurn;

    // Runs `body` on the queue and waits for its result; every error passes to the caller. On the
    // queue already (inside inOneTransaction) the body runs at once.
    template <typename F> auto onQueue(F&& body) {
        if (queue_->isCurrent()) return body();
        return queue_->sync(std::forward<F>(body));
    }
    // The rule of every operation that does not say it throws: runs `body` on the queue, and when
    // SQLite refuses one of its statements, logs SQLite's reason and answers the body's empty value
    // (no rows, absent, 0, false) in place of an error. A write that failed has rolled back its own
    // transaction by then.
    template <typename F> auto onQueueOrEmpty(F&& body) {
        return onQueue([&]() -> std::invoke_result_t<F&> {
            try {
                return body();
            } catch (const Sqlite::Error& error) {
                logEmptyAnswer(error);
                return {};
            }
        });
    }
    static void logEmptyAnswer(const Sqlite::Error& error);

    // Bodies on the queue (or the constructor) only.
    // Creates what is missing of the tables and indexes (a rebuilt backup may lack some), and adds
    // the columns and full-text table of later versions. Each runs in one transaction: a failure is
    // logged and leaves the database as it was, and the next open tries again.
    void createSchema();
    void migrate();
    void migrateOrThrow(); // migrate()'s work, throwing Sqlite::Error when SQLite refuses a step
    // Whether every table of the schema exists (the catalog can serve), or also every index.
    enum class SchemaParts { tables, tablesAndIndexes };
    bool hasSchema(SchemaParts parts);
    std::set<QString> columns(const QString& table);
    // Rewrites one asset's full-text row; an id without an asset row keeps any row it has. Throws
    // Sqlite::Error when a statement fails, so the write it belongs to is rolled back with it.
    void reindex(qint64 id);
    // Throws RecoveryError when this is the fallback catalog; a drive backup begins with it.
    void refuseBackupFromFallback() const;
    // Backup helpers, on the queue.
    // Writes the backup folder into `folder` from `source` (the catalog's own connection, or one
    // reading the same file).
    void snapshot(const QUrl& folder, Sqlite::Connection& source);
    static void copyDatabase(Sqlite::Connection& source, Sqlite::Connection& destination);
    // A new catalog at `path`, with this one's page size, holding the rows of the open backup
    // `backup`; throws RecoveryError when the backup is not whole or its rows do not fit.
    // Works on its own connections only, on the caller's thread.
    std::unique_ptr<Catalog> restoredCatalog(Sqlite::Connection& backup, const QString& path, int pageSize,
                                             const RebuildProgress& progress);
    // Brings the search index up to date with the database, reading it whole when it cannot be
    // brought up to date; on the queue only.
    void refreshSearchIndex();
    // The sorted ids of the assets matching every term of `words` (an ftsQuery text); the list
    // is `storage` or one the search index keeps, valid until the index changes. On the queue only.
    // `fromMemory` tells whether every word's matches were kept in memory before the call.
    const std::vector<qint64>& wordMatches(const QString& words, std::optional<std::vector<qint64>>& storage,
                                           bool& fromMemory);
    // In a large library, the first search for one of its most common words would walk the
    // full-text table over a good part of the library. So once the search index is read, their
    // matches are read on a thread and a connection of their own and handed to the index on the
    // queue, which brings them up to date with the rows this connection wrote meanwhile; after
    // another connection's commit they are read again. On the queue.
    void startReadingCommonWords();
    void readCommonWords(const QString& path, size_t assets, std::uint64_t wordsSerial);
    std::vector<Location> completeLocationsOnQueue(const QString& sha256,
                                                   const std::vector<QString>& companionShas);

    QUrl previewsDirectory_;
    Sqlite::Connection db_;
    std::unique_ptr<SerialQueue> queue_;
    std::map<qint64, Centroid> centroids_;
    bool centroidsLoaded_ = false;
    // Every drive removeVolume() forgot, in order; on the queue only.
    std::vector<QString> removedVolumes_;
    // Raised on the queue by every change to card_offloads, after it (offloadGeneration()).
    std::atomic<quint64> offloadGeneration_{0};
    // Built on the queue after opening; follows this connection's writes, and is dropped when it
    // cannot follow a change or another connection commits.
    std::unique_ptr<SearchIndex> searchIndex_;
    // The thread reading the common words, and whether the catalog is closing (which stops it).
    std::mutex wordsReaderLock_;
    std::thread wordsReader_; // under wordsReaderLock_
    int wordsReads_ = 0;      // under wordsReaderLock_: reads started
    std::atomic<bool> closing_{false};
    // The library's lock (none for a rebuild's scratch catalog, which nobody else knows of).
    std::shared_ptr<const FileLock> lock_;
    // Work under way and whether a rebuild runs, under workMutex_.
    std::mutex workMutex_;
    std::condition_variable workChanged_;
    int works_ = 0;
    bool rebuilding_ = false;
    // A second instance or a database browser may hold the file briefly; wait for it rather than
    // fail a write at once.
    static constexpr int busyTimeoutMilliseconds = 5000;
    bool fallback_ = false;
};
