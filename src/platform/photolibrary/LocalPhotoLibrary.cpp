// The photo library object: where the library lives, how a library folder is recognised, the shared
// instance, and the library's own thread that runs requests one after another.
#include "platform/photolibrary/LocalPhotoLibrary.h"

#include "platform/photolibrary/LocalPhotoLibraryStore.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace PhotoLibraryStore;

QString LocalPhotoLibrary::defaultPath() {
    const QByteArray configured = qgetenv("BRINDLOW_PHOTOS_LIBRARY");
    if (!configured.isEmpty()) return QFile::decodeName(configured);
    return QDir::homePath() + QStringLiteral("/Pictures/Photos Library");
}

// One stat in the common case of a folder without a database; the header is read only when there is
// one, so a file that merely bears the name does not make a library.
bool LocalPhotoLibrary::hasLibraryLayout(int parentFd, const char* name) {
    const std::string folder(name);
    const std::string database = folder + '/' + databaseName;
    struct stat info {};
    if (::fstatat(parentFd, database.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::string originals = folder + '/' + originalsName;
    if (::fstatat(parentFd, originals.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const int fd = ::openat(parentFd, database.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    static constexpr char header[] = "SQLite format 3"; // with its NUL, the file's first 16 bytes
    char start[sizeof header] = {};
    const ssize_t n = ::read(fd, start, sizeof start);
    ::close(fd);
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
    if (!library || library->folder() != path) library = std::make_shared<LocalPhotoLibrary>(path);
    return library;
}

LocalPhotoLibrary::LocalPhotoLibrary(QString folder)
    : folder_(std::move(folder)), d_(std::make_unique<Private>()), queue_(QStringLiteral("Photos library")) {
    d_->folder = folder_;
    d_->databasePath = folder_ + QLatin1Char('/') + QLatin1String(databaseName);
}

// queue_ goes first and lets queued requests finish, so no caller waits forever on a completion that
// never comes.
LocalPhotoLibrary::~LocalPhotoLibrary() = default;

void LocalPhotoLibrary::enqueue(std::function<void()> work) {
    queue_.async(std::move(work));
}
