// The photo library's store, shared by the files of LocalPhotoLibrary: its folder layout, its database
// and the rules for trusting the file paths stored in it. Not for use outside the library.
#pragma once

#include "core/Errors.h"
#include "platform/photolibrary/LocalPhotoLibrary.h"
#include "platform/sqlite/Sqlite.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace PhotoLibraryStore {

inline const QString errorDomain = QStringLiteral("PhotoLibrary");

// The library folder's layout: its database beside the folder of imported files.
inline constexpr char databaseName[] = "Library.sqlite";
inline constexpr char originalsName[] = "originals";

// The library's own error for a database that failed, with SQLite's reason.
BrindlowError databaseError(const Sqlite::Error& error);

// Runs `work`, which reads or changes the database; SQLite's failures leave as the library's own error.
template <typename F> auto inDatabase(F&& work) {
    try {
        return work();
    } catch (const Sqlite::Error& error) {
        throw databaseError(error);
    }
}

// What a queued request hands its completion: a SQLite failure as the library's own error.
std::exception_ptr libraryException(std::exception_ptr error);

// Seconds since 1970 as stored, to the millisecond; absent for NULL.
std::optional<QDateTime> dateOf(const Sqlite::Statement& row, int column);
Sqlite::Value dateValue(const std::optional<QDateTime>& date);
Sqlite::Value textValue(const std::optional<QString>& text);

// The columns readAsset() reads, over the assets table "a".
extern const char* const assetColumns;
PhotoAsset readAsset(const Sqlite::Statement& row);

// The file that a path stored in the database names inside the library folder. The database is a
// file any program can write, so a stored path is trusted no further than Recovery::path allows:
// one that is absolute, climbs out with "..", or passes a link that leads out of the folder throws
// RecoveryError, before anything is opened, copied or removed.
QString libraryFile(const QString& folder, const QString& stored);
// Unlinks the file; a failure is passed over, as for a file that is gone already.
void removeFile(const QString& path);
// Removes the files named by stored paths, passing over (with a warning) any that would lie outside
// the library folder.
void removeStoredFiles(const QString& folder, const std::vector<QString>& stored);

// pending_files lists files of a change that is not yet committed, or of assets purged but not yet
// unlinked; both run inside the caller's transaction.
void notePending(Sqlite::Connection& db, const std::vector<QString>& paths);
void forgetPending(Sqlite::Connection& db, const std::vector<QString>& paths);

inline bool mayRead(PhotoAuthorization status) {
    return status == PhotoAuthorization::authorized || status == PhotoAuthorization::limited;
}

// What the application installs to ask the user; one set for every library object.
struct Hooks {
    std::mutex mutex;
    LocalPhotoLibrary::AuthorizationPrompt prompt;
    LocalPhotoLibrary::DeletionConfirmation confirm;
};
Hooks& hooks();

} // namespace PhotoLibraryStore

struct LocalPhotoLibrary::Private {
    QString folder;
    QString databasePath;
    mutable std::mutex dbMutex; // one connection, used by one thread at a time
    Sqlite::Connection db;

    // "Library.lock": whoever changes the library holds it exclusively, across processes too, so
    // the files another writer is copying are never taken for leftovers of a crash.
    int lockFd = -1;
    std::atomic<int> authorization{-1}; // the stored decision; -1 until read

    ~Private();
    // Opens (with `create`, makes) the database; false when there is none and none may be made. When
    // no other writer is at work it removes what an interrupted change left. The caller holds dbMutex.
    bool open(const QString& folder, bool create);

    // Held for the whole of a change: the writer lock, taken after removing leftovers of a crash.
    class Writing {
    public:
        explicit Writing(Private& d);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        int fd_;
    };
};
