// The JPEG writer: files that read back, atomic replacement, and failures that leave nothing behind.
#include "media/JpegWriter.h"

#include "support/TempFiles.h"

#include <QDir>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

QImage picture(QColor colour) {
    QImage image(160, 120, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(JpegWriter, WritesAndReplaces) {
    TempFolder folder;
    // The target already exists and holds no image, so a readable result proves that the old bytes
    // were replaced.
    const QString path = folder.write("face.jpg", "old content");
    ASSERT_TRUE(JpegWriter::write(picture(Qt::red), QUrl::fromLocalFile(path)));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage back = reader.read();
    EXPECT_EQ(back.size(), QSize(160, 120));
    // JPEG is lossy, so the red is checked against a bound and not for exactly 255.
    EXPECT_GT(back.pixelColor(80, 60).red(), 240);
    // The listing also catches a temporary file left beside the target.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("face.jpg")});
}

TEST(JpegWriter, FailuresWriteNothing) {
    TempFolder folder;
    // The parent folder is missing, and the writer must fail without creating it.
    EXPECT_FALSE(JpegWriter::write(picture(Qt::red),
                                   QUrl::fromLocalFile(folder.path() + QStringLiteral("/Faces/a.jpg"))));
    EXPECT_FALSE(QDir(folder.path() + QStringLiteral("/Faces")).exists());
    // A null image has nothing to encode, and the URL after it names no local file.
    EXPECT_FALSE(JpegWriter::write(QImage(), QUrl::fromLocalFile(folder.file("b.jpg"))));
    EXPECT_FALSE(JpegWriter::write(picture(Qt::red), QUrl(QStringLiteral("https://example.com/a.jpg"))));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}
