// Item analysis: the measures of photos and videos, the rules over the vision layer's numbers
// (scripted), and the real models on real pictures.
#include "analysis/ItemAnalysis.h"

#include "Fixtures.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Portraits.h"
#include "support/TempFiles.h"

#include "platform/vision/Models.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ImageAnalyzer::Result;
using ImageAnalyzer::Vision;

namespace {

// NaN compares false with everything, so a check written as "not below the limit" would let it
// through. The tests feed it in as a size, a coordinate, a quality and a confidence; converted to
// float it stays NaN.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The path is only turned into a URL here and nothing is opened, so a test may name a file that
// does not exist. The fixed UTC time makes the item the same in every run and time zone.
MediaItem itemAt(const QString& path, MediaKind kind = MediaKind::photo) {
    return MediaItem(Fixtures::url(path), {}, kind, 1000, 0, std::nullopt,
                     QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), std::nullopt);
}

// An eye outline of six points, `aspect` high for a width of 0.2 of the face.
std::vector<QPointF> eye(double aspect) {
    // The corners are 0.2 apart, so the height divided by the width gives `aspect` back. With 0.1,
    // h is 0.02, the lids lie at 0.61 and 0.59, and 0.02 / 0.2 is 0.1.
    const double h = 0.2 * aspect;
    return {{0.3, 0.6}, {0.35, 0.6 + h / 2}, {0.45, 0.6 + h / 2},
            {0.5, 0.6}, {0.45, 0.6 - h / 2}, {0.35, 0.6 - h / 2}};
}

// The box holds shares of the picture, not pixels: 48 pixels of 1600 become 0.03. A NaN width
// passes through the division and gives a box whose width is NaN.
FaceLandmarks face(double widthPixels, double leftAspect, double rightAspect, double pictureWidth = 1600) {
    FaceLandmarks f;
    f.box = {0.1, 0.1, widthPixels / pictureWidth, 0.2};
    f.leftEye = eye(leftAspect);
    f.rightEye = eye(rightAspect);
    return f;
}

// Landmarks with both eyes closed on each of `boxes`, as the eye test asks for them.
std::vector<FaceLandmarks> closedEyesAt(const std::vector<FaceBox>& boxes) {
    std::vector<FaceLandmarks> faces;
    for (const FaceBox& box : boxes) {
        // The width of 0 never reaches the caller, because the next line replaces the whole box.
        // What matters is the aspect of 0.05, which is low enough to count as closed.
        FaceLandmarks closed = face(0, 0.05, 0.05);
        closed.box = box;
        faces.push_back(closed);
    }
    return faces;
}

// Vision whose every request answers what the test scripts; requests not scripted find nothing.
struct Script {
    std::vector<FaceQualityObservation> faces;
    std::vector<SceneLabel> labels;
    std::vector<FaceLandmarks> landmarks;
    std::vector<TextLine> text;
    // When false, the print request answers a default FeaturePrint, and the result is then
    // expected to hold no print at all.
    bool print = true;
    // Counted apart from `calls`, so a test can show that text was not asked for while other
    // requests did run.
    int textAsked = 0;
    int calls = 0;
    // A default QSize is empty, so this stays empty until the landmarks request runs. Tests use
    // that to prove the request was not made.
    QSize landmarkPicture;

    // The functions hold `this`, so the Script must outlive the Vision and any copy of it, and
    // answers changed after this call are still seen. The entries go by position. `landmarksAt` is
    // not filled in, which leaves the eye test to the plain landmarks request unless a test sets
    // it. The comma expressions count first and then return the answer.
    Vision vision() {
        return {
            [this](const QImage&) { return ++calls, faces; },
            [this](const QImage& picture) {
                return ++calls, print ? FeaturePrint::of(picture) : FeaturePrint{};
            },
            [this](const QImage&, const std::vector<FaceBox>*) { return ++calls, labels; },
            [this](const QImage& picture) { return ++calls, landmarkPicture = picture.size(), landmarks; },
            [this](const QImage&, LanguageCorrection correction) {
                // Item analysis only counts characters, and this holds it to asking without
                // language correction. The check runs only if the text request is made.
                EXPECT_EQ(correction, LanguageCorrection::Off);
                return ++calls, ++textAsked, text;
            },
        };
    }
};

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by the
// next.
class ItemAnalysis : public ::testing::Test {
protected:
    // Must stay declared before `photo`, whose initialiser writes into this folder.
    TempFolder folder;
    QString photo =
        Fixtures::writeJpeg(folder.file(QStringLiteral("photo.jpg")), Fixtures::scene(QSize(2000, 1500)));
};

} // namespace

TEST(EyeOpenness, AspectOfTheOutline) {
    // An outline that cannot be measured answers 1, fully open, so that bad landmarks never pass
    // for a closed eye. Three points would otherwise measure 0.1 / 2 = 0.05, and the outline
    // without width would divide by zero. The NaN and infinite rows have four points, so their
    // number of points is not what rules them out.
    const struct {
        const char* what;
        std::vector<QPointF> points;
        double expected;
    } cases[] = {
        {"three points", {{0, 0}, {1, 0.1}, {2, 0}}, 1},
        {"no width", {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 1},
        {"closed", eye(0.1), 0.1},
        {"open", eye(0.35), 0.35},
        {"NaN point", {{0, 0}, {1, notANumber}, {2, 0}, {1, -0.05}}, 1},
        {"infinite point", {{0, 0}, {1, INFINITY}, {2, 0}, {1, -0.05}}, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ImageAnalyzer::eyeOpenness(c.points), c.expected, 1e-9) << c.what;
}

TEST(KeptLabels, ConfidenceOrderLimitAndSpelling) {
    // All ten share the lowest confidence that is still kept, so only the limit can drop any, and
    // the first six must come back in the order given.
    std::vector<SceneLabel> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({QStringLiteral("label_%1").arg(i), 0.3f});
    const auto six = ImageAnalyzer::keptLabels(ten, 6);
    // Stops the test here on a wrong size, since front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six.front(), QStringLiteral("label 0"));
    EXPECT_EQ(six.back(), QStringLiteral("label 5"));
    EXPECT_TRUE(ImageAnalyzer::keptLabels(ten, 0).empty());

    const std::vector<SceneLabel> mixed = {{QStringLiteral("low"), 0.29f},
                                           {QStringLiteral("group_photo"), 0.9f},
                                           {QStringLiteral("nan"), float(notANumber)},
                                           {QStringLiteral("sky"), 0.31f}};
    // Underscores come back as blanks. 0.29 falls below the 0.3 that was kept above, and the NaN
    // is dropped although it is not below anything.
    EXPECT_EQ(ImageAnalyzer::keptLabels(mixed, 6), (std::vector<QString>{"group photo", "sky"}));
}

TEST(CharacterCount, CountsWhatAReaderSees) {
    EXPECT_EQ(ImageAnalyzer::characterCount(QString()), 0);
    EXPECT_EQ(ImageAnalyzer::characterCount(QStringLiteral("abc")), 3);
    // Five code units but three characters: each combining accent belongs to the letter before it.
    EXPECT_EQ(ImageAnalyzer::characterCount(QStringLiteral("e\u0301te\u0301")), 3);
    // The thumb and its skin tone take two code units each and show as one picture, so five units
    // count as 2.
    EXPECT_EQ(ImageAnalyzer::characterCount(QStringLiteral("👍🏽!")), 2);
}

TEST_F(ItemAnalysis, FailuresCarryTheirMessageAndNoMeasures) {
    Script script;
    MediaItem cloud = itemAt(photo);
    // The file is on disk and readable, so the flag alone must cause the failure.
    cloud.isCloudOnly = true;
    const Result cloudResult = ImageAnalyzer::analyze(cloud, UseVision::Yes, script.vision());
    EXPECT_EQ(cloudResult.error, QStringLiteral("In iCloud only — not downloaded to this computer yet"));

    const QString broken = folder.file(QStringLiteral("broken.jpg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing writes out the buffered bytes before the analysis opens the same path.
    file.close();
    const Result brokenResult = ImageAnalyzer::analyze(itemAt(broken), UseVision::Yes, script.vision());
    EXPECT_EQ(brokenResult.error, QStringLiteral("Could not read this file"));
    const Result videoResult =
        ImageAnalyzer::analyze(itemAt(broken, MediaKind::video), UseVision::Yes, script.vision());
    // The same unreadable bytes give another message when the item is a video.
    EXPECT_EQ(videoResult.error, QStringLiteral("Could not read this video"));

    // A failed result must look untouched, so that no half-made measure is taken for a real one.
    for (const Result& r : {cloudResult, brokenResult, videoResult}) {
        EXPECT_FALSE(r.sharpness || r.meanLuma || r.highlightClip || r.shadowClip || r.dHash ||
                     r.faceQuality || r.motionJitter || r.featurePrint || r.hasText)
            << r.error->toStdString();
        EXPECT_EQ(r.faceCount + r.eyesClosed, 0);
        EXPECT_TRUE(r.labels.empty());
    }
    // One Script served all three items, so this single check shows that none of them reached the
    // vision layer.
    EXPECT_EQ(script.calls, 0);
}

TEST_F(ItemAnalysis, WithoutVisionOnlyPixelMeasures) {
    Script script;
    // These answers would show up in the result if they were asked for, so the empty fields below
    // mean something.
    script.faces = {{{0.1, 0.1, 0.2, 0.2}, 0.5f}};
    script.labels = {{QStringLiteral("sky"), 0.9f}};
    const Result r = ImageAnalyzer::analyze(itemAt(photo), UseVision::No, script.vision());
    EXPECT_EQ(script.calls, 0);
    EXPECT_FALSE(r.error);
    // An ASSERT, because the lines below dereference these optionals.
    ASSERT_TRUE(r.sharpness && r.meanLuma && r.highlightClip && r.shadowClip && r.dHash);
    EXPECT_GT(*r.sharpness, 0);
    EXPECT_GT(*r.meanLuma, 0.2);
    EXPECT_TRUE(r.labels.empty());
    EXPECT_EQ(r.faceCount, 0);
    EXPECT_FALSE(r.faceQuality || r.featurePrint || r.hasText || r.motionJitter);
}

TEST_F(ItemAnalysis, FacesQualityAndClosedEyes) {
    Script script;
    // Qualities: one present, one absent, one NaN (which must count as absent).
    script.faces = {{{0.1, 0.1, 0.2, 0.2}, 0.4f},
                    {{0.5, 0.1, 0.2, 0.2}, std::nullopt},
                    {{0.7, 0.5, 0.2, 0.2}, float(notANumber)}};
    script.landmarks = {face(200, 0.1, 0.12),          // both closed: counts
                        face(200, 0.1, 0.17),          // one eye exactly at the threshold: open
                        face(47, 0.05, 0.05),          // too small for the eye test
                        face(48, 0.05, 0.05),          // just large enough
                        face(notANumber, 0.05, 0.05)}; // a box with no usable size
    FaceLandmarks noEyes = face(200, 0.05, 0.05);
    // An eye without outline points must not count as closed, even though the other eye is.
    noEyes.rightEye.clear();
    script.landmarks.push_back(noEyes);

    const Result r = ImageAnalyzer::analyze(itemAt(photo), UseVision::Yes, script.vision());
    // The count comes from the faces request, which found 3, not from the six landmark sets.
    EXPECT_EQ(r.faceCount, 3);
    ASSERT_TRUE(r.faceQuality);
    // One usable quality is left, so the answer is that value. A NaN let into a sum would make the
    // whole result NaN.
    EXPECT_FLOAT_EQ(*r.faceQuality, 0.4f);
    // The first face and the one 48 pixels wide. At 47 pixels the same closed eyes are ignored.
    EXPECT_EQ(r.eyesClosed, 2);
    // The eye test looks at the 1600-pixel picture.
    EXPECT_EQ(script.landmarkPicture, QSize(1600, 1200));
    EXPECT_TRUE(r.featurePrint && r.featurePrint->isValid());

    // No faces: no eye test and the start values.
    Script none;
    none.print = false;
    const Result empty = ImageAnalyzer::analyze(itemAt(photo), UseVision::Yes, none.vision());
    EXPECT_EQ(empty.faceCount, 0);
    EXPECT_FALSE(empty.faceQuality || empty.featurePrint);
    // The size would have been set had the landmarks request run.
    EXPECT_TRUE(none.landmarkPicture.isEmpty());
}

TEST_F(ItemAnalysis, EyeTestPlacesLandmarksOnTheFacesAlreadyFound) {
    Script script;
    script.faces = {{{0.1, 0.1, 0.2, 0.2}, 0.5f}, {{0.6, 0.3, 0.02, 0.03}, 0.5f}};
    // Finding faces again would answer a closed-eyed face that is not there.
    script.landmarks = {face(200, 0.05, 0.05)};
    Vision vision = script.vision();
    std::vector<FaceBox> asked;
    QSize picture;
    // Once set, this takes the place of the plain landmarks request. It captures locals by
    // reference, so they must live until the analysis returns.
    vision.landmarksAt = [&](const QImage& image, const std::vector<FaceBox>& boxes) {
        asked = boxes, picture = image.size();
        return closedEyesAt(boxes);
    };
    const Result r = ImageAnalyzer::analyze(itemAt(photo), UseVision::Yes, vision);
    // Each box is handed over in the order found, the small one too; the size rule decides only
    // what counts as closed.
    EXPECT_EQ(asked, (std::vector<FaceBox>{script.faces[0].box, script.faces[1].box}));
    EXPECT_EQ(picture, QSize(1600, 1200));
    EXPECT_TRUE(script.landmarkPicture.isEmpty());
    EXPECT_EQ(r.faceCount, 2);
    // The second face is 32 pixels wide in the 1600-pixel picture: too small for the eye test.
    EXPECT_EQ(r.eyesClosed, 1);
}

TEST_F(ItemAnalysis, EyeTestReusesTheDecodeWhenItIsLargeEnough) {
    struct Case {
        QSize file;
        QSize eyePicture; // what the landmarks are placed on
    };
    const Case cases[] = {
        // Decoded at a quarter (1200) for the 768-pixel picture: that decode serves the eye test.
        {{4800, 3200}, {1200, 800}},
        // A quarter is 1000, short of 1200: decoded again at 1600, as before.
        {{4000, 3000}, {1600, 1200}},
        // Smaller than 1600 altogether: the whole picture either way.
        {{1000, 700}, {1000, 700}},
    };
    for (const Case& c : cases) {
        // The width in the name gives each case its own file.
        const QString path = Fixtures::writeJpeg(
            folder.file(QStringLiteral("eyes-%1.jpg").arg(c.file.width())), Fixtures::scene(c.file));
        Script script;
        // 48 and 47 pixels wide in the item's 1600-pixel picture, whatever picture is looked at.
        const double nominal = std::min(1600, c.file.width());
        script.faces = {{{0.1, 0.1, 48 / nominal, 0.1}, 0.5f}, {{0.5, 0.1, 47 / nominal, 0.1}, 0.5f}};
        Vision vision = script.vision();
        QSize picture;
        vision.landmarksAt = [&](const QImage& image, const std::vector<FaceBox>& boxes) {
            picture = image.size();
            return closedEyesAt(boxes);
        };
        const Result r = ImageAnalyzer::analyze(itemAt(path), UseVision::Yes, vision);
        EXPECT_EQ(picture, c.eyePicture) << c.file.width();
        // Exactly one: the 48-pixel face counts and the 47-pixel one does not. Measured in the
        // 1200-pixel decode both would be too small and the answer would be 0.
        EXPECT_EQ(r.eyesClosed, 1) << c.file.width();
    }
}

TEST_F(ItemAnalysis, TextNeedsFourteenConfidentCharactersAndNoCamera) {
    // Characters add up over the lines that are confident enough: 7 + 6 = 13 fails and 7 + 7 = 14
    // passes. A line at exactly 0.5 is left out, which leaves 7. The NaN line has 16 characters,
    // so only its confidence can rule it out.
    const struct {
        const char* what;
        std::vector<TextLine> lines;
        bool expected;
    } cases[] = {
        {"13 characters",
         {{QStringLiteral("abcdefg"), 0.9f, {}}, {QStringLiteral("hijklm"), 0.6f, {}}},
         false},
        {"14 characters",
         {{QStringLiteral("abcdefg"), 0.9f, {}}, {QStringLiteral("hijklmn"), 0.6f, {}}},
         true},
        {"a line at exactly 0.5",
         {{QStringLiteral("abcdefg"), 0.9f, {}}, {QStringLiteral("hijklmn"), 0.5f, {}}},
         false},
        {"NaN confidence", {{QStringLiteral("abcdefghijklmnop"), float(notANumber), {}}}, false},
    };
    for (const auto& c : cases) {
        Script script;
        script.text = c.lines;
        EXPECT_EQ(ImageAnalyzer::analyze(itemAt(photo), UseVision::Yes, script.vision()).hasText, c.expected)
            << c.what;
    }
    Script camera;
    // Takes the row that passes above, so the camera model alone can turn the answer to false. The
    // index depends on the order of the rows.
    camera.text = cases[1].lines;
    MediaItem fromCamera = itemAt(photo);
    fromCamera.cameraModel = QStringLiteral("X-T5");
    EXPECT_FALSE(ImageAnalyzer::analyze(fromCamera, UseVision::Yes, camera.vision()).hasText);
    // The camera model is looked at first, so the costly recognition is not even started.
    EXPECT_EQ(camera.textAsked, 0);
}

TEST_F(ItemAnalysis, LibraryItemsComeThroughTheLibrary) {
    TestPhotoLibrary test;
    const QString jpeg =
        GeneratedMedia::writeJpeg(test.scratch("in") + QStringLiteral("/IMG_0001.JPG"), QSize(800, 600));
    // The returned id is what ties the item below to the imported picture.
    const QString id = test.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, jpeg, {}}}));
    // Marked cloud-only, a library item is still analysed: the library fetches it.
    MediaItem photo = itemAt(QStringLiteral("/nowhere/IMG_0001.JPG"));
    // With an id the item's own path is not needed: it points nowhere, yet the analysis succeeds.
    photo.photosID = id;
    photo.isCloudOnly = true;
    Script script;
    const Result r = ImageAnalyzer::analyze(photo, UseVision::Yes, script.vision());
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.sharpness && r.dHash && r.featurePrint);

    // A library video is judged by its still: the hash and nothing else.
    MediaItem video = photo;
    // Only the kind changes; the copy keeps the id and the cloud-only mark.
    video.kind = MediaKind::video;
    Script untouched;
    const Result v = ImageAnalyzer::analyze(video, UseVision::Yes, untouched.vision());
    EXPECT_FALSE(v.error);
    EXPECT_TRUE(v.dHash);
    EXPECT_FALSE(v.sharpness || v.meanLuma || v.highlightClip || v.featurePrint);
    EXPECT_EQ(untouched.calls, 0);
}

TEST_F(ItemAnalysis, VideoFileFromThreeFrames) {
    // Four seconds, brightening by 40 levels a second. An empty path means no clip was made, and
    // the test is skipped rather than failed.
    const QString clip = GeneratedMedia::writeRampClip(folder.file(QStringLiteral("clip.mov")), 4, 40);
    if (clip.isEmpty()) GTEST_SKIP() << "the ffmpeg tool could not make a clip";
    Script script;
    const Result r = ImageAnalyzer::analyze(itemAt(clip, MediaKind::video), UseVision::Yes, script.vision());
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(r.sharpness && r.meanLuma && r.dHash && r.motionJitter);
    // Frames at 0.6, 2 and 3.4 s of a clip brightening by 40 levels a second: their mean.
    EXPECT_NEAR(*r.meanLuma, 80.0 / 255.0, 0.03);
    EXPECT_FALSE(r.highlightClip || r.shadowClip || r.featurePrint);
    // Vision was allowed, yet a video makes no request of it.
    EXPECT_EQ(script.calls, 0);
}

TEST_F(ItemAnalysis, RealModelsFindAFace) {
    const QString portraitPath = portraitFile(1);
    if (portraitPath.isEmpty())
        GTEST_SKIP() << "face-api demo portraits not installed: run scripts/install-deps";
    QImageReader reader(portraitPath);
    const QString portrait = Fixtures::writeJpeg(folder.file(QStringLiteral("portrait.jpg")), reader.read());
    // No Vision is passed, so the default one with the real models answers.
    const Result faces = ImageAnalyzer::analyze(itemAt(portrait), UseVision::Yes);
    EXPECT_GE(faces.faceCount, 1);
    ASSERT_TRUE(faces.faceQuality);
    // Only the range is checked, because the exact score belongs to the model.
    EXPECT_GE(*faces.faceQuality, 0.0f);
    EXPECT_LE(*faces.faceQuality, 1.0f);
    EXPECT_TRUE(faces.featurePrint);
}

TEST_F(ItemAnalysis, RealTextRecognitionFindsAPageOfText) {
    // The sentence has more than forty letters, so a few misread ones still leave it well above
    // the 14 needed.
    const QImage page = Fixtures::page(
        QSize(1200, 800), QStringLiteral("Meeting notes for Tuesday. Bring the quarterly figures"), 40);
    const QString text = Fixtures::writeJpeg(folder.file(QStringLiteral("text.jpg")), page);
    EXPECT_TRUE(ImageAnalyzer::analyze(itemAt(text), UseVision::Yes).hasText);
}
