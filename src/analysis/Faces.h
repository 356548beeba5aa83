// The faces in one picture: an embedding per face for grouping people, and a small thumbnail of each.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>
#include <vector>

class FaceDetector;
class FaceEmbedder;

// Stateless apart from `sameThreshold`. Everything runs on the caller's thread, any thread, and
// may run on several threads at once; nothing throws.
namespace Faces {

struct Found {
    std::vector<float> embedding; // unit length
    std::optional<QString> thumb; // "Faces/…" relative to the previews folder; absent when not written
    friend bool operator==(const Found&, const Found&) = default;
};

// The Euclidean distance between two embeddings below which the catalog counts them as one person.
// Adjustable at run time; nothing in the program changes it.
inline std::atomic<float> sameThreshold{0.42f};

// Only this many of a picture's detections are examined, and only faces at least this many pixels
// wide in the given picture get an embedding and a thumbnail.
inline constexpr int maxFaces = 12;
inline constexpr double minFaceWidth = 56;
// The longer side of a face thumbnail.
inline constexpr int thumbnailSize = 160;

// The faces of `picture`, which callers have already reduced for previews, in the detector's
// order. Each gets a 160-pixel JPEG thumbnail in the "Faces" folder of `previewsDirectory`
// (created when missing), named by thumbnailName(key, n) for its position n among the first 12
// detections, so a skipped face leaves a gap; an existing thumbnail of that name is replaced.
// A face that cannot be embedded is dropped; one whose thumbnail cannot be written is kept without
// `thumb`. Without usable faces, or without the vision models, the answer is empty.
std::vector<Found> find(const QImage& picture, const QUrl& previewsDirectory, const QString& key);
// The same with a given detector and embedder.
std::vector<Found> find(const QImage& picture, const QUrl& previewsDirectory, const QString& key,
                        const FaceDetector& detector, const FaceEmbedder& embedder);

// "face-" + 24 characters + "-" + n + ".jpg". Callers pass the item's preview key; thumbnails of
// different items must never share a name, so the 24 characters are the key's own only when the key
// is a SHA-256 in hexadecimal (unique in its first 24 characters); any other key (a UUID, a path)
// is first replaced by the SHA-256 of its text, since two such keys may begin alike.
QString thumbnailName(const QString& key, int n);

// A face vector as the embedder gives it, scaled to unit length; absent when it is empty or holds
// a value that is not finite.
std::optional<std::vector<float>> vector(const std::vector<float>& raw);

// `values` divided by their Euclidean length; unchanged when that length is 0 (empty or all zero).
std::vector<float> normalized(std::vector<float> values);

// `bytes` read as consecutive little-endian 32-bit floats; trailing bytes that do not fill a whole
// float are ignored.
std::vector<float> floats(const QByteArray& bytes);
// The stored form read back by floats().
QByteArray bytes(const std::vector<float>& values);

} // namespace Faces
