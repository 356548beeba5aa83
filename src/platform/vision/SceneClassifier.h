// Scene labels: no trained scene classifier ships with Debian, so labels come from rules over
// signals measured in the picture (faces, smiles, cat faces, text, brightness, colour regions),
// with a fixed vocabulary and 0-to-1 confidences.
#pragma once

#include "platform/vision/FaceDetector.h"
#include "platform/vision/TextRecognizer.h"

#include <QString>

#include <vector>

struct SceneLabel {
    QString identifier; // one of SceneClassifier::vocabulary()
    float confidence = 0;
    bool operator==(const SceneLabel&) const = default;
};

// What the rules read, measured on one picture. Fractions are of the picture's pixels unless said.
struct SceneCues {
    int faces = 0;
    double largestFaceWidth = 0; // fraction of the picture's width
    int smiles = 0;              // faces with a smile
    int catFaces = 0;
    int textCharacters = 0;     // in lines of confidence above 0.5
    double textCoverage = 0;    // share of the picture covered by those lines
    double meanLuma = 0;        // 0 to 1
    double meanSaturation = 0;  // 0 to 1
    double skyTop = 0;          // share of the top third that is sky blue
    double green = 0;           // foliage green
    double warmTop = 0;         // share of the top third in sunset orange and red
    double paper = 0;           // bright and colourless
    double dark = 0;            // luma below 0.1
    double distinctColours = 0; // distinct colours per pixel of a 256-pixel copy: low for drawn
                                // pictures (screenshots, graphics), high for photographs
};

class SceneClassifier {
public:
    virtual ~SceneClassifier() = default;
    // The labels of `picture`, most confident first. Never throws; an unusable picture gives none.
    // Safe from several threads at once.
    virtual std::vector<SceneLabel> classify(const QImage& picture) const = 0;

    // Every identifier a classifier may answer. Words are joined with "_" ("group_photo").
    static const std::vector<QString>& vocabulary();
};

namespace SceneRules {

// The labels the rules give for `cues`, most confident first (ties in vocabulary order). Cues that
// are not finite numbers count as absent. "document" is only named when text, paper and the
// absence of faces agree, since a document label marks a picture as paperwork.
std::vector<SceneLabel> labels(const SceneCues& cues);

} // namespace SceneRules

// Measures the cues with the HOG face detector (no upsampling: small faces do not make a scene),
// OpenCV's smile and cat-face cascades (opencv-data), colour statistics, and Tesseract, which runs
// only on pictures light and colourless enough to be paper.
class RuleSceneClassifier final : public SceneClassifier {
public:
    std::vector<SceneLabel> classify(const QImage& picture) const override;
    // The same with the faces already found in `picture` (any detector), which saves detecting
    // them twice when the caller has just done so.
    std::vector<SceneLabel> classify(const QImage& picture, const std::vector<FaceBox>& faces) const;
    SceneCues measure(const QImage& picture, const std::vector<FaceBox>* knownFaces = nullptr) const;

private:
    HogFaceDetector detector_{0};
    TesseractTextRecognizer text_;
};
