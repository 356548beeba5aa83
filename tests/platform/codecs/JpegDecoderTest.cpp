// The direct JPEG path gives Qt's reader's pixels exactly, and leaves what it does not cover to Qt.
#include "platform/codecs/JpegDecoder.h"
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/StillDecoders.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

namespace {

// Shapes, grain and a stripe of text: nothing symmetric, so a wrong turn or mirror shows.
QImage scene(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    image.fill(QColor(40, 90, 160));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(
            QColor::fromHsv(random.bounded(360), 60 + random.bounded(180), 80 + random.bounded(170)));
        painter.drawEllipse(random.bounded(size.width()), random.bounded(size.height()),
                            20 + random.bounded(size.width() / 3), 20 + random.bounded(size.height() / 3));
    }
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, 10, size.width() / 2, 40), Qt::AlignLeft, QStringLiteral("Harbour 42"));
    painter.end();
    for (int y = 0; y < size.height(); y += 3)
        for (int x = 0; x < size.width(); x += 2)
            image.setPixel(x, y, image.pixel(x, y) ^ 0x00070307);
    return image;
}

QString writeJpeg(const QString& path, const QImage& image, int orientation = 1) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image));
    if (orientation != 1) {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        file->readMetadata();
        Exiv2::ExifData exif = file->exifData();
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        file->setExifData(exif);
        file->writeMetadata();
    }
    return path;
}

// What Qt's reader gives for the picture fitted into `box`.
QImage qtReads(const QString& path, QSize box) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const bool sideways = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = sideways ? reader.size().transposed() : reader.size();
    const QSize target = ImageFit::within(shown, box);
    if (target != shown) reader.setScaledSize(sideways ? target.transposed() : target);
    return reader.read();
}

QImage decodes(const QString& path, QSize box) {
    const auto opened = StillDecoders::open(path);
    return opened ? StillDecoders::decode(path, *opened, box) : QImage();
}

} // namespace

TEST(JpegDecoder, GivesQtsPixelsAtEverySizeAndOrientation) {
    QTemporaryDir folder;
    const QImage picture = scene(QSize(1203, 803));
    const QSize boxes[] = {QSize(),         QSize(1600, 1600), QSize(768, 768),
                           QSize(400, 400), QSize(150, 150),   QSize(33, 33)};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path =
            writeJpeg(folder.filePath(QStringLiteral("o%1.jpg").arg(orientation)), picture, orientation);
        for (const QSize& box : boxes) {
            const QImage expected = qtReads(path, box);
            ASSERT_FALSE(expected.isNull());
            const QImage decoded = decodes(path, box);
            EXPECT_EQ(decoded.size(), expected.size()) << orientation << " " << box.width();
            EXPECT_TRUE(decoded.convertToFormat(QImage::Format_RGB32) ==
                        expected.convertToFormat(QImage::Format_RGB32))
                << "orientation " << orientation << ", box " << box.width();
        }
    }
}

TEST(JpegDecoder, KeepsTheDctScaledPictureUpright) {
    QTemporaryDir folder;
    // Stored 1203 × 803 on its side: shown 803 × 1203.
    const QString path = writeJpeg(folder.filePath(QStringLiteral("side.jpg")), scene(QSize(1203, 803)), 6);
    const auto opened = StillDecoders::open(path);
    ASSERT_TRUE(opened);
    const StillDecoders::Decoded decoded = StillDecoders::decodeKeeping(path, *opened, QSize(300, 300));
    EXPECT_EQ(decoded.picture.size(), QSize(200, 300));
    // 1203 / 300 = 4.01: two eighths is the smallest scale that still covers the target, upright.
    EXPECT_EQ(decoded.beforeReduction.size(), QSize(201, 301));
}

TEST(JpegDecoder, ScaleIsTheLargestReductionThatCoversTheTarget) {
    struct Case {
        QSize stored, target;
        int eighths;
    };
    const Case cases[] = {
        {{6000, 4000}, {768, 512}, 2}, {{6000, 4000}, {1600, 1067}, 3},
        {{6000, 4000}, {750, 500}, 1}, {{6000, 4000}, {751, 501}, 2},
        {{4032, 3024}, {768, 576}, 2}, {{800, 600}, {800, 600}, 8},
        {{800, 600}, {700, 525}, 7},   {{800, 600}, {}, 8},
        {{800, 600}, {699, 524}, 7},   {{8000, 100}, {768, 10}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JpegDecoder::scaleEighths(c.stored, c.target), c.eighths)
            << c.stored.width() << "x" << c.stored.height() << " -> " << c.target.width();
}

TEST(JpegDecoder, LeavesGreyAndDamagedFilesToQt) {
    QTemporaryDir folder;
    const QString grey = folder.filePath(QStringLiteral("grey.jpg"));
    QImageWriter(grey, "jpeg").write(scene(QSize(320, 200)).convertToFormat(QImage::Format_Grayscale8));
    EXPECT_FALSE(JpegDecoder::decode(grey, QSize(160, 100), QImageIOHandler::TransformationNone));
    EXPECT_TRUE(decodes(grey, QSize(160, 160)) == qtReads(grey, QSize(160, 160)));

    // Cut off halfway: libjpeg fills the rest and warns, as it does under Qt's reader.
    const QString whole = writeJpeg(folder.filePath(QStringLiteral("whole.jpg")), scene(QSize(640, 480)));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const QString cut = folder.filePath(QStringLiteral("cut.jpg"));
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();
    const QImage expected = qtReads(cut, QSize(320, 320));
    EXPECT_TRUE(decodes(cut, QSize(320, 320)).convertToFormat(QImage::Format_RGB32) ==
                expected.convertToFormat(QImage::Format_RGB32));

    // Only a header: nothing to decode, here or in Qt.
    const QString header = folder.filePath(QStringLiteral("header.jpg"));
    QFile stub(header);
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(bytes.left(200));
    stub.close();
    EXPECT_FALSE(JpegDecoder::decode(header, QSize(), QImageIOHandler::TransformationNone));
}
