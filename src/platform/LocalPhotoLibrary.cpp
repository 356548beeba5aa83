/*
 * Keeps a photo library in one folder: an SQLite database describes assets, resources and albums,
 * and the imported files lie under "originals". Fetches run on the caller's thread under dbMutex,
 * while data requests, authorisation and changes pass through a queue that one worker thread
 * empties in order. A change gathers its wishes in a PhotoChangeRequest, which apply() turns into
 * file copies followed by one database transaction. The pending_files table and a lock file tie
 * both halves together: files being added or purged stay listed until the change is complete, so
 * an interrupted one can be cleaned up later.
 */
#include "platform/LocalPhotoLibrary.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/FileOps.h"
#include "platform/FileReader.h"
#include "platform/PhotoContentTypes.h"
#include "platform/PhotoDecoder.h"
#include "platform/RecoveryPath.h"
#include "platform/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSettings>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace {

const QString errorDomain = QStringLiteral("PhotoLibrary");

// The library folder's layout: its database beside the folder of imported files.
constexpr char databaseName[] = "Library.sqlite";
constexpr char originalsName[] = "originals";

// Codes of the library's own error domain.
enum LibraryError {
    notAuthorised = 1,
    unsupportedResources = 2,
    noSuchAlbum = 3,
    databaseFailed = 4,
    noPicture = 5,
    outsideLibrary = 6
};

// The library's own error for a database that failed, with SQLite's reason.
BrindlowError databaseError(const Sqlite::Error& error) {
    return BrindlowError(databaseFailed,
                         QStringLiteral("The Photos library's database failed: ") + error.message(),
                         errorDomain);
}

// Runs `work`, which reads or changes the database; SQLite's failures leave as the library's own error.
template <typename F> auto inDatabase(F&& work) {
    // The result is returned by value, so statements made inside `work` are finished before the
    // caller goes on. Other exceptions, such as BrindlowError, pass through unchanged.
    try {
        return work();
    } catch (const Sqlite::Error& error) {
        throw databaseError(error);
    }
}

// What a queued request hands its completion: a SQLite failure as the library's own error.
std::exception_ptr libraryException(std::exception_ptr error) {
    // An exception_ptr does not reveal its type, so it is rethrown here to sort it. Anything but
    // an SQLite failure is handed back as the same pointer.
    try {
        std::rethrow_exception(error);
    } catch (const Sqlite::Error& failure) {
        return std::make_exception_ptr(databaseError(failure));
    } catch (...) {
        return error;
    }
}

using Sqlite::Statement;
using SqlValue = Sqlite::Value;

// Seconds since 1970 as stored, to the millisecond; absent for NULL.
std::optional<QDateTime> dateOf(const Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    // Rounding matters: a stored fraction such as .123 has no exact binary form, and cutting off
    // instead of rounding could lose a millisecond on the way back.
    return QDateTime::fromMSecsSinceEpoch(std::llround(row.real(column) * 1000), Qt::UTC);
}

SqlValue dateValue(const std::optional<QDateTime>& date) {
    // An invalid date is stored as NULL, like an absent one, so dateOf never has to interpret a
    // nonsense number.
    if (!date || !date->isValid()) return nullptr;
    return static_cast<double>(date->toMSecsSinceEpoch()) / 1000.0;
}

// Keeps absent and empty text apart: no value becomes NULL, an empty string stays an empty string.
SqlValue textValue(const std::optional<QString>& text) {
    if (!text) return nullptr;
    return *text;
}

constexpr int schemaVersion = 1;

// pending_files lists files of a change that is not yet committed, or of assets purged but not yet
// unlinked; whatever it names when the library opens is left over from a crash and is removed.
// Both resources.file and pending_files.path are relative to the library folder.
const char* const schema = R"sql(
CREATE TABLE assets(
  id INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE,
  media_type INTEGER NOT NULL,
  media_subtypes INTEGER NOT NULL DEFAULT 0,
  creation_date REAL,
  modification_date REAL,
  added_date REAL NOT NULL,
  pixel_width INTEGER NOT NULL DEFAULT 0,
  pixel_height INTEGER NOT NULL DEFAULT 0,
  duration REAL NOT NULL DEFAULT 0,
  burst_identifier TEXT,
  represents_burst INTEGER NOT NULL DEFAULT 0,
  favourite INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  self_portrait INTEGER NOT NULL DEFAULT 0,
  raw INTEGER NOT NULL DEFAULT 0,
  cloud_only INTEGER NOT NULL DEFAULT 0,
  trashed_date REAL
);
CREATE INDEX assets_creation ON assets(creation_date);
CREATE TABLE resources(
  id INTEGER PRIMARY KEY,
  asset INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  type INTEGER NOT NULL,
  type_identifier TEXT NOT NULL,
  original_filename TEXT NOT NULL,
  file_size INTEGER,
  file TEXT NOT NULL UNIQUE
);
CREATE INDEX resources_asset ON resources(asset, position);
CREATE TABLE albums(
  id INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE,
  title TEXT
);
CREATE TABLE album_assets(
  album INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
  asset INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY(album, asset)
);
CREATE TABLE pending_files(path TEXT PRIMARY KEY);
)sql";

// readAsset reads these by position, 0 to 13, so a column added, removed or moved here must change
// there too. The query using them must name the assets table "a".
const char* const assetColumns =
    "a.identifier, a.media_type, a.media_subtypes, a.creation_date, a.modification_date, a.pixel_width, "
    "a.pixel_height, a.duration, a.burst_identifier, a.represents_burst, a.favourite, a.hidden, "
    "a.cloud_only, "
    "a.trashed_date";

// Needs a row selected with assetColumns in exactly that order. The dates and the burst identifier
// may be NULL and then stay absent.
PhotoAsset readAsset(const Statement& row) {
    PhotoAsset asset;
    asset.localIdentifier = row.text(0);
    asset.mediaType = static_cast<int>(row.integer(1));
    asset.mediaSubtypes = row.integer(2);
    asset.creationDate = dateOf(row, 3);
    asset.modificationDate = dateOf(row, 4);
    asset.pixelWidth = row.integer(5);
    asset.pixelHeight = row.integer(6);
    asset.duration = row.real(7);
    asset.burstIdentifier = row.optionalText(8);
    asset.representsBurst = row.integer(9) != 0;
    asset.favourite = row.integer(10) != 0;
    asset.hidden = row.integer(11) != 0;
    asset.cloudOnly = row.integer(12) != 0;
    asset.deletionDate = dateOf(row, 13);
    return asset;
}

// A smart album has no rows of its own: its members are whatever assets meet the condition when it
// is fetched.
struct SmartAlbum {
    qint64 subtype;
    const char* title;
    const char* condition; // over the assets table "a"; fixed text, never built from input
};

// The subtype conditions test single bits, so one asset can be in several albums: media_subtypes
// 12 gives 4 for "& 4" and 8 for "& 8" and so counts as both a screenshot and a live photo. The
// condition "1" holds for each asset. The order here is the order in which fetchCollections lists
// them.
const SmartAlbum smartAlbums[] = {
    {PhotoCollectionSubtype::smartAlbumVideos, "Videos", "a.media_type = 2"},
    {PhotoCollectionSubtype::smartAlbumFavourites, "Favourites", "a.favourite = 1"},
    {PhotoCollectionSubtype::smartAlbumBursts, "Bursts", "a.burst_identifier IS NOT NULL"},
    {PhotoCollectionSubtype::smartAlbumUserLibrary, "Library", "1"},
    {PhotoCollectionSubtype::smartAlbumSelfPortraits, "Selfies", "a.self_portrait = 1"},
    {PhotoCollectionSubtype::smartAlbumScreenshots, "Screenshots", "(a.media_subtypes & 4) != 0"},
    {PhotoCollectionSubtype::smartAlbumLivePhotos, "Live Photos", "(a.media_subtypes & 8) != 0"},
    {PhotoCollectionSubtype::smartAlbumRAW, "RAW", "a.raw = 1"},
};

// Smart albums are told from stored ones by this prefix. A stored album's identifier starts with a
// UUID's hexadecimal digits, so it cannot begin with "S" and the two kinds never collide.
const QString smartPrefix = QStringLiteral("SMARTALBUM-");
const QString albumSuffix = QStringLiteral("/L0/040");

PhotoCollection smartCollection(const SmartAlbum& album) {
    return {smartPrefix + QString::number(album.subtype) + albumSuffix, QString::fromUtf8(album.title),
            PhotoCollectionType::smartAlbum, album.subtype};
}

// Gives a pointer into the static table, valid for the whole run, or null for a subtype that is
// not listed.
const SmartAlbum* smartAlbum(qint64 subtype) {
    for (const SmartAlbum& album : smartAlbums)
        if (album.subtype == subtype) return &album;
    return nullptr;
}

QString newIdentifier(const char* suffix) {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QString::fromLatin1(suffix);
}

// The extension a copied file keeps: letters and digits of the original name's extension only, so a
// name from outside can never steer where the copy goes.
QString safeExtension(const QString& name) {
    const QString ext = QFileInfo(name).suffix();
    // A refused extension is dropped, not repaired: "IMG_1.HEIC" keeps "HEIC", while a name
    // without a suffix, or with one longer than ten characters, is stored with none. The original
    // name is kept in the database either way.
    if (ext.isEmpty() || ext.size() > 10) return {};
    for (const QChar c : ext)
        if (c.unicode() > 127 || !c.isLetterOrNumber()) return {};
    return ext;
}

// The result is ignored on purpose: callers clean up with it, and apply() also passes targets that
// were never written.
void removeFile(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

// The file that a path stored in the database names inside the library folder. The database is a
// file any program can write, so a stored path is trusted no further than Recovery::path allows:
// one that is absolute, climbs out with "..", or passes a link that leads out of the folder throws
// RecoveryError, before anything is opened, copied or removed.
QString libraryFile(const QString& folder, const QString& stored) {
    return Url::path(Recovery::path(stored, Url::fromPath(folder)));
}

// Removes the files named by stored paths, passing over (with a warning) any that would lie outside
// the library folder.
void removeStoredFiles(const QString& folder, const std::vector<QString>& stored) {
    // The path is checked before each unlink and a refusal is caught per path, so one bad entry
    // does not keep the remaining files from being removed.
    for (const QString& path : stored) {
        try {
            removeFile(libraryFile(folder, path));
        } catch (const RecoveryError& error) {
            qWarning("Photos library %s: not removing \"%s\": %s", qUtf8Printable(folder),
                     qUtf8Printable(path), qUtf8Printable(error.message()));
        }
    }
}

// Render types are the edited versions and their adjustment data. prepare() leaves them out of the
// combination check, which knows only the original types.
bool isRenderType(int type) {
    return type == PhotoResourceType::fullSizePhoto || type == PhotoResourceType::fullSizeVideo ||
           type == PhotoResourceType::adjustmentData || type == PhotoResourceType::adjustmentBasePhoto;
}

// The callbacks are shared by all library objects in the process. The mutex guards the two fields
// only; users copy a callback out and call it unlocked, since it may wait for the user.
struct Hooks {
    std::mutex mutex;
    LocalPhotoLibrary::AuthorizationPrompt prompt;
    LocalPhotoLibrary::DeletionConfirmation confirm;
};

// A local static is built on first use, thread-safely, so callbacks can be set before any library
// object exists.
Hooks& hooks() {
    static Hooks instance;
    return instance;
}

// One settings value under this key holds a map from library folder to decision, so each library
// is allowed or refused on its own.
const QString accessKey = QStringLiteral("PhotosLibraryAccess");

bool mayRead(PhotoAuthorization status) {
    return status == PhotoAuthorization::authorized || status == PhotoAuthorization::limited;
}

} // namespace

// ---- change requests ----

QString PhotoChangeRequest::createAsset(PhotoAssetCreation creation) {
    // The identifier is made up here, before the asset exists, so the same request can already put
    // the asset into an album. It names nothing until apply() has committed.
    QString identifier = newIdentifier("/L0/001");
    creations_.push_back({identifier, std::move(creation)});
    return identifier;
}

void PhotoChangeRequest::deleteAssets(const std::vector<QString>& ids) {
    deletions_.insert(deletions_.end(), ids.begin(), ids.end());
}

void PhotoChangeRequest::recoverAssets(const std::vector<QString>& ids) {
    recoveries_.insert(recoveries_.end(), ids.begin(), ids.end());
}

// Like createAsset, this only records the wish. The returned identifier can go straight into
// addAssets, because apply() inserts albums before memberships.
QString PhotoChangeRequest::createAlbum(const QString& title) {
    QString identifier = newIdentifier("/L0/040");
    albums_.push_back({identifier, title});
    return identifier;
}

// The album is looked up only when the request is applied; if it is missing then, the whole change
// fails.
void PhotoChangeRequest::addAssets(const std::vector<QString>& assetIDs, const QString& albumID) {
    memberships_.push_back({albumID, assetIDs});
}

// ---- the library ----

struct LocalPhotoLibrary::Private {
    QString folder;
    QString databasePath;
    // Not recursive: a method holding it must not call a fetch, resources() or the constructor of
    // Writing, each of which locks it again.
    mutable std::mutex dbMutex; // one connection, used by one thread at a time
    Sqlite::Connection db;

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread worker;

    // "Library.lock": whoever changes the library holds it exclusively, across processes too, so
    // the files another writer is copying are never taken for leftovers of a crash.
    int lockFd = -1;
    // Atomic because fetches on any thread and the worker read it without holding a lock.
    std::atomic<int> authorization{-1}; // the stored decision; -1 until read

    ~Private() {
        if (lockFd >= 0) ::close(lockFd);
    }
    // Opens (with `create`, makes) the database; false when there is none and none may be made. When
    // no other writer is at work it removes what an interrupted change left. The caller holds dbMutex.
    bool open(const QString& folder, bool create);

    // Held for the whole of a change: the writer lock, taken after removing leftovers of a crash.
    class Writing {
    public:
        // Must be built after open(), which provides the lock descriptor, and without holding
        // dbMutex, which the constructor takes itself.
        explicit Writing(Private& d);
        ~Writing() { ::flock(fd_, LOCK_UN); }
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        int fd_;
    };
};

// The environment variable wins when it is set and not empty; its bytes are decoded as a file
// name, not as plain text.
QString LocalPhotoLibrary::defaultPath() {
    const QByteArray configured = qgetenv("BRINDLOW_PHOTOS_LIBRARY");
    if (!configured.isEmpty()) return QFile::decodeName(configured);
    return QDir::homePath() + QStringLiteral("/Pictures/Photos Library");
}

// One stat in the common case of a folder without a database; the header is read only when there is
// one, so a file that merely bears the name does not make a library.
bool LocalPhotoLibrary::hasLibraryLayout(int parentFd, const char* name) {
    // Paths are built as bytes relative to parentFd, so a directory scan can test an entry through
    // its open folder without putting together a full path.
    const std::string folder(name);
    const std::string database = folder + '/' + databaseName;
    struct stat info {};
    if (::fstatat(parentFd, database.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::string originals = folder + '/' + originalsName;
    if (::fstatat(parentFd, originals.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // O_NOFOLLOW and O_NONBLOCK cover a swap between the check above and this open: a link is
    // refused, and a named pipe cannot make the call hang.
    const int fd = ::openat(parentFd, database.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    static constexpr char header[] = "SQLite format 3"; // with its NUL, the file's first 16 bytes
    char start[sizeof header] = {};
    const ssize_t n = ::read(fd, start, sizeof start);
    ::close(fd);
    // A file shorter than 16 bytes fails on the count, before its content matters.
    return n == static_cast<ssize_t>(sizeof start) && std::memcmp(start, header, sizeof header) == 0;
}

bool LocalPhotoLibrary::hasLibraryLayout(const QString& path) {
    return hasLibraryLayout(AT_FDCWD, QFile::encodeName(path).constData());
}

std::shared_ptr<LocalPhotoLibrary> LocalPhotoLibrary::shared() {
    static std::mutex mutex;
    static std::shared_ptr<LocalPhotoLibrary> library;
    std::lock_guard lock(mutex);
    const QString path = defaultPath();
    // The path is worked out anew on each call, so a changed setting yields a new library object.
    // Callers still holding the earlier one keep it alive; if this was its last owner, its
    // destructor runs here and waits for its queued requests.
    if (!library || library->folder() != path) library = std::make_shared<LocalPhotoLibrary>(path);
    return library;
}

LocalPhotoLibrary::LocalPhotoLibrary(QString folder)
    : folder_(std::move(folder)), d_(std::make_unique<Private>()) {
    d_->folder = folder_;
    d_->databasePath = folder_ + QLatin1Char('/') + QLatin1String(databaseName);
    // The thread uses the Private object directly. That is sound because the destructor joins the
    // thread before d_ is destroyed.
    d_->worker = std::thread([d = d_.get()] {
        while (true) {
            std::function<void()> work;
            {
                std::unique_lock lock(d->queueMutex);
                d->queueChanged.wait(lock, [d] { return d->stopping || !d->queue.empty(); });
                if (d->queue.empty()) return; // stopping, and everything queued has run
                work = std::move(d->queue.front());
                d->queue.pop_front();
            }
            // Runs with the queue unlocked, so the work may enqueue more. Since there is one
            // worker, requests run strictly in the order queued, and a slow callback holds up
            // those behind it.
            work();
        }
    });
}

// Lets queued requests finish, so no caller waits forever on a completion that never comes.
LocalPhotoLibrary::~LocalPhotoLibrary() {
    {
        // The flag is set under the mutex so the worker cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(d_->queueMutex);
        d_->stopping = true;
    }
    d_->queueChanged.notify_all();
    d_->worker.join();
}

void LocalPhotoLibrary::enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(d_->queueMutex);
        d_->queue.push_back(std::move(work));
    }
    d_->queueChanged.notify_one();
}

// ---- opening ----

namespace {

// The caller must hold the writer lock, or files another writer is still copying would be deleted.
// Files go first and the list is cleared after: a crash in between only repeats the work, as
// unlinking a missing file does no harm. An entry refused for lying outside the folder is dropped
// from the list too.
void removeLeftovers(Sqlite::Connection& db, const QString& folder) {
    std::vector<QString> paths;
    {
        Statement select(db, QStringLiteral("SELECT path FROM pending_files"));
        while (select.next())
            paths.push_back(select.text(0));
    }
    removeStoredFiles(folder, paths);
    db.exec("DELETE FROM pending_files");
}

} // namespace

bool LocalPhotoLibrary::Private::open(const QString& folder, bool create) {
    if (db.isOpen()) return true;
    if (!QFileInfo::exists(databasePath)) {
        // Reads pass create as false, so merely looking at a library never brings one into being;
        // the first change does.
        if (!create) return false;
        if (!QDir().mkpath(folder)) throw FileSystemError(EACCES, folder);
    }
    Sqlite::Connection opened =
        inDatabase([&] { return Sqlite::Connection(databasePath, Sqlite::Connection::Mode::readWrite); });
    try {
        // Another process may hold the database briefly; SQLite then retries for up to 5000 ms
        // before it reports the database as busy.
        opened.setBusyTimeout(5000);
        opened.exec("PRAGMA journal_mode=WAL");
        // In WAL mode a weaker setting could lose the latest commits in a power cut. The commit
        // decides whether copied files belong to the library, so it has to last.
        opened.exec("PRAGMA synchronous=FULL");
        // SQLite leaves foreign keys off unless each connection asks for them. Without this line,
        // deleting an asset would not cascade to its resources and album entries.
        opened.exec("PRAGMA foreign_keys=ON");
        qint64 current = 0;
        {
            Statement version(opened, QStringLiteral("PRAGMA user_version"));
            if (version.next()) current = version.integer(0);
        }
        if (current == 0) {
            // The tables and the version number commit together, so a crash cannot leave a
            // half-made schema that later looks complete, or tables still marked version 0.
            Sqlite::Transaction transaction(opened);
            opened.exec(schema);
            opened.exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
            transaction.commit();
        }
        const QString lockPath = folder + QStringLiteral("/Library.lock");
        lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lockFd < 0) throw FileSystemError(errno, lockPath);
        // Does not wait: if another writer holds the lock, its pending files are in use and the
        // cleanup is left to a later writer. Waiting here, with dbMutex held, would also block
        // every read.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            removeLeftovers(opened, folder);
            ::flock(lockFd, LOCK_UN);
        }
    } catch (...) {
        // Closing and resetting the descriptor lets a later call to open() start over from
        // nothing.
        if (lockFd >= 0) ::close(lockFd);
        lockFd = -1;
        std::rethrow_exception(libraryException(std::current_exception()));
    }
    // Assigned last, because db.isOpen() is the test for "ready": only a connection with its
    // settings, tables and lock file in place is ever seen as open.
    db = std::move(opened);
    return true;
}

// The database is open already. Waits for any other writer; once this one holds the lock, whatever
// is still listed as pending belongs to a writer that died.
LocalPhotoLibrary::Private::Writing::Writing(Private& d) : fd_(d.lockFd) {
    // flock() can be interrupted by a signal while it waits, which is no failure, so EINTR tries
    // again.
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw FileSystemError(errno, QStringLiteral("Library.lock"));
    try {
        // The order is writer lock first, then dbMutex. The one place that asks for them the other
        // way round, open(), does not wait for the writer lock, so the two cannot deadlock.
        std::lock_guard lock(d.dbMutex);
        inDatabase([&] { removeLeftovers(d.db, d.folder); });
    } catch (...) {
        ::flock(fd_, LOCK_UN);
        throw;
    }
}

// The lock travels inside the returned Reader, so the caller holds the connection until that
// object is gone. A null db means that reading is not allowed or that there is no library yet;
// fetches answer both with an empty result.
LocalPhotoLibrary::Reader LocalPhotoLibrary::reader() const {
    Reader r;
    if (!mayRead(authorizationStatus())) return r;
    r.lock = std::unique_lock(d_->dbMutex);
    if (d_->open(folder_, false)) r.db = &d_->db;
    return r;
}

// ---- access ----

// Read from the settings once per library object: every read of the library asks, so it must be cheap.
PhotoAuthorization LocalPhotoLibrary::authorizationStatus() const {
    int value = d_->authorization.load();
    if (value < 0) {
        QSettings settings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"));
        value = settings.value(accessKey).toMap().value(QDir::cleanPath(folder_), 0).toInt();
        // A number above the known range becomes 0, the same value a folder without an entry gets.
        if (value > static_cast<int>(PhotoAuthorization::limited)) value = 0;
        d_->authorization.store(value);
    }
    return static_cast<PhotoAuthorization>(value);
}

void LocalPhotoLibrary::setAuthorizationStatus(PhotoAuthorization status) {
    // Without the mutex, two libraries deciding at once could each read the old map, and the later
    // write would drop the other's entry.
    static std::mutex settingsMutex; // read-modify-write of one settings value
    std::lock_guard lock(settingsMutex);
    QSettings settings(QStringLiteral("Brindlow"), QStringLiteral("Brindlow"));
    QVariantMap decisions = settings.value(accessKey).toMap();
    // The cleaned path makes "/a/b/" and "/a/b" share one decision; authorizationStatus() must
    // build its key the same way.
    decisions.insert(QDir::cleanPath(folder_), static_cast<int>(status));
    settings.setValue(accessKey, decisions);
    settings.sync();
    d_->authorization.store(static_cast<int>(status));
}

void LocalPhotoLibrary::setAuthorizationPrompt(AuthorizationPrompt prompt) {
    std::lock_guard lock(hooks().mutex);
    hooks().prompt = std::move(prompt);
}

void LocalPhotoLibrary::setDeletionConfirmation(DeletionConfirmation confirm) {
    std::lock_guard lock(hooks().mutex);
    hooks().confirm = std::move(confirm);
}

void LocalPhotoLibrary::requestAuthorization(std::function<void(PhotoAuthorization)> handler) {
    // The prompt runs on the worker thread, so requests queued after this one wait until the user
    // has answered and then see the decision.
    enqueue([this, handler = std::move(handler)] {
        PhotoAuthorization status = authorizationStatus();
        if (status == PhotoAuthorization::notDetermined) {
            AuthorizationPrompt prompt;
            {
                std::lock_guard lock(hooks().mutex);
                prompt = hooks().prompt;
            }
            if (prompt) {
                status = prompt(folder_);
                // An undecided answer is not stored, so the next request asks again.
                if (status != PhotoAuthorization::notDetermined) setAuthorizationStatus(status);
            }
        }
        handler(status);
    });
}

// ---- reads ----

namespace {

// The WHERE conditions and parameters of a fetch: live assets that match the options.
void addOptionConditions(const PhotoFetchOptions& options, QStringList& conditions,
                         std::vector<SqlValue>& values) {
    // Each "?" must be added together with its value, in the same order, because values are bound
    // by position. Conditions the caller passed come first, and so do their values.
    conditions << QStringLiteral("a.trashed_date IS NULL");
    if (!options.includeHiddenAssets) conditions << QStringLiteral("a.hidden = 0");
    if (!options.includeAllBurstAssets)
        conditions << QStringLiteral("(a.burst_identifier IS NULL OR a.represents_burst = 1)");
    if (options.mediaType) {
        conditions << QStringLiteral("a.media_type = ?");
        values.emplace_back(static_cast<qint64>(*options.mediaType));
    }
    if (options.createdBefore) {
        // An asset without a creation date never matches, since comparing NULL is not true in SQL.
        conditions << QStringLiteral("a.creation_date < ?");
        values.push_back(dateValue(options.createdBefore));
    }
}

// Live assets of `from` that meet `conditions` and the options; `natural` orders them when the options
// ask for no sort. Every text here is fixed; values go in as parameters.
std::vector<PhotoAsset> selectAssets(Sqlite::Connection& db, const QString& from, QStringList conditions,
                                     std::vector<SqlValue> values, const PhotoFetchOptions& options,
                                     const QString& natural);

// The row id breaks ties, so assets with equal dates keep the same order from one fetch to the
// next. SQLite ranks NULL lowest: undated assets come first when ascending and last when
// descending.
QString orderClause(PhotoFetchOptions::Sort sort, const QString& natural) {
    switch (sort) {
    case PhotoFetchOptions::Sort::creationDateAscending:
        return QStringLiteral(" ORDER BY a.creation_date ASC, a.id");
    case PhotoFetchOptions::Sort::creationDateDescending:
        return QStringLiteral(" ORDER BY a.creation_date DESC, a.id");
    case PhotoFetchOptions::Sort::none:
        break;
    }
    return QStringLiteral(" ORDER BY ") + natural;
}

std::vector<PhotoAsset> selectAssets(Sqlite::Connection& db, const QString& from, QStringList conditions,
                                     std::vector<SqlValue> values, const PhotoFetchOptions& options,
                                     const QString& natural) {
    // Works on this function's own copies of the lists, adding the option conditions after those
    // of the caller. For an album that gives "b.identifier = ? AND a.trashed_date IS NULL AND
    // ...", with the identifier as the first value.
    addOptionConditions(options, conditions, values);
    Statement select(
        db, QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                    .arg(QString::fromLatin1(assetColumns), from, conditions.join(QStringLiteral(" AND "))) +
                orderClause(options.sort, natural));
    select.rebind(values);
    std::vector<PhotoAsset> result;
    while (select.next())
        result.push_back(readAsset(select));
    return result;
}

} // namespace

std::vector<PhotoCollection> LocalPhotoLibrary::fetchCollections(int type, qint64 subtype) const {
    if (!mayRead(authorizationStatus())) return {};
    std::vector<PhotoCollection> result;
    // Smart albums come from the fixed table, so they are listed even when there is no database
    // yet.
    if (type == PhotoCollectionType::smartAlbum) {
        for (const SmartAlbum& album : smartAlbums)
            if (subtype == PhotoCollectionSubtype::any || album.subtype == subtype)
                result.push_back(smartCollection(album));
        return result;
    }
    if (type != PhotoCollectionType::album ||
        (subtype != PhotoCollectionSubtype::any && subtype != PhotoCollectionSubtype::albumRegular))
        return result;
    const Reader r = reader();
    if (!r.db) return result;
    return inDatabase([&] {
        Statement select(*r.db, QStringLiteral("SELECT identifier, title FROM albums ORDER BY id"));
        while (select.next())
            result.push_back({select.text(0), select.optionalText(1), PhotoCollectionType::album,
                              PhotoCollectionSubtype::albumRegular});
        return result;
    });
}

std::optional<PhotoCollection> LocalPhotoLibrary::fetchCollection(const QString& localIdentifier) const {
    if (!mayRead(authorizationStatus())) return std::nullopt;
    // Smart identifiers are compared with ones built afresh from the table; only when none fits is
    // the database asked.
    for (const SmartAlbum& album : smartAlbums)
        if (smartCollection(album).localIdentifier == localIdentifier) return smartCollection(album);
    const Reader r = reader();
    if (!r.db) return std::nullopt;
    return inDatabase([&]() -> std::optional<PhotoCollection> {
        Statement select(*r.db, QStringLiteral("SELECT identifier, title FROM albums WHERE identifier = ?"),
                         {localIdentifier});
        if (!select.next()) return std::nullopt;
        return PhotoCollection{select.text(0), select.optionalText(1), PhotoCollectionType::album,
                               PhotoCollectionSubtype::albumRegular};
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::fetchAssets(const PhotoFetchOptions& options) const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        return selectAssets(*r.db, QStringLiteral("assets a"), {}, {}, options, QStringLiteral("a.id"));
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::fetchAssets(const PhotoCollection& collection,
                                                       const PhotoFetchOptions& options) const {
    const Reader r = reader();
    if (!r.db) return {};
    // For a smart album only the subtype counts, not its identifier; for any other collection the
    // identifier is looked up among the stored albums, and an unknown one gives an empty list.
    if (collection.type == PhotoCollectionType::smartAlbum) {
        const SmartAlbum* album = smartAlbum(collection.subtype);
        if (!album) return {};
        return inDatabase([&] {
            return selectAssets(*r.db, QStringLiteral("assets a"), {QString::fromLatin1(album->condition)},
                                {}, options, QStringLiteral("a.id"));
        });
    }
    return inDatabase([&] {
        return selectAssets(
            *r.db,
            QStringLiteral("album_assets m JOIN albums b ON b.id = m.album JOIN assets a ON a.id = m.asset"),
            {QStringLiteral("b.identifier = ?")}, {collection.localIdentifier}, options,
            QStringLiteral("m.position, a.id"));
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::fetchAssetsWithIdentifiers(const std::vector<QString>& ids) const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        Statement select(
            *r.db, QStringLiteral("SELECT %1 FROM assets a WHERE a.identifier = ? AND a.trashed_date IS NULL")
                       .arg(QString::fromLatin1(assetColumns)));
        std::vector<PhotoAsset> result;
        // One prepared statement is bound again for each identifier, so results follow the order
        // of `ids`. Unknown or trashed ones are left out, and the result can be shorter than the
        // input.
        for (const QString& id : ids) {
            select.rebind({id});
            if (select.next()) result.push_back(readAsset(select));
        }
        return result;
    });
}

std::vector<PhotoAsset> LocalPhotoLibrary::recentlyDeleted() const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        // The counterpart of the other fetches, which leave trashed assets out: here only those
        // appear, the latest deletion first.
        Statement select(*r.db, QStringLiteral("SELECT %1 FROM assets a WHERE a.trashed_date IS NOT NULL "
                                               "ORDER BY a.trashed_date DESC, a.id")
                                    .arg(QString::fromLatin1(assetColumns)));
        std::vector<PhotoAsset> result;
        while (select.next())
            result.push_back(readAsset(select));
        return result;
    });
}

std::vector<PhotoResource> LocalPhotoLibrary::resources(const PhotoAsset& asset) const {
    const Reader r = reader();
    if (!r.db) return {};
    return inDatabase([&] {
        // Trashed assets are not excluded here, so their resources can still be listed;
        // resourceFile refuses to open them.
        Statement select(
            *r.db,
            QStringLiteral("SELECT r.id, r.type, r.type_identifier, r.original_filename, r.file_size "
                           "FROM resources r JOIN assets a ON a.id = r.asset "
                           "WHERE a.identifier = ? ORDER BY r.position"),
            {asset.localIdentifier});
        std::vector<PhotoResource> result;
        while (select.next()) {
            PhotoResource resource;
            resource.rowID = select.integer(0);
            resource.assetIdentifier = asset.localIdentifier;
            resource.type = static_cast<int>(select.integer(1));
            resource.uniformTypeIdentifier = select.text(2);
            resource.originalFilename = select.text(3);
            // NULL leaves the size unset, which is different from a file of 0 bytes.
            if (!select.isNull(4)) resource.fileSize = select.integer(4);
            result.push_back(std::move(resource));
        }
        return result;
    });
}

// Accepts one photo with at most one alternate and one paired video, or one video alone. Photo
// plus paired video passes; two photos, a photo with a plain video, and an empty list do not. Any
// other type fails at once, which is why prepare() filters out render types first.
bool LocalPhotoLibrary::supportsResourceTypes(const std::vector<int>& types) {
    int photos = 0, videos = 0, alternates = 0, paired = 0;
    for (const int type : types) {
        switch (type) {
        case PhotoResourceType::photo:
            ++photos;
            break;
        case PhotoResourceType::video:
            ++videos;
            break;
        case PhotoResourceType::alternatePhoto:
            ++alternates;
            break;
        case PhotoResourceType::pairedVideo:
            ++paired;
            break;
        default:
            return false;
        }
    }
    if (photos == 1 && videos == 0) return alternates <= 1 && paired <= 1;
    return videos == 1 && photos == 0 && alternates == 0 && paired == 0;
}

// ---- requests ----

namespace {

// The library file of a resource, or a FileSystemError naming its original name when it is gone, or
// a BrindlowError (with a warning) when the database places it outside the library folder.
QString resourceFile(Sqlite::Connection& db, const QString& folder, const PhotoResource& resource) {
    // The row is looked up again by id at the moment of use, because the caller's PhotoResource
    // may be old: the asset may since have been trashed or purged, and then the file counts as
    // missing. Needs dbMutex held and the database open.
    const std::optional<QString> found = inDatabase([&]() -> std::optional<QString> {
        Statement select(db,
                         QStringLiteral("SELECT r.file FROM resources r JOIN assets a ON a.id = r.asset "
                                        "WHERE r.id = ? AND a.trashed_date IS NULL"),
                         {resource.rowID});
        if (!select.next()) return std::nullopt;
        return select.text(0);
    });
    if (!found) throw FileSystemError(ENOENT, resource.originalFilename);
    const QString stored = *found;
    try {
        return libraryFile(folder, stored);
    } catch (const RecoveryError& error) {
        qWarning("Photos library %s: not reading \"%s\": %s", qUtf8Printable(folder), qUtf8Printable(stored),
                 qUtf8Printable(error.message()));
        throw BrindlowError(
            outsideLibrary,
            QStringLiteral("“%1” is stored outside the Photos library.").arg(resource.originalFilename),
            errorDomain);
    }
}

} // namespace

void LocalPhotoLibrary::requestData(const PhotoResource& resource, const PhotoResourceRequestOptions&,
                                    DataHandler data, Completion completion) {
    enqueue([this, resource, data = std::move(data), completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            QString path;
            {
                // The lock covers only finding the path. The file is read without it, so a long
                // read does not hold up fetches on other threads.
                std::lock_guard lock(d_->dbMutex);
                if (!mayRead(authorizationStatus()))
                    throw BrindlowError(notAuthorised,
                                        QStringLiteral("Brindlow may not read this Photos library."),
                                        errorDomain);
                if (!d_->open(folder_, false)) throw FileSystemError(ENOENT, resource.originalFilename);
                path = resourceFile(d_->db, folder_, resource);
            }
            FileReader reader(path, BypassCache::No, static_cast<size_t>(chunkSize));
            // Each chunk is a view into the reader's buffer, valid until the next read, so the
            // handler must copy what it wants to keep. For an empty file the handler is not called
            // at all.
            for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next())
                data(chunk);
        } catch (...) {
            error = std::current_exception();
        }
        // Outside the try block, so the completion is called once, with a null error on success.
        // After a failure the handler may already have received the first chunks.
        completion(error);
    });
}

void LocalPhotoLibrary::writeData(const PhotoResource& resource, const QString& path,
                                  const PhotoResourceRequestOptions&, Completion completion) {
    enqueue([this, resource, path, completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            QString source;
            {
                std::lock_guard lock(d_->dbMutex);
                if (!d_->open(folder_, false)) throw FileSystemError(ENOENT, resource.originalFilename);
                // As in requestData, the lock ends with this block and the copying goes on without
                // it.
                source = resourceFile(d_->db, folder_, resource);
            }
            FileOps::copyAndFlush(source, path);
        } catch (...) {
            error = std::current_exception();
        }
        completion(error);
    });
}

namespace {

// The resource a picture of the asset is drawn from, and whether it is a video.
std::optional<std::pair<PhotoResource, PhotoDecoder::Kind>>
pictureResource(const PhotoAsset& asset, const std::vector<PhotoResource>& all) {
    const bool video = asset.mediaType == PhotoMediaType::video;
    const std::vector<int> preferred =
        video ? std::vector<int>{PhotoResourceType::video, PhotoResourceType::fullSizeVideo}
              : std::vector<int>{PhotoResourceType::photo, PhotoResourceType::fullSizePhoto,
                                 PhotoResourceType::alternatePhoto};
    // The type loop is the outer one, so preference beats position: with an edited photo stored
    // before the original, the original is still chosen. Nothing is returned when none of the
    // listed types is present.
    for (const int type : preferred)
        for (const PhotoResource& resource : all)
            if (resource.type == type)
                return std::pair{resource, video ? PhotoDecoder::Kind::video : PhotoDecoder::Kind::still};
    return std::nullopt;
}

int longerSide(QSize size) {
    return std::max(size.width(), size.height());
}

} // namespace

void LocalPhotoLibrary::requestImage(const PhotoAsset& asset, QSize targetSize, int contentMode,
                                     const PhotoImageRequestOptions& options, ImageHandler handler) {
    // Everything is captured by value because the work may run after this call has returned.
    auto deliver = [this, asset, targetSize, contentMode, options, handler = std::move(handler)] {
        try {
            // resources() takes and releases dbMutex by itself, so it has to be finished before
            // the lock below is taken.
            const auto chosen = pictureResource(asset, resources(asset));
            if (!chosen)
                throw BrindlowError(noPicture, QStringLiteral("This asset has no picture."), errorDomain);
            QString path;
            {
                std::lock_guard lock(d_->dbMutex);
                if (!d_->open(folder_, false)) throw FileSystemError(ENOENT, chosen->first.originalFilename);
                path = resourceFile(d_->db, folder_, chosen->first);
            }
            const QSize full(static_cast<int>(asset.pixelWidth), static_cast<int>(asset.pixelHeight));
            QSize fit = targetSize;
            // Aspect fill covers the target, so the box to fit into is the full size scaled to cover it.
            if (contentMode == 1 && targetSize.isValid() && full.isValid() && !full.isEmpty())
                fit = full.scaled(targetSize, Qt::KeepAspectRatioByExpanding);
            if (options.deliveryMode != 2 && full.isValid() && !full.isEmpty()) {
                const QImage quick = PhotoDecoder::quickImage(path, chosen->second, fit);
                // The quick picture is sent only if it is smaller than the final one will be. With
                // a final longer side of 1024, one of 160 is worth showing first, while one of
                // 1024 would only be sent twice.
                if (!quick.isNull() && longerSide(quick.size()) < longerSide(PhotoDecoder::fitted(full, fit)))
                    handler(quick, PhotoImageInfo{true, {}});
            }
            const QImage final = PhotoDecoder::image(path, chosen->second, fit);
            if (final.isNull())
                throw BrindlowError(
                    noPicture, QStringLiteral("Couldn't decode “%1”.").arg(chosen->first.originalFilename),
                    errorDomain);
            handler(final, PhotoImageInfo{});
        } catch (...) {
            handler(QImage(), PhotoImageInfo{false, std::current_exception()});
        }
    };
    // A synchronous request runs on the caller's thread, past the queue, and has called the
    // handler before this method returns. The caller must not hold dbMutex.
    if (options.synchronous)
        deliver();
    else
        enqueue(std::move(deliver));
}

// ---- changes ----

namespace {

struct PreparedResource {
    PhotoResourceCreation creation;
    QString mime;
    QString relativeFile;
    qint64 size = 0;
};

// `creation` points into the change request and is read again in insertAsset, so the request must
// outlive this object and its list of creations must not change.
struct PreparedAsset {
    QString identifier;
    const PhotoAssetCreation* creation = nullptr;
    int mediaType = PhotoMediaType::image;
    qint64 subtypes = 0;
    bool raw = false;
    PhotoDecoder::Probe probe;
    std::vector<PreparedResource> resources;
};

bool has(const std::vector<PreparedResource>& resources, int type) {
    return std::any_of(resources.begin(), resources.end(),
                       [type](const auto& r) { return r.creation.type == type; });
}

// Checks and plans one new asset without writing anything: it picks a stored name for each file,
// decides media type and subtypes, and probes one file for its dimensions. Sizes stay 0 until
// apply() has copied the files. A missing file or an unsupported combination throws here, before
// the library is touched.
PreparedAsset prepare(const QString& identifier, const PhotoAssetCreation& creation) {
    PreparedAsset asset{identifier, &creation};
    std::vector<int> mediaTypes;
    static const QMimeDatabase mimeDatabase;
    for (const PhotoResourceCreation& resource : creation.resources) {
        const QFileInfo info(resource.path);
        if (!info.isFile()) throw FileSystemError(info.exists() ? EISDIR : ENOENT, resource.path);
        PreparedResource prepared{resource, mimeDatabase.mimeTypeForFile(info).name(), {}, 0};
        if (prepared.creation.originalFilename.isEmpty())
            prepared.creation.originalFilename = info.fileName();
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString ext = safeExtension(prepared.creation.originalFilename);
        // The stored name comes from a fresh UUID, so equal original names never clash. Its first
        // digit names a subfolder, which spreads the files over up to sixteen of them:
        // "originals/3/3F….HEIC".
        prepared.relativeFile = QLatin1String(originalsName) + QLatin1Char('/') + uuid.left(1) +
                                QLatin1Char('/') + uuid +
                                (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        if (!isRenderType(resource.type)) mediaTypes.push_back(resource.type);
        const bool stillType =
            resource.type == PhotoResourceType::photo || resource.type == PhotoResourceType::alternatePhoto;
        // Only the original still types count, and a type whose RAW status is unknown is treated
        // as not RAW.
        if (stillType && PhotoContentTypes::conformsToRawImage(prepared.mime).value_or(false))
            asset.raw = true;
        asset.resources.push_back(std::move(prepared));
    }
    // An asset made up only of edited versions skips the combination check. One with no resources
    // at all does not count as such, and fails that check because an empty list is not supported.
    const bool rendersOnly = mediaTypes.empty() && !asset.resources.empty();
    if (!rendersOnly && !LocalPhotoLibrary::supportsResourceTypes(mediaTypes))
        throw BrindlowError(unsupportedResources,
                            QStringLiteral("Photos doesn't support this combination of resources."),
                            errorDomain);
    const auto& r = asset.resources;
    const bool video =
        has(r, PhotoResourceType::video) || (rendersOnly && has(r, PhotoResourceType::fullSizeVideo));
    asset.mediaType = video ? PhotoMediaType::video : PhotoMediaType::image;
    asset.subtypes = creation.extraSubtypes;
    if (has(r, PhotoResourceType::photo) && has(r, PhotoResourceType::pairedVideo))
        asset.subtypes |= PhotoSubtype::live;
    // The first type found in this order provides the dimensions and duration, and the loop ends
    // there. A photo with a paired video is therefore measured by its photo.
    for (const int type :
         {PhotoResourceType::video, PhotoResourceType::photo, PhotoResourceType::fullSizePhoto,
          PhotoResourceType::fullSizeVideo, PhotoResourceType::alternatePhoto}) {
        const auto found =
            std::find_if(r.begin(), r.end(), [type](const auto& x) { return x.creation.type == type; });
        if (found == r.end()) continue;
        asset.probe = PhotoDecoder::probe(found->creation.path,
                                          video ? PhotoDecoder::Kind::video : PhotoDecoder::Kind::still);
        break;
    }
    return asset;
}

// Gives 0 for no match; SQLite numbers the rows it creates from 1, so 0 is free to mean "none".
// The table name goes into the SQL text, so it must be a fixed name and never input.
qint64 rowOf(Sqlite::Connection& db, const char* table, const QString& identifier) {
    Statement select(db,
                     QStringLiteral("SELECT id FROM %1 WHERE identifier = ?").arg(QString::fromLatin1(table)),
                     {identifier});
    return select.next() ? select.integer(0) : 0;
}

void insertAsset(Sqlite::Connection& db, const PreparedAsset& asset, const QDateTime& now) {
    const PhotoAssetCreation& c = *asset.creation;
    Statement insert(
        db, QStringLiteral(
                "INSERT INTO assets(identifier, media_type, media_subtypes, creation_date, "
                "modification_date, added_date, pixel_width, pixel_height, duration, burst_identifier, "
                "represents_burst, favourite, hidden, self_portrait, raw) "
                "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    insert.rebind(
        {asset.identifier, static_cast<qint64>(asset.mediaType), asset.subtypes, dateValue(c.creationDate),
         dateValue(now), dateValue(now), static_cast<qint64>(std::max(0, asset.probe.size.width())),
         static_cast<qint64>(std::max(0, asset.probe.size.height())), asset.probe.duration.value_or(0.0),
         textValue(c.burstIdentifier), static_cast<qint64>(c.representsBurst),
         static_cast<qint64>(c.favourite), static_cast<qint64>(c.hidden), static_cast<qint64>(c.selfPortrait),
         static_cast<qint64>(asset.raw)});
    insert.run();
    // Must be read before the resource rows are inserted, since each insert changes the
    // connection's last row id.
    const qint64 row = db.lastInsertRowID();
    Statement resource(db, QStringLiteral("INSERT INTO resources(asset, position, type, type_identifier, "
                                          "original_filename, file_size, file) VALUES(?,?,?,?,?,?,?)"));
    // Positions follow the order of the creation request, and resources() sorts by them.
    qint64 position = 0;
    for (const PreparedResource& r : asset.resources) {
        resource.rebind({row, position++, static_cast<qint64>(r.creation.type), r.mime,
                         r.creation.originalFilename, r.size, r.relativeFile});
        resource.run();
    }
}

void setTrashed(Sqlite::Connection& db, const std::vector<QString>& ids, const SqlValue& date) {
    // A date moves assets to Recently Deleted, NULL takes them out again. When trashing, assets
    // already there are left alone, so deleting one twice does not restart its waiting time.
    const bool trashing = !std::holds_alternative<std::nullptr_t>(date);
    Statement update(db, trashing
                             ? QStringLiteral("UPDATE assets SET trashed_date = ? WHERE identifier = ? AND "
                                              "trashed_date IS NULL")
                             : QStringLiteral("UPDATE assets SET trashed_date = ? WHERE identifier = ?"));
    for (const QString& id : ids) {
        update.rebind({date, id});
        update.run();
    }
}

void forgetPending(Sqlite::Connection& db, const std::vector<QString>& paths) {
    Statement remove(db, QStringLiteral("DELETE FROM pending_files WHERE path = ?"));
    for (const QString& path : paths) {
        remove.rebind({path});
        remove.run();
    }
}

void notePending(Sqlite::Connection& db, const std::vector<QString>& paths) {
    // The path is the primary key, so noting one that is already listed is no error.
    Statement insert(db, QStringLiteral("INSERT OR IGNORE INTO pending_files(path) VALUES(?)"));
    for (const QString& path : paths) {
        insert.rebind({path});
        insert.run();
    }
}

void addMemberships(Sqlite::Connection& db, const std::vector<PhotoChangeRequest::Membership>& memberships) {
    // A new member gets the highest position plus one: after 1, 2 and 5 comes 6, and an empty
    // album starts at 1. An asset already in the album hits the primary key and is ignored,
    // keeping its old place.
    Statement insert(db,
                     QStringLiteral("INSERT OR IGNORE INTO album_assets(album, asset, position) "
                                    "VALUES(?, ?, (SELECT COALESCE(MAX(position), 0) + 1 FROM album_assets "
                                    "WHERE album = ?))"));
    for (const auto& membership : memberships) {
        const qint64 album = rowOf(db, "albums", membership.album);
        if (album == 0)
            throw BrindlowError(
                noSuchAlbum, QStringLiteral("That album is no longer in your Photos library."), errorDomain);
        for (const QString& id : membership.assets) {
            const qint64 asset = rowOf(db, "assets", id);
            if (asset == 0) continue; // like deletions: identifiers without an asset are ignored
            insert.rebind({album, asset, album});
            insert.run();
        }
    }
}

} // namespace

// Runs in a fixed order: check the sources, ask about deletions, take the writer lock, note the
// copies as pending, copy, then commit all rows at once. Returns false only when the user declines
// the deletion; other failures throw after the copies are removed. Called on the worker thread
// with no lock held.
bool LocalPhotoLibrary::apply(PhotoChangeRequest& request) {
    std::vector<PreparedAsset> prepared;
    for (const auto& creation : request.creations_)
        prepared.push_back(prepare(creation.identifier, creation.creation));

    // Asked before any lock is taken or file written, so a refusal leaves nothing to undo and a
    // slow answer blocks no reader. Unknown and already trashed identifiers are not counted.
    int liveDeletions = static_cast<int>(fetchAssetsWithIdentifiers(request.deletions_).size());
    if (liveDeletions > 0) {
        DeletionConfirmation confirm;
        {
            std::lock_guard lock(hooks().mutex);
            confirm = hooks().confirm;
        }
        if (confirm && !confirm(liveDeletions)) return false;
    }

    {
        std::lock_guard lock(d_->dbMutex);
        d_->open(folder_, true);
    }
    // The connection is shared with readers, so each use of this reference below happens under
    // dbMutex.
    Sqlite::Connection& db = d_->db;
    const Private::Writing writing(*d_);

    // Every copy is first noted as pending, so a crash before the commit below leaves nothing behind
    // that the next writer does not remove. The copying itself runs without the database lock, so
    // reads go on meanwhile. A library whose "originals" leads out of its folder takes no copy.
    std::vector<QString> copies, targets;
    for (const auto& asset : prepared) {
        for (const auto& resource : asset.resources) {
            copies.push_back(resource.relativeFile);
            // Paths are resolved before anything is noted or copied, so one that leads outside the
            // folder ends the change with nothing to clean up.
            targets.push_back(libraryFile(folder_, resource.relativeFile));
        }
    }
    if (!copies.empty()) {
        std::lock_guard lock(d_->dbMutex);
        // Committed on its own before the first copy: if the process dies while copying, the list
        // on disk already names each file that might exist.
        Sqlite::Transaction note(db);
        notePending(db, copies);
        note.commit();
    }
    try {
        std::set<QString> folders;
        // Walks `targets` in step with the two loops, which must visit the resources in the same
        // order as the loops that filled it; otherwise bytes would land under another resource's
        // name.
        auto target = targets.cbegin();
        for (auto& asset : prepared) {
            for (auto& resource : asset.resources) {
                const QString parent = QFileInfo(*target).path();
                if (!QDir().mkpath(parent)) throw FileSystemError(EACCES, parent);
                resource.size = FileOps::copyAndFlush(resource.creation.path, *target++);
                folders.insert(parent);
            }
        }
        // Syncing a file does not make its name in the folder durable. Each folder is flushed once
        // before the commit, so a power cut cannot leave rows that point to missing files.
        for (const QString& parent : folders)
            FileOps::flushFolder(parent);

        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::lock_guard lock(d_->dbMutex);
        // Albums and assets go in before memberships, so a request can fill an album it has just
        // created with assets it has just created. Deletions come before recoveries, so an
        // identifier in both lists ends up recovered.
        Sqlite::Transaction transaction(db);
        for (const auto& album : request.albums_)
            Statement(db, QStringLiteral("INSERT INTO albums(identifier, title) VALUES(?, ?)"),
                      {album.identifier, album.title})
                .run();
        for (const auto& asset : prepared)
            insertAsset(db, asset, now);
        addMemberships(db, request.memberships_);
        setTrashed(db, request.deletions_, dateValue(now));
        setTrashed(db, request.recoveries_, nullptr);
        // In the same transaction as the new rows. Done earlier, a crash could leave files that no
        // list or row names; done later, the next writer could delete files already in use.
        forgetPending(db, copies);
        transaction.commit();
    } catch (...) {
        // Covers targets that were never reached as well. The names are fresh UUIDs, so this
        // cannot hit a file of another asset.
        for (const QString& copy : targets)
            removeFile(copy);
        try {
            std::lock_guard lock(d_->dbMutex);
            forgetPending(db, copies);
        } catch (const std::exception&) {
            // The next writer clears the list; the files are gone already.
        }
        throw;
    }
    return true;
}

// Queues the whole change, including the `changes` callback, so the request is filled in on the
// worker thread after all earlier requests. The completion gets true on success, false with an
// error on failure, and false without an error when the user declined the deletion.
void LocalPhotoLibrary::performChanges(std::function<void(PhotoChangeRequest&)> changes,
                                       std::function<void(bool, std::exception_ptr)> completion) {
    enqueue([this, changes = std::move(changes), completion = std::move(completion)] {
        bool success = false;
        std::exception_ptr error;
        try {
            if (!mayRead(authorizationStatus()))
                throw BrindlowError(notAuthorised,
                                    QStringLiteral("Brindlow may not change this Photos library."),
                                    errorDomain);
            PhotoChangeRequest request;
            changes(request);
            success = apply(request);
        } catch (...) {
            error = libraryException(std::current_exception());
        }
        completion(success, error);
        try {
            // Tried after each change, whether it succeeded or not, and after the completion, so
            // the caller does not wait for old files to be removed.
            purgeExpired();
        } catch (const std::exception&) {
            // FIXME: surface a failed purge; the assets stay in Recently Deleted and the next change retries.
        }
    });
}

void LocalPhotoLibrary::purgeExpired(const QDateTime& now) {
    {
        // Opened in a block of its own, because Writing locks dbMutex itself and would deadlock if
        // it were still held.
        std::lock_guard lock(d_->dbMutex);
        if (!d_->open(folder_, false)) return;
    }
    const Private::Writing writing(*d_);
    // Held for the whole purge, so no fetch on this connection sees it half done. Being declared
    // after `writing`, it is released before the writer lock.
    std::lock_guard lock(d_->dbMutex);
    inDatabase([&] { purgeExpiredLocked(now); });
}

// Needs the writer lock and dbMutex held, so the assets selected first are the same ones deleted
// below.
void LocalPhotoLibrary::purgeExpiredLocked(const QDateTime& now) {
    Sqlite::Connection& db = d_->db;
    const SqlValue cutoff = dateValue(now.addDays(-recentlyDeletedDays));
    std::vector<QString> files;
    {
        // Live assets have a NULL trashed_date, which "<" never matches, so they cannot be purged.
        // The comparison is strict: an asset trashed exactly at the cutoff stays for a later
        // purge.
        Statement select(db,
                         QStringLiteral("SELECT r.file FROM resources r JOIN assets a ON a.id = r.asset "
                                        "WHERE a.trashed_date < ?"),
                         {cutoff});
        while (select.next())
            files.push_back(select.text(0));
    }
    // The rows go first, with the files noted as pending in the same transaction; a crash before the
    // unlinking below leaves the files to the next open.
    Sqlite::Transaction transaction(db);
    notePending(db, files);
    // Resource rows and album entries go with the asset through ON DELETE CASCADE, which is why
    // the file names had to be collected beforehand.
    Statement(db, QStringLiteral("DELETE FROM assets WHERE trashed_date < ?"), {cutoff}).run();
    transaction.commit();
    removeStoredFiles(folder_, files);
    // Comes after the unlinking; if it does not get this far, the next writer tries the same files
    // again, which is harmless.
    forgetPending(db, files);
}
