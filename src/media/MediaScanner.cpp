#include "media/MediaScanner.h"

#include "core/Url.h"
#include "platform/codecs/FileTypes.h"
#include "platform/files/DatalessFiles.h"
#include "platform/files/DirectoryWalker.h"
#include "platform/files/FileStatus.h"
#include "platform/photolibrary/LocalPhotoLibrary.h"
#include "platform/volumes/SystemVolumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace MediaScanner {

namespace {

enum class FileClass { raw, image, video, sidecar, unknown };

FileClass classify(const QString& name) {
    const QString ext = FileTypes::ext(name);
    if (FileTypes::rawExtensions().contains(ext)) return FileClass::raw;
    if (FileTypes::imageExtensions().contains(ext)) return FileClass::image;
    if (FileTypes::videoExtensions().contains(ext)) return FileClass::video;
    if (FileTypes::sidecarExtensions().contains(ext)) return FileClass::sidecar;
    return FileClass::unknown;
}

// The same decision on the raw bytes of a listed name, without making a QString first: a walk
// meets every file, most of which are not media. Every known extension is ASCII, so a name whose
// extension is not cannot match.
FileClass classify(QByteArrayView name) {
    static const std::unordered_map<std::string, FileClass> table = [] {
        std::unordered_map<std::string, FileClass> map;
        const std::pair<const QSet<QString>*, FileClass> sets[] = {
            {&FileTypes::rawExtensions(), FileClass::raw},
            {&FileTypes::imageExtensions(), FileClass::image},
            {&FileTypes::videoExtensions(), FileClass::video},
            {&FileTypes::sidecarExtensions(), FileClass::sidecar}};
        for (const auto& [set, fileClass] : sets)
            for (const QString& ext : *set)
                map.emplace(ext.toStdString(), fileClass);
        return map;
    }();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) return FileClass::unknown;
    std::string ext(name.data() + dot + 1, static_cast<size_t>(name.size() - dot - 1));
    for (char& c : ext) {
        if (static_cast<unsigned char>(c) >= 0x80) return FileClass::unknown;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto it = table.find(ext);
    return it == table.end() ? FileClass::unknown : it->second;
}

// One file as the scan met it, with the status read then, so building items asks the file system
// nothing more.
struct ScannedFile {
    QUrl url;
    QString path;
    FileClass fileClass = FileClass::unknown;
    std::optional<FileStatus> status; // links followed
    bool placeholder = false;         // judged on the entry itself, a link as a link
};

// A file named by the caller rather than met in a walk: its status is read now.
ScannedFile scannedFile(const QUrl& url) {
    ScannedFile file;
    file.url = url;
    file.path = Url::path(url);
    file.fileClass = classify(QFileInfo(file.path).fileName());
    file.status = FileStatus::read(file.path, FollowLinks::Yes);
    file.placeholder = DatalessFiles::isDataless(file.path);
    return file;
}

// The part of a group key after the folder: the stem lower-cased; a sidecar such as IMG_1.CR2.xmp
// loses one more extension so it joins IMG_1.CR2.
QString groupStem(const QString& name, FileClass fileClass) {
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = (dot < 0 ? name : name.left(dot)).toLower();
    if (fileClass == FileClass::sidecar) {
        const qsizetype inner = stem.lastIndexOf(u'.');
        if (inner >= 0) stem.truncate(inner);
    }
    return stem;
}

// Folder path, "/", group stem: files of one folder with one key make one group.
QString groupKey(const QString& path, FileClass fileClass) {
    const QFileInfo info(path);
    return info.absolutePath() + u'/' + groupStem(info.fileName(), fileClass);
}

// groupStem() of a listed name, as bytes for a folder's own table: ASCII is lower-cased in place,
// anything else goes the Unicode way.
std::string groupStem(QByteArrayView name, FileClass fileClass) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return groupStem(QString::fromUtf8(name), fileClass).toStdString();
    const qsizetype dot = name.lastIndexOf('.');
    std::string stem(name.data(), static_cast<size_t>(dot < 0 ? name.size() : dot));
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (fileClass == FileClass::sidecar)
        if (const size_t inner = stem.rfind('.'); inner != std::string::npos) stem.resize(inner);
    return stem;
}

// Unicode code-point order. QString's own order compares UTF-16 units, which puts U+E000…U+FFFF
// after characters beyond the BMP; shifting surrogates above them restores code-point order.
bool codePointLess(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        const auto fix = [](char16_t c) -> char16_t {
            if (c >= 0xD800 && c <= 0xDFFF) return c + 0x2000;
            if (c >= 0xE000) return c - 0x800;
            return c;
        };
        return fix(x) < fix(y);
    }
    return a.size() < b.size();
}

// Every file of a scan lives in one deque, so the groups and the status readers can point at it
// while more files arrive.
struct Group {
    std::optional<QUrl> root;
    std::vector<const ScannedFile*> files;
};

struct Tables {
    std::deque<ScannedFile> files;
    std::vector<Group> groups;                        // in the order each group's first file was met
    std::unordered_map<QString, size_t> pickedGroups; // group key → index, for single-file roots
    QSet<QString> pickedPaths;
    qint64 accepted = 0;
};

template <typename Index, typename Key>
size_t groupFor(Index& index, const Key& key, const std::optional<QUrl>& root, Tables& tables) {
    const auto [it, isNew] = index.try_emplace(key, tables.groups.size());
    if (isNew) tables.groups.push_back({root, {}});
    return it->second;
}

bool isOwnOrLibraryFolder(QByteArrayView name) {
    return name == "Brindlow Library Backup" || name == "Brindlow Index" || name == "_Brindlow Rejected" ||
           name.endsWith(".photoslibrary") || name.endsWith(".lrdata");
}

// A photo library keeps its files to itself: an original culled from its folder and moved to the
// Trash would vanish behind the library's back. So the configured library and any folder laid out as
// one are left out of a scan, like the packages of other photo programs.
class PhotoLibraries {
public:
    PhotoLibraries()
        : configured_(QFileInfo(LocalPhotoLibrary::defaultPath()).canonicalFilePath()),
          configuredName_(configured_.mid(configured_.lastIndexOf(u'/') + 1).toUtf8()) {}

    // A folder met in a walk: the entry `name` of the open folder `parentFd`, whose path with its
    // trailing "/" is `prefix` (empty when the path is not text).
    bool isLibrary(int parentFd, QByteArrayView name, const QString& prefix) const {
        if (!configured_.isEmpty() && !prefix.isEmpty() && name == configuredName_ &&
            prefix + QString::fromUtf8(name) == configured_)
            return true;
        return LocalPhotoLibrary::hasLibraryLayout(parentFd, name.data());
    }

    // Whether a root, a resolved absolute path, is a library or lies inside one.
    bool holds(const QString& root) const {
        for (QString path = root; !path.isEmpty(); path = path.left(path.lastIndexOf(u'/'))) {
            if (path == configured_ || LocalPhotoLibrary::hasLibraryLayout(path)) return true;
        }
        return false;
    }

private:
    QString configured_; // empty when it does not exist
    QByteArray configuredName_;
};

MediaItem itemOf(const ScannedFile& primary, MediaKind kind,
                 const std::vector<const ScannedFile*>& companions, const std::optional<QUrl>& root) {
    const std::optional<FileStatus>& status = primary.status;
    const qint64 fileSize = status ? status->size : 0;
    std::optional<QDateTime> modified = status ? status->modified : std::nullopt;
    QDateTime fileDate = status && status->created ? *status->created
                         : modified                ? *modified
                                                   : QDateTime::currentDateTimeUtc();

    qint64 companionSize = 0;
    std::vector<QUrl> companionURLs;
    companionURLs.reserve(companions.size());
    bool cloudOnly = primary.placeholder;
    for (const ScannedFile* companion : companions) {
        companionURLs.push_back(companion->url);
        cloudOnly = cloudOnly || companion->placeholder;
        if (companion->status) companionSize += companion->status->size;
    }

    MediaItem item(primary.url, std::move(companionURLs), kind, fileSize, companionSize, std::nullopt,
                   std::move(fileDate), root);
    item.fileModDate = std::move(modified);
    item.isCloudOnly = cloudOnly;
    return item;
}

// The stem as it is spelt, a sidecar's inner extension dropped as groupStem() drops it.
QString spelledStem(const ScannedFile& file) {
    const QString name = QFileInfo(file.path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot < 0 ? name : name.left(dot);
    if (file.fileClass == FileClass::sidecar)
        if (const qsizetype inner = stem.lastIndexOf(u'.'); inner >= 0) stem.truncate(inner);
    return stem;
}

// A group split where its stems differ only by case and more than one of them would be the main
// file (IMG_0001.JPG and img_0001.jpg on a file system that tells them apart): each such file is
// an item of its own, with the companions spelt as it is; a companion spelt as none of them joins
// the first. Companions of one spelling still pair without regard to case.
std::vector<std::vector<const ScannedFile*>> caseSets(const std::vector<const ScannedFile*>& files) {
    const bool anyRaw = std::any_of(files.begin(), files.end(),
                                    [](const ScannedFile* f) { return f->fileClass == FileClass::raw; });
    const FileClass mainClass = anyRaw ? FileClass::raw : FileClass::image;
    std::vector<const ScannedFile*> mains;
    for (const ScannedFile* file : files)
        if (file->fileClass == mainClass) mains.push_back(file);
    if (mains.size() < 2) return {files};
    std::stable_sort(mains.begin(), mains.end(), [](const ScannedFile* a, const ScannedFile* b) {
        return codePointLess(a->path, b->path);
    });
    std::vector<QString> stems;
    for (const ScannedFile* main : mains)
        if (const QString stem = spelledStem(*main);
            std::find(stems.begin(), stems.end(), stem) == stems.end())
            stems.push_back(stem);
    if (stems.size() < 2) return {files};
    std::vector<std::vector<const ScannedFile*>> sets(stems.size());
    for (const ScannedFile* file : files) {
        const auto at = std::find(stems.begin(), stems.end(), spelledStem(*file));
        sets[at == stems.end() ? 0 : size_t(at - stems.begin())].push_back(file);
    }
    return sets;
}

// How many items a set of one spelling makes: one with a RAW or image file, else one per video.
size_t itemCountOfSet(const std::vector<const ScannedFile*>& files) {
    size_t videos = 0;
    for (const ScannedFile* file : files) {
        if (file->fileClass == FileClass::raw || file->fileClass == FileClass::image) return 1;
        if (file->fileClass == FileClass::video) ++videos;
    }
    return videos;
}

// How many items a group makes.
size_t itemCount(const std::vector<const ScannedFile*>& files) {
    size_t count = 0;
    for (const std::vector<const ScannedFile*>& set : caseSets(files))
        count += itemCountOfSet(set);
    return count;
}

// Writes the items of one set of one spelling at `out`, which moves past them.
void makeSetItems(const std::vector<const ScannedFile*>& files, const std::optional<QUrl>& root,
                  MediaItem*& out) {
    std::vector<const ScannedFile*> raws, images, videos, sidecars;
    for (const ScannedFile* file : files) {
        switch (file->fileClass) {
        case FileClass::raw:
            raws.push_back(file);
            break;
        case FileClass::image:
            images.push_back(file);
            break;
        case FileClass::video:
            videos.push_back(file);
            break;
        case FileClass::sidecar:
            sidecars.push_back(file);
            break;
        case FileClass::unknown:
            break;
        }
    }
    const auto byPath = [](const ScannedFile* a, const ScannedFile* b) {
        return codePointLess(a->path, b->path);
    };
    std::stable_sort(raws.begin(), raws.end(), byPath);
    std::stable_sort(images.begin(), images.end(), byPath);
    std::stable_sort(videos.begin(), videos.end(), byPath);

    const ScannedFile* primary = !raws.empty() ? raws.front() : !images.empty() ? images.front() : nullptr;
    if (primary) {
        std::vector<const ScannedFile*> companions;
        for (const auto* list : {&raws, &images, &sidecars, &videos})
            for (const ScannedFile* file : *list)
                if (file != primary) companions.push_back(file);
        *out++ = itemOf(*primary, raws.empty() ? MediaKind::photo : MediaKind::raw, companions, root);
        return;
    }
    const std::vector<const ScannedFile*> none;
    for (const ScannedFile* video : videos)
        *out++ = itemOf(*video, MediaKind::video, video == videos.front() ? sidecars : none, root);
}

// Writes the group's itemCount() items at `out`, which moves past them.
void makeGroupItems(const std::vector<const ScannedFile*>& files, const std::optional<QUrl>& root,
                    MediaItem*& out) {
    for (const std::vector<const ScannedFile*>& set : caseSets(files))
        makeSetItems(set, root, out);
}

std::vector<MediaItem> itemsOf(const std::vector<const ScannedFile*>& files,
                               const std::optional<QUrl>& root) {
    std::vector<MediaItem> items(itemCount(files));
    MediaItem* out = items.data();
    makeGroupItems(files, root, out);
    return items;
}

struct Root {
    QUrl url;
    QString path;
    bool isFolder = false;
};

std::vector<Root> normalized(const std::vector<QUrl>& roots) {
    std::vector<Root> entries;
    for (const QUrl& root : roots) {
        // Only local files can be walked; any other URL names nothing here.
        if (Url::path(root).isEmpty()) continue;
        const QFileInfo info(Url::path(root));
        const QString canonical = info.canonicalFilePath();
        const QString path = canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
        entries.push_back({Url::fromPath(path), path, info.isDir()});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Root& a, const Root& b) { return a.path.size() < b.path.size(); });

    std::vector<Root> kept;
    for (Root& entry : entries) {
        const bool hidden = std::any_of(kept.begin(), kept.end(), [&](const Root& k) {
            if (k.path == entry.path) return true;
            if (!k.isFolder) return false;
            return k.path == QStringLiteral("/") || entry.path.startsWith(k.path + u'/');
        });
        if (!hidden) kept.push_back(std::move(entry));
    }
    return kept;
}

// A few helper threads for the per-file work of a scan. On a large tree statx() is most of the
// time and runs in parallel where listing cannot, so each folder's accepted files are read in
// batches while the walk goes on; then the items are made in parallel too. Each batch keeps its
// own duplicate of the folder's descriptor, so it reads relative to the folder (no path lookup
// from the root) even after the walk has left it.
class Helpers {
public:
    Helpers() { pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 4)); }
    ~Helpers() { pool_.waitForDone(); }

    // One folder's accepted files: their names are kept back to back in one buffer (each ended by
    // a NUL) so the walk allocates nothing per file; paths and URLs are made by the helpers.
    struct Batch {
        QString prefix; // the folder's path with its "/"
        QByteArray names;
        std::vector<std::pair<ScannedFile*, qsizetype>> files; // file, offset of its name
    };

    // Fills each file's path, url, status and placeholder flag, relative to the open folder `fd`;
    // those fields belong to the helpers until wait() returns. `folderFd` is the folder's duplicate
    // descriptor, made at its first batch. When many batches are already waiting, or no descriptor
    // is left to duplicate (a tree of many small folders can outrun the helpers), the batch is read
    // here and now instead, so a scan never runs out of descriptors.
    void read(int fd, std::shared_ptr<const int>& folderFd, Batch batch) {
        if (waiting_ < maxWaiting && !folderFd) folderFd = DirectoryWalker::keepOpen(fd);
        if (waiting_ >= maxWaiting || !folderFd) {
            readStatus(fd, batch);
            return;
        }
        ++waiting_;
        pool_.start([this, folderFd, batch = std::move(batch)] {
            readStatus(*folderFd, batch);
            --waiting_;
        });
    }

    void wait() { pool_.waitForDone(); }

    // The items of every group, in group order, made in a few parallel slices straight into their
    // places in the one result vector.
    std::vector<MediaItem> items(const std::vector<Group>& groups) {
        std::vector<size_t> firstItem(groups.size() + 1, 0);
        for (size_t g = 0; g < groups.size(); ++g)
            firstItem[g + 1] = firstItem[g] + itemCount(groups[g].files);
        std::vector<MediaItem> items(firstItem.back());
        const size_t slices = std::min<size_t>(groups.size(), 16);
        for (size_t s = 0; s < slices; ++s) {
            pool_.start([&, s] {
                const size_t begin = groups.size() * s / slices, end = groups.size() * (s + 1) / slices;
                MediaItem* out = items.data() + firstItem[begin];
                for (size_t g = begin; g < end; ++g)
                    makeGroupItems(groups[g].files, groups[g].root, out);
            });
        }
        pool_.waitForDone();
        return items;
    }

private:
    static constexpr int maxWaiting = 64;

    static void readStatus(int folderFd, const Batch& batch) {
        for (const auto& [file, offset] : batch.files) {
            const char* name = batch.names.constData() + offset;
            file->path = batch.prefix + QString::fromUtf8(name);
            file->url = Url::fromPath(file->path);
            file->status = FileStatus::readAt(folderFd, name, FollowLinks::No);
            file->placeholder = file->status && DatalessFiles::isDataless(*file->status);
        }
    }

    QThreadPool pool_;
    std::atomic<int> waiting_ = 0;
};

// The system's own mounts below a root (the kernel's /proc, /sys and /dev, the services' /run): a
// walk of the start-up disk would otherwise wander through them, reading files that only look
// like files and counting whatever happens to carry a picture's name.
class SystemMounts {
public:
    SystemMounts() {
        for (const QString& point : SystemVolumes::unwalkableMountPoints())
            points_.insert(QFile::encodeName(point).toStdString());
    }

    // Whether the folder `name` inside `parent` (bytes of the file system) is such a mount point.
    bool isMountedAt(const QByteArray& parent, QByteArrayView name) const {
        if (points_.empty()) return false;
        std::string path(parent.constData(), size_t(parent.size()));
        if (path.empty() || path.back() != '/') path += '/';
        path.append(name.data(), size_t(name.size()));
        return points_.count(path) > 0;
    }
    // Whether `path` is such a mount point or lies inside one.
    bool holds(const QString& path) const {
        std::string bytes = QFile::encodeName(path).toStdString();
        for (const std::string& point : points_)
            if (bytes == point || (bytes.size() > point.size() &&
                                   bytes.compare(0, point.size(), point) == 0 && bytes[point.size()] == '/'))
                return true;
        return false;
    }

private:
    std::unordered_set<std::string> points_;
};

// Walks one folder root into the tables.
class FolderScan : public DirectoryWalker::Visitor {
public:
    FolderScan(const QUrl& root, Tables& tables, Helpers& helpers, const PhotoLibraries& libraries,
               const SystemMounts& systemMounts, const std::function<void(const Progress&)>& progress,
               const std::function<bool()>& isCancelled, const std::function<void(const Skipped&)>& skipped)
        : root_(root), tables_(tables), helpers_(helpers), libraries_(libraries), systemMounts_(systemMounts),
          progress_(progress), isCancelled_(isCancelled), skipped_(skipped) {}

    bool cancelled() const { return cancelled_; }

    void enter(const DirectoryWalker::Folder& folder) override {
        State& state = folders_.emplace_back();
        // Files in a folder whose path is not UTF-8 could not be named again later.
        if (!QByteArrayView(folder.path).isValidUtf8()) return;
        state.path = QString::fromUtf8(folder.path);
        state.prefix = state.path.endsWith(u'/') ? state.path : state.path + u'/';
        state.name = state.path.mid(state.path.lastIndexOf(u'/') + 1);
    }

    void leave(const DirectoryWalker::Folder& folder) override {
        if (!cancelled_) flush(folder.fd);
        folders_.pop_back();
    }

    DirectoryWalker::Next visit(const DirectoryWalker::Entry& entry) override {
        if (isCancelled_ && isCancelled_()) {
            cancelled_ = true;
            return DirectoryWalker::Next::stop;
        }
        const QByteArrayView rawName = entry.name();
        if (isOwnOrLibraryFolder(rawName)) return DirectoryWalker::Next::skipDescendants;
        if (entry.kind() == DirectoryWalker::Kind::directory &&
            (libraries_.isLibrary(entry.folder().fd, rawName, folders_.back().prefix) ||
             systemMounts_.isMountedAt(entry.folder().path, rawName)))
            return DirectoryWalker::Next::skipDescendants;
        // Folders are entered whatever their name; of the rest only regular files of known types count.
        if (entry.kind() != DirectoryWalker::Kind::regular) return DirectoryWalker::Next::proceed;
        const FileClass fileClass = classify(rawName);
        if (fileClass == FileClass::unknown) return DirectoryWalker::Next::proceed;
        State& folder = folders_.back();
        if (folder.path.isEmpty() || !rawName.isValidUtf8()) {
            passOverUnnamable(entry);
            return DirectoryWalker::Next::proceed;
        }

        // Normalised roots never overlap and no link below them is followed, so every path met
        // here is already resolved and met only once: the walk needs no seen set.
        const size_t group = groupFor(folder.groups, groupStem(rawName, fileClass), root_, tables_);
        ScannedFile& file = tables_.files.emplace_back();
        file.fileClass = fileClass;
        tables_.groups[group].files.push_back(&file);
        folder.pending.files.emplace_back(&file, folder.pending.names.size());
        folder.pending.names.append(rawName).append('\0');
        if (folder.pending.files.size() >= 512) flush(entry.folder().fd);

        ++tables_.accepted;
        if (progress_ && tables_.accepted % 250 == 0) progress_({tables_.accepted, folder.name});
        return DirectoryWalker::Next::proceed;
    }

private:
    // Such a file could never be named again (a catalog path, a receipt entry, a move to the
    // Trash), so it is left out, but said.
    void passOverUnnamable(const DirectoryWalker::Entry& entry) {
        if (!skipped_) return;
        QByteArray path = entry.folder().path;
        if (!path.endsWith('/')) path += '/';
        path.append(entry.name());
        skipped_({visibleName(path), QStringLiteral("its name isn't valid UTF-8")});
    }

    struct State {
        QString path, prefix, name;
        std::unordered_map<std::string, size_t> groups; // stem → group; a group never spans folders
        std::shared_ptr<const int> fd;
        Helpers::Batch pending;
    };

    void flush(int fd) {
        State& folder = folders_.back();
        if (folder.pending.files.empty()) return;
        folder.pending.prefix = folder.prefix;
        helpers_.read(fd, folder.fd, std::exchange(folder.pending, {}));
    }

    QUrl root_;
    Tables& tables_;
    Helpers& helpers_;
    const PhotoLibraries& libraries_;
    const SystemMounts& systemMounts_;
    const std::function<void(const Progress&)>& progress_;
    const std::function<bool()>& isCancelled_;
    const std::function<void(const Skipped&)>& skipped_;
    std::vector<State> folders_;
    bool cancelled_ = false;
};

} // namespace

std::vector<QUrl> normalizedRoots(const std::vector<QUrl>& roots) {
    std::vector<QUrl> urls;
    for (const Root& root : normalized(roots))
        urls.push_back(root.url);
    return urls;
}

std::vector<MediaItem> scan(const std::vector<QUrl>& roots,
                            const std::function<void(const Progress&)>& progress,
                            const std::function<bool()>& isCancelled,
                            const std::function<void(const Skipped&)>& skipped) {
    Tables tables;
    Helpers helpers;
    const PhotoLibraries libraries;
    const SystemMounts systemMounts;
    for (const Root& root : normalized(roots)) {
        const std::optional<FileStatus> status = FileStatus::read(root.path, FollowLinks::Yes);
        // A root inside a library or a system mount is passed over like one that does not exist.
        if (!status || libraries.holds(root.path) || systemMounts.holds(root.path)) continue;
        if (status->isDirectory()) {
            FolderScan folderScan(root.url, tables, helpers, libraries, systemMounts, progress, isCancelled,
                                  skipped);
            DirectoryWalker::walk(root.path, folderScan);
            if (folderScan.cancelled()) return {}; // the helpers are waited for on the way out
            continue;
        }
        if (tables.pickedPaths.contains(root.path)) continue;
        tables.pickedPaths.insert(root.path);
        ScannedFile& file = tables.files.emplace_back(scannedFile(root.url));
        const size_t group = groupFor(tables.pickedGroups, groupKey(root.path, file.fileClass),
                                      Url::fromPath(QFileInfo(root.path).absolutePath()), tables);
        tables.groups[group].files.push_back(&file);
    }
    if (progress) progress({tables.accepted, QString()});
    helpers.wait();
    return helpers.items(tables.groups);
}

QString visibleName(QByteArrayView bytes) {
    QString text;
    qsizetype i = 0;
    const auto byteAt = [&](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size()) {
        const unsigned char lead = byteAt(i);
        // The length of the well-formed sequence starting here, 0 when none does (RFC 3629:
        // no overlong forms, no surrogates, nothing above U+10FFFF).
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        bool wellFormed = length > 0 && i + length <= bytes.size();
        for (qsizetype k = 1; wellFormed && k < length; ++k) {
            const unsigned char next = byteAt(i + k);
            const unsigned char min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
            wellFormed = next >= min && next <= max;
        }
        if (!wellFormed) {
            text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, u'0');
            ++i;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(i, length));
        i += length;
    }
    return text;
}

std::vector<MediaItem> makeItems(const std::vector<QUrl>& files, const std::optional<QUrl>& root) {
    std::vector<ScannedFile> scanned;
    scanned.reserve(files.size());
    for (const QUrl& url : files)
        scanned.push_back(scannedFile(url));
    std::vector<const ScannedFile*> pointers;
    for (const ScannedFile& file : scanned)
        pointers.push_back(&file);
    return itemsOf(pointers, root);
}

MediaItem item(const QUrl& primary, MediaKind kind, const std::vector<QUrl>& companions,
               const std::optional<QUrl>& root) {
    std::vector<ScannedFile> files{scannedFile(primary)};
    for (const QUrl& companion : companions)
        files.push_back(scannedFile(companion));
    std::vector<const ScannedFile*> companionFiles;
    for (size_t i = 1; i < files.size(); ++i)
        companionFiles.push_back(&files[i]);
    return itemOf(files.front(), kind, companionFiles, root);
}

} // namespace MediaScanner
