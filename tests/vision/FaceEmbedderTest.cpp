// The face-recognition network: a golden vector on a real portrait, same-person distances on the
// clustering's scale, and every way a model can be missing or broken.
#include "support/Portraits.h"
#include "support/TempFiles.h"

#include "core/Errors.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/FaceEmbedder.h"
#include "platform/vision/FaceRecognitionNet.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>

namespace {

// The network's raw output for the first face HOG finds in sample1.jpg decoded at 960×640. A
// TensorFlow evaluation of the same weights on the same chip agrees to within 4e-6.
const float golden[128] = {
    -0.09168f, 0.07729f,  0.02553f,  -0.06993f, -0.10037f, 0.04733f,  -0.04659f, -0.02312f, 0.23428f,
    0.01333f,  0.12431f,  -0.02786f, -0.19209f, 0.03481f,  -0.04230f, 0.19804f,  -0.24459f, -0.18047f,
    -0.02404f, -0.10361f, 0.01913f,  0.06773f,  -0.00633f, 0.10505f,  -0.20964f, -0.28845f, -0.09686f,
    -0.07483f, 0.05964f,  -0.09029f, 0.04242f,  0.09847f,  -0.17857f, 0.03299f,  0.12338f,  0.15205f,
    -0.05029f, -0.18847f, 0.14351f,  0.09716f,  -0.21851f, -0.07545f, 0.08495f,  0.32338f,  0.21355f,
    -0.00122f, -0.00848f, -0.02419f, 0.12191f,  -0.28787f, 0.08032f,  0.23869f,  0.02023f,  0.08404f,
    0.02564f,  -0.20625f, 0.01925f,  0.15063f,  -0.19952f, 0.00022f,  0.03786f,  -0.05126f, -0.01718f,
    -0.08785f, 0.15232f,  0.18026f,  -0.14997f, -0.23131f, 0.14828f,  -0.12669f, -0.00283f, 0.11336f,
    -0.16091f, -0.20223f, -0.19341f, -0.01275f, 0.46269f,  0.05096f,  -0.10425f, 0.06622f,  -0.06041f,
    -0.05306f, -0.02762f, 0.18431f,  0.00167f,  -0.00868f, -0.09883f, 0.03269f,  0.21109f,  -0.05289f,
    0.00693f,  0.19904f,  -0.06304f, -0.07198f, -0.01678f, 0.09980f,  -0.15402f, 0.07363f,  -0.07153f,
    -0.11223f, -0.01749f, 0.00156f,  -0.02791f, 0.10286f,  -0.18694f, 0.21159f,  0.07436f,  -0.01207f,
    -0.02482f, -0.08439f, -0.06763f, -0.01794f, 0.20368f,  -0.27657f, 0.15766f,  0.13469f,  0.01255f,
    0.17643f,  0.02618f,  0.12054f,  0.03150f,  -0.06912f, -0.15119f, -0.00830f, -0.05051f, -0.06123f,
    -0.07349f, -0.00130f};

// Straight-line distance between two vectors, summed in double: {0.3, 0} and {0, 0.4} give the
// root of 0.09 + 0.16, which is 0.5. The length of a drives the loop, so b must be at least as
// long; two empty vectors give 0.
double distance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself. It expands to an if without its closing semicolon, which the caller
// supplies.
#define REQUIRE_NETWORK()                                                                                    \
    if (!NetFaceEmbedder::available())                                                                       \
    GTEST_SKIP() << "face-api model not installed: run scripts/install-deps"

} // namespace

// Goes through the stages one by one, detection, chip and raw output, so a failure shows where the
// result first went wrong, and then checks the embedding that callers get.
TEST(FaceEmbedder, ReproducesTheGoldenVectorOfARealFace) {
    const QImage picture = portrait(1);
    REQUIRE_PORTRAIT(picture);
    REQUIRE_NETWORK();
    // The golden values belong to the first box returned, so this test also depends on the order
    // in which the detector lists faces.
    const std::vector<FaceBox> faces = HogFaceDetector().detect(picture);
    ASSERT_FALSE(faces.empty());
    const QImage chip = NetFaceEmbedder::chip(picture, faces[0]);
    ASSERT_EQ(chip.size(), QSize(150, 150));
    const std::vector<float> raw = NetFaceEmbedder::rawDescriptor(chip);
    ASSERT_EQ(raw.size(), 128u);
    // The golden values are rounded to five decimals, an error of at most 5e-6, so 2e-4 leaves
    // ample room for differences in arithmetic. EXPECT instead of ASSERT lets every value that is
    // off be reported.
    for (size_t i = 0; i < 128; ++i)
        EXPECT_NEAR(raw[i], golden[i], 2e-4) << "value " << i;

    const std::vector<float> embedding = NetFaceEmbedder().embed(picture, faces[0]);
    ASSERT_EQ(embedding.size(), size_t(NetFaceEmbedder::dimensions));
    double length = 0;
    for (float v : embedding)
        length += double(v) * v;
    // The embedding is scaled to length 1 and the raw output is not: the squares of the golden
    // values add up to well over 1. The squared length is compared directly, since it is 1 exactly
    // when the length is.
    EXPECT_NEAR(length, 1.0, 1e-5);
}

// Picks one person out of each picture by position alone, then compares the two embeddings with a
// fixed bound and with the other faces in the first picture.
TEST(FaceEmbedder, SamePersonFallsBelowTheClusteringThreshold) {
    const QImage first = portrait(1, 1200);
    const QImage second = portrait(3, 1200);
    REQUIRE_PORTRAIT(first);
    REQUIRE_NETWORK();
    // The blonde woman on the right of sample1 is the one in the middle of sample3.
    auto embeddings = [](const QImage& picture) {
        std::vector<std::pair<FaceBox, std::vector<float>>> out;
        // Box widths are fractions of the picture, so the product is in pixels. Smaller faces are
        // dropped: in a picture 1200 wide, 0.08 is 96 pixels and goes, 0.09 is 108 and stays. The
        // box is kept beside its embedding because the choice below goes by position.
        for (const FaceBox& box : HogFaceDetector().detect(picture))
            if (box.width * picture.width() >= 100)
                out.emplace_back(box, NetFaceEmbedder().embed(picture, box));
        return out;
    };
    const auto a = embeddings(first);
    const auto b = embeddings(second);
    auto highest = [](const auto& faces) {
        // The reversed comparison makes min_element return the largest top edge. As y counts from
        // the bottom, the top edge is y + height: of tops at 0.8 and 0.6 the face at 0.8 wins.
        return std::min_element(faces.begin(), faces.end(), [](const auto& x, const auto& y) {
            return x.first.y + x.first.height > y.first.y + y.first.height; // highest face first
        });
    };
    // These must come before the search for the highest face, whose result is dereferenced and
    // would be the end iterator for an empty list. Three faces also guarantee others to compare
    // with.
    ASSERT_GE(a.size(), 3u);
    ASSERT_GE(b.size(), 3u);
    // A reference into the list and not a copy, because the loop below leaves her out by comparing
    // addresses.
    const auto& blondeA = *highest(a);
    const auto& blondeB = *highest(b);
    // Embeddings have length 1, so distances run from 0 for equal to 2 for opposite.
    EXPECT_LT(distance(blondeA.second, blondeB.second), 0.42);
    // Other people stay further from her than she is from herself.
    for (const auto& other : a)
        if (&other != &blondeA) {
            EXPECT_GT(distance(blondeA.second, other.second), distance(blondeA.second, blondeB.second));
        }
}

// Starts from the installed model's real manifest and weights and damages one part per case, so
// each error can be traced to that one change.
TEST(FaceRecognitionNet, BrokenModelFilesAreReportedByName) {
    const QString source = VisionModels::folder() + QStringLiteral("/face-api/");
    if (!QFile::exists(source + QStringLiteral("face_recognition_model.bin")))
        GTEST_SKIP() << "face-api model not installed: run scripts/install-deps";
    QFile manifestFile(source + QStringLiteral("face_recognition_model-weights_manifest.json"));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QByteArray manifest = manifestFile.readAll();
    QFile weightsFile(source + QStringLiteral("face_recognition_model.bin"));
    ASSERT_TRUE(weightsFile.open(QIODevice::ReadOnly));
    const QByteArray weights = weightsFile.readAll();

    TempFolder folder;
    // Each case holds the two files to write and a fragment the error must contain. Empty weights
    // mean that the file is not written at all. The case with a missing layer renames it in a
    // copy, because replace changes the array it is called on and the other cases need the
    // manifest intact.
    const struct {
        const char* name;
        QByteArray manifest;
        QByteArray weights;
        const char* message;
    } cases[] = {
        {"no weights file", manifest, {}, "Cannot read the face model file"},
        {"short weights", manifest, weights.left(weights.size() / 2), "shorter than its manifest says"},
        {"not JSON", "{ broken", weights, "is not valid"},
        {"a layer missing", QByteArray(manifest).replace("conv128_1/conv2/conv/filters", "renamed"), weights,
         "lacks the layer conv128_1/conv2/conv/filters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, named after it, keeps the weights of one case from being found by
        // another.
        const QString dir = folder.path() + QLatin1Char('/') + QString::fromLatin1(c.name);
        folder.write(QString::fromLatin1(c.name) + QStringLiteral("/model.json"), c.manifest);
        if (!c.weights.isEmpty())
            folder.write(QString::fromLatin1(c.name) + QStringLiteral("/face_recognition_model.bin"),
                         c.weights);
        // Coming past load without an exception is itself a failure. An exception of another type
        // is not caught here, and the test framework then reports it as a failure.
        try {
            FaceRecognitionNet::load(dir + QStringLiteral("/model.json"));
            ADD_FAILURE() << "loading did not fail";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.message))) << error.what();
        }
    }
}

TEST(FaceEmbedder, MissingModelGivesAnEmptyResultAndOneClearMessage) {
    // The network is loaded once per process, so the check runs in a fresh process of its own
    // whose models folder is empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder empty;
    // Kept so that later tests in this process find their models folder again.
    const QByteArray before = qgetenv("BRINDLOW_MODELS_DIR");
    // Has to be set before the death test. In the threadsafe style the child process runs this
    // test again from its top, so it passes this line too, with an empty folder of its own, before
    // it first asks for the network.
    qputenv("BRINDLOW_MODELS_DIR", empty.path().toLocal8Bit());
    // The child reports through its exit code, 0 only if the network is unavailable and both ways
    // of embedding return nothing. The message is matched as a pattern against what the child
    // writes to stderr. Inside the block, empty is the flag and hides the folder of that name.
    EXPECT_EXIT(
        {
            QImage picture(300, 300, QImage::Format_RGB32);
            picture.fill(Qt::gray);
            const bool empty = !NetFaceEmbedder::available() &&
                               NetFaceEmbedder().embed(picture, FaceBox{0.25, 0.25, 0.5, 0.5}).empty() &&
                               NetFaceEmbedder().embedCrop(picture).empty();
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "Vision model missing: .*/face-api/face_recognition_model-weights_manifest.json. Run "
        "scripts/install-deps");
    qputenv("BRINDLOW_MODELS_DIR", before); // it exists from the test main on
}

TEST(FaceEmbedder, ThreadsGetTheSameFacesAndEmbeddingsAsOneThread) {
    const QImage picture = portrait(6);
    REQUIRE_PORTRAIT(picture);
    REQUIRE_NETWORK();
    // Captures the picture by reference, which is sound because futures from std::async wait for
    // their thread when destroyed, and they are destroyed before the picture even if an assertion
    // ends the test early.
    auto describe = [&picture] {
        std::vector<std::vector<float>> all;
        for (const FaceBox& box : HogFaceDetector().detect(picture))
            all.push_back(NetFaceEmbedder().embed(picture, box));
        return all;
    };
    // Finishes before any thread starts, so the threads share a network that is already loaded and
    // this run is the reference for theirs.
    const auto alone = describe();
    ASSERT_GE(alone.size(), 3u);
    std::vector<std::future<std::vector<std::vector<float>>>> together;
    // The async policy forces a thread for each call; with the default policy the work could be
    // put off until get and run one after another.
    for (int i = 0; i < 4; ++i)
        together.push_back(std::async(std::launch::async, describe));
    for (auto& result : together) {
        const auto faces = result.get();
        // Equal counts are required first because the loop indexes both lists. Comparing by index
        // also demands the same order of faces.
        ASSERT_EQ(faces.size(), alone.size());
        for (size_t i = 0; i < faces.size(); ++i)
            EXPECT_LT(distance(faces[i], alone[i]), 1e-6);
    }
}
