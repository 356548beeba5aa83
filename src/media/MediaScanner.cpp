#include "media/MediaScanner.h"

#include "core/Url.h"
#include "media/FileTypes.h"
#include "platform/DatalessFiles.h"
#include "platform/DirectoryWalker.h"
#include "platform/FileStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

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

// One file as the scan met it, with the status read then, so building items asks the file system
// nothing more.
struct ScannedFile {
    QUrl url;
    QString path;
    QString name;
    FileClass fileClass = FileClass::unknown;
    std::optional<FileStatus> status; // links followed
    bool placeholder = false;         // judged on the entry itself, a link as a link
};

// A file named by the caller rather than met in a walk: its status is read now.
ScannedFile scannedFile(const QUrl& url) {
    ScannedFile file;
    file.url = url;
    file.path = Url::path(url);
    file.name = QFileInfo(file.path).fileName();
    file.fileClass = classify(file.name);
    file.status = FileStatus::read(file.path, FollowLinks::Yes);
    file.placeholder = DatalessFiles::isDataless(file.path);
    return file;
}

// Folder path, "/", stem lower-cased; a sidecar such as IMG_1.CR2.xmp loses one more extension so
// it joins IMG_1.CR2.
QString groupKey(const QString& folder, const QString& name, FileClass fileClass) {
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = (dot < 0 ? name : name.left(dot)).toLower();
    if (fileClass == FileClass::sidecar) {
        const qsizetype inner = stem.lastIndexOf(u'.');
        if (inner >= 0) stem.truncate(inner);
    }
    return folder + u'/' + stem;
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

struct Tables {
    QHash<QString, std::vector<ScannedFile>> groups;
    QHash<QString, std::optional<QUrl>> rootFor;
    std::vector<QString> order;
    QSet<QString> seen;
    qint64 accepted = 0;
};

void add(ScannedFile file, const QString& folder, const std::optional<QUrl>& root, Tables& tables) {
    const QString key = groupKey(folder, file.name, file.fileClass);
    auto it = tables.groups.find(key);
    if (it == tables.groups.end()) {
        tables.order.push_back(key);
        tables.rootFor.insert(key, root);
        it = tables.groups.insert(key, {});
    }
    it->push_back(std::move(file));
}

bool isOwnOrLibraryFolder(QByteArrayView name) {
    return name == "Brindlow Library Backup" || name == "Brindlow Index" || name == "_Brindlow Rejected" ||
           name.endsWith(".photoslibrary") || name.endsWith(".lrdata");
}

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

std::vector<MediaItem> itemsOf(const std::vector<ScannedFile>& files, const std::optional<QUrl>& root) {
    std::vector<const ScannedFile*> raws, images, videos, sidecars;
    for (const ScannedFile& file : files) {
        switch (file.fileClass) {
        case FileClass::raw:
            raws.push_back(&file);
            break;
        case FileClass::image:
            images.push_back(&file);
            break;
        case FileClass::video:
            videos.push_back(&file);
            break;
        case FileClass::sidecar:
            sidecars.push_back(&file);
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
        return {itemOf(*primary, raws.empty() ? MediaKind::photo : MediaKind::raw, companions, root)};
    }

    std::vector<MediaItem> items;
    for (const ScannedFile* video : videos)
        items.push_back(itemOf(*video, MediaKind::video,
                               items.empty() ? sidecars : std::vector<const ScannedFile*>{}, root));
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

// The folder of the entries being visited, decoded once per folder rather than once per file.
class FolderName {
public:
    // False when the folder's path is not valid UTF-8.
    bool enter(const QByteArray& bytes) {
        if (bytes != bytes_) {
            bytes_ = bytes;
            path_ = QByteArrayView(bytes).isValidUtf8() ? QString::fromUtf8(bytes) : QString();
            if (path_.size() > 1 && path_.endsWith(u'/')) path_.chop(1);
            prefix_ = path_.endsWith(u'/') ? path_ : path_ + u'/';
            name_ = path_.mid(path_.lastIndexOf(u'/') + 1);
        }
        return !path_.isEmpty();
    }
    const QString& path() const { return path_; }
    QString child(const QString& name) const { return prefix_ + name; }
    const QString& name() const { return name_; }

private:
    QByteArray bytes_;
    QString path_;
    QString prefix_;
    QString name_;
};

// Walks one folder root into the tables; false when cancelled.
bool walkFolder(const Root& root, Tables& tables, const std::function<void(const Progress&)>& progress,
                const std::function<bool()>& isCancelled) {
    bool cancelled = false;
    FolderName folder;
    DirectoryWalker::walk(root.path, [&](const DirectoryWalker::Entry& entry) {
        if (isCancelled && isCancelled()) {
            cancelled = true;
            return DirectoryWalker::Next::stop;
        }
        if (isOwnOrLibraryFolder(entry.name())) return DirectoryWalker::Next::skipDescendants;
        const QByteArrayView rawName = entry.name();
        if (entry.kind() == DirectoryWalker::Kind::directory ||
            entry.kind() == DirectoryWalker::Kind::symlink || !rawName.isValidUtf8())
            return DirectoryWalker::Next::proceed;
        QString name = QString::fromUtf8(rawName);
        const FileClass fileClass = classify(name);
        if (fileClass == FileClass::unknown) return DirectoryWalker::Next::proceed;
        std::optional<FileStatus> status = entry.status();
        if (!status || !status->isRegular()) return DirectoryWalker::Next::proceed;
        if (!folder.enter(entry.folder())) return DirectoryWalker::Next::proceed;

        // Below a resolved root no link is followed, so this path is already resolved and standard.
        QString path = folder.child(name);
        if (tables.seen.contains(path)) return DirectoryWalker::Next::proceed;
        tables.seen.insert(path);

        const bool placeholder = DatalessFiles::isDataless(*status);
        ScannedFile file{QUrl::fromLocalFile(path), std::move(path), std::move(name), fileClass,
                         std::move(status),         placeholder};
        add(std::move(file), folder.path(), root.url, tables);
        ++tables.accepted;
        if (progress && tables.accepted % 250 == 0) progress({tables.accepted, folder.name()});
        return DirectoryWalker::Next::proceed;
    });
    return !cancelled;
}

} // namespace

std::vector<QUrl> normalizedRoots(const std::vector<QUrl>& roots) {
    std::vector<QUrl> urls;
    for (const Root& root : normalized(roots))
        urls.push_back(root.url);
    return urls;
}

std::vector<MediaItem> scan(const std::vector<QUrl>& roots,
                            const std::function<void(const Progress&)>& progress,
                            const std::function<bool()>& isCancelled) {
    Tables tables;
    for (const Root& root : normalized(roots)) {
        const std::optional<FileStatus> status = FileStatus::read(root.path, FollowLinks::Yes);
        if (!status) continue;
        if (status->isDirectory()) {
            if (!walkFolder(root, tables, progress, isCancelled)) return {};
            continue;
        }
        if (tables.seen.contains(root.path)) continue;
        tables.seen.insert(root.path);
        const QString folder = QFileInfo(root.path).absolutePath();
        add(scannedFile(root.url), folder, Url::fromPath(folder), tables);
    }
    if (progress) progress({tables.accepted, QString()});

    std::vector<MediaItem> items;
    items.reserve(tables.order.size());
    for (const QString& key : tables.order) {
        std::vector<MediaItem> made = itemsOf(tables.groups.value(key), tables.rootFor.value(key));
        std::move(made.begin(), made.end(), std::back_inserter(items));
    }
    return items;
}

std::vector<MediaItem> makeItems(const std::vector<QUrl>& files, const std::optional<QUrl>& root) {
    std::vector<ScannedFile> scanned;
    scanned.reserve(files.size());
    for (const QUrl& url : files)
        scanned.push_back(scannedFile(url));
    return itemsOf(scanned, root);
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
