// Face finding: which detections become faces, how thumbnails are cropped and named, and the stored
// form of embeddings; scripted detections for the rules, the real models on a real portrait.
#include "Fixtures.h"
#include "support/Portraits.h"
#include "support/TempFiles.h"

#include "analysis/Faces.h"
#include "core/Url.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/FaceEmbedder.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Returns the same boxes for whatever picture it gets, in the order the test listed them, which
// fixes the position that ends up in a thumbnail's name.
class ScriptedDetector final : public FaceDetector {
public:
    std::vector<FaceBox> boxes;
    std::vector<FaceBox> detect(const QImage&) const override { return boxes; }
};

// Describes a face by where it is, so results can be told apart; a box whose left edge is at
// `failAtX` (in picture fractions) gets the scripted answer `failure` instead.
class ScriptedEmbedder final : public FaceEmbedder {
public:
    // Pairs of a left edge and the vector to answer with; an empty vector stands for no result.
    std::vector<std::pair<double, std::vector<float>>> failures;
    std::vector<float> embed(const QImage&, const FaceBox& box) const override {
        // Exact comparison of doubles works because the tests copy the edge from the box itself.
        for (const auto& [x, answer] : failures)
            if (x == box.x) return answer;
        // Adding 1 keeps a box in the top left corner from giving a zero vector, which can't be
        // brought to unit length.
        return {float(box.x) + 1, float(box.y) + 1};
    }
};

// Lets the tests state boxes in pixels while the detector answers in fractions: a left edge of 400
// in a picture 800 wide becomes 0.5.
FaceBox pixels(double left, double top, double width, double height, const QSize& picture) {
    return FaceBox::fromPixels(QRectF(left, top, width, height), picture.width(), picture.height());
}

// 64 hexadecimal digits, of which thumbnail names carry the first 24.
const QString digest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A face without a thumbnail is listed as "none" instead of being left out, so a lost file shows
// up at its place in the comparison.
QStringList thumbs(const std::vector<Faces::Found>& found) {
    QStringList names;
    for (const Faces::Found& face : found)
        names.append(face.thumb.value_or(QStringLiteral("none")));
    return names;
}

} // namespace

// The limit of twelve counts detections, not accepted faces: positions 0 to 11 are looked at, 0 is
// too narrow, and eleven faces remain. The skipped one still uses up its number, so names start at
// 1.
TEST(Faces, ExaminesTwelveDetectionsAndNumbersThumbnailsByPosition) {
    const QImage picture = Fixtures::scene(QSize(1600, 300));
    ScriptedDetector detector;
    // Position 0 is 55 pixels wide and skipped, position 1 is 56 wide; 15 detections in all.
    for (int n = 0; n < 15; ++n)
        detector.boxes.push_back(pixels(10 + n * 100, 100,
                                        n == 0   ? 55
                                        : n == 1 ? 56
                                                 : 80,
                                        80, picture.size()));
    TempFolder previews;
    const auto found =
        Faces::find(picture, Url::fromPath(previews.path()), digest, detector, ScriptedEmbedder());

    QStringList expected;
    for (int n = 1; n < 12; ++n)
        expected.append(QStringLiteral("Faces/face-0123456789abcdef01234567-%1.jpg").arg(n));
    EXPECT_EQ(thumbs(found), expected);
    for (const Faces::Found& face : found) {
        EXPECT_TRUE(QFileInfo(previews.path() + QLatin1Char('/') + *face.thumb).isFile())
            << face.thumb->toStdString();
        // The scripted vectors have two components, so hypot gives their whole length.
        EXPECT_NEAR(std::hypot(face.embedding[0], face.embedding[1]), 1.0, 1e-6);
    }
    EXPECT_FALSE(
        QFileInfo::exists(previews.path() + QStringLiteral("/Faces/face-0123456789abcdef01234567-0.jpg")));
}

// The crop grows about the face's centre and is then cut to the picture. A face from 0 to 80 grows
// to -20 to 100 and keeps 100 pixels; one from -30 to 50 grows to -50 to 70 and keeps 70. The
// fractional case spans 85.5 to 175.5, which widens to 85 to 176, or 91 pixels. The large one
// grows to 360 by 300 and is scaled to 160 by 133.
TEST(Faces, ThumbnailsAreGrownCropsClippedToThePicture) {
    const QSize size(600, 400);
    const QImage picture = Fixtures::scene(size);
    const struct {
        const char* name;
        QRectF face;
        QSize thumbnail;
    } cases[] = {
        {"inside: 1.5 times the face", QRectF(200, 100, 80, 60), QSize(120, 90)},
        {"at the left edge: clipped, not padded", QRectF(0, 100, 80, 80), QSize(100, 120)},
        {"cut by the left edge: grown from the whole face", QRectF(-30, 100, 80, 80), QSize(70, 120)},
        {"in the bottom right corner", QRectF(560, 360, 40, 40).adjusted(-20, -20, 0, 0), QSize(75, 75)},
        {"fractional edges widen to whole pixels", QRectF(100.5, 100.5, 60, 60), QSize(91, 91)},
        {"large: reduced to 160 pixels", QRectF(150, 50, 240, 200), QSize(160, 133)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDetector detector;
        detector.boxes = {pixels(c.face.x(), c.face.y(), c.face.width(), c.face.height(), size)};
        // Digest and position are the same in each case, so the thumbnail names are too; a new
        // folder per case keeps an earlier file from being measured.
        TempFolder previews;
        const auto found =
            Faces::find(picture, Url::fromPath(previews.path()), digest, detector, ScriptedEmbedder());
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(found[0].thumb);
        EXPECT_EQ(QImageReader(previews.path() + QLatin1Char('/') + *found[0].thumb).size(), c.thumbnail);
    }
}

TEST(Faces, UnusableBoxesAndVectorsDropOnlyTheirFace) {
    const QSize size(800, 200);
    const QImage picture = Fixtures::scene(size);
    ScriptedDetector detector;
    // The third box is finite as a double, so a check for NaN and infinity alone would let it
    // through. The index in each comment is the position the surviving names must show: 3 and 6,
    // not 0 and 1.
    detector.boxes = {
        {notANumber, 0.2, 0.1, 0.4},   // 0: not a number
        {0.1, 0.2, inf, 0.4},          // 1: infinitely wide
        {0.1, 0.2, 1e300, 1e300},      // 2: would overflow once in pixels
        pixels(300, 50, 80, 80, size), // 3: kept
        pixels(400, 50, 80, 80, size), // 4: no vector
        pixels(500, 50, 80, 80, size), // 5: a NaN in its vector
        pixels(600, 50, 80, 80, size), // 6: kept
    };
    ScriptedEmbedder embedder;
    // The left edges 400 and 500 of 800 are 0.5 and 0.625, which no other box here has, so the two
    // kept faces get normal vectors.
    embedder.failures = {{detector.boxes[4].x, {}}, {detector.boxes[5].x, {0.5f, std::nanf("")}}};
    TempFolder previews;
    const auto found = Faces::find(picture, Url::fromPath(previews.path()), digest, detector, embedder);
    EXPECT_EQ(thumbs(found), (QStringList{"Faces/face-0123456789abcdef01234567-3.jpg",
                                          "Faces/face-0123456789abcdef01234567-6.jpg"}));

    // The detector would still answer with its seven boxes, so the empty result has to come from
    // the null picture.
    EXPECT_TRUE(Faces::find(QImage(), Url::fromPath(previews.path()), digest, detector, embedder).empty());
}

TEST(Faces, AFaceWhoseThumbnailCannotBeWrittenIsKeptWithoutIt) {
    const QImage picture = Fixtures::scene(QSize(400, 300));
    ScriptedDetector detector;
    detector.boxes = {pixels(100, 100, 80, 80, picture.size())};
    TempFolder folder;
    // A file where the previews folder should be: no "Faces" folder can be made in it.
    const QString previews = folder.write(QStringLiteral("Previews"), "not a folder");
    const auto found = Faces::find(picture, Url::fromPath(previews), digest, detector, ScriptedEmbedder());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].thumb);
    // The embedding arrives complete, with both scripted components: losing the thumbnail costs
    // the face nothing else.
    EXPECT_EQ(found[0].embedding.size(), 2u);
}

// A hexadecimal digest keeps its first 24 characters, case included, and other keys must be told
// apart by more than their beginning. The digest's own 24-character prefix is the hard case: used
// as a key, it must not get the name that the full digest has.
TEST(Faces, ThumbnailsOfDifferentItemsNeverShareANameButDigestsKeepTheirOwn) {
    EXPECT_EQ(Faces::thumbnailName(digest, 3), QStringLiteral("face-0123456789abcdef01234567-3.jpg"));
    EXPECT_EQ(Faces::thumbnailName(digest.toUpper(), 0),
              QStringLiteral("face-0123456789ABCDEF01234567-0.jpg"));

    // Keys that begin alike in their first 24 characters: UUIDs, paths, a digest's prefix.
    const QString keys[] = {
        QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
        QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FE"),
        QStringLiteral("2024/05 May/holiday/IMG_0001.JPG"),
        QStringLiteral("2024/05 May/holiday/IMG_0002.JPG"),
        digest,
        digest.left(24),
        QString(),
    };
    QSet<QString> names;
    for (const QString& key : keys) {
        const QString name = Faces::thumbnailName(key, 0);
        // The length is the same for all keys: 5 for "face-", 24 for the key's part and 6 for
        // "-0.jpg" make 35.
        EXPECT_TRUE(name.startsWith(QStringLiteral("face-")) && name.endsWith(QStringLiteral("-0.jpg")) &&
                    name.size() == 35)
            << name.toStdString();
        names.insert(name);
    }
    // A set drops duplicates, so the sizes match only when no two keys share a name.
    EXPECT_EQ(names.size(), qsizetype(std::size(keys)));

    // Two items whose keys share their first 24 characters each keep their own thumbnail.
    const QImage picture = Fixtures::scene(QSize(400, 300));
    ScriptedDetector detector;
    detector.boxes = {pixels(100, 100, 80, 80, picture.size())};
    TempFolder previews;
    // Both items write into one folder at position 0, so equal names would make the second
    // overwrite the first.
    const auto first =
        Faces::find(picture, Url::fromPath(previews.path()), keys[0], detector, ScriptedEmbedder());
    const auto second =
        Faces::find(picture, Url::fromPath(previews.path()), keys[1], detector, ScriptedEmbedder());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].thumb, second[0].thumb);
}

// The vector 3, 4 has length 5, giving 0.6 and 0.8. normalized() hands zero and empty vectors back
// unchanged, whereas vector() answers with nothing for an empty vector or one holding a NaN or an
// infinity.
TEST(Faces, VectorsAreUnitLengthAndStoredAsLittleEndianFloats) {
    EXPECT_EQ(Faces::normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(Faces::normalized({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(Faces::normalized({}), std::vector<float>{});
    EXPECT_EQ(Faces::vector({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    for (const std::vector<float>& unusable : {std::vector<float>{}, {1, std::nanf("")}, {HUGE_VALF, 1}})
        EXPECT_FALSE(Faces::vector(unusable));

    const QByteArray stored = Faces::bytes({1.0f, -2.5f});
    // 1.0 is 0x3f800000 and -2.5 is 0xc0200000; the lowest byte comes first on every platform, so
    // stored embeddings can move between machines.
    EXPECT_EQ(stored.toHex(), QByteArray("0000803f000020c0"));
    // Bytes that don't fill a whole float at the end are dropped: ten bytes give two floats, three
    // give none.
    EXPECT_EQ(Faces::floats(stored + QByteArray("\x01\x02", 2)), (std::vector<float>{1.0f, -2.5f}));
    EXPECT_TRUE(Faces::floats(QByteArray("\x01\x02\x03", 3)).empty());
}

TEST(Faces, FindsRealFacesWithUnitEmbeddingsAndThumbnails) {
    const QImage picture = portrait(1);
    REQUIRE_PORTRAIT(picture);
    if (!NetFaceEmbedder::available())
        GTEST_SKIP() << "face-api model not installed: run scripts/install-deps";
    TempFolder previews;
    // With no detector or embedder passed, find() uses its own defaults instead of the scripted
    // ones.
    const auto found = Faces::find(picture, Url::fromPath(previews.path()), digest);
    ASSERT_GE(found.size(), 3u);
    for (const Faces::Found& face : found) {
        ASSERT_EQ(face.embedding.size(), size_t(NetFaceEmbedder::dimensions));
        // Sums the squares in double, so rounding in the sum stays far below the tolerance. The
        // root isn't needed, since a length of 1 has a square of 1.
        double length = 0;
        for (float v : face.embedding)
            length += double(v) * v;
        EXPECT_NEAR(length, 1.0, 1e-5);
        ASSERT_TRUE(face.thumb);
        const QSize thumbnail = QImageReader(previews.path() + QLatin1Char('/') + *face.thumb).size();
        EXPECT_TRUE(thumbnail.isValid());
        EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), Faces::thumbnailSize);
    }
    // The drawn scene holds shapes and text but no face, so the real detector must come back
    // empty.
    EXPECT_TRUE(
        Faces::find(Fixtures::scene(QSize(960, 640)), Url::fromPath(previews.path()), digest).empty());
}

// A face cut by the frame keeps its whole box, so the 56-pixel limit and the embedding see the whole
// face. A third of this one lies beyond the left edge, which leaves less than 56 pixels of it in the
// picture, while the whole face is wider.
TEST(Faces, AFaceCutByTheFrameIsFoundWhole) {
    const QImage picture = portrait(1, 640);
    REQUIRE_PORTRAIT(picture);
    if (!NetFaceEmbedder::available())
        GTEST_SKIP() << "face-api model not installed: run scripts/install-deps";
    const HogFaceDetector detector(1);
    const std::vector<FaceBox> whole = detector.detect(picture);
    ASSERT_FALSE(whole.empty());
    const QRectF face = whole[0].toPixels(picture.width(), picture.height());
    // Cuts away a third of the face: one 72 pixels wide would keep 48 in view.
    const int left = int(face.left() + face.width() / 3);
    const QImage cut = picture.copy(left, 0, picture.width() - left, picture.height());
    // Guards the test itself: with 56 or more pixels still visible, the face would pass the limit
    // even if its box were clipped.
    ASSERT_LT(face.right() - left, Faces::minFaceWidth);

    const std::vector<FaceBox> boxes = detector.detect(cut);
    // The cut picture can hold other faces as well; the one sought starts at the left edge or
    // beyond it.
    const auto atEdge =
        std::find_if(boxes.begin(), boxes.end(), [](const FaceBox& box) { return box.x < 0.05; });
    ASSERT_NE(atEdge, boxes.end());
    // A negative edge shows that the box reaches outside the picture and was not clipped to it.
    EXPECT_LT(atEdge->x, 0.0);
    // Fractions refer to the picture that was searched, so the cut picture's width turns them back
    // into pixels.
    EXPECT_GE(atEdge->width * cut.width(), Faces::minFaceWidth);

    TempFolder previews;
    const auto reference =
        Faces::find(picture, Url::fromPath(previews.path()), digest, detector, NetFaceEmbedder());
    const auto found = Faces::find(cut, Url::fromPath(previews.path()), digest, detector, NetFaceEmbedder());
    ASSERT_FALSE(reference.empty());
    // Any face of the cut picture may match, as the cut can change which detections there are and
    // their order. The measure is the Euclidean distance between the two vectors, held against the
    // limit for the same person.
    const bool samePerson = std::any_of(found.begin(), found.end(), [&](const Faces::Found& f) {
        double squares = 0;
        for (size_t i = 0; i < f.embedding.size(); ++i)
            squares += std::pow(double(f.embedding[i]) - reference[0].embedding[i], 2);
        return std::sqrt(squares) < Faces::sameThreshold;
    });
    EXPECT_TRUE(samePerson);
}
