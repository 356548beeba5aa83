// Item analysis through the parallel driver on generated 24-megapixel JPEGs: plain scenes, group
// portraits and pages of text. Prints the single-thread cost of each stage and images per second.
// Optional arguments: pictures per kind (default 56), rounds (default 3).
//
// The wall-clock rate is what this run got from the machine: while other processes keep cores
// busy the workers wait for processors and the rate falls with them, whatever the analysis costs.
// So each run also prints the cores the rest of the machine kept busy meanwhile, the process's
// processor time per item, and the rate that time implies with a core for every worker. Other
// processes' contention for caches and memory raises the processor time too, so on a busy machine
// that estimate errs low.
//
// Result files, to check that a change to the analysis leaves its answers alone:
//   bench_analysis --results OUT FOLDER...  analyses every item under the folders (with vision),
//       groups them with the default settings and writes one line per item to OUT;
//   bench_analysis --generated FOLDER       writes the bench's distinct generated pictures there;
//   bench_analysis --compare OLD NEW        prints every field that differs between two result files.
//
// For a profiler: bench_analysis --items FOLDER WORKERS [ROUNDS] analyses the folder's pictures
// (camera model set, so no text test) with WORKERS in flight and prints processor ms per item.
#include "BenchSupport.h"

#include "analysis/GrayBuffer.h"
#include "analysis/Grouper.h"
#include "analysis/ImageAnalyzer.h"
#include "analysis/ItemAnalysis.h"
#include "analysis/Pipeline.h"
#include "media/CullSettings.h"
#include "media/MediaScanner.h"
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

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <jpeglib.h>
#include <stdio.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>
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

// Three portraits side by side, small enough that their faces are only found at twice the
// analysis size.
QImage withSmallFaces(int seed) {
    QImage image = scene(seed);
    QPainter painter(&image);
    for (int i = 0; i < 3; ++i) {
        const QString path =
            VisionModels::folder() + QStringLiteral("/face-api/sample%1.jpg").arg(1 + (seed + i) % 3);
        const QImage portrait = QImageReader(path).read();
        if (portrait.isNull()) return {};
        const QSize size = portrait.size().scaled(QSize(1300, 1100 + 200 * i), Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint(400 + 1800 * i, 1500 - 300 * i), size), portrait);
    }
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

// Processor seconds of the whole process so far: on a busy machine the wall time of a run
// mostly measures the wait for a processor, while this counts only the work, also the work of
// the libraries' own helper threads.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Processor seconds of the calling thread alone.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Processor milliseconds of one stage on the calling thread, the median of a few runs. The caller
// keeps the libraries' helper threads out (OpenCV at one thread), so the whole stage runs here.
double stageMs(const std::function<void()>& work, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = threadSeconds();
        work();
        times.push_back((threadSeconds() - start) * 1000);
    }
    return Bench::median(times);
}

// Processor milliseconds of a stage and of its floor on the calling thread, each the median of
// runs that take turns, so that a change in the machine's load falls on both alike. The floor is
// -1 when it cannot run.
std::pair<double, double> stageAndFloorMs(const std::function<void()>& stage,
                                          const std::function<void()>& floor, int runs = 5) {
    std::vector<double> stageTimes, floorTimes;
    for (int i = 0; i < runs; ++i) {
        double start = threadSeconds();
        stage();
        stageTimes.push_back((threadSeconds() - start) * 1000);
        if (!floor) continue;
        start = threadSeconds();
        floor();
        floorTimes.push_back((threadSeconds() - start) * 1000);
    }
    return {Bench::median(stageTimes), floor ? Bench::median(floorTimes) : -1.0};
}

// Processor seconds every core of the machine has spent busy since boot (all processes), from
// /proc/stat; negative when it cannot be read.
double machineBusySeconds() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal ...
    if (fields.size() < 9 || fields[0] != "cpu") return -1;
    double ticks = 0;
    for (const int i : {1, 2, 3, 6, 7, 8})
        ticks += fields[i].toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

QString loadAverage() {
    double load[3] = {};
    if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

// One timed run: wall seconds, this process's processor seconds, and the cores the rest of the
// machine kept busy meanwhile (other processes' processor time over the wall time).
struct Run {
    double wall = 0;
    double processor = 0;
    double othersCores = -1;
};

Run measure(const std::function<void()>& work) {
    const double busyStart = machineBusySeconds();
    const double cpuStart = processorSeconds();
    Run run;
    run.wall = Bench::seconds(work);
    run.processor = processorSeconds() - cpuStart;
    const double busyEnd = machineBusySeconds();
    if (busyStart >= 0 && busyEnd >= 0 && run.wall > 0)
        run.othersCores = std::max(0.0, (busyEnd - busyStart - run.processor) / run.wall);
    return run;
}

// The floors of the three costly stages: each library call whose answer the stage needs, alone.

// libjpeg decoding the file at the DCT scale the decode stage uses (the largest eighth whose longer
// side is still at least the analysis size), into a buffer, nothing else.
std::function<void()> libjpegAlone(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return [bytes = file.readAll()] {
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        jpeg_read_header(&info, TRUE);
        const long longer = long(std::max(info.image_width, info.image_height));
        info.scale_denom = 8;
        info.scale_num = 1;
        while (info.scale_num < 8 && longer * long(info.scale_num) / 8 < ImageAnalyzer::analysisSize)
            ++info.scale_num;
        info.out_color_space = JCS_EXT_BGRX;
        jpeg_start_decompress(&info);
        std::vector<unsigned char> pixels(size_t(info.output_width) * 4 * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels.data() + size_t(info.output_scanline) * info.output_width * 4;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
    };
}

// The cat-face cascade of the scene labels over the analysis picture, as the labels run it.
std::function<void()> catCascadeAlone(const QImage& picture) {
    auto cascade = std::make_shared<cv::CascadeClassifier>();
    if (!cascade->load("/usr/share/opencv4/haarcascades/haarcascade_frontalcatface_extended.xml")) return {};
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    return [cascade, grey] {
        const cv::Mat view(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()),
                           size_t(grey.bytesPerLine()));
        std::vector<cv::Rect> found;
        cascade->detectMultiScale(view, found, 1.1, 12, 0, cv::Size(64, 64));
    };
}

void printStages(const Kind& kind, const QString& path) {
    const ImageAnalyzer::Vision& vision = ImageAnalyzer::systemVision();
    const MediaItem item = items({path}, false).front();
    ImageAnalyzer::Decoded decoded;
    std::vector<FaceQualityObservation> faces;
    // The analysis picture with the larger decode it came from, which the eye test reuses.
    const auto [decode, jpeg] =
        stageAndFloorMs([&] { decoded = ImageAnalyzer::imageAndDecode(item, ImageAnalyzer::analysisSize); },
                        libjpegAlone(path));
    const QImage& picture = decoded.picture;
    const double hash = stageMs([&] { ImageAnalyzer::dHash(picture); });
    const double grey = stageMs([&] {
        const auto buffer = GrayBuffer::make(picture, ImageAnalyzer::analysisSize);
        buffer->focusScore();
        buffer->exposure();
    });
    // The detector alone at the size the face stage searches (the picture enlarged by a quarter).
    const auto [faceMs, hog] = stageAndFloorMs([&] { faces = vision.faceQuality(picture); },
                                               [&] { HogFaceDetector::enlargedBy(1.25).detect(picture); });
    std::vector<FaceBox> boxes;
    for (const auto& face : faces)
        boxes.push_back(face.box);
    const double print = stageMs([&] { vision.featurePrint(picture); });
    const auto [labels, cat] =
        stageAndFloorMs([&] { vision.classify(picture, &boxes); }, catCascadeAlone(picture));
    const double eyes =
        faces.empty() ? 0 : stageMs([&] { ImageAnalyzer::closedEyes(item, decoded, vision, &boxes); }, 3);
    const double text = stageMs([&] { vision.recognizeText(picture, LanguageCorrection::Off); }, 3);
    std::printf("%-8s %7.1f %6.1f %6.2f %6.1f %7.1f %6.1f %6.1f %7.1f %6.1f %7.1f %7.1f   %zu\n", kind.name,
                decode, jpeg, hash, grey, faceMs, hog, print, labels, cat, eyes, text, faces.size());
}

// ---- result files ----

QString number(const std::optional<double>& value) {
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("-");
}

// Fields in a fixed order; the feature print last, as its values.
const QStringList resultFields{
    QStringLiteral("sharpness"),   QStringLiteral("meanLuma"),     QStringLiteral("highlightClip"),
    QStringLiteral("shadowClip"),  QStringLiteral("dHash"),        QStringLiteral("faceCount"),
    QStringLiteral("faceQuality"), QStringLiteral("eyesClosed"),   QStringLiteral("labels"),
    QStringLiteral("hasText"),     QStringLiteral("motionJitter"), QStringLiteral("error"),
    QStringLiteral("issues"),      QStringLiteral("group"),        QStringLiteral("best"),
    QStringLiteral("score"),       QStringLiteral("print")};

int writeResults(const QString& out, const QStringList& folders) {
    std::vector<QUrl> roots;
    for (const QString& folder : folders)
        roots.push_back(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
    std::vector<MediaItem> scanned = MediaScanner::scan(roots, {}, {});
    scanned = Pipeline::readMetadata(scanned, {}, {});
    Pipeline::Analysis analysis = Pipeline::analyze(scanned, UseVision::Yes, {}, {});
    std::vector<MediaItem>& items = analysis.items;
    const std::vector<MediaGroup> groups = Grouper::group(items, analysis.featurePrints, CullSettings{});
    std::map<QUuid, const MediaItem*> byID;
    for (const MediaItem& item : items)
        byID[item.id] = &item;
    // Groups named by their members' paths, so that two runs compare without their random ids.
    std::map<QUuid, QString> groupName, bestName;
    for (const MediaGroup& group : groups) {
        QStringList members;
        for (const QUuid& id : group.memberIDs)
            members << byID.at(id)->url.toLocalFile();
        members.sort();
        groupName[group.id] = GroupKinds::stored(group.kind) + u':' + members.join(u'+');
        if (group.bestID) bestName[group.id] = byID.at(*group.bestID)->url.toLocalFile();
    }
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(out));
    QTextStream stream(&file);
    std::vector<const MediaItem*> sorted;
    for (const MediaItem& item : items)
        sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const MediaItem* a, const MediaItem* b) {
        return a->url.toLocalFile() < b->url.toLocalFile();
    });
    for (const MediaItem* item : sorted) {
        QStringList print;
        if (const auto found = analysis.featurePrints.constFind(item->id);
            found != analysis.featurePrints.cend())
            for (const float value : found->values)
                print << QString::number(value, 'g', 9);
        QStringList row{
            item->url.toLocalFile(),
            number(item->sharpness),
            number(item->meanLuma),
            number(item->highlightClip),
            number(item->shadowClip),
            item->dHash ? QString::number(*item->dHash, 16) : QStringLiteral("-"),
            QString::number(item->faceCount),
            item->faceQuality ? QString::number(double(*item->faceQuality), 'g', 9) : QStringLiteral("-"),
            QString::number(item->eyesClosed),
            QStringList(item->labels.begin(), item->labels.end()).join(u','),
            item->hasText ? QStringLiteral("1") : QStringLiteral("0"),
            item->motionJitter ? QString::number(*item->motionJitter) : QStringLiteral("-"),
            item->analysisError.value_or(QStringLiteral("-")),
            QString::number(item->issues.rawValue),
            item->groupID ? groupName[*item->groupID] : QStringLiteral("-"),
            item->groupID && bestName.count(*item->groupID) ? bestName[*item->groupID] : QStringLiteral("-"),
            QString::number(item->score, 'g', 17),
            print.isEmpty() ? QStringLiteral("-") : print.join(u',')};
        stream << row.join(u'\t') << u'\n';
    }
    std::printf("%zu items, %zu groups written to %s\n", items.size(), groups.size(), qPrintable(out));
    return 0;
}

std::map<QString, QStringList> readResults(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
    std::map<QString, QStringList> rows;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        QStringList fields = stream.readLine().split(u'\t');
        if (fields.size() != resultFields.size() + 1) continue;
        const QString key = fields.takeFirst();
        rows[key] = fields;
    }
    return rows;
}

double printDistance(const QString& a, const QString& b) {
    const QStringList x = a.split(u','), y = b.split(u',');
    if (x.size() != y.size()) return INFINITY;
    double sum = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        sum += std::pow(x[i].toDouble() - y[i].toDouble(), 2);
    return std::sqrt(sum) * double(FeaturePrint::distanceScale);
}

// Every field that differs, numbers with their relative change; the print as the distance the
// look-alike grouping measures. Exit status 1 when anything differs.
int compareResults(const QString& oldPath, const QString& newPath) {
    const auto before = readResults(oldPath), after = readResults(newPath);
    int differences = 0;
    for (const auto& [item, old] : before) {
        const auto found = after.find(item);
        if (found == after.end()) {
            std::printf("%s: missing from %s\n", qPrintable(item), qPrintable(newPath));
            ++differences;
            continue;
        }
        for (qsizetype f = 0; f < resultFields.size(); ++f) {
            const QString& a = old[f];
            const QString& b = found->second[f];
            if (a == b) continue;
            ++differences;
            if (resultFields[f] == QLatin1String("print")) {
                std::printf("%s: print moved by %.4f\n", qPrintable(item), printDistance(a, b));
                continue;
            }
            bool numeric = false, numericToo = false;
            const double x = a.toDouble(&numeric), y = b.toDouble(&numericToo);
            if (numeric && numericToo && resultFields[f] != QLatin1String("dHash") && x != 0)
                std::printf("%s: %s %s -> %s (%+.2f%%)\n", qPrintable(item), qPrintable(resultFields[f]),
                            qPrintable(a), qPrintable(b), (y - x) / std::abs(x) * 100);
            else
                std::printf("%s: %s %s -> %s\n", qPrintable(item), qPrintable(resultFields[f]), qPrintable(a),
                            qPrintable(b));
        }
    }
    for (const auto& [item, row] : after)
        if (!before.count(item)) {
            std::printf("%s: new in %s\n", qPrintable(item), qPrintable(newPath));
            ++differences;
        }
    std::printf("%zu items compared, %d differences\n", before.size(), differences);
    return differences == 0 ? 0 : 1;
}

int analyseFolder(const QString& folder, int workers, int rounds) {
    std::vector<QString> paths;
    for (const QFileInfo& file :
         QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        paths.push_back(file.absoluteFilePath());
    const auto input = items(paths, true);
    for (int round = 0; round < rounds; ++round) {
        const Run run = measure([&] {
            Pipeline::concurrentMap(
                input, {}, {},
                [](MediaItem item) {
                    ImageAnalyzer::analyze(item, UseVision::Yes);
                    return item;
                },
                workers);
        });
        std::printf("%zu items, %d in flight: %.2f s, %.1f items/s, %.1f processor ms per item, "
                    "other processes on %.1f cores, load %s\n",
                    input.size(), workers, run.wall, double(input.size()) / run.wall,
                    run.processor * 1000 / double(input.size()), run.othersCores, qPrintable(loadAverage()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--results") && arguments.size() >= 3)
        return writeResults(arguments[1], arguments.mid(2));
    if (arguments.value(0) == QLatin1String("--compare") && arguments.size() == 3)
        return compareResults(arguments[1], arguments[2]);
    if (arguments.value(0) == QLatin1String("--items") && arguments.size() >= 3)
        return analyseFolder(arguments[1], arguments[2].toInt(),
                             arguments.size() > 3 ? arguments[3].toInt() : 1);
    if (arguments.value(0) == QLatin1String("--generated") && arguments.size() == 2) {
        QDir().mkpath(arguments[1]);
        for (const Kind& kind : {Kind{"plain", scene}, Kind{"faces", withPortrait}, Kind{"text", withText},
                                 Kind{"group", withSmallFaces}})
            writeFiles(arguments[1], kind, distinctPerKind);
        return 0;
    }
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 56;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;
    // The pictures (about 570 MB at the default count) are made afresh in a folder of their own that
    // goes when the program ends, also after a Ctrl-C. Earlier runs kept them in a fixed folder.
    Bench::stopOnInterrupt();
    QDir(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-analysis")).removeRecursively();
    QTemporaryDir scratch(Bench::scratchFolder() + QStringLiteral("/brindlow-bench-analysis-XXXXXX"));
    if (!scratch.isValid()) qFatal("cannot create a scratch folder");
    const QString folder = scratch.path();
    constexpr int interruptedStatus = 130;

    const Kind kinds[] = {{"plain", scene}, {"faces", withPortrait}, {"text", withText}};
    const qint64 workers = Pipeline::workerCount();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The rate the processor time implies assumes every worker has a core to itself.
    const qint64 busyWorkers = std::min<qint64>(workers, online);
    std::printf("item analysis of generated 6000 x 4000 JPEGs (%d per kind, %d rounds)\n", count, rounds);
    std::printf("cores online %ld, workers (items in flight) %lld, OpenCV threads %d\n", online,
                static_cast<long long>(workers), cv::getNumThreads());
    std::printf("load average before: %s\n\n", qPrintable(loadAverage()));

    // One picture on the calling thread: OpenCV's helper threads would otherwise take part in its
    // parallel stages and bill their waiting to the stage. In the pipeline, with every worker busy,
    // OpenCV runs a stage on the worker's own thread all the same.
    const int openCVThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    std::printf("one picture, one thread (OpenCV at one thread), thread processor ms (median of 5)\n");
    std::printf("floors, each in runs taking turns with its stage: libjpeg alone at the same DCT scale;\n"
                "the HOG detector alone at the face search's size; the cat-face cascade alone, as the\n"
                "labels run it\n");
    std::printf("%-8s %7s %6s %6s %6s %7s %6s %6s %7s %6s %7s %7s   %s\n", "kind", "decode", "jpeg", "hash",
                "grey", "faces", "hog", "print", "labels", "cat", "eyes", "text", "faces found");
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
    cv::setNumThreads(openCVThreads);

    const auto isCancelled = [] { return Bench::interrupted(); };
    // The pool's threads live as long as the process and each loads its own engines (cascades,
    // detector, text recogniser) on its first item, and the landmark model is read once for all:
    // seconds of processor time that a cull pays once and that would swamp a short timed run.
    {
        std::vector<MediaItem> first;
        for (const auto& kindFiles : files) {
            const size_t take = std::min(kindFiles.size(), size_t(2 * workers));
            const auto some = items(std::vector<QString>(kindFiles.begin(), kindFiles.begin() + take), false);
            first.insert(first.end(), some.begin(), some.end());
        }
        const Run run = measure([&] { Pipeline::analyze(first, UseVision::Yes, {}, isCancelled); });
        if (Bench::interrupted()) return interruptedStatus;
        std::printf(
            "\nfirst run (every worker loading its engines): %zu pictures, %.2f s, %.1f processor s\n",
            first.size(), run.wall, run.processor);
    }

    // Every side (kind, camera model or not) once per round, the sides' order rotated from round to
    // round, so that a change in the machine's load falls on all of them alike.
    struct Side {
        size_t kind;
        bool fromCamera;
        std::vector<Run> runs;
        QString stages;
    };
    std::vector<Side> sides;
    for (size_t k = 0; k < std::size(kinds); ++k)
        if (!files[k].empty())
            for (const bool fromCamera : {true, false})
                sides.push_back({k, fromCamera, {}, {}});
    for (int round = 0; round < rounds; ++round)
        for (size_t s = 0; s < sides.size(); ++s) {
            Side& side = sides[(s + size_t(round)) % sides.size()];
            const auto input = items(files[side.kind], side.fromCamera);
            Pipeline::Analysis analysis;
            side.runs.push_back(
                measure([&] { analysis = Pipeline::analyze(input, UseVision::Yes, {}, isCancelled); }));
            if (Bench::interrupted()) return interruptedStatus;
            // What ran, from the answers: the eye test only where faces were found, the text test
            // only without a camera model.
            const auto withFaces = std::count_if(analysis.items.begin(), analysis.items.end(),
                                                 [](const MediaItem& item) { return item.faceCount > 0; });
            side.stages = QStringLiteral("decode hash grey faces print labels");
            if (withFaces > 0) side.stages += QStringLiteral(" eyes(%1)").arg(withFaces);
            if (!side.fromCamera) side.stages += QStringLiteral(" text");
        }

    std::printf("\nPipeline::analyze, %d pictures a run, %lld workers, median of %d rotating rounds\n", count,
                static_cast<long long>(workers), rounds);
    std::printf("  items/s: on this run's wall clock; CPU ms: the process's processor time per item;\n"
                "  idle estimate: %lld workers / CPU ms, the rate with a core for every worker and nothing\n"
                "  else running (it errs low on a busy machine, whose other work also slows the processors\n"
                "  through the shared caches and memory); others: cores the rest of the machine kept busy\n"
                "  during the runs\n",
                static_cast<long long>(busyWorkers));
    std::printf("%-6s %-6s %-52s %7s %7s %7s %6s %7s  %s\n", "kind", "camera", "stages run", "seconds",
                "items/s", "CPU ms", "idle", "others", "target");
    for (const Side& side : sides) {
        std::vector<double> walls, rates, cpus, others;
        for (const Run& run : side.runs) {
            walls.push_back(run.wall);
            rates.push_back(double(count) / run.wall);
            cpus.push_back(run.processor * 1000 / double(count));
            if (run.othersCores >= 0) others.push_back(run.othersCores);
        }
        const double rate = Bench::median(rates);
        const double cpu = Bench::median(cpus);
        const double idle = double(busyWorkers) * 1000 / cpu;
        QString target;
        const double wanted = side.kind == 0 && side.fromCamera   ? 40
                              : side.kind == 1 && side.fromCamera ? 25
                                                                  : 0;
        if (wanted > 0)
            target = QStringLiteral(">= %1 on 8 idle cores: wall %2, idle estimate %3")
                         .arg(wanted)
                         .arg(rate >= wanted ? QStringLiteral("met") : QStringLiteral("missed"))
                         .arg(idle >= wanted ? QStringLiteral("met") : QStringLiteral("missed"));
        std::printf("%-6s %-6s %-52s %7.2f %7.1f %7.1f %6.1f %7.1f  %s\n", kinds[side.kind].name,
                    side.fromCamera ? "yes" : "no", qPrintable(side.stages), Bench::median(walls), rate, cpu,
                    idle, others.empty() ? -1.0 : Bench::median(others), qPrintable(target));
    }

    // One item at a time on one pool thread: the per-core rate, less bound to the machine's load.
    std::printf("\none worker (single thread), camera model yes\n%-8s %9s %10s %10s %7s\n", "kind", "seconds",
                "images/s", "CPU ms", "others");
    for (size_t k = 0; k < std::size(kinds); ++k) {
        if (files[k].empty()) continue;
        const auto input = items(files[k], true);
        const Run run = measure([&] {
            Pipeline::concurrentMap(
                input, {}, isCancelled,
                [](MediaItem item) {
                    ImageAnalyzer::analyze(item, UseVision::Yes);
                    return item;
                },
                1);
        });
        if (Bench::interrupted()) return interruptedStatus;
        std::printf("%-8s %9.2f %10.1f %10.1f %7.1f\n", kinds[k].name, run.wall, double(count) / run.wall,
                    run.processor * 1000 / double(count), run.othersCores);
    }
    std::printf("\nload average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
