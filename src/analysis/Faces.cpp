// Face finding over the vision layer: the detector's boxes, the embedder's vectors, JPEG thumbnails.
#include "analysis/Faces.h"

#include "analysis/ImageAnalyzer.h"
#include "core/Url.h"
#include "media/JpegWriter.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/FaceEmbedder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Faces {

namespace {

constexpr int keyCharacters = 24;

bool isSha256Hex(const QString& key) {
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](QChar c) {
               return c.unicode() < 128 && std::isxdigit(c.unicode());
           });
}

// The face box grown by half its size around its centre, clipped to the picture and widened to
// whole pixels; the thumbnail shows some hair and chin around the face, never padding.
QRect cropRect(const QRectF& face, const QSize& picture) {
    const QRectF grown =
        face.adjusted(-face.width() / 4, -face.height() / 4, face.width() / 4, face.height() / 4)
            .intersected(QRectF(QPointF(0, 0), QSizeF(picture)));
    if (grown.isEmpty()) return {};
    // Boxes arrive as fractions of the picture; the rounding error of that round trip must not add
    // a pixel to an edge that lies on a whole pixel.
    constexpr double slack = 1e-6;
    const int left = int(std::floor(grown.left() + slack));
    const int top = int(std::floor(grown.top() + slack));
    const int right = int(std::ceil(grown.right() - slack));
    const int bottom = int(std::ceil(grown.bottom() - slack));
    return QRect(left, top, right - left, bottom - top);
}

std::optional<QString> writeThumbnail(const QImage& crop, const QUrl& previewsDirectory,
                                      const QString& name) {
    const QString folder = Url::path(previewsDirectory) + QStringLiteral("/Faces");
    QDir().mkpath(folder); // a failure shows as a failed write below
    const QImage thumbnail = ImageAnalyzer::scaled(crop, thumbnailSize);
    if (!JpegWriter::write(thumbnail, Url::fromPath(folder + QLatin1Char('/') + name))) return std::nullopt;
    return QStringLiteral("Faces/") + name;
}

} // namespace

std::vector<Found> find(const QImage& picture, const QUrl& previewsDirectory, const QString& key) {
    static const HogFaceDetector detector(1);
    static const NetFaceEmbedder embedder;
    return find(picture, previewsDirectory, key, detector, embedder);
}

std::vector<Found> find(const QImage& picture, const QUrl& previewsDirectory, const QString& key,
                        const FaceDetector& detector, const FaceEmbedder& embedder) {
    if (picture.isNull()) return {};
    std::vector<FaceBox> boxes = detector.detect(picture);
    if (boxes.size() > size_t(maxFaces)) boxes.resize(maxFaces);
    const int width = picture.width();
    const int height = picture.height();
    std::vector<Found> found;
    for (size_t n = 0; n < boxes.size(); ++n) {
        const FaceBox& box = boxes[n];
        // A box with a NaN, an infinity or a size far outside the picture never becomes pixels.
        if (!box.isUsable() || box.width * width < minFaceWidth) continue;
        const QRect rect = cropRect(box.toPixels(width, height), picture.size());
        const QImage crop = rect.isEmpty() ? QImage() : picture.copy(rect);
        if (crop.isNull()) continue;
        const std::optional<std::vector<float>> embedding = vector(embedder.embed(picture, box));
        if (!embedding) continue;
        found.push_back({*embedding, writeThumbnail(crop, previewsDirectory, thumbnailName(key, int(n)))});
    }
    return found;
}

QString thumbnailName(const QString& key, int n) {
    const QString unique =
        isSha256Hex(key)
            ? key
            : QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
    return QStringLiteral("face-") + unique.left(keyCharacters) + QLatin1Char('-') + QString::number(n) +
           QStringLiteral(".jpg");
}

std::optional<std::vector<float>> vector(const std::vector<float>& raw) {
    if (raw.empty()) return std::nullopt;
    if (!std::all_of(raw.begin(), raw.end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
    return normalized(raw);
}

std::vector<float> normalized(std::vector<float> values) {
    float sum = 0;
    for (float v : values)
        sum += v * v;
    if (!(sum > 0)) return values;
    const float length = std::sqrt(sum);
    for (float& v : values)
        v /= length;
    return values;
}

std::vector<float> floats(const QByteArray& bytes) {
    std::vector<float> values(size_t(bytes.size()) / sizeof(float));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = qFromLittleEndian<float>(bytes.constData() + i * sizeof(float));
    return values;
}

QByteArray bytes(const std::vector<float>& values) {
    QByteArray result(qsizetype(values.size() * sizeof(float)), Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i)
        qToLittleEndian<float>(values[i], result.data() + i * sizeof(float));
    return result;
}

} // namespace Faces
