// The photo library's store and schema: opening and creating its database, the writer lock across
// processes, clearing what an interrupted change left, and the rows and stored paths shared by the
// library's reads, requests and changes.
#include "platform/photolibrary/LocalPhotoLibraryStore.h"

#include "core/Url.h"
#include "platform/files/RecoveryPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace PhotoLibraryStore {

using Sqlite::Statement;
using SqlValue = Sqlite::Value;

BrindlowError databaseError(const Sqlite::Error& error) {
    return BrindlowError(LocalPhotoLibrary::databaseFailed,
                         QStringLiteral("The Photos library's database failed: ") + error.message(),
                         errorDomain);
}

// Rethrowing is how the stored exception's type is found out. Anything but a SQLite error comes
// back as the same pointer, so a FileSystemError keeps its type. The argument must not be null,
// which rethrow_exception does not allow.
std::exception_ptr libraryException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Sqlite::Error& failure) {
        return std::make_exception_ptr(databaseError(failure));
    } catch (...) {
        return error;
    }
}

std::optional<QDateTime> dateOf(const Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    // Rounded, not truncated: a stored fraction such as .123 may come out a hair below the whole
    // millisecond after the multiplication, and truncating would lose one. 1.5 becomes 1500.
    return QDateTime::fromMSecsSinceEpoch(std::llround(row.real(column) * 1000), Qt::UTC);
}

SqlValue dateValue(const std::optional<QDateTime>& date) {
    // An invalid date is stored as NULL as well, so dateOf() later gives it back as absent.
    if (!date || !date->isValid()) return nullptr;
    return static_cast<double>(date->toMSecsSinceEpoch()) / 1000.0;
}

SqlValue textValue(const std::optional<QString>& text) {
    if (!text) return nullptr;
    return *text;
}

const char* const assetColumns =
    "a.identifier, a.media_type, a.media_subtypes, a.creation_date, a.modification_date, a.pixel_width, "
    "a.pixel_height, a.duration, a.burst_identifier, a.represents_burst, a.favourite, a.hidden, "
    "a.cloud_only, "
    "a.trashed_date";

// Reads by position, so the indexes have to match the order of assetColumns, from a.identifier at
// 0 to a.trashed_date at 13. A query that needs more columns can append them from 14 on.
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

void removeFile(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

QString libraryFile(const QString& folder, const QString& stored) {
    return Url::path(Recovery::path(stored, Url::fromPath(folder)));
}

// Each path is tried on its own, so one that is refused does not keep the rest from being removed.
// The pending_files rows are left to the caller.
void removeStoredFiles(const QString& folder, const std::vector<QString>& stored) {
    for (const QString& path : stored) {
        try {
            removeFile(libraryFile(folder, path));
        } catch (const RecoveryError& error) {
            qWarning("Photos library %s: not removing \"%s\": %s", qUtf8Printable(folder),
                     qUtf8Printable(path), qUtf8Printable(error.message()));
        }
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
    // The path is the table's primary key; OR IGNORE lets the same path be noted twice without
    // failing the transaction.
    Statement insert(db, QStringLiteral("INSERT OR IGNORE INTO pending_files(path) VALUES(?)"));
    for (const QString& path : paths) {
        insert.rebind({path});
        insert.run();
    }
}

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

} // namespace PhotoLibraryStore

using namespace PhotoLibraryStore;

namespace {

// Kept in the database's user_version, which is 0 in a new file; open() tells by that whether the
// tables still have to be made.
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

// The caller must hold the writer lock, or the files of a change still in progress would be
// deleted.
void removeLeftovers(Sqlite::Connection& db, const QString& folder) {
    std::vector<QString> paths;
    {
        Statement select(db, QStringLiteral("SELECT path FROM pending_files"));
        while (select.next())
            paths.push_back(select.text(0));
    }
    // Files go before their rows. If the process dies in between, the rows are still there and the
    // next open tries again, and unlinking a file already gone does no harm.
    removeStoredFiles(folder, paths);
    db.exec("DELETE FROM pending_files");
}

} // namespace

LocalPhotoLibrary::Private::~Private() {
    // Closing the descriptor also gives up a lock still held through it.
    if (lockFd >= 0) ::close(lockFd);
}

bool LocalPhotoLibrary::Private::open(const QString& folder, bool create) {
    if (db.isOpen()) return true;
    if (!QFileInfo::exists(databasePath)) {
        if (!create) return false;
        if (!QDir().mkpath(folder)) throw FileSystemError(EACCES, folder);
    }
    // Kept in a local until every step has succeeded, so after a failure db is still closed and
    // the next call starts from the beginning.
    Sqlite::Connection opened =
        inDatabase([&] { return Sqlite::Connection(databasePath, Sqlite::Connection::Mode::readWrite); });
    try {
        // Waits up to five seconds for another connection's lock before a statement fails as busy.
        opened.setBusyTimeout(5000);
        // With a write-ahead log, readers can go on while another process writes.
        opened.exec("PRAGMA journal_mode=WAL");
        opened.exec("PRAGMA synchronous=FULL");
        // SQLite sets this per connection; without it the ON DELETE CASCADE clauses of the schema
        // would do nothing.
        opened.exec("PRAGMA foreign_keys=ON");
        qint64 current = 0;
        {
            Statement version(opened, QStringLiteral("PRAGMA user_version"));
            if (version.next()) current = version.integer(0);
        }
        // Tables and version number are committed together, so a crash halfway leaves version 0
        // and no tables, and the next open creates them again.
        if (current == 0) {
            Sqlite::Transaction transaction(opened);
            opened.exec(schema);
            opened.exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
            transaction.commit();
        }
        const QString lockPath = folder + QStringLiteral("/Library.lock");
        // O_CLOEXEC keeps the descriptor out of programs started from this process, which could
        // otherwise keep the lock alive after it is closed here.
        lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lockFd < 0) throw FileSystemError(errno, lockPath);
        // Does not wait: if another writer has the lock, the pending files may be the ones it is
        // copying, so the cleanup is skipped and the library opens anyway.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            removeLeftovers(opened, folder);
            ::flock(lockFd, LOCK_UN);
        }
    } catch (...) {
        // This also drops the lock if removeLeftovers() threw, and the -1 stops the destructor
        // from closing the descriptor again.
        if (lockFd >= 0) ::close(lockFd);
        lockFd = -1;
        std::rethrow_exception(libraryException(std::current_exception()));
    }
    db = std::move(opened);
    return true;
}

// The database is open already. Waits for any other writer; once this one holds the lock, whatever
// is still listed as pending belongs to a writer that died.
LocalPhotoLibrary::Private::Writing::Writing(Private& d) : fd_(d.lockFd) {
    // A signal can interrupt the wait, in which case it is simply resumed.
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw FileSystemError(errno, QStringLiteral("Library.lock"));
    try {
        // Taken after the file lock, so waiting for another process does not block this one's
        // readers.
        std::lock_guard lock(d.dbMutex);
        inDatabase([&] { removeLeftovers(d.db, d.folder); });
    } catch (...) {
        ::flock(fd_, LOCK_UN);
        // The destructor does not run when the constructor throws, which is why the lock is
        // released by hand first.
        throw;
    }
}

// A null db in the result means there is nothing to read: no permission, or no database yet.
// Otherwise dbMutex stays locked for as long as the Reader lives, so its holder must not call
// anything that locks it again on the same thread.
LocalPhotoLibrary::Reader LocalPhotoLibrary::reader() const {
    Reader r;
    if (!mayRead(authorizationStatus())) return r;
    r.lock = std::unique_lock(d_->dbMutex);
    if (d_->open(folder_, false)) r.db = &d_->db;
    return r;
}

LocalPhotoLibrary::Private::Writing::~Writing() {
    ::flock(fd_, LOCK_UN);
}
