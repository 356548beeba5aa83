// The RGB copy the vision libraries read is Qt's own conversion, byte for byte, whatever the
// picture's format and alpha.
#include "platform/vision/VisionImage.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

QImage noise(QImage::Format format, bool translucentCorner) {
    QImage image(37, 23, QImage::Format_ARGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = translucentCorner && x == 36 && y == 22 ? 90 : 255;
            image.setPixel(x, y, qRgba(random.bounded(256), random.bounded(256), random.bounded(256), alpha));
        }
    return image.convertToFormat(format);
}

} // namespace

TEST(VisionImage, RgbIsQtsConversionForEveryFormat) {
    const QImage::Format formats[] = {
        QImage::Format_RGB32,    QImage::Format_ARGB32,    QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGBX8888, QImage::Format_RGBA8888,  QImage::Format_RGBA8888_Premultiplied,
        QImage::Format_RGB888,   QImage::Format_Grayscale8};
    for (const QImage::Format format : formats)
        for (const bool translucent : {false, true}) {
            const QImage image = noise(format, translucent);
            // A view of part of a larger picture has rows longer than its width.
            const QImage part(image.constBits(), 30, 20, image.bytesPerLine(), format);
            for (const QImage& picture : {image, part}) {
                const QImage expected = picture.convertToFormat(QImage::Format_RGB888);
                EXPECT_TRUE(VisionImage::toImage(VisionImage::rgb(picture)) == expected)
                    << "format " << int(format) << (translucent ? " with a translucent pixel" : "");
            }
        }
    EXPECT_TRUE(VisionImage::rgb(QImage()).empty());
}
