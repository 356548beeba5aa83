// Decoding speed of 24-megapixel JPEGs: the 768-pixel analysis picture against a full decode.
#include "BenchSupport.h"
#include "analysis/ImageAnalyzer.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Compares two ways of decoding the same six large JPEGs, in images per second. The pictures are
// drawn with seeded random ellipses into a temporary folder, and both decoders then go through the
// same timing helper with the same number of rounds. An untimed pass comes first, so that neither
// side is charged for the first read of the files.
QString writePicture(const QString& folder, int index) {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(index + 1));
    image.fill(QColor::fromHsv(random.bounded(360), 80, 180));
    QPainter painter(&image);
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(255), random.bounded(255)));
        painter.drawEllipse(random.bounded(6000), random.bounded(4000), random.bounded(20, 900),
                            random.bounded(20, 900));
    }
    // The painter must let go of the image before it is saved.
    painter.end();
    const QString path = folder + QStringLiteral("/DSC_%1.JPG").arg(index);
    image.save(path, "JPEG", 90);
    return path;
}

double imagesPerSecond(const std::vector<QString>& paths, int rounds,
                       const std::function<QImage(const QString&)>& decode) {
    const double seconds = Bench::seconds([&] {
        for (int round = 0; round < rounds; ++round)
            for (const QString& path : paths)
                if (decode(path).isNull()) std::fprintf(stderr, "failed: %s\n", qPrintable(path));
    });
    // Three rounds of six pictures in 2 s give 9 images/s. A failed decode is reported but still
    // counted, so the rate only holds when no failure was printed.
    return rounds * static_cast<double>(paths.size()) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when the application object is made, so this has to come
    // first; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir folder(Bench::scratchFolder() + QStringLiteral("/brindlow-decode-XXXXXX"));
    std::vector<QString> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(writePicture(folder.path(), i));
    std::printf("decode: 6 JPEGs of 6000 × 4000 (%.1f MB each), one thread, page cache warm\n",
                static_cast<double>(QFileInfo(paths[0]).size()) / 1e6);

    const auto analysis = [](const QString& path) {
        const MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, QFileInfo(path).size(), 0,
                             std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
        return ImageAnalyzer::image(item, ImageAnalyzer::analysisSize, ImageAnalyzer::Decode::full);
    };
    const auto whole = [](const QString& path) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        return reader.read();
    };
    imagesPerSecond(paths, 1, analysis); // warm the page cache and the decoder
    // Three rounds over six files make 18 decodes on each side.
    const double scaled = imagesPerSecond(paths, 3, analysis);
    const double full = imagesPerSecond(paths, 3, whole);
    std::printf("%-44s %8.1f images/s\n", "ImageAnalyzer::image(for:, maxPixel 768)", scaled);
    std::printf("%-44s %8.1f images/s\n", "full decode (QImageReader, no scaling)", full);
    std::printf("scaled path is %.1f× faster than a full decode\n", scaled / full);
    return 0;
}
