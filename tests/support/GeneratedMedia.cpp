/*
 * Draws pictures in memory and saves them through Qt, or has the external heif-enc and ffmpeg
 * programs encode the other formats. Movies need no input file, since ffmpeg generates their
 * frames from a filter description. Each writer returns the path it was given on success and an
 * empty string otherwise.
 */
#include "support/GeneratedMedia.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>

namespace GeneratedMedia {

namespace {

// The seed sets the three hues, each reduced modulo 360: seed 1 gives 47, 211 and 13.
QImage picture(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 180, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor::fromHsv((seed * 13) % 360, 255, 255));
    painter.drawEllipse(QRect(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 3));
    return image;
}

// A program that cannot be started and one still running after 120 s both make waitForFinished
// return false.
bool run(const QString& program, const QStringList& arguments, const QString& output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0 && QFile::exists(output);
}

} // namespace

QString writeJpeg(const QString& path, QSize size, int seed) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(picture(size, seed)) ? path : QString();
}

QString writeNoisyJpeg(const QString& path, QSize size) {
    QImage noise(size, QImage::Format_RGB32);
    // Computed from the coordinates, not drawn at random, so every run gets the same pixels: x =
    // 3, y = 5 gives red 547402 % 251 = 222, green 3 ^ 5 = 6 and blue 15.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x ^ y) & 255, (x * y) % 253));
    return noise.save(path, "jpeg", 100) ? path : QString();
}

QString writeHeic(const QString& path, QSize size, int thumbnail) {
    const QString source = path + QStringLiteral(".source.png");
    if (!picture(size, 7).save(source, "png")) return {};
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("60"), QStringLiteral("-o"), path};
    if (thumbnail > 0) arguments << QStringLiteral("-t") << QString::number(thumbnail);
    arguments << source;
    const bool made = run(QStringLiteral("heif-enc"), arguments, path);
    // The intermediate PNG goes whether or not the encoder succeeded.
    QFile::remove(source);
    return made ? path : QString();
}

QString writeMov(const QString& path, QSize size, double seconds) {
    // testsrc has no end of its own, so -t bounds the movie: 2 seconds at 10 frames a second make
    // 20 frames.
    const QStringList arguments{
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-y"),
        QStringLiteral("-f"),
        QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1x%2:rate=10").arg(size.width()).arg(size.height()),
        QStringLiteral("-t"),
        QString::number(seconds),
        QStringLiteral("-c:v"),
        QStringLiteral("mpeg4"),
        QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"),
        path};
    return run(QStringLiteral("ffmpeg"), arguments, path) ? path : QString();
}

QString writeRampClip(const QString& path, double seconds, double levelPerSecond) {
    // T is the frame's time in seconds. At 50 levels per second the frame at 2 s gets luma 100,
    // and from 5.1 s on clip holds it at 255, where times can no longer be told apart. The quotes
    // keep the commas inside clip from ending the filter.
    const QString source =
        QStringLiteral("color=c=black:s=64x48:r=25:d=%1,geq=lum='clip(T*%2,0,255)':cb=128:cr=128")
            .arg(seconds)
            .arg(levelPerSecond);
    const QStringList arguments{QStringLiteral("-v"),
                                QStringLiteral("error"),
                                QStringLiteral("-y"),
                                QStringLiteral("-f"),
                                QStringLiteral("lavfi"),
                                QStringLiteral("-i"),
                                source,
                                QStringLiteral("-c:v"),
                                QStringLiteral("libx264"),
                                QStringLiteral("-qp"),
                                QStringLiteral("0"),
                                QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p"),
                                path};
    return run(QStringLiteral("ffmpeg"), arguments, path) ? path : QString();
}

} // namespace GeneratedMedia
