// The self-test's picture generator and writer: the random sequence, determinism and displacement
// of scenes, blur and darkening, and the EXIF each kind of written file carries.
#include "selftest/Pictures.h"

#include "core/Url.h"
#include "platform/codecs/ExifFiles.h"
#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace SelfTest;

namespace {

constexpr int W = 1600, H = 1200;

// Share of the pixels of `a` that differ from those of `b` moved right by dx and up by dy; only
// the part both pictures show is compared.
double shareDifferingWhenMoved(const QImage& a, const QImage& b, int dx, int dy) {
    qint64 differing = 0, compared = 0;
    for (int y = std::max(0, dy); y < a.height() + std::min(0, dy); ++y)
        for (int x = 0; x + dx < a.width(); ++x, ++compared)
            differing += a.pixel(x, y) != b.pixel(x + dx, y - dy);
    return double(differing) / double(compared);
}

// Mean difference of horizontally neighbouring green values: how much fine detail a picture has.
double detail(const QImage& picture) {
    double sum = 0;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 1; x < picture.width(); ++x)
            sum += std::abs(qGreen(picture.pixel(x, y)) - qGreen(picture.pixel(x - 1, y)));
    return sum / ((picture.height() / 4) * (picture.width() - 1));
}

// Every EXIF key with its text, as exiv2 reads the file back.
std::map<std::string, std::string> exifOf(const QString& path) {
    std::map<std::string, std::string> tags;
    Exiv2::Image::AutoPtr image = ExifFiles::open(path);
    if (!image.get()) return {{"error", "not opened"}};
    image->readMetadata();
    for (const Exiv2::Exifdatum& datum : image->exifData())
        if (datum.key() != "Exif.Image.ExifTag") // the offset of the EXIF directory, not a value
            tags[datum.key()] = datum.toString();
    return tags;
}

} // namespace

TEST(SplitMix64, GivesTheReferenceSequence) {
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(zero.next(), 0x06C45D188009454Full);
    // A fraction is the top 53 bits of a draw: 0xBDD732262FEB6E95 >> 11, times 2^-53.
    SplitMix64 fortyTwo(42);
    EXPECT_DOUBLE_EQ(fortyTwo.fraction(), 0.7415648787718233);
    EXPECT_DOUBLE_EQ(fortyTwo.fraction(), 0.1599103928769201);
}

TEST(Scene, IsDeterministicAndMovesRightAndUpWithTheShift) {
    const QImage first = scene(42, 0, W, H);
    ASSERT_EQ(first.size(), QSize(W, H));
    EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(first, scene(42, 0, W, H));
    EXPECT_NE(first, scene(43, 0, W, H));

    // Shift 8 moves the whole scene by (8, 4) with y up: 8 columns right, 4 rows towards the top.
    const QImage moved = scene(42, 8, W, H);
    EXPECT_LT(shareDifferingWhenMoved(first, moved, 8, 4), 0.01);
    EXPECT_GT(shareDifferingWhenMoved(first, moved, 8, -4), 0.2);
    EXPECT_GT(shareDifferingWhenMoved(first, moved, 0, 0), 0.2);
}

TEST(Scene, BlurredAndDarkKeepTheSizeAndLoseDetailOrLight) {
    const QImage picture = scene(99, 0, W, H);
    const QImage soft = blurred(picture);
    ASSERT_EQ(soft.size(), picture.size());
    EXPECT_LT(detail(soft), detail(picture) / 5);

    const QImage night = dark(picture);
    ASSERT_EQ(night.size(), picture.size());
    // Every channel about 6 % of the source's, and opaque.
    double source = 0, darkened = 0;
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 7) {
            const QRgb before = picture.pixel(x, y), after = night.pixel(x, y);
            ASSERT_EQ(qAlpha(after), 255);
            ASSERT_LE(qRed(after), std::lround(qRed(before) * 0.06) + 1);
            source += qRed(before) + qGreen(before) + qBlue(before);
            darkened += qRed(after) + qGreen(after) + qBlue(after);
        }
    EXPECT_NEAR(darkened / source, 0.06, 0.01);

    EXPECT_TRUE(blurred(QImage()).isNull());
    EXPECT_TRUE(dark(QImage()).isNull());
}

TEST(PictureWriter, WritesEXIFOnlyWithADate) {
    const std::string model = "Exif.Image.Model", original = "Exif.Photo.DateTimeOriginal",
                      subsec = "Exif.Photo.SubSecTimeOriginal";
    const QString date = QStringLiteral("2026:05:01 10:00:00");
    struct Case {
        const char* name;
        std::optional<QString> date, sub;
        Png png;
        std::map<std::string, std::string> exif;
    };
    const std::vector<Case> cases = {
        {"dated.jpg",
         date,
         QStringLiteral("40"),
         Png::No,
         {{model, "TestCam"}, {original, "2026:05:01 10:00:00"}, {subsec, "40"}}},
        {"no-sub.jpg", date, std::nullopt, Png::No, {{model, "TestCam"}, {original, "2026:05:01 10:00:00"}}},
        {"sub-only.jpg", std::nullopt, QStringLiteral("40"), Png::No, {}},
        {"dated.png",
         date,
         QStringLiteral("00"),
         Png::Yes,
         {{model, "TestCam"}, {original, "2026:05:01 10:00:00"}, {subsec, "00"}}},
        {"plain.png", std::nullopt, std::nullopt, Png::Yes, {}},
    };
    TempFolder folder;
    const QImage picture = scene(5, 0, 320, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(write(picture, Url::fromPath(path), c.date, c.sub, c.png));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(8);
        EXPECT_EQ(head.startsWith("\x89PNG"), c.png == Png::Yes);
        EXPECT_EQ(head.startsWith("\xFF\xD8\xFF"), c.png == Png::No);
        EXPECT_EQ(exifOf(path), c.exif);
        EXPECT_EQ(QImage(path).size(), picture.size());
    }

    // Nothing to write, or nowhere to write it: no file, and the answer says so.
    EXPECT_FALSE(write(QImage(), Url::fromPath(folder.file("null.jpg")), date, std::nullopt));
    EXPECT_FALSE(write(picture, Url::fromPath(folder.path() + "/missing/x.jpg"), date, std::nullopt));
    EXPECT_FALSE(write(picture, QUrl("https://example.com/x.jpg"), date, std::nullopt));
    EXPECT_FALSE(QFile::exists(folder.file("null.jpg")));
    EXPECT_FALSE(QFile::exists(folder.path() + "/missing"));
}
