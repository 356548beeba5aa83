#include "catalog/Catalog.h"

#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

constexpr const char* createFullText =
    "CREATE VIRTUAL TABLE assets_fts USING fts5(file_name, folder, camera, "
    "labels, ocr, people, tokenize='unicode61');";

// A second instance or a database browser may hold the file briefly; wait for it rather than fail
// a write at once.
constexpr int busyTimeoutMilliseconds = 5000;

struct AddedColumn {
    const char* name;
    const char* type;
};

BrindlowError openError() {
    return BrindlowError(1, QStringLiteral("Could not open catalog"), QStringLiteral("Brindlow.Catalog"));
}

} // namespace

QUrl Catalog::supportDirectory() {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Brindlow");
    if (!QDir().mkpath(path)) qWarning("Could not create the support folder %s", qUtf8Printable(path));
    return Url::fromPath(path);
}

Catalog& Catalog::shared() {
    static const std::unique_ptr<Catalog> instance = [] {
        const QUrl primary = Url::fromPath(Url::path(supportDirectory()) + QStringLiteral("/Catalog.sqlite"));
        // Qt answers an empty temporary folder when TMPDIR names a missing one.
        const QString temporary = QDir::tempPath().isEmpty() ? QStringLiteral("/tmp") : QDir::tempPath();
        const QUrl fallback = Url::fromPath(temporary + QStringLiteral("/Brindlow-fallback.sqlite"));
        try {
            return openWithFallback(primary, fallback);
        } catch (const AppError& error) {
            std::fprintf(stderr, "Brindlow cannot run without its catalog: %s (%s)\n", error.what(),
                         qUtf8Printable(Url::path(fallback)));
            std::exit(EXIT_FAILURE);
        }
    }();
    return *instance;
}

std::unique_ptr<Catalog> Catalog::openWithFallback(const QUrl& primary, const QUrl& fallback) {
    try {
        return std::unique_ptr<Catalog>(new Catalog(primary, std::nullopt, false));
    } catch (const BrindlowError& error) {
        qWarning("%s at %s; using the temporary catalog %s", error.what(), qUtf8Printable(Url::path(primary)),
                 qUtf8Printable(Url::path(fallback)));
    }
    return std::unique_ptr<Catalog>(new Catalog(fallback, std::nullopt, true));
}

Catalog::Catalog(const QUrl& url, const std::optional<QUrl>& previewsDirectory)
    : Catalog(url, previewsDirectory, false) {}

Catalog::Catalog(const QUrl& url, const std::optional<QUrl>& previewsDirectory, bool fallback)
    : queue_(std::make_unique<SerialQueue>(QStringLiteral("brindlow.catalog"))), fallback_(fallback) {
    const QString path = Url::path(url);
    previewsDirectory_ = previewsDirectory
                             ? *previewsDirectory
                             : Url::fromPath(QFileInfo(path).absolutePath() + QStringLiteral("/Previews"));
    QDir().mkpath(Url::path(previewsDirectory_)); // a missing previews folder only costs previews

    // The connection is only ever used by one thread at a time (the constructor, then the queue),
    // so SQLite's per-call locking would only cost time: a search reads tens of thousands of values.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) != SQLITE_OK) {
        qWarning("Could not open the catalog %s: %s", qUtf8Printable(path),
                 db_ ? sqlite3_errmsg(db_) : "no memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw openError();
    }
    sqlite3_busy_timeout(db_, busyTimeoutMilliseconds);
    // Counts the row changes through this connection that the search index is built from.
    sqlite3_update_hook(
        db_,
        [](void* catalog, int, const char*, const char* table, sqlite3_int64) {
            if (std::strcmp(table, "assets") == 0 || std::strcmp(table, "companions") == 0)
                ++static_cast<Catalog*>(catalog)->searchedRowChanges_;
        },
        this);
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA synchronous=NORMAL;");
    // A library of a million assets is about a gigabyte; reading it through the map instead of a
    // read() per page keeps a search's scattered row reads cheap.
    exec("PRAGMA mmap_size=2147418112;");
    exec("PRAGMA cache_size=-32768;");
    createSchema();
    migrate();
}

void Catalog::createSchema() {
    exec(schemaScript);
}

Catalog::~Catalog() {
    queue_.reset(); // runs what is still queued before the connection goes
    sqlite3_close(db_);
}

bool Catalog::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    qWarning("Catalog statement failed: %s\n%s", message ? message : sqlite3_errmsg(db_), sql);
    sqlite3_free(message);
    return false;
}

std::set<QString> Catalog::columns(const QString& table) {
    std::set<QString> names;
    Statement statement(db_, QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(");"));
    while (statement.next())
        names.insert(statement.text(1));
    return names;
}

// Schema steps that fail leave the database as it was; the next start tries again.
void Catalog::migrate() {
    const auto addMissing = [this](const char* table, std::initializer_list<AddedColumn> added) {
        const std::set<QString> existing = columns(QString::fromLatin1(table));
        for (const AddedColumn& column : added) {
            if (existing.count(QString::fromLatin1(column.name))) continue;
            const QByteArray sql =
                QByteArray("ALTER TABLE ") + table + " ADD COLUMN " + column.name + " " + column.type + ";";
            exec(sql.constData());
        }
    };
    addMissing("assets",
               {{"ocr", "TEXT"}, {"people", "TEXT"}, {"stored_sha", "TEXT"}, {"source_id", "TEXT"}});
    addMissing("volumes", {{"last_checked", "REAL"}, {"last_check_bad", "INTEGER"}, {"label", "TEXT"}});
    addMissing("companions", {{"src", "TEXT"}});
    addMissing("card_offloads", {{"src_files", "TEXT"}});

    if (columns(QStringLiteral("assets_fts")).count(QStringLiteral("ocr"))) return;
    exec("DROP TABLE IF EXISTS assets_fts;");
    exec(createFullText);
    std::vector<qint64> ids;
    {
        Statement statement(db_, QStringLiteral("SELECT id FROM assets;"));
        while (statement.next())
            ids.push_back(statement.integer(0));
    }
    for (qint64 id : ids)
        reindex(id);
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
