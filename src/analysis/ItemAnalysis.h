// Item analysis: everything the cull measures of one item's picture, and the vision requests it uses.
#pragma once

#include "analysis/ImageAnalyzer.h"
#include "media/MediaItem.h"
#include "platform/vision/FaceLandmarker.h"
#include "platform/vision/FaceQuality.h"
#include "platform/vision/FeaturePrint.h"
#include "platform/vision/SceneClassifier.h"
#include "platform/vision/TextRecognizer.h"

#include <QImage>
#include <QPointF>

#include <functional>
#include <optional>
#include <vector>

// Whether an analysis runs the vision requests (faces, feature print, labels, text) after the pixel
// measures.
enum class UseVision { No, Yes };

namespace ImageAnalyzer {

// What one analysis yields; the pipeline copies it field by field into the item. Every number in it
// is finite: a measure that came out NaN or infinite is left absent.
struct Result {
    std::optional<double> sharpness;     // focus score; for a video the mean over its frames
    std::optional<double> meanLuma;      // 0 to 1; for a video the mean over its frames
    std::optional<double> highlightClip; // share of pixels at 250 or more (photos only)
    std::optional<double> shadowClip;    // share of pixels at 5 or less (photos only)
    std::optional<quint64> dHash;
    std::optional<float> faceQuality; // mean capture quality of the faces that have one
    qint64 faceCount = 0;
    qint64 eyesClosed = 0; // faces with both eyes closed
    std::vector<QString> labels;
    bool hasText = false;
    std::optional<qint64> motionJitter; // videos: largest hash distance between neighbouring frames
    std::optional<FeaturePrint> featurePrint;
    std::optional<QString> error; // why the analysis stopped; the measures are then absent
};

// The vision requests, each a plain function so that tests can script a model's numbers. Every one
// must be safe from several threads at once and never throw; a failure is an empty answer.
struct Vision {
    std::function<std::vector<FaceQualityObservation>(const QImage&)> faceQuality;
    std::function<FeaturePrint(const QImage&)> featurePrint;
    // Labels most confident first; `knownFaces`, when given, are the faces already found in the picture.
    std::function<std::vector<SceneLabel>(const QImage&, const std::vector<FaceBox>* knownFaces)> classify;
    std::function<std::vector<FaceLandmarks>(const QImage&)> landmarks;
    std::function<std::vector<TextLine>(const QImage&, LanguageCorrection)> recognizeText;
    // The landmarks of faces already found (boxes as fractions of the picture), in their order. When
    // unset the eye test finds the faces again with `landmarks`.
    std::function<std::vector<FaceLandmarks>(const QImage&, const std::vector<FaceBox>&)> landmarksAt;
};

// The real models of the vision layer, made once per process.
const Vision& systemVision();

// Everything measured of `item`'s picture; with UseVision::No only the pixel measures and the hash
// (no faces, labels, text or feature print). Never throws: a failure is a message in `error`. Blocks
// while decoding; meant for the pipeline's background threads, many at once.
Result analyze(const MediaItem& item, UseVision useVision, const Vision& vision = systemVision());

// Three frames of a video file: hash, mean focus and brightness, and how much the frames differ.
Result analyzeVideo(const MediaItem& item);

// Faces at least 48 pixels wide in the item's 1600-pixel picture (or in `fallback` when that cannot
// be made) whose both eye outlines read as closed. `knownFaces`, when given and the vision can place
// landmarks on them, are the faces to test (boxes as fractions, so they fit either picture);
// otherwise the faces are found again in the larger picture.
qint64 closedEyes(const MediaItem& item, const QImage& fallback, const Vision& vision = systemVision(),
                  const std::vector<FaceBox>* knownFaces = nullptr);

// closedEyes() of an item whose analysis picture came from `decoded` (image access's decode with the
// larger picture kept): the larger picture stands for the 1600-pixel one, without decoding the file
// again, when it covers 1600 pixels (or the whole picture, when that is smaller) or at least 1200;
// the size limit is still read against the width of the 1600-pixel picture. Otherwise as closedEyes()
// with `decoded.picture` as the fallback.
qint64 closedEyes(const MediaItem& item, const Decoded& decoded, const Vision& vision,
                  const std::vector<FaceBox>* knownFaces);

// The height-to-width aspect of an eye outline; 1 (open) for fewer than four points, a flat
// outline, or points that are not finite numbers.
double eyeOpenness(const std::vector<QPointF>& points);

// The labels the cull keeps: confidence at least 0.3, the first `max` in the classifier's order,
// each identifier with "_" turned into " ".
std::vector<QString> keptLabels(const std::vector<SceneLabel>& observations, qint64 max);

// User-perceived characters (grapheme clusters) of `text`.
qint64 characterCount(const QString& text);

} // namespace ImageAnalyzer
