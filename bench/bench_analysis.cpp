// Item analysis through the parallel driver on generated 24-megapixel JPEGs: plain scenes, group
// portraits and pages of text. Prints the single-thread cost of each stage and images per second.
// Optional argument: pictures per kind (default 56).
#include "BenchSupport.h"

#include "analysis/GrayBuffer.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/ItemAnalysis.h"
#include "analysis/Pipeline.h"
#include "platform/vision/Models.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize fullSize(6000, 4000);
constexpr int distinctPerKind = 4;

// A photo-like scene: sky and ground gradients, shapes and fine texture, so that it compresses
// (and decodes) like a camera picture of about 24 megapixels.
QImage scene(int seed) {
    QImage image(fullSize, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, fullSize.height());
    sky.setColorAt(0, QColor::fromHsv(200 + random.bounded(30), 90, 230));
    sky.setColorAt(0.55, QColor::fromHsv(random.bounded(360), 50, 180));
    sky.setColorAt(1, QColor::fromHsv(90 + random.bounded(40), 120, 90));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(
            QColor::fromHsv(random.bounded(360), 40 + random.bounded(150), 60 + random.bounded(180)));
        painter.setPen(QPen(QColor::fromHsv(random.bounded(360), 80, 60), 6));
        const int w = 200 + random.bounded(1200), h = 200 + random.bounded(900);
        painter.drawEllipse(random.bounded(fullSize.width()) - w / 2,
                            random.bounded(fullSize.height()) - h / 2, w, h);
    }
    painter.end();
    // Sensor-like grain.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(17)) - 8;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                          std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

QImage withPortrait(int seed) {
    QImage image = scene(seed);
    const QString path = VisionModels::folder() + QStringLiteral("/face-api/sample%1.jpg").arg(1 + seed % 3);
    const QImage portrait = QImageReader(path).read();
    if (portrait.isNull()) return {};
    QPainter(&image).drawImage(QRect(QPoint(0, 0), portrait.size().scaled(fullSize, Qt::KeepAspectRatio)),
                               portrait);
    return image;
}

QImage withText(int seed) {
    QImage image = scene(seed);
    QPainter painter(&image);
    painter.fillRect(QRect(600, 400, 4800, 3200), QColor(245, 245, 240));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 120));
    painter.drawText(
        QRect(800, 600, 4400, 2800), Qt::AlignLeft | Qt::TextWordWrap,
        QStringLiteral("Quarterly report for the harbour office. Receipts and invoices are filed "
                       "by month; bring them to the meeting on Tuesday."));
    return image;
}

struct Kind {
    const char* name;
    QImage (*make)(int seed);
};

// `count` files of the kind: a few distinct pictures, the rest copies of them.
std::vector<QString> writeFiles(const QString& folder, const Kind& kind, int count) {
    std::vector<QString> paths;
    for (int i = 0; i < count && !Bench::interrupted(); ++i) {
        const QString path = folder + QStringLiteral("/%1_%2.jpg").arg(QLatin1String(kind.name)).arg(i);
        paths.push_back(path);
        if (i >= distinctPerKind) {
            QFile::copy(paths[size_t(i % distinctPerKind)], path);
            continue;
        }
        const QImage image = kind.make(i + 1);
        if (image.isNull()) return {};
        QImageWriter writer(path, "jpeg");
        writer.setQuality(90);
        writer.write(image);
    }
    return paths;
}

std::vector<MediaItem> items(const std::vector<QString>& paths, bool fromCamera) {
    std::vector<MediaItem> result;
    for (const QString& path : paths) {
        MediaItem item(QUrl::fromLocalFile(path), {}, MediaKind::photo, QFileInfo(path).size(), 0,
                       std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt);
        if (fromCamera) item.cameraModel = QStringLiteral("Generated");
        result.push_back(std::move(item));
    }
    return result;
}

// Milliseconds of one stage, the median of a few runs on the calling thread.
double stageMs(const std::function<void()>& work, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(Bench::seconds(work) * 1000);
    return Bench::median(times);
}

void printStages(const Kind& kind, const QString& path) {
    const ImageAnalyzer::Vision& vision = ImageAnalyzer::systemVision();
    const MediaItem item = items({path}, false).front();
    QImage picture;
    std::vector<FaceQualityObservation> faces;
    const double decode = stageMs([&] {
        picture = ImageAnalyzer::image(item, ImageAnalyzer::analysisSize, ImageAnalyzer::Decode::full);
    });
    const double hash = stageMs([&] { ImageAnalyzer::dHash(picture); });
    const double grey = stageMs([&] {
        const auto buffer = GrayBuffer::make(picture, ImageAnalyzer::analysisSize);
        buffer->focusScore();
        buffer->exposure();
    });
    const double faceMs = stageMs([&] { faces = vision.faceQuality(picture); });
    // For comparison: the detector alone, without its upsampling step.
    const double plainHog = stageMs([&] { HogFaceDetector(0).detect(picture); });
    std::vector<FaceBox> boxes;
    for (const auto& face : faces)
        boxes.push_back(face.box);
    const double print = stageMs([&] { vision.featurePrint(picture); });
    const double labels = stageMs([&] { vision.classify(picture, &boxes); });
    const double eyes = faces.empty() ? 0 : stageMs([&] { ImageAnalyzer::closedEyes(item, picture); }, 3);
    const double text = stageMs([&] { vision.recognizeText(picture, LanguageCorrection::Off); }, 3);
    std::printf("%-8s %7.1f %6.2f %6.1f %7.1f %8.1f %6.1f %7.1f %7.1f %7.1f   %zu\n", kind.name, decode, hash,
                grey, faceMs, plainHog, print, labels, eyes, text, faces.size());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 56;
    // The pictures (about 570 MB at the default count) are made afresh in a folder of their own that
    // goes when the program ends, also after a Ctrl-C. Earlier runs kept them in a fixed folder.
    Bench::stopOnInterrupt();
    QDir(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-analysis")).removeRecursively();
    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-analysis-XXXXXX"));
    if (!scratch.isValid()) qFatal("cannot create a scratch folder");
    const QString folder = scratch.path();
    constexpr int interruptedStatus = 130;

    const Kind kinds[] = {{"plain", scene}, {"faces", withPortrait}, {"text", withText}};
    std::printf("item analysis of generated 6000 x 4000 JPEGs, %lld in flight\n\n",
                static_cast<long long>(Pipeline::workerCount()));
    std::printf("one picture, one thread, ms (median)\n");
    std::printf("%-8s %7s %6s %6s %7s %8s %6s %7s %7s %7s   %s\n", "kind", "decode", "hash", "grey", "faces",
                "(no ups)", "print", "labels", "eyes", "text", "faces found");
    std::vector<std::vector<QString>> files;
    for (const Kind& kind : kinds) {
        files.push_back(writeFiles(folder, kind, count));
        if (Bench::interrupted()) return interruptedStatus;
        if (files.back().empty()) {
            std::printf("%-8s skipped: face-api demo portraits not installed (scripts/install-deps)\n",
                        kind.name);
            continue;
        }
        printStages(kind, files.back().front());
    }

    std::printf("\nPipeline::analyze, %d pictures each (the text test runs only without a camera model)\n",
                count);
    std::printf("%-8s %-14s %9s %10s\n", "kind", "camera model", "seconds", "images/s");
    for (size_t k = 0; k < std::size(kinds); ++k) {
        if (files[k].empty()) continue;
        for (const bool fromCamera : {true, false}) {
            const auto input = items(files[k], fromCamera);
            const double elapsed = Bench::seconds(
                [&] { Pipeline::analyze(input, UseVision::Yes, {}, [] { return Bench::interrupted(); }); });
            if (Bench::interrupted()) return interruptedStatus;
            std::printf("%-8s %-14s %9.2f %10.1f%s\n", kinds[k].name, fromCamera ? "yes" : "no", elapsed,
                        double(count) / elapsed, k == 0 && fromCamera ? "   target >= 20 on 8 cores" : "");
        }
    }
    return 0;
}
