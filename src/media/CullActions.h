// Carrying out a cull on the user's files: rejects to the Trash or a folder, picks copied out,
// ratings and labels into XMP sidecars, and the path helpers these share with archiving.
#pragma once

#include "media/MediaItem.h"
#include "platform/files/FileOps.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// Stateless; every operation is synchronous on the caller's thread (the cull session runs them on a
// background task) and never throws: each file that fails becomes one line "<file name>: <reason>"
// and the work goes on with the next file. Photo-library items are never touched here. Missing
// files are not failures. Nothing ever replaces an existing file: moves and copies take a free name
// at the moment they land.
namespace CullActions {

// Into this folder, each file at its path relative to its item's source root.
struct ToFolder {
    QUrl folder;
};
struct ToTrash {};
using RejectDestination = std::variant<ToFolder, ToTrash>;

struct Outcome {
    qint64 moved = 0; // items (or sidecars) handled; see each operation
    qint64 bytes = 0;
    QStringList failures;          // "name: reason" lines for the user
    std::vector<QUrl> failedFiles; // the files behind those lines, for callers that act on them
};

// A file on disk, by device and inode: hard links and paths through symbolic links are one file.
struct FileIdentity {
    quint64 dev = 0;
    quint64 ino = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    // The identity of the file at `url` (links followed), or nothing when its status cannot be read.
    static std::optional<FileIdentity> of(const QUrl& url);
};
size_t qHash(const FileIdentity& identity, size_t seed = 0);

inline const QString protectedFileReason =
    QStringLiteral("also belongs to a photo you're keeping, so it was left in place");
inline const QString changedFileReason =
    QStringLiteral("changed since it was scanned, so it was left in place");

// Moves every file of each reject. A file whose identity is in `protectedFiles` stays where it is
// with the line "<name>: also belongs to a photo you're keeping, so it was left in place". `moved`
// counts the items all of whose files were dealt with, `bytes` their fileSize + companionSize.
// Files of an item that did move stay moved when a later one fails. `progress` gets the number of
// items done after each file item.
// Only what the cull read is moved: a file that is no longer a regular file (a folder or a link now
// stands at its name), or a main file whose size or modification time differ from the item's (the
// picture was replaced after the scan), stays with "<name>: changed since it was scanned, so it was
// left in place". A Trash folder on a drive that is a link is refused, never followed.
Outcome removeRejects(const std::vector<MediaItem>& items, const RejectDestination& destination,
                      const QSet<FileIdentity>& protectedFiles,
                      const std::function<void(qint64)>& progress = {});

// Copies every file of each item flat into `folder`, which must exist. `moved` counts the items of
// which at least one file was copied and none failed, `bytes` their fileSize + companionSize; an
// item whose files are all missing copies nothing and is not counted. Photo-library items are
// passed over. A file that fails to copy leaves no partial file, and the item's other files that
// were copied stay at the destination.
Outcome copyPicks(const std::vector<MediaItem>& items, const QUrl& folder);

// The identities of every existing file of the items.
QSet<FileIdentity> identities(const std::vector<MediaItem>& items);

// `url` when nothing is there; else "<stem> (2).<ext>", "<stem> (3).<ext>", … beside it, the first
// name at which nothing exists. The extension is the text after the last dot.
QUrl uniqueURL(const QUrl& url);

// For moves and writes that must not replace: given the name that turned out to be taken, the next
// free name after `wanted` as uniqueURL() finds it (numbering on from the taken name when that is
// still the first free one, as a dangling link can be).
FileOps::NextName numberedAfter(const QString& wanted);

// The file's path below `root` ("c/x.jpg"), or its last path component when there is no root or
// the file is not below it.
QString relativePath(const QUrl& file, const std::optional<QUrl>& root);

// The part of a failure line after "<name>: ": the system's own words, without the path again.
QString failureReason(const std::exception& error);

// ---- rating and label sidecars ----

// Records each item's flag and stars in its XMP sidecar: a pick as its rating and label "Green", a
// reject as rating -1 and "Red", an unflagged item with stars as its rating (label untouched);
// unflagged items without stars are passed over. The sidecar is the item's first ".xmp" companion,
// else "<primary stem>.xmp" beside it. An existing sidecar is patched in place (see patch()); only a
// missing or empty one gets a fresh packet. A sidecar that cannot be read or patched is left exactly
// as it was and reported, because replacing it would destroy other programs' edits. Writes are
// atomic. `moved` counts the sidecars written.
Outcome writeXMP(const std::vector<MediaItem>& items);

// `sidecar`, the bytes of an existing XMP file, with xmp:Rating and (when `label` is not empty)
// xmp:Label set to the given values. Only the properties of the top-level rdf:Descriptions count,
// under whatever prefix the file binds to the XMP basic namespace: each is replaced where it stands,
// as an attribute value or as element text, every occurrence of it; one the file lacks is added as an
// attribute of the description that declares the namespace, else of the first description, which
// then declares it. Every other byte stays as it was, a UTF-8 byte-order mark included; a packet
// with an older wrapper than x:xmpmeta, or a bare rdf:RDF, is patched the same way. Throws AppError
// whose message ends ", so it was left as it was" when the bytes are not UTF-8 (UTF-16 or UTF-32,
// or another encoding declared), are not well-formed XML or carry a DTD, hold no rdf:RDF with an
// rdf:Description, bind the prefix xmp to another namespace, or hold the rating or label as a
// structure; the patched text is read back before it is returned. Pure; any thread.
QByteArray patch(const QByteArray& sidecar, qint64 rating, const QString& label);

// A complete sidecar holding only the rating and, when not empty, the label.
QString fresh(qint64 rating, const QString& label);

} // namespace CullActions
