#include "analysis/ItemAnalysis.h"

#include "analysis/GrayBuffer.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/ImageSource.h"
#include "platform/codecs/ImageFit.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace ImageAnalyzer {

namespace {

constexpr qint64 eyeTestSize = 1600;
constexpr double faceSearchEnlargement = 1.25;
constexpr qint64 videoFrameSize = 320;
constexpr qint64 maxLabels = 6;
constexpr float labelConfidence = 0.3f;
constexpr float textConfidence = 0.5f;
constexpr qint64 textCharacters = 14;
constexpr double closedEye = 0.17;
constexpr double smallestEyeTestFace = 48;
constexpr qint64 smallestSharedEyeTest = 1200;
constexpr double videoSamples[] = {0.15, 0.5, 0.85};

const QString cloudOnlyMessage = QStringLiteral("In iCloud only — not downloaded to this computer yet");
const QString unreadableFile = QStringLiteral("Could not read this file");
const QString unreadableVideo = QStringLiteral("Could not read this video");

std::optional<double> finite(double value) {
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<double> mean(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0;
    for (double v : values)
        sum += v;
    return finite(sum / double(values.size()));
}

void measureGrey(const QImage& picture, qint64 maxSide, Result& result, bool withClipping) {
    const auto grey = GrayBuffer::make(picture, maxSide);
    if (!grey) return;
    const GrayBuffer::Exposure exposure = grey->exposure();
    result.sharpness = finite(grey->focusScore());
    result.meanLuma = finite(exposure.mean);
    if (!withClipping) return;
    result.highlightClip = finite(exposure.highlights);
    result.shadowClip = finite(exposure.shadows);
}

std::optional<float> meanQuality(const std::vector<FaceQualityObservation>& faces) {
    float sum = 0;
    int counted = 0;
    for (const FaceQualityObservation& face : faces) {
        if (!face.quality || !std::isfinite(*face.quality)) continue;
        sum += *face.quality;
        ++counted;
    }
    if (counted == 0) return std::nullopt;
    const float average = sum / float(counted);
    return std::isfinite(average) ? std::optional(average) : std::nullopt;
}

bool showsText(const std::vector<TextLine>& lines) {
    qint64 characters = 0;
    for (const TextLine& line : lines)
        if (line.confidence > textConfidence) characters += characterCount(line.text);
    return characters >= textCharacters;
}

bool bothEyesClosed(const FaceLandmarks& face) {
    return !face.leftEye.empty() && !face.rightEye.empty() && eyeOpenness(face.leftEye) < closedEye &&
           eyeOpenness(face.rightEye) < closedEye;
}

// Faces tested for closed eyes in `picture`; the size limit is read against `eyeTestWidth`, the width
// of the item's 1600-pixel picture, whichever picture the landmarks are placed on.
qint64 closedEyesIn(const QImage& picture, double eyeTestWidth, const Vision& vision,
                    const std::vector<FaceBox>* knownFaces) {
    if (picture.isNull()) return 0;
    const std::vector<FaceLandmarks> faces = knownFaces && vision.landmarksAt
                                                 ? vision.landmarksAt(picture, *knownFaces)
                                                 : vision.landmarks(picture);
    qint64 closed = 0;
    for (const FaceLandmarks& face : faces) {
        // A box that is not a sensible fraction of the picture tells nothing about its size.
        if (!face.box.isUsable()) continue;
        if (face.box.width * eyeTestWidth < smallestEyeTestFace) continue;
        if (bothEyesClosed(face)) ++closed;
    }
    return closed;
}

// The eye test's picture made from the decode that gave the analysis picture, when that decode is
// large enough: the item's 1600-pixel picture itself when the decode covers it, or, when a JPEG's
// DCT scale stopped short of 1600 (a 24-megapixel file decodes at 1500 for the 768-pixel picture),
// that decode as it is, from 1200 pixels up. Null when the file must be decoded again.
QImage eyeTestPicture(const Decoded& decoded) {
    if (decoded.larger.isNull()) return {};
    const qint64 longer = std::max(decoded.larger.width(), decoded.larger.height());
    const QSize full = decoded.pixelSize.value_or(decoded.larger.size());
    const qint64 wanted = std::min<qint64>(eyeTestSize, std::max(full.width(), full.height()));
    if (longer < wanted && longer < smallestSharedEyeTest) return {};
    return ImageSource::fitted(decoded.larger, eyeTestSize);
}

// The width of the item's 1600-pixel picture, against which the eye test's size limit is read.
double eyeTestWidth(const Decoded& decoded, const QImage& picture) {
    if (!decoded.pixelSize) return picture.width();
    return ImageFit::within(*decoded.pixelSize, ImageFit::square(eyeTestSize)).width();
}

} // namespace

const Vision& systemVision() {
    static const Vision vision = [] {
        // Faces are searched in the 768-pixel picture enlarged by a quarter, which finds faces
        // from about 64 pixels wide (a twelfth of the longer side). Doubling it, which reaches
        // 40 pixels, cost four times its own size and was half of a photo's whole analysis.
        static const DlibFaceQualityEstimator faces{HogFaceDetector::enlargedBy(faceSearchEnlargement)};
        static const RuleSceneClassifier scenes;
        static const DlibFaceLandmarker landmarker;
        static const TesseractTextRecognizer text;
        return Vision{
            [](const QImage& picture) { return faces.assess(picture); },
            [](const QImage& picture) { return FeaturePrint::of(picture); },
            [](const QImage& picture, const std::vector<FaceBox>* known) {
                return known ? scenes.classify(picture, *known) : scenes.classify(picture);
            },
            [](const QImage& picture) { return landmarker.landmarks(picture); },
            [](const QImage& picture, LanguageCorrection correction) {
                return text.recognize(picture, correction);
            },
            [](const QImage& picture, const std::vector<FaceBox>& faces) {
                return DlibFaceLandmarker::landmarksAt(picture, faces);
            },
        };
    }();
    return vision;
}

Result analyze(const MediaItem& item, UseVision useVision, const Vision& vision) {
    Result result;
    if (item.isCloudOnly && !item.photosID) {
        result.error = cloudOnlyMessage;
        return result;
    }
    if (item.kind == MediaKind::video && !item.photosID) return analyzeVideo(item);

    Decoded decoded = imageAndDecode(item, analysisSize);
    const QImage& picture = decoded.picture;
    if (picture.isNull()) {
        result.error = unreadableFile;
        return result;
    }
    // Only the eye test reads the larger decode: it is kept at the size that test would use, not as a
    // whole HEIF or RAW picture held by every worker while the other requests run.
    decoded.larger =
        useVision == UseVision::Yes && item.kind != MediaKind::video ? eyeTestPicture(decoded) : QImage();
    result.dHash = dHash(picture);
    // A library video is measured by its still alone.
    if (item.kind == MediaKind::video) return result;
    measureGrey(picture, analysisSize, result, true);
    if (useVision == UseVision::No) return result;

    const std::vector<FaceQualityObservation> faces = vision.faceQuality(picture);
    if (FeaturePrint print = vision.featurePrint(picture); print.isValid())
        result.featurePrint = std::move(print);
    std::vector<FaceBox> boxes;
    for (const FaceQualityObservation& face : faces)
        boxes.push_back(face.box);
    result.labels = keptLabels(vision.classify(picture, &boxes), maxLabels);
    if (!faces.empty()) {
        result.faceCount = qint64(faces.size());
        result.faceQuality = meanQuality(faces);
        // The faces just found are the ones tested: finding them again in the larger picture would
        // cost a second detection, as long as the first, for the same faces. The larger picture
        // comes from the one decode when it can: a second decode of a 24-megapixel JPEG cost more
        // than everything else the eye test does.
        result.eyesClosed = closedEyes(item, decoded, vision, &boxes);
    }
    // Pictures from a camera are photographs, never screenshots or scans of text.
    if (!item.cameraModel) result.hasText = showsText(vision.recognizeText(picture, LanguageCorrection::Off));
    return result;
}

Result analyzeVideo(const MediaItem& item) {
    Result result;
    std::vector<QImage> frames;
    for (double at : videoSamples)
        if (QImage frame = videoFrame(item.url, videoFrameSize, at); !frame.isNull())
            frames.push_back(std::move(frame));
    if (frames.empty()) {
        result.error = unreadableVideo;
        return result;
    }
    result.dHash = dHash(frames.size() > 1 ? frames[1] : frames[0]);

    std::vector<double> focus;
    std::vector<double> luma;
    std::vector<quint64> hashes;
    for (const QImage& frame : frames) {
        if (const auto grey = GrayBuffer::make(frame, videoFrameSize)) {
            focus.push_back(grey->focusScore());
            luma.push_back(grey->exposure().mean);
        }
        if (const auto hash = dHash(frame)) hashes.push_back(*hash);
    }
    result.sharpness = mean(focus);
    result.meanLuma = mean(luma);
    for (size_t i = 1; i < hashes.size(); ++i) {
        const qint64 distance = hamming(hashes[i - 1], hashes[i]);
        result.motionJitter = std::max(result.motionJitter.value_or(0), distance);
    }
    return result;
}

qint64 closedEyes(const MediaItem& item, const QImage& fallback, const Vision& vision,
                  const std::vector<FaceBox>* knownFaces) {
    QImage picture = image(item, eyeTestSize, Decode::full);
    if (picture.isNull()) picture = fallback;
    return closedEyesIn(picture, picture.width(), vision, knownFaces);
}

qint64 closedEyes(const MediaItem& item, const Decoded& decoded, const Vision& vision,
                  const std::vector<FaceBox>* knownFaces) {
    if (const QImage larger = eyeTestPicture(decoded); !larger.isNull())
        return closedEyesIn(larger, eyeTestWidth(decoded, larger), vision, knownFaces);
    return closedEyes(item, decoded.picture, vision, knownFaces);
}

double eyeOpenness(const std::vector<QPointF>& points) {
    if (points.size() < 4) return 1;
    double left = points[0].x(), right = left, bottom = points[0].y(), top = bottom;
    for (const QPointF& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return 1;
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        bottom = std::min(bottom, p.y());
        top = std::max(top, p.y());
    }
    const double width = right - left;
    if (!(width > 0)) return 1;
    const double aspect = (top - bottom) / width;
    return std::isfinite(aspect) ? aspect : 1;
}

std::vector<QString> keptLabels(const std::vector<SceneLabel>& observations, qint64 max) {
    std::vector<QString> labels;
    for (const SceneLabel& label : observations) {
        if (qint64(labels.size()) >= max) break;
        // A NaN confidence fails this test too.
        if (!(label.confidence >= labelConfidence)) continue;
        QString name = label.identifier;
        labels.push_back(name.replace(QLatin1Char('_'), QLatin1Char(' ')));
    }
    return labels;
}

qint64 characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace ImageAnalyzer
