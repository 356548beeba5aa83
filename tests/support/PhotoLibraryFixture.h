// A real photo library in a temporary folder, made the shared one for the test that holds it.
#pragma once

#include "platform/photolibrary/LocalPhotoLibrary.h"
#include "support/TempFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <future>
#include <stdexcept>

// Points BRINDLOW_PHOTOS_LIBRARY at "<temp>/Photos Library" and authorises the program, so
// LocalPhotoLibrary::shared() and everything above it work on this library. Header-only, because
// only the test folders that link the platform layer use it.
//
// Other threads are running by then (a catalog's queue reads its search order as soon as it is
// opened) and read the environment without a lock. Adding a variable may move the environment's
// array and free the old one under such a reader, which then crashes; replacing the value of one
// that exists only swaps a pointer. So the test main makes the variable before any thread starts,
// and this only ever replaces its value, through Qt, whose own readers take the same lock.
class TestPhotoLibrary {
public:
    TestPhotoLibrary()
        : path_(folder_.path() + QStringLiteral("/Photos Library")), before_(qgetenv(variable)) {
        qputenv(variable, QFile::encodeName(path_));
        library_ = LocalPhotoLibrary::shared();
        library_->setAuthorizationStatus(PhotoAuthorization::authorized);
    }
    ~TestPhotoLibrary() {
        LocalPhotoLibrary::setDeletionConfirmation({});
        LocalPhotoLibrary::setAuthorizationPrompt({});
        qputenv(variable, before_); // empty when none was configured: the same as none
    }
    static constexpr const char* variable = "BRINDLOW_PHOTOS_LIBRARY";

    LocalPhotoLibrary& library() { return *library_; }
    const QString& path() const { return path_; }
    // A scratch folder beside the library for generated media and destinations.
    QString scratch(const QString& relative) const {
        const QString full = folder_.path() + QStringLiteral("/scratch/") + relative;
        QDir().mkpath(full);
        return full;
    }

    // Runs one change and waits; throws what the library reported.
    bool change(const std::function<void(PhotoChangeRequest&)>& changes) {
        std::promise<std::pair<bool, std::exception_ptr>> done;
        library_->performChanges(changes, [&](bool ok, std::exception_ptr error) {
            done.set_value({ok, error});
        });
        const auto [ok, error] = done.get_future().get();
        waitUntilIdle();
        if (error) std::rethrow_exception(error);
        return ok;
    }

    // Waits until the library's own thread has run everything queued so far. A change reports its
    // outcome before it purges Recently Deleted under the writer's lock, so a test that went on at
    // once could race that purge (another instance opening meanwhile cannot clear leftovers).
    void waitUntilIdle() {
        std::promise<void> idle;
        library_->requestAuthorization([&](PhotoAuthorization) { idle.set_value(); });
        idle.get_future().get();
    }

    QString import(PhotoAssetCreation creation) {
        QString id;
        change([&](PhotoChangeRequest& request) { id = request.createAsset(creation); });
        return id;
    }

    static PhotoAssetCreation asset(std::vector<PhotoResourceCreation> resources,
                                    std::optional<QDateTime> created = QDateTime::currentDateTimeUtc()) {
        PhotoAssetCreation creation;
        creation.resources = std::move(resources);
        creation.creationDate = created;
        return creation;
    }

    // Paths of the files under the library's "originals" folder whose names match `filter`.
    QStringList storedFiles(const QString& filter = QStringLiteral("*")) const {
        QStringList files;
        const QDir originals(path_ + QStringLiteral("/originals"));
        for (const QFileInfo& sub : originals.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& name : QDir(sub.filePath()).entryList({filter}, QDir::Files))
                files << sub.filePath() + QLatin1Char('/') + name;
        return files;
    }
    int storedFileCount() const { return static_cast<int>(storedFiles().size()); }

    // Runs SQL on the library's database behind the library's back, as any other program could.
    void execute(const QString& sql) const {
        sqlite3* db = nullptr;
        const int opened =
            sqlite3_open((path_ + QStringLiteral("/Library.sqlite")).toUtf8().constData(), &db);
        sqlite3_busy_timeout(db, 5000); // the library may still be tidying up after a change
        char* message = nullptr;
        const int rc = opened == SQLITE_OK
                           ? sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message)
                           : opened;
        const std::string why = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error(why);
    }

    // Records, behind the library's back, an asset whose one photo resource "victim.jpg" is stored at
    // `file` (as the database spells it); moved to Recently Deleted `trashedDaysAgo` days ago when given.
    // Its identifier.
    QString plantAsset(const QString& file, std::optional<int> trashedDaysAgo = std::nullopt) const {
        static int planted = 0;
        const QString id = QStringLiteral("PLANTED-%1/L0/001").arg(++planted);
        const QString trashed = trashedDaysAgo
                                    ? QStringLiteral("unixepoch('now') - %1 * 86400").arg(*trashedDaysAgo)
                                    : QStringLiteral("NULL");
        QString quoted = file;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        execute(QStringLiteral("INSERT INTO assets(identifier, media_type, added_date, pixel_width, "
                               "pixel_height, trashed_date) VALUES('%1', 1, unixepoch('now'), 64, 64, %2);"
                               "INSERT INTO resources(asset, position, type, type_identifier, "
                               "original_filename, file) VALUES(last_insert_rowid(), 0, 1, 'image/jpeg', "
                               "'victim.jpg', '%3');")
                    .arg(id, trashed, quoted));
        return id;
    }

    // Stored paths that lead out of the library to `victim`, a file beside it: absolute, climbing with
    // "..", through a link to the victim's folder and through a link to the victim itself, both links
    // made inside the library's "originals" folder (which must exist).
    QStringList pathsLeadingTo(const QString& victim) const {
        const QFileInfo info(victim);
        const QString folderLink = QStringLiteral("originals/") + QFileInfo(info.absolutePath()).fileName();
        const QString fileLink = QStringLiteral("originals/link-to-") + info.fileName();
        QFile::link(info.absolutePath(), path_ + QLatin1Char('/') + folderLink);
        QFile::link(victim, path_ + QLatin1Char('/') + fileLink);
        return {victim, QStringLiteral("originals/../") + QDir(path_).relativeFilePath(victim),
                folderLink + QLatin1Char('/') + info.fileName(), fileLink};
    }

    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    TempFolder folder_;
    QString path_;
    QByteArray before_;
    std::shared_ptr<LocalPhotoLibrary> library_;
};
