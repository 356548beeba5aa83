#include "archive/DriveIndexWriter.h"

#include "analysis/ImageAnalyzer.h"
#include "archive/Archiver.h"
#include "catalog/Catalog.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Url.h"
#include "media/JpegWriter.h"
#include "media/VolumeInfo.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/RecoveryPath.h"
#include "platform/volumes/SystemVolumes.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

constexpr qint64 thumbnailPixels = 240;
constexpr int textGraphemes = 300;
const QString readMeName = QStringLiteral("READ ME - What's on this drive.txt");

// Every path part is written in the URL-path form, so a name holding "?", "#", "%" or a quote stays
// one path part of the link.
QByteArray encodedPart(const QString& part) {
    return part.toUtf8().toPercentEncoding("!$&'()*+,:=@");
}

// "../" + the drive-relative path, part by part: from the page's folder, the archived file.
QString pagePath(const QString& relPath) {
    QByteArray path("..");
    for (const QString& part : relPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += '/' + encodedPart(part);
    return QString::fromLatin1(path);
}

QString folderPart(const QString& relPath) {
    const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relPath.left(slash);
}

// The first `count` user-perceived characters, so a cut never splits an accent from its letter or
// a flag in half.
QString firstGraphemes(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int n = 0; n < count; ++n)
        if (finder.toNextBoundary() < 0) return text;
    return text.left(finder.position());
}

QString isoDate(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid()) return {};
    return date->toUTC().toString(Qt::ISODate);
}

QString escapedHTML(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return out;
}

// Makes the thumbnail `name` in `thumbs` from the catalog preview `preview`; a failure only leaves
// the item without a picture. The preview name is catalog text: one that would leave the previews
// folder is not followed.
void makeThumbnail(const QString& preview, const QUrl& previews, const DriveFiles::Folder& thumbs,
                   const QString& name) {
    QUrl source;
    try {
        source = Recovery::path(preview, previews);
    } catch (const RecoveryError&) {
        return;
    }
    if (!QFileInfo::exists(Url::path(source))) return;
    const QImage thumbnail = ImageAnalyzer::thumbnail(source, thumbnailPixels, Decode::full);
    if (thumbnail.isNull()) return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!thumbnail.save(&buffer, "JPEG", JpegWriter::quality)) return;
    try {
        DriveFiles::replaceIn(thumbs, name, bytes);
    } catch (const FileSystemError& error) {
        qWarning("No index thumbnail %s: %s", qUtf8Printable(DriveFiles::pathOf(thumbs, name)), error.what());
    }
}

// The thumbnail's path from the page ("thumbs/" + its file name), made now when missing; empty when
// there is none. An existing thumbnail is taken as it is, so a drive written again costs no decoding.
QString thumbnailFor(const CatalogAsset& asset, const QUrl& previews, const DriveFiles::Folder& thumbs) {
    if (!asset.thumbName) return {};
    const QStringList parts = asset.thumbName->split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
    const QString& name = parts.last();
    if (!DriveFiles::isRegularFile(thumbs, name)) {
        makeThumbnail(*asset.thumbName, previews, thumbs, name);
        if (!DriveFiles::isRegularFile(thumbs, name)) return {};
    }
    return QStringLiteral("thumbs/") + QString::fromLatin1(encodedPart(name));
}

Json recordOf(const CatalogAsset& asset, const QString& thumb) {
    const auto text = [](const QString& value) { return Json(value.toStdString()); };
    return Json{{"n", text(asset.fileName)},
                {"p", text(pagePath(asset.relPath))},
                {"f", text(folderPart(asset.relPath))},
                {"d", text(isoDate(asset.captureDate))},
                {"k", text(MediaKinds::stored(asset.kind))},
                {"s", static_cast<std::int64_t>(asset.size)},
                {"l", text(asset.labels)},
                {"t", text(firstGraphemes(asset.text, textGraphemes))},
                {"pe", text(asset.people)},
                {"th", text(thumb)}};
}

// Compact JSON whose strings also escape the characters that could end a script element or a
// string literal if the data were ever read inline: "<", ">", "&", U+2028 and U+2029.
QByteArray dataScript(const Json& records) {
    const std::string json = records.dump(-1, ' ', false, Json::error_handler_t::replace);
    QByteArray out("window.BD_DATA = ");
    out.reserve(qsizetype(json.size() + json.size() / 16 + 32));
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                 (json[i + 2] == '\xA8' || json[i + 2] == '\xA9'))
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", i += 2;
        else
            out += c;
    }
    out += ";\n";
    return out;
}

const char* const pageHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>)page";

const char* const pageStyle = R"page( — photo &amp; video archive</title>
<style>
:root{color-scheme:light dark}
body{margin:0;font-family:-apple-system,"Segoe UI",Roboto,sans-serif;background:Canvas;color:CanvasText}
header{position:sticky;top:0;z-index:1;background:Canvas;padding:14px 18px;border-bottom:1px solid #8884;display:flex;flex-wrap:wrap;gap:10px;align-items:center}
h1{font-size:18px;margin:0 12px 0 0}
input,select{font:inherit;padding:7px 10px;border-radius:8px;border:1px solid #8886;background:Field;color:FieldText}
#q{flex:1;min-width:220px}
#count{font-size:13px;opacity:.7}
#grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:10px;padding:14px 18px}
.card{display:block;text-decoration:none;color:inherit;border-radius:10px;overflow:hidden;background:#8882}
.ph{display:block;width:100%;aspect-ratio:1;object-fit:cover;background:#0002}
div.ph{display:flex;align-items:center;justify-content:center}
div.ph span{font-size:28px;opacity:.5}
.meta{padding:6px 8px;font-size:12px;line-height:1.3}
.meta b{display:block;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;font-weight:600}
footer{padding:20px;text-align:center;font-size:12px;opacity:.6}
</style>
</head>
<body>
<header>
<h1>)page";

const char* const pageControls = R"page(</h1>
<input id="q" type="search" placeholder="Search names, places, things, text, people…" autofocus>
<select id="y"><option value="">Any year</option></select>
<select id="k"><option value="">Photos &amp; videos</option><option value="photo">Photos</option><option value="raw">RAW</option><option value="video">Videos</option></select>
<span id="count"></span>
</header>
<main id="grid"></main>
<footer>)page";

// The records are outside input: each value goes into a text node or an attribute through the DOM,
// never into markup, and only links below or beside the page's folder are followed.
const char* const pageScript =
    R"page( items · made by Brindlow · click any picture to open the original file</footer>
<script src="data.js"></script>
<script>
(function () {
  "use strict";
  var limit = 1500;
  var data = Array.isArray(window.BD_DATA) ? window.BD_DATA : [];
  var q = document.getElementById("q"), y = document.getElementById("y"), k = document.getElementById("k");
  var grid = document.getElementById("grid"), count = document.getElementById("count");
  function str(v) { return typeof v === "string" ? v : ""; }
  function link(v, prefix) { v = str(v); return v.indexOf(prefix) === 0 ? v : ""; }

  var years = {};
  data.forEach(function (r) { var d = str(r.d); if (d) years[d.slice(0, 4)] = true; });
  Object.keys(years).sort().reverse().forEach(function (year) {
    var o = document.createElement("option");
    o.value = year;
    o.textContent = year;
    y.appendChild(o);
  });

  function card(r) {
    var a = document.createElement("a");
    a.className = "card";
    var p = link(r.p, "../");
    if (p) { a.setAttribute("href", p); a.target = "_blank"; a.rel = "noopener"; }
    var th = link(r.th, "thumbs/"), pic;
    if (th) {
      pic = document.createElement("img");
      pic.loading = "lazy";
      pic.alt = "";
      pic.setAttribute("src", th);
    } else {
      pic = document.createElement("div");
      var symbol = document.createElement("span");
      symbol.textContent = r.k === "video" ? "\u25B6" : "\u25A2";
      pic.appendChild(symbol);
    }
    pic.className = "ph";
    a.appendChild(pic);
    var meta = document.createElement("div");
    meta.className = "meta";
    var name = document.createElement("b");
    name.textContent = str(r.n);
    meta.appendChild(name);
    var d = str(r.d), when = d ? new Date(d) : null;
    meta.appendChild(document.createTextNode(when && !isNaN(when) ? when.toLocaleDateString() : ""));
    a.appendChild(meta);
    return a;
  }

  function redraw() {
    var words = q.value.toLowerCase().split(/\s+/).filter(function (w) { return w.length > 0; });
    var year = y.value, kind = k.value, shown = 0, cards = document.createDocumentFragment();
    data.forEach(function (r) {
      if (year && str(r.d).indexOf(year) !== 0) return;
      if (kind && r.k !== kind) return;
      var hay = [str(r.n), str(r.f), str(r.l), str(r.t), str(r.pe)].join(" ").toLowerCase();
      for (var i = 0; i < words.length; ++i) if (hay.indexOf(words[i]) < 0) return;
      shown += 1;
      if (shown <= limit) cards.appendChild(card(r));
    });
    grid.textContent = "";
    grid.appendChild(cards);
    count.textContent = shown + " shown" + (shown > limit ? " (first " + limit + ")" : "");
  }

  redraw();
  [q, y, k].forEach(function (control) { control.addEventListener("input", redraw); });
})();
</script>
</body>
</html>
)page";

QByteArray page(const QString& displayName, qsizetype items) {
    const QByteArray name = escapedHTML(displayName).toUtf8();
    return QByteArray(pageHead) + name + pageStyle + name + pageControls + QByteArray::number(items) +
           pageScript;
}

QByteArray readMe(const QString& what) {
    return QStringLiteral("This %1 was archived with Brindlow.\n"
                          "\n"
                          "To browse it on any computer (Mac, Windows, Linux), open \"%2/index.html\" in a "
                          "web browser.\n"
                          "Your photos and videos are ordinary files in the dated folders next to it; "
                          "nothing here needs the app.")
        .arg(what, DriveIndexWriter::folderName)
        .toUtf8();
}

// `folder` relative to the drive's root `root`, as the catalog spells paths on the drive: empty
// for the root itself. Throws EXDEV for a folder that is not on the drive beneath its root.
QString folderOnDrive(const QString& root, const QString& folder) {
    const QString base = QDir::cleanPath(root);
    const QString path = QDir::cleanPath(folder);
    if (path == base) return {};
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!path.startsWith(prefix) ||
        path.mid(prefix.size()).split(QLatin1Char('/')).contains(QStringLiteral("..")))
        throw FileSystemError(EXDEV, folder);
    return path.mid(prefix.size());
}

// The page's folder held open, once it has proved to lie on the drive: on the mount the caller
// recorded (`mount`), else on the one the mount table lists at the drive's root `root`. A drive
// unmounted lazily (umount -l) leaves its mount point a plain folder of the computer's own disk, and
// a page written there would describe a drive it is not on; one detached after this keeps
// receiving the page through the folder held, and nothing goes to the plain folder.
DriveFiles::Folder heldPageFolder(const QString& root, const QString& folder, std::optional<quint64> mount) {
    // The folder as the system resolves it: the drive's mount point, or the folder the user chose.
    DriveFiles::Folder held = DriveFiles::openFolder(folder, folder, DriveFiles::CreateMissing::No);
    const std::optional<quint64> expected = mount ? mount : SystemVolumes::mountAt(root);
    if (!expected || DriveFiles::mountOf(held) != expected)
        throw FileSystemError(ENODEV, root, QStringLiteral("the drive is no longer mounted there"));
    return held;
}

// The folder of a drive-relative path joined to the drive's top.
QString onDrive(const QString& top, const QString& relative) {
    return top.endsWith(QLatin1Char('/')) ? top + relative : top + QLatin1Char('/') + relative;
}

} // namespace

namespace DriveIndexWriter {

QUrl pageFolder(const VolumeInfo& volume, const QUrl& chosen) {
    return volume.isArchiveTarget() ? volume.url : chosen;
}

std::vector<QUrl> pageFolders(const VolumeInfo& volume, const QString& volumeUUID, Catalog& catalog) {
    if (volume.isArchiveTarget()) return {volume.url};
    // Every folder that holds an item, with the folders above it up to the top, each once.
    std::set<QString> folders;
    for (const CatalogAsset& asset : catalog.assets(volumeUUID))
        for (QString folder = folderPart(asset.relPath); !folder.isEmpty() && folders.insert(folder).second;)
            folder = folderPart(folder);
    // A run leaves its catalog backup in the folder it archived into on such a disk, and adding a
    // folder to the library leaves its page there.
    const QString top = QDir::cleanPath(Url::path(volume.url));
    std::vector<QUrl> found;
    for (const QString& folder : folders) {
        const QString path = onDrive(top, folder);
        if (QFileInfo(onDrive(path, folderName)).isDir() ||
            QFileInfo(onDrive(path, Catalog::backupFolderName())).isDir())
            found.push_back(pageFolder(volume, Url::fromPath(path)));
    }
    return found;
}

void write(const QString& volumeUUID, const QUrl& volumeRoot, Catalog& catalog) {
    write(volumeUUID, volumeRoot, volumeRoot, catalog);
}

void write(const QString& volumeUUID, const QUrl& volumeRoot, const QUrl& pageFolder, Catalog& catalog,
           std::optional<quint64> mount) {
    const QString root = QDir::cleanPath(Url::path(volumeRoot));
    const QString within = folderOnDrive(root, Url::path(pageFolder));
    std::vector<CatalogAsset> assets = catalog.assets(volumeUUID);
    if (!within.isEmpty()) {
        // Only what lies beneath the folder, with paths from the folder: its page must not lead
        // out of it, and it still works when the folder is moved or copied whole.
        const QString prefix = within + QLatin1Char('/');
        std::erase_if(assets, [&](const CatalogAsset& asset) { return !asset.relPath.startsWith(prefix); });
        for (CatalogAsset& asset : assets)
            asset.relPath = asset.relPath.mid(prefix.size());
    }
    if (assets.empty()) return;

    // Every file of the page goes through folders held open from here on, each opened beneath the
    // one before without following a link: a drive may carry links planted to send these writes
    // into the user's own files, and a drive detached meanwhile must not send them to its mount
    // point's plain folder.
    const DriveFiles::Folder folder = heldPageFolder(root, QDir::cleanPath(Url::path(pageFolder)), mount);
    QString displayName;
    if (within.isEmpty()) {
        const std::optional<VolumeInfo> volume = VolumeInfo::of(volumeRoot);
        displayName = volume && !volume->name.isEmpty() ? volume->name : QStringLiteral("this drive");
    } else {
        displayName = QFileInfo(folder.path()).fileName();
    }
    const DriveFiles::Folder index =
        DriveFiles::openChild(folder, folderName, DriveFiles::CreateMissing::Yes);
    const DriveFiles::Folder thumbs =
        DriveFiles::openChild(index, QStringLiteral("thumbs"), DriveFiles::CreateMissing::Yes);
    // The hidden work files of a page, thumbnail or read-me whose writing was stopped before its
    // rename (a kill, a drive pulled) by a version that named them at random: nothing else would
    // ever remove them.
    DriveFiles::removeStaleWork(index, QString());
    DriveFiles::removeStaleWork(thumbs, QString());
    DriveFiles::removeStaleWork(folder, readMeName);

    Json records = Json::array();
    for (const CatalogAsset& asset : assets)
        records.push_back(recordOf(asset, thumbnailFor(asset, catalog.previewsDirectory(), thumbs)));
    DriveFiles::replaceIn(index, QStringLiteral("data.js"), dataScript(records));
    DriveFiles::replaceIn(index, QStringLiteral("index.html"), page(displayName, qsizetype(assets.size())));
    DriveFiles::replaceIn(folder, readMeName,
                          readMe(within.isEmpty() ? QStringLiteral("drive") : QStringLiteral("folder")));
}

} // namespace DriveIndexWriter
