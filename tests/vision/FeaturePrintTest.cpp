// Feature prints of real camera pictures: altered copies stay close, unrelated pictures far, and
// prints that cannot be compared are at the largest finite distance.
#include "support/SharedFiles.h"

#include "platform/vision/FeaturePrint.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks which FeaturePrint::distance values picture pairs get, using JPEG samples and one flat
// synthetic image. Samples are decoded at reduced size by sample(), turned into prints by
// FeaturePrint::of and compared in pairs. Altered copies must stay at or below 0.3 and different
// scenes above 0.48, so a threshold between the two separates them. The second test edits the
// fields of a valid print to reach the cases where no comparison is possible.
QImage sample(const char* name) {
    QImageReader reader(sharedPath(QStringLiteral("samples/jpeg/") + QString::fromLatin1(name)));
    reader.setAutoTransform(true);
    reader.setScaledSize(reader.size().scaled(768, 768, Qt::KeepAspectRatio));
    return reader.read();
}

QImage recompressed(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return QImage::fromData(bytes, "JPEG");
}

// Euclidean norm, summed in double so that rounding over many float components stays small beside
// the 1e-5 tolerance of the callers.
double length(const FeaturePrint& print) {
    double sum = 0;
    for (float v : print.values)
        sum += double(v) * v;
    return std::sqrt(sum);
}

} // namespace

TEST(FeaturePrint, CopiesStayCloseAndUnrelatedPicturesFar) {
    const QImage landscape = sample("landscape_5.jpg");
    const QImage sunrise = sample("sunrise.jpg");
    const QImage street = sample("DSCN0010.jpg");
    ASSERT_FALSE(landscape.isNull());
    ASSERT_FALSE(sunrise.isNull());
    ASSERT_FALSE(street.isNull());

    const FeaturePrint original = FeaturePrint::of(landscape);
    ASSERT_TRUE(original.isValid());
    EXPECT_EQ(original.version, FeaturePrint::currentVersion);
    EXPECT_NEAR(length(original), 1.0, 1e-5);
    EXPECT_EQ(FeaturePrint::distance(original, original), 0.0f);

    // Only the left edge moves, and the division is an integer one: at a width of 768 it drops 30
    // columns and keeps 738.
    const QRect inner = landscape.rect().adjusted(landscape.width() / 25, 0, 0, 0); // a 4 % shift
    for (const QImage& copy :
         {recompressed(landscape, 50), landscape.copy(inner),
          landscape.scaled(landscape.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)})
        EXPECT_LE(FeaturePrint::distance(original, FeaturePrint::of(copy)), 0.3f);

    EXPECT_GT(FeaturePrint::distance(original, FeaturePrint::of(sunrise)), 0.48f);
    EXPECT_GT(FeaturePrint::distance(original, FeaturePrint::of(street)), 0.48f);
    EXPECT_GT(FeaturePrint::distance(FeaturePrint::of(sunrise), FeaturePrint::of(street)), 0.48f);
}

TEST(FeaturePrint, IncomparablePrintsAreAtTheLargestFiniteDistance) {
    QImage flat(200, 100, QImage::Format_RGB32);
    flat.fill(Qt::white);
    const FeaturePrint plain = FeaturePrint::of(flat);
    // A picture without any gradient still gives a finite unit-length print.
    ASSERT_TRUE(plain.isValid());
    EXPECT_NEAR(length(plain), 1.0, 1e-5);
    // Dividing an all-zero vector by its own length would give NaN, which this loop would catch
    // value by value.
    for (float v : plain.values)
        ASSERT_TRUE(std::isfinite(v));

    FeaturePrint older = plain;
    // The values stay identical to those of plain, so only the version can push this pair apart.
    older.version = FeaturePrint::currentVersion - 1;
    FeaturePrint shorter = plain;
    // Here the version matches and one value is missing, so the lengths alone must decide, without
    // reading past the shorter print.
    shorter.values.pop_back();
    // Being finite, this value still sorts and compares normally, yet it lies beyond any usable
    // threshold.
    const float largest = std::numeric_limits<float>::max();
    EXPECT_FALSE(FeaturePrint::of(QImage()).isValid());
    EXPECT_EQ(FeaturePrint::distance(plain, FeaturePrint::of(QImage())), largest);
    EXPECT_EQ(FeaturePrint::distance(plain, older), largest);
    EXPECT_EQ(FeaturePrint::distance(shorter, plain), largest);
}
