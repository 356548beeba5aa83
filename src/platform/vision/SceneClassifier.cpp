// Colour regions are measured in HSV on a 128-pixel copy: hue ranges for sky, foliage and sunset,
// low saturation with high value for paper and snow.
#include "platform/vision/SceneClassifier.h"

#include "platform/vision/Models.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

namespace {

double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// The filter comes first because std::clamp hands NaN back unchanged. Infinity becomes 0, not 1.
float clamp01(double value) {
    return float(std::clamp(finiteOrZero(value), 0.0, 1.0));
}

// A cascade per thread: OpenCV's cascade classifier keeps scratch state while detecting.
cv::CascadeClassifier* threadCascade(const char* file) {
    // The flag tells a cascade that failed to load from one not asked for yet, as both have a null
    // pointer.
    struct Slot {
        std::unique_ptr<cv::CascadeClassifier> cascade;
        bool tried = false;
    };
    thread_local std::map<std::string, Slot> perFile;
    // The returned pointer belongs to this thread's map, so it must not be handed to another
    // thread or kept beyond the end of this one.
    Slot& slot = perFile[file];
    if (slot.tried) return slot.cascade.get();
    // Set before loading, so a missing or unreadable file costs one attempt per thread and gives
    // null from then on.
    slot.tried = true;
    const QString name = QString::fromLatin1(file);
    const QString path = VisionModels::findSystem({QStringLiteral("/usr/share/opencv4/haarcascades/") + name,
                                                   QStringLiteral("/usr/share/opencv/haarcascades/") + name},
                                                  QStringLiteral("opencv-data"));
    if (path.isEmpty()) return nullptr;
    auto cascade = std::make_unique<cv::CascadeClassifier>();
    if (!cascade->load(path.toStdString())) return nullptr;
    slot.cascade = std::move(cascade);
    return slot.cascade.get();
}

} // namespace

// The order counts: SceneRules::labels breaks equal confidences by position in this list.
const std::vector<QString>& SceneClassifier::vocabulary() {
    static const std::vector<QString> words{
        QStringLiteral("people"), QStringLiteral("portrait"), QStringLiteral("group_photo"),
        QStringLiteral("smile"),  QStringLiteral("cat"),      QStringLiteral("document"),
        QStringLiteral("sky"),    QStringLiteral("foliage"),  QStringLiteral("sunset"),
        QStringLiteral("night"),  QStringLiteral("snow")};
    return words;
}

namespace SceneRules {

// Tests each rule on its own, so one picture can earn several labels, then sorts them by falling
// confidence. A measured share that is not finite counts as 0.
std::vector<SceneLabel> labels(const SceneCues& cues) {
    std::vector<SceneLabel> found;
    auto add = [&](const char* identifier, double confidence) {
        const float c = clamp01(confidence);
        if (c > 0) found.push_back({QString::fromLatin1(identifier), c});
    };
    const int faces = std::max(0, cues.faces);
    const double faceWidth = finiteOrZero(cues.largestFaceWidth);
    const double luma = finiteOrZero(cues.meanLuma);
    if (faces > 0) add("people", 0.6 + 0.1 * faces);
    // One face scores 0.7 as people, so portrait overtakes it once the width passes 0.25: a width
    // of 0.4 gives 0.85.
    if (faces >= 1 && faces <= 2 && faceWidth >= 0.15) add("portrait", 0.45 + faceWidth);
    if (faces >= 3) add("group_photo", 0.5 + 0.1 * (faces - 3));
    if (cues.smiles > 0) add("smile", 0.5 + 0.15 * cues.smiles);
    if (cues.catFaces > 0) add("cat", 0.55 + 0.15 * cues.catFaces);
    // Drawn pictures (screenshots) have few distinct colours; paper and snow are photographed.
    const bool photographic = finiteOrZero(cues.distinctColours) >= 0.05;
    // Text coverage 0.2 with paper 0.6 gives 0.5 + 0.2 + 0.18 = 0.88. Asking for 40 characters
    // here and fewer than 10 for snow keeps the two labels apart.
    if (photographic && faces == 0 && cues.textCharacters >= 40 && finiteOrZero(cues.textCoverage) >= 0.05 &&
        finiteOrZero(cues.paper) >= 0.35)
        add("document", 0.5 + finiteOrZero(cues.textCoverage) + finiteOrZero(cues.paper) * 0.3);
    if (finiteOrZero(cues.skyTop) >= 0.25) add("sky", 0.2 + finiteOrZero(cues.skyTop) * 0.8);
    if (finiteOrZero(cues.green) >= 0.2) add("foliage", 0.15 + finiteOrZero(cues.green) * 0.9);
    if (finiteOrZero(cues.warmTop) >= 0.2 && luma < 0.55) add("sunset", 0.2 + finiteOrZero(cues.warmTop));
    if (luma < 0.15 && finiteOrZero(cues.dark) >= 0.5) add("night", 0.3 + finiteOrZero(cues.dark) * 0.6);
    if (photographic && finiteOrZero(cues.paper) >= 0.45 && luma >= 0.6 && cues.textCharacters < 10 &&
        faces == 0)
        add("snow", 0.1 + finiteOrZero(cues.paper) * 0.5);
    const auto& words = SceneClassifier::vocabulary();
    auto rank = [&](const SceneLabel& label) {
        return std::find(words.begin(), words.end(), label.identifier) - words.begin();
    };
    std::stable_sort(found.begin(), found.end(), [&](const SceneLabel& a, const SceneLabel& b) {
        return a.confidence != b.confidence ? a.confidence > b.confidence : rank(a) < rank(b);
    });
    return found;
}

} // namespace SceneRules

// Measures colours on small copies first, then faces and cascades, and text last. A null
// knownFaces runs the detector; a given list, even an empty one, is taken as the answer.
SceneCues RuleSceneClassifier::measure(const QImage& picture, const std::vector<FaceBox>* knownFaces) const {
    SceneCues cues;
    const cv::Mat rgb = VisionImage::rgb(picture);
    if (rgb.empty()) return cues;

    cv::Mat small, hsv;
    // Keeps the aspect ratio: 4000 × 3000 becomes 128 × 96. At least one row is kept for very wide
    // pictures, since resize rejects an empty size.
    cv::resize(rgb, small, cv::Size(128, std::max(1, rgb.rows * 128 / std::max(1, rgb.cols))), 0, 0,
               cv::INTER_AREA);
    cv::cvtColor(small, hsv, cv::COLOR_RGB2HSV); // hue 0-179, saturation and value 0-255
    double lumaSum = 0, saturationSum = 0;
    int sky = 0, green = 0, warm = 0, paper = 0, dark = 0;
    // Sky and sunset are looked for in the top third, 32 rows of 96. At least one row keeps the
    // later division from being by zero.
    const int topRows = std::max(1, hsv.rows / 3);
    for (int y = 0; y < hsv.rows; ++y)
        for (int x = 0; x < hsv.cols; ++x) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            const cv::Vec3b c = small.at<cv::Vec3b>(y, x);
            const double luma = (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255.0;
            const int h = p[0], s = p[1], v = p[2];
            lumaSum += luma;
            saturationSum += s / 255.0;
            if (luma < 0.1) ++dark;
            if (s < 40 && v > 170) ++paper;
            if (h >= 35 && h <= 85 && s > 60 && v > 40) ++green;
            if (y < topRows) {
                if (h >= 95 && h <= 130 && s > 40 && v > 110) ++sky;
                // Red sits at both ends of the hue circle, hence the two ranges.
                if ((h <= 20 || h >= 165) && s > 90 && v > 90) ++warm;
            }
        }
    // Nearest-neighbour sampling keeps sensor grain, which averaging would smooth away.
    cv::Mat sampled;
    cv::resize(rgb, sampled, cv::Size(256, std::max(1, rgb.rows * 256 / std::max(1, rgb.cols))), 0, 0,
               cv::INTER_NEAREST);
    std::vector<std::uint32_t> colours;
    colours.reserve(size_t(sampled.rows) * sampled.cols);
    for (int y = 0; y < sampled.rows; ++y)
        for (int x = 0; x < sampled.cols; ++x) {
            const cv::Vec3b c = sampled.at<cv::Vec3b>(y, x);
            colours.push_back(std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2]);
        }
    // std::unique merges equal neighbours, so the colours must be sorted first. The cue is
    // distinct colours over samples: of 256 × 192 = 49152 samples, the 0.05 limit needs 2458
    // colours.
    std::sort(colours.begin(), colours.end());
    const double pixels = double(hsv.rows) * hsv.cols;
    cues.distinctColours =
        double(std::unique(colours.begin(), colours.end()) - colours.begin()) / double(colours.size());
    const double topPixels = double(topRows) * hsv.cols;
    cues.meanLuma = lumaSum / pixels;
    cues.meanSaturation = saturationSum / pixels;
    cues.skyTop = sky / topPixels;
    cues.warmTop = warm / topPixels;
    cues.green = green / pixels;
    cues.paper = paper / pixels;
    cues.dark = dark / pixels;

    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    const std::vector<FaceBox> faces = knownFaces ? *knownFaces : detector_.detect(picture);
    cues.faces = int(faces.size());
    // The cascade is not loaded when there are no faces. If it is missing, smiles are not counted
    // and the other cues are still measured.
    cv::CascadeClassifier* smile = faces.empty() ? nullptr : threadCascade("haarcascade_smile.xml");
    for (const FaceBox& face : faces) {
        // Taken before the usability check, so a face that fails it still counts towards the
        // largest width.
        cues.largestFaceWidth = std::max(cues.largestFaceWidth, face.width);
        if (!smile || !face.isUsable()) continue;
        // A smile lives in the lower half of the face.
        const QRectF box = face.toPixels(rgb.cols, rgb.rows);
        // The intersection trims a box that reaches past the picture's edge; a region outside the
        // bounds of grey would make OpenCV throw.
        const cv::Rect mouth = cv::Rect(int(box.left()), int(box.top() + box.height() / 2), int(box.width()),
                                        int(box.height() / 2)) &
                               cv::Rect(0, 0, grey.cols, grey.rows);
        if (mouth.width < 24 || mouth.height < 12) continue;
        std::vector<cv::Rect> found;
        smile->detectMultiScale(grey(mouth), found, 1.1, 20, 0, cv::Size(mouth.width / 4, mouth.height / 4));
        if (!found.empty()) ++cues.smiles;
    }
    if (cv::CascadeClassifier* cat = threadCascade("haarcascade_frontalcatface_extended.xml")) {
        std::vector<cv::Rect> found;
        cat->detectMultiScale(grey, found, 1.1, 12, 0, cv::Size(64, 64));
        // The cascade also fires on human faces; those are counted as people already.
        for (const cv::Rect& candidate : found) {
            // Any overlap with a face drops the candidate, however slight.
            const bool onPerson = std::any_of(faces.begin(), faces.end(), [&](const FaceBox& face) {
                const QRectF box = face.toPixels(rgb.cols, rgb.rows);
                return box.intersects(QRectF(candidate.x, candidate.y, candidate.width, candidate.height));
            });
            if (!onPerson) ++cues.catFaces;
        }
    }

    // Reading text is the costly step; only paper-like pictures can earn the document label.
    if (faces.empty() && cues.paper >= 0.35 && cues.distinctColours >= 0.05) {
        // The conditions above repeat limits of the document rule in SceneRules::labels and must
        // not become stricter than it, or documents lose their label. The snow rule leans on them
        // too: its own limits imply that text was read, so a low character count there means
        // little text was found.
        double covered = 0;
        for (const TextLine& line : text_.recognize(picture, LanguageCorrection::On)) {
            // Written as a negated comparison so that a NaN confidence is skipped too.
            if (!(line.confidence > 0.5f)) continue;
            cues.textCharacters += int(line.text.size());
            covered += line.box.width() * line.box.height();
        }
        cues.textCoverage = std::min(1.0, covered / (double(rgb.cols) * rgb.rows));
    }
    return cues;
}

std::vector<SceneLabel> RuleSceneClassifier::classify(const QImage& picture) const {
    if (picture.isNull()) return {};
    return SceneRules::labels(measure(picture));
}

// Passing the list on saves a second detection. The faces must belong to this picture, as their
// boxes place the mouth regions and rule out cat candidates.
std::vector<SceneLabel> RuleSceneClassifier::classify(const QImage& picture,
                                                      const std::vector<FaceBox>& faces) const {
    if (picture.isNull()) return {};
    return SceneRules::labels(measure(picture, &faces));
}
