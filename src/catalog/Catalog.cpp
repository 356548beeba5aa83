#include "catalog/Catalog.h"

#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Every table and index of the catalog. Columns added since the first version come from migrate().
constexpr const char* schemaScript = R"sql(CREATE TABLE IF NOT EXISTS volumes(
    uuid TEXT PRIMARY KEY, name TEXT, last_seen REAL, total_bytes INTEGER, free_bytes INTEGER);
CREATE TABLE IF NOT EXISTS assets(
    id INTEGER PRIMARY KEY AUTOINCREMENT, volume_uuid TEXT NOT NULL, rel_path TEXT NOT NULL,
    file_name TEXT, folder TEXT, kind TEXT, size INTEGER, sha256 TEXT, capture_date REAL,
    camera TEXT, width INTEGER, height INTEGER, duration REAL, labels TEXT, faces INTEGER,
    thumb TEXT, archived_at REAL, UNIQUE(volume_uuid, rel_path));
CREATE TABLE IF NOT EXISTS faces(
    id INTEGER PRIMARY KEY AUTOINCREMENT, asset_id INTEGER, cluster INTEGER, embedding BLOB, thumb TEXT);
CREATE TABLE IF NOT EXISTS people(cluster INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE IF NOT EXISTS companions(asset_id INTEGER, rel_path TEXT, sha256 TEXT, stored_sha TEXT);
CREATE INDEX IF NOT EXISTS idx_companions_asset ON companions(asset_id);
CREATE TABLE IF NOT EXISTS card_offloads(
    card_uuid TEXT, rel_path TEXT, dest_uuid TEXT, dest_files TEXT, size INTEGER, mtime REAL,
    offloaded_at REAL, PRIMARY KEY(card_uuid, rel_path, dest_uuid));
CREATE TABLE IF NOT EXISTS offloads(
    card_uuid TEXT, rel_path TEXT, size INTEGER, mtime REAL, offloaded_at REAL,
    PRIMARY KEY(card_uuid, rel_path));
CREATE INDEX IF NOT EXISTS idx_assets_hash ON assets(volume_uuid, sha256);
CREATE INDEX IF NOT EXISTS idx_assets_sha ON assets(sha256);
CREATE INDEX IF NOT EXISTS idx_assets_size ON assets(volume_uuid, size, file_name);
CREATE INDEX IF NOT EXISTS idx_assets_name ON assets(file_name, size);
CREATE INDEX IF NOT EXISTS idx_assets_date ON assets(capture_date);
CREATE INDEX IF NOT EXISTS idx_faces_cluster ON faces(cluster);
CREATE INDEX IF NOT EXISTS idx_faces_asset ON faces(asset_id);
)sql";

// What the schema script creates, to tell whether it has anything to do.
constexpr const char* schemaTables =
    "'volumes','assets','faces','people','companions','card_offloads','offloads'";
constexpr int schemaTableCount = 7;
constexpr const char* schemaIndexes =
    "'idx_companions_asset','idx_assets_hash','idx_assets_sha','idx_assets_size','idx_assets_name',"
    "'idx_assets_date','idx_faces_cluster','idx_faces_asset'";
constexpr int schemaIndexCount = 8;

struct AddedColumn {
    const char* table;
    const char* name;
    const char* type;
};

// The columns of later versions, in the order in which they are added.
constexpr AddedColumn addedColumns[] = {{"assets", "ocr", "TEXT"},
                                        {"assets", "people", "TEXT"},
                                        {"assets", "stored_sha", "TEXT"},
                                        {"assets", "source_id", "TEXT"},
                                        {"volumes", "last_checked", "REAL"},
                                        {"volumes", "last_check_bad", "INTEGER"},
                                        {"volumes", "label", "TEXT"},
                                        {"companions", "src", "TEXT"},
                                        {"card_offloads", "src_files", "TEXT"},
                                        {"companions", "pending_sha", "TEXT"}};

BrindlowError openError() {
    return BrindlowError(1, QStringLiteral("Could not open catalog"), QStringLiteral("Brindlow.Catalog"));
}

bool isHeldElsewhere(const BrindlowError& error) {
    return error.domain() == QStringLiteral("Brindlow.Catalog") && error.code() == Catalog::heldElsewhere;
}

bool isLockUnusable(const BrindlowError& error) {
    return error.domain() == QStringLiteral("Brindlow.Catalog") && error.code() == Catalog::lockUnusable;
}

// What keeps the library's lock file from serving, and what the user can do about it.
QString lockProblem(const FileLock::Error& error) {
    const QString& file = error.path();
    switch (error.refusal()) {
    case FileLock::Refusal::notAFile: {
        QString what = error.systemText();
        if (!what.isEmpty()) what[0] = what[0].toLower();
        return QStringLiteral("The library's lock file %1 %2. Brindlow needs a plain file there to make sure "
                              "that only one copy of it uses the library. Remove what is there (Brindlow "
                              "makes a new lock file), then start Brindlow again.")
            .arg(file, what);
    }
    case FileLock::Refusal::notLockable:
        return QStringLiteral(
                   "The library's lock file %1 cannot be locked (%2): the drive or network share "
                   "that holds it refuses file locks. On a network home folder (NFS) the lock "
                   "service must be running. Make file locks work there, or keep the library on "
                   "a local drive by pointing XDG_DATA_HOME at a folder on it, then start Brindlow "
                   "again.")
            .arg(file, error.systemText());
    case FileLock::Refusal::notOpenable:
    case FileLock::Refusal::missing:
    case FileLock::Refusal::readOnlyFolder:
        break;
    }
    if (error.errorNumber() == EACCES || error.errorNumber() == EPERM)
        return QStringLiteral("The library's lock file %1 cannot be opened for writing (%2). It probably "
                              "belongs to another user, for example after Brindlow was run with sudo. Quit "
                              "any Brindlow running as another user, remove that file (it holds no data; "
                              "Brindlow makes a new one), then start Brindlow again.")
            .arg(file, error.systemText());
    return QStringLiteral("The library's lock file %1 cannot be opened (%2). Check the folder %3 and the "
                          "drive it is on, then start Brindlow again.")
        .arg(file, error.systemText(), QFileInfo(file).absolutePath());
}

BrindlowError catalogError(int code, const QString& message) {
    return BrindlowError(code, message, QStringLiteral("Brindlow.Catalog"));
}

// The application's catalog once it is open; it lives until the process ends.
std::mutex sharedMutex;
std::atomic<Catalog*> sharedCatalog{nullptr};

} // namespace

QUrl Catalog::supportDirectory() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Brindlow");
    if (!QDir().mkpath(path)) qWarning("Could not create the support folder %s", qUtf8Printable(path));
    return Url::fromPath(path);
}

QUrl Catalog::sharedURL() {
    return Url::fromPath(Url::path(supportDirectory()) + QStringLiteral("/Catalog.sqlite"));
}

std::shared_ptr<const FileLock> Catalog::holdLibrary(const QUrl& database) {
    return FileLock::holdForProcess(Url::path(database) + QStringLiteral("-lock"));
}

Catalog& Catalog::openShared() {
    if (Catalog* open = sharedCatalog.load(std::memory_order_acquire)) return *open;
    const std::lock_guard guard(sharedMutex);
    if (Catalog* open = sharedCatalog.load(std::memory_order_relaxed)) return *open;

    const QUrl primary = sharedURL();
    // The shared temporary folder would let any other user hold the fallback's lock or put a named
    // pipe in its place; the folder is made only when the library cannot be opened.
    QString fallbackPath;
    const auto fallback = [&fallbackPath] {
        fallbackPath =
            PrivateFolder::make(QStringLiteral("Brindlow")) + QStringLiteral("/Brindlow-fallback.sqlite");
        return Url::fromPath(fallbackPath);
    };
    std::unique_ptr<Catalog> opened;
    try {
        opened = openWithFallback(primary, fallback);
    } catch (const BrindlowError& error) {
        if (isLockUnusable(error) || (isHeldElsewhere(error) && fallbackPath.isEmpty())) throw;
        if (isHeldElsewhere(error))
            throw catalogError(
                heldElsewhere,
                QStringLiteral("Another copy of Brindlow is already running on a temporary library, "
                               "because the library at %1 could not be opened. Use the window of "
                               "that copy, or quit it and start Brindlow again.")
                    .arg(Url::path(primary)));
        throw catalogError(1, QStringLiteral("Brindlow cannot run without its catalog: %1 (%2)")
                                  .arg(error.message(), fallbackPath));
    } catch (const AppError& error) {
        // No private folder for the fallback could be made.
        throw catalogError(
            1, QStringLiteral("Brindlow cannot run without its catalog: %1").arg(error.message()));
    }
    // Made after the catalog, so that it goes before what the catalog's opening set up.
    static std::unique_ptr<Catalog> owner;
    owner = std::move(opened);
    sharedCatalog.store(owner.get(), std::memory_order_release);
    return *owner;
}

Catalog& Catalog::shared() {
    try {
        return openShared();
    } catch (const AppError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(EXIT_FAILURE);
    }
}

std::unique_ptr<Catalog> Catalog::openWithFallback(const QUrl& primary, const QUrl& fallback) {
    return openWithFallback(primary, [&fallback] { return fallback; });
}

std::unique_ptr<Catalog> Catalog::openWithFallback(const QUrl& primary,
                                                   const std::function<QUrl()>& fallback) {
    QString reason;
    try {
        return std::unique_ptr<Catalog>(new Catalog(primary, std::nullopt, Role::library));
    } catch (const BrindlowError& error) {
        if (isHeldElsewhere(error) || isLockUnusable(error)) throw;
        reason = error.message();
    }
    const QUrl temporary = fallback();
    auto opened = std::unique_ptr<Catalog>(new Catalog(temporary, std::nullopt, Role::fallback));
    // Said once the temporary catalog is open and held.
    qWarning("%s at %s; using the temporary catalog %s", qUtf8Printable(reason),
             qUtf8Printable(Url::path(primary)), qUtf8Printable(Url::path(temporary)));
    return opened;
}

Catalog::Catalog(const QUrl& url, const std::optional<QUrl>& previewsDirectory)
    : Catalog(url, previewsDirectory, Role::library) {}

Catalog::Catalog(const QUrl& url, const std::optional<QUrl>& previewsDirectory, Role role)
    // A call finding the queue idle runs on the caller's thread: a search hands nothing to another
    // thread and back, and the rows it returns are built where the caller reads them.
    : queue_(std::make_unique<SerialQueue>(QStringLiteral("brindlow.catalog"),
                                           SerialQueue::SyncWork::onCallerWhenIdle)),
      fallback_(role == Role::fallback) {
    const QString path = Url::path(url);
    previewsDirectory_ = previewsDirectory
                             ? *previewsDirectory
                             : Url::fromPath(QFileInfo(path).absolutePath() + QStringLiteral("/Previews"));
    QDir().mkpath(Url::path(previewsDirectory_)); // a missing previews folder only costs previews

    if (role != Role::scratch) {
        // Before the database is touched at all: another program on it may be mid-run.
        bool readOnlyFolder = false;
        try {
            lock_ = holdLibrary(url);
        } catch (const FileLock::Error& error) {
            qWarning("Could not lock the catalog %s: %s", qUtf8Printable(path), error.what());
            switch (error.refusal()) {
            case FileLock::Refusal::readOnlyFolder:
                // A folder this user may not write to holds a library no program of theirs can
                // change: it is read without the lock.
                readOnlyFolder = true;
                break;
            case FileLock::Refusal::missing:
                // No folder, so no database either.
                throw openError();
            case FileLock::Refusal::notAFile:
            case FileLock::Refusal::notOpenable:
            case FileLock::Refusal::notLockable:
                // Never a reason to go on unlocked beside another program, nor on a temporary
                // catalog the user would not notice: they can mend it.
                throw catalogError(lockUnusable, lockProblem(error));
            }
        }
        if (!lock_ && !readOnlyFolder)
            throw catalogError(heldElsewhere,
                               QStringLiteral("Another copy of Brindlow is using the library at ") + path +
                                   QLatin1Char('.'));
    }

    // The connection is only ever used by one thread at a time (the constructor, then whichever
    // thread holds the queue).
    try {
        db_ = Sqlite::Connection(path, Sqlite::Connection::Mode::readWrite);
        db_.setBusyTimeout(busyTimeoutMilliseconds);
    } catch (const Sqlite::Error& error) {
        qWarning("Could not open the catalog %s: %s", qUtf8Printable(path), error.what());
        throw openError();
    }
    // The search index follows this connection's own changes to assets and companions.
    SearchIndex::follow(*this);
    // A pragma that fails (a read-only file keeps its journal mode) is logged and leaves SQLite's
    // default; the catalog still works.
    // A library of a million assets is about a gigabyte; reading it through the map instead of a
    // read() per page keeps a search's scattered row reads cheap.
    for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
                               "PRAGMA mmap_size=2147418112;", "PRAGMA cache_size=-32768;"})
        static_cast<void>(db_.tryExec(pragma));
    createSchema();
    // A read-only catalog still serves its reads; a file that holds no catalog and cannot be given
    // one (not a database, unreadable) would answer every call with nothing.
    if (!hasSchema(SchemaParts::tables)) throw openError();
    migrate();
    // Read while the caller goes on, so that the first search finds it ready; a call meanwhile waits
    // behind it on the queue.
    queue_->async([this] {
        try {
            refreshSearchIndex();
            startReadingCommonWords();
        } catch (const Sqlite::Error& error) {
            qWarning("The library's search order could not be read (%s); the next search tries again.",
                     error.what());
        }
    });
}

void Catalog::createSchema() {
    // Only a file that lacks something takes the write lock, which another program may hold.
    if (hasSchema(SchemaParts::tablesAndIndexes)) return;
    try {
        db_.transaction([this] { db_.exec(schemaScript); });
    } catch (const Sqlite::Error& error) {
        qWarning("The catalog's tables could not be created (%s); the next open tries again.", error.what());
    }
}

bool Catalog::hasSchema(SchemaParts parts) {
    const auto holds = [this](const char* type, const char* names, int expected) {
        Statement count(db_,
                        QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='%1' AND name IN (%2);")
                            .arg(QLatin1String(type), QLatin1String(names)));
        return count.next() && count.integer(0) == expected;
    };
    // A file SQLite cannot read as a database has no schema.
    try {
        if (!holds("table", schemaTables, schemaTableCount)) return false;
        return parts == SchemaParts::tables || holds("index", schemaIndexes, schemaIndexCount);
    } catch (const Sqlite::Error& error) {
        qWarning("The catalog's schema could not be read: %s", error.what());
        return false;
    }
}

Catalog::~Catalog() {
    {
        // Stopped and waited for first: it hands what it read to the queue.
        const std::lock_guard guard(wordsReaderLock_);
        closing_ = true;
    }
    if (wordsReader_.joinable()) wordsReader_.join();
    queue_.reset(); // runs what is still queued before the connection goes
    searchIndex_.reset();
    // Closed before the library's lock goes, so that no other program opens it half closed.
    db_ = Sqlite::Connection();
}

void Catalog::Work::release() noexcept {
    if (!catalog_) return;
    {
        const std::lock_guard guard(catalog_->workMutex_);
        --catalog_->works_;
    }
    catalog_->workChanged_.notify_all();
    catalog_ = nullptr;
}

Catalog::Work Catalog::beginWork() {
    std::unique_lock guard(workMutex_);
    workChanged_.wait(guard, [this] { return !rebuilding_; });
    ++works_;
    return Work(this);
}

std::optional<Catalog::Work> Catalog::beginWork(const std::function<bool()>& isCancelled) {
    std::unique_lock guard(workMutex_);
    // The canceller has no way to wake this wait, so it is asked in turns.
    while (rebuilding_) {
        if (isCancelled && isCancelled()) return std::nullopt;
        workChanged_.wait_for(guard, std::chrono::milliseconds(100));
    }
    ++works_;
    return Work(this);
}

std::optional<Catalog::Work> Catalog::tryBeginWork() {
    const std::lock_guard guard(workMutex_);
    if (rebuilding_) return std::nullopt;
    ++works_;
    return Work(this);
}

void Catalog::logEmptyAnswer(const Sqlite::Error& error) {
    qWarning("Catalog statement failed, so the operation answers nothing: %s\n%s", error.what(),
             error.sql().constData());
}

std::set<QString> Catalog::columns(const QString& table) {
    std::set<QString> names;
    Statement statement(db_, QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(");"));
    while (statement.next())
        names.insert(statement.text(1));
    return names;
}

void Catalog::migrate() {
    // All of it or none: a half-migrated file would pass for migrated at the next open.
    try {
        migrateOrThrow();
    } catch (const Sqlite::Error& error) {
        qWarning("The catalog could not be brought up to date (%s); the next open tries again.",
                 error.what());
    }
}

void Catalog::migrateOrThrow() {
    std::vector<QByteArray> alterations;
    std::map<QString, std::set<QString>> existing;
    for (const AddedColumn& column : addedColumns) {
        const QString table = QString::fromLatin1(column.table);
        if (!existing.count(table)) existing[table] = columns(table);
        if (!existing[table].count(QString::fromLatin1(column.name)))
            alterations.push_back(QByteArray("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name +
                                  " " + column.type + ";");
    }
    const bool fullTextCurrent = columns(QStringLiteral("assets_fts")).count(QStringLiteral("ocr")) > 0;
    // Only a file that lacks something takes the write lock, which another program may hold.
    if (alterations.empty() && fullTextCurrent) return;

    db_.transaction([&] {
        for (const QByteArray& sql : alterations)
            db_.exec(sql.constData());
        if (fullTextCurrent) return;
        db_.exec("DROP TABLE IF EXISTS assets_fts;");
        db_.exec(fullTextDefinition);
        std::vector<qint64> ids;
        {
            Statement statement(db_, QStringLiteral("SELECT id FROM assets;"));
            while (statement.next())
                ids.push_back(statement.integer(0));
        }
        for (qint64 id : ids)
            reindex(id);
    });
}

void Catalog::reindex(qint64 id) {
    QString fileName, folder, camera, labels, ocr, people;
    {
        Statement row(db_,
                      QStringLiteral("SELECT file_name, folder, COALESCE(camera,''), COALESCE(labels,''), "
                                     "COALESCE(ocr,''), COALESCE(people,'') FROM assets WHERE id=?;"),
                      {id});
        if (!row.next()) return;
        fileName = row.text(0);
        folder = row.text(1);
        camera = row.text(2);
        labels = row.text(3);
        ocr = row.text(4);
        people = row.text(5);
    }
    Statement(db_, QStringLiteral("DELETE FROM assets_fts WHERE rowid=?;"), {id}).run();
    // "IMG_0042.JPG" is indexed as "IMG 0042.JPG IMG_0042.JPG" so that "0042" finds it as a word.
    QString spacedName = fileName;
    spacedName.replace(QLatin1Char('_'), QLatin1Char(' '));
    QString spacedFolder = folder;
    spacedFolder.replace(QLatin1Char('/'), QLatin1Char(' '));
    Statement(db_,
              QStringLiteral("INSERT INTO assets_fts(rowid,file_name,folder,camera,labels,ocr,people) "
                             "VALUES(?,?,?,?,?,?,?);"),
              {id, spacedName + QLatin1Char(' ') + fileName, spacedFolder, camera, labels, ocr, people})
        .run();
}

void Catalog::refuseBackupFromFallback() const {
    if (!fallback_) return;
    throw RecoveryError(QStringLiteral("The library could not be opened and a temporary one is in use, so no "
                                       "catalog backup was written; the drive keeps its earlier backup."));
}
