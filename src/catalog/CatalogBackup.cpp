// The standalone catalog backup written to drives, and rebuilding the catalog from one.
#include "catalog/Catalog.h"
#include "catalog/CatalogSearchIndex.h"
#include "catalog/CatalogStatement.h"
#include "core/Errors.h"
#include "core/Url.h"
#include "platform/FileOps.h"
#include "platform/RecoveryPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

const QString backupFolderName = QStringLiteral("Brindlow Library Backup");

QString partialName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".partial");
}

QString pathUnder(const QString& relative, const QString& root) {
    return Url::path(Recovery::path(relative, Url::fromPath(root)));
}

void makeFolders(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), error);
    if (error) throw FileSystemError(error.value(), path);
}

// Removes a temporary file when the operation ends, however it ends; a failure to remove is ignored.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(QString path) : path_(std::move(path)) {}
    ~RemovedAtEnd() {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            ::unlink(QFile::encodeName(path_ + QLatin1String(suffix)).constData());
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    QString path_;
};

// Flushes a folder's entries, so that the rename of the new database survives a power cut.
void flushFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileSystemError(errno, folder);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems (FUSE ones among them) cannot flush a folder; their entries are as durable
    // as they get.
    if (result != 0 && error != EINVAL && error != ENOSYS) throw FileSystemError(error, folder);
}

// Copies `source` to `destination` (flushed, through a partial file that never stays), creating
// the destination's folder. Never replaces: a file that appeared there meanwhile fails the copy.
void copyInto(const QString& source, const QString& destination) {
    makeFolders(QFileInfo(destination).absolutePath());
    FileOps::copy(
        source, destination, [](const QString& taken) -> QString { throw FileSystemError(EEXIST, taken); },
        FileOps::Verify::No);
}

// A read-only connection to a backup database that cannot be made to run anything by its schema.
class BackupConnection {
public:
    explicit BackupConnection(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
                SQLITE_OK ||
            !db_) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw RecoveryError(QStringLiteral("Couldn't open ") + QFileInfo(path).fileName() +
                                QLatin1Char('.'));
        }
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_exec(db_, "PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr);
    }
    ~BackupConnection() { sqlite3_close(db_); }
    BackupConnection(const BackupConnection&) = delete;
    BackupConnection& operator=(const BackupConnection&) = delete;
    sqlite3* get() const { return db_; }

    // The first column of the first row, or absent.
    std::optional<QString> value(const char* sql) const {
        sqlite3_stmt* statement = nullptr;
        std::optional<QString> result;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK && statement &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return result;
    }

    // Every row of a statement with one text parameter, as text columns.
    std::vector<QStringList> rows(const QString& sql, const QString& parameter = QString()) const {
        sqlite3_stmt* statement = nullptr;
        std::vector<QStringList> result;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK ||
            !statement)
            throw RecoveryError(QStringLiteral("Couldn't validate catalog backup (") +
                                QString::fromUtf8(sqlite3_errmsg(db_)) + QStringLiteral(")."));
        const QByteArray bound = parameter.toUtf8();
        if (sqlite3_bind_parameter_count(statement) > 0)
            sqlite3_bind_text(statement, 1, bound.constData(), int(bound.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                row.append(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c))));
            result.push_back(row);
        }
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

// The columns each of the catalog's tables may have, in any version.
const std::map<QString, QStringList>& knownTables() {
    static const std::map<QString, QStringList> tables = {
        {"volumes",
         {"uuid", "name", "last_seen", "total_bytes", "free_bytes", "last_checked", "last_check_bad",
          "label"}},
        {"assets",
         {"id",     "volume_uuid",  "rel_path",    "file_name", "folder", "kind",       "size",
          "sha256", "capture_date", "camera",      "width",     "height", "duration",   "labels",
          "faces",  "thumb",        "archived_at", "ocr",       "people", "stored_sha", "source_id"}},
        {"faces", {"id", "asset_id", "cluster", "embedding", "thumb"}},
        {"people", {"cluster", "name"}},
        {"companions", {"asset_id", "rel_path", "sha256", "stored_sha", "src"}},
        {"card_offloads",
         {"card_uuid", "rel_path", "dest_uuid", "dest_files", "size", "mtime", "offloaded_at", "src_files"}},
        {"offloads", {"card_uuid", "rel_path", "size", "mtime", "offloaded_at"}},
    };
    return tables;
}

// SQLite's own tables and the full-text table's shadow tables: plain tables with data only.
bool isInternalTable(const QString& name) {
    static const QStringList names = {"sqlite_sequence",  "sqlite_stat1",       "assets_fts_data",
                                      "assets_fts_idx",   "assets_fts_content", "assets_fts_docsize",
                                      "assets_fts_config"};
    return names.contains(name);
}

QString refusal(const QString& what) {
    return QStringLiteral("Couldn't validate catalog backup (") + what + QStringLiteral(").");
}

// A backup comes from a drive anyone may have written. Besides the integrity check, refuse
// anything the catalog would not create itself: triggers and views (they run SQL when the catalog
// is next written or read), other tables or columns, generated columns, and indexes over
// expressions or with conditions.
void refuseForeignSchema(const BackupConnection& backup) {
    const auto objects =
        backup.rows(QStringLiteral("SELECT type, name, tbl_name, COALESCE(sql,'') FROM sqlite_master;"));
    for (const QStringList& object : objects) {
        const QString &type = object[0], &name = object[1], &table = object[2], &sql = object[3];
        const QString unexpected = refusal(QStringLiteral("unexpected ") + type + QLatin1Char(' ') + name);
        const bool isVirtual = sql.startsWith(QStringLiteral("CREATE VIRTUAL"), Qt::CaseInsensitive);
        if (type == QStringLiteral("table")) {
            if (name == QStringLiteral("assets_fts")) {
                if (!sql.startsWith(QStringLiteral("CREATE VIRTUAL TABLE assets_fts USING fts5(")))
                    throw RecoveryError(unexpected);
                continue;
            }
            if (isVirtual) throw RecoveryError(unexpected);
            if (isInternalTable(name)) continue;
            const auto known = knownTables().find(name);
            if (known == knownTables().end()) throw RecoveryError(unexpected);
            for (const QStringList& column :
                 backup.rows(QStringLiteral("SELECT name, hidden FROM pragma_table_xinfo(?);"), name))
                if (!known->second.contains(column[0]) || column[1] != QStringLiteral("0"))
                    throw RecoveryError(refusal(QStringLiteral("unexpected column ") + column[0] +
                                                QStringLiteral(" in ") + name));
            continue;
        }
        if (type != QStringLiteral("index") || !knownTables().count(table)) throw RecoveryError(unexpected);
        const bool automatic = name.startsWith(QStringLiteral("sqlite_autoindex_"));
        if (!automatic && !name.startsWith(QStringLiteral("idx_"))) throw RecoveryError(unexpected);
        for (const QStringList& column :
             backup.rows(QStringLiteral("SELECT cid FROM pragma_index_xinfo(?);"), name))
            if (column[0] == QStringLiteral("-2")) throw RecoveryError(unexpected);
        for (const QStringList& index :
             backup.rows(QStringLiteral("SELECT name, partial FROM pragma_index_list(?);"), table))
            if (index[0] == name && index[1] != QStringLiteral("0")) throw RecoveryError(unexpected);
    }
}

} // namespace

void Catalog::copyDatabase(sqlite3* source, sqlite3* destination) {
    sqlite3_backup* backup =
        source && destination ? sqlite3_backup_init(destination, "main", source, "main") : nullptr;
    if (!backup) throw RecoveryError(QStringLiteral("Couldn't open the catalog snapshot."));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK)
        throw RecoveryError(
            QStringLiteral("Couldn't finish the catalog snapshot (%1, %2).").arg(step).arg(finish));
}

void Catalog::snapshot(const QUrl& folder) {
    const QString backupFolder = pathUnder(backupFolderName, Url::path(folder));
    const QString previews = pathUnder(QStringLiteral("Previews"), backupFolder);
    makeFolders(previews);
    const QString database = pathUnder(QStringLiteral("Catalog.sqlite"), backupFolder);
    const QString temporary = backupFolder + QLatin1Char('/') + partialName();
    RemovedAtEnd cleanup(temporary);
    {
        sqlite3* copy = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(temporary).constData(), &copy,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            !copy) {
            sqlite3_close(copy);
            throw RecoveryError(QStringLiteral("Couldn't open ") + QFileInfo(temporary).fileName() +
                                QLatin1Char('.'));
        }
        try {
            copyDatabase(db_, copy);
        } catch (...) {
            sqlite3_close(copy);
            throw;
        }
        const bool standalone =
            sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(copy);
        if (!standalone)
            throw RecoveryError(QStringLiteral("Couldn't finalize the standalone catalog backup."));
    }

    std::set<QString> names;
    {
        Statement rows(
            db_, QStringLiteral("SELECT thumb FROM assets WHERE thumb IS NOT NULL UNION SELECT thumb FROM "
                                "faces WHERE thumb IS NOT NULL"));
        while (rows.next())
            names.insert(rows.text(0));
    }
    const QString ownPreviews = Url::path(previewsDirectory_);
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        QString source, copy;
        try {
            source = pathUnder(name, ownPreviews);
            copy = pathUnder(name, previews);
        } catch (const RecoveryError& error) {
            // One bad name in the catalog must not stop every later backup of everything else.
            qWarning("Catalog backup skips the preview %s: %s", qUtf8Printable(name), error.what());
            continue;
        }
        if (FileOps::exists(copy) || !FileOps::exists(source)) continue;
        copyInto(source, copy);
    }

    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(database).constData()) != 0)
        throw FileSystemError(errno, database);
    flushFolder(backupFolder);
}

void Catalog::writeBackup(const QUrl& folder) {
    refuseBackupFromFallback();
    onQueue([&] { snapshot(folder); });
}

void Catalog::rebuild(const QUrl& folder) {
    const QString chosen = Url::path(folder);
    const QString backupFolder = QFileInfo(chosen).fileName() == backupFolderName
                                     ? chosen
                                     : chosen + QLatin1Char('/') + backupFolderName;
    onQueue([&] {
        const BackupConnection backup(pathUnder(QStringLiteral("Catalog.sqlite"), backupFolder));
        refuseForeignSchema(backup);
        const QString integrity =
            backup.value("PRAGMA integrity_check").value_or(QString::fromUtf8(sqlite3_errmsg(backup.get())));
        const QString tables = backup
                                   .value("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                                          "('assets','companions','volumes','people','assets_fts','faces')")
                                   .value_or(QStringLiteral("0"));
        if (integrity != QStringLiteral("ok") || tables != QStringLiteral("6"))
            throw RecoveryError(refusal(tables + QStringLiteral(" of 6 tables, integrity: ") + integrity));

        // The previews folder is checked before anything is saved aside or copied.
        const QString previews = pathUnder(QStringLiteral("Previews"), backupFolder);
        struct stat info {};
        if (::stat(QFile::encodeName(previews).constData(), &info) != 0)
            throw FileSystemError(errno, previews);
        if (!S_ISDIR(info.st_mode)) throw FileSystemError(ENOTDIR, previews);

        // Beside the previews folder, also when its URL ends in "/".
        const QString ownPreviews = QDir::cleanPath(Url::path(previewsDirectory_));
        if (Statement(db_, QStringLiteral("SELECT 1 FROM assets LIMIT 1")).next())
            snapshot(Url::fromPath(QFileInfo(ownPreviews).absolutePath() +
                                   QStringLiteral("/Before Rebuild ") +
                                   QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));

        // Previews and face thumbnails ("Faces/…"): real files only, never through a link.
        QDirIterator entries(previews, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QFileInfo entry(entries.next());
            if (!entry.isFile() || entry.isSymLink() || entry.suffix().toLower() != QStringLiteral("jpg"))
                continue;
            const QString destination = pathUnder(entry.filePath().mid(previews.size() + 1), ownPreviews);
            if (!FileOps::exists(destination)) copyInto(entry.filePath(), destination);
        }

        copyDatabase(backup.get(), db_);
        // A backup from another version may lack an index the searches name, or a table.
        createSchema();
        migrate();
        centroids_.clear();
        centroidsLoaded_ = false;
        // The copy replaces pages under the connection without counting as its changes.
        searchIndex_.reset();
    });
}

std::optional<QUrl> Catalog::previewURL(const std::optional<QString>& name) const {
    if (!name) return std::nullopt;
    return Url::fromPath(Url::path(previewsDirectory_) + QLatin1Char('/') + *name);
}
