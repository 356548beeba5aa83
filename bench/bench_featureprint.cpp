// Calibration of the feature-print distance: slightly altered copies of real pictures against
// unrelated pictures, and the scale that puts the copies at or below 0.3 and the unrelated pairs
// above 0.48 (the look-alike grouping's thresholds). Prints the table and the chosen scale.
#include "platform/vision/FeaturePrint.h"
#include "platform/vision/Models.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <opencv2/imgproc.hpp>

#include "platform/vision/VisionImage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Searches for the factor that brings raw print distances into the range the two limits expect.
// Pictures are loaded at a reduced size, and the print of each one's middle crop is compared with
// prints of altered versions of the same picture and with those of the other pictures. Both sets
// of distances stay unscaled, so the search can try hundreds of factors without computing a print
// again. The result is only printed next to the compiled-in factor, which stays as it is.
constexpr float copyLimit = 0.3f;
constexpr float unrelatedLimit = 0.48f;

// The shared camera samples sit beside the checkout (BRINDLOW_SAMPLES_DIR overrides).
QString samplesFolder() {
    const QString fromEnvironment = qEnvironmentVariable("BRINDLOW_SAMPLES_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    // __FILE__ is fixed at build time, so this finds the samples only while the source tree stays
    // where it was built.
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../shared/samples");
}

QImage load(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // size() comes from the header, so a 6000 × 4000 file is set to 768 × 512 before its pixels
    // are decoded. Smaller pictures are not enlarged.
    if (size.isValid() && std::max(size.width(), size.height()) > 768)
        reader.setScaledSize(size.scaled(768, 768, Qt::KeepAspectRatio));
    return reader.read().convertToFormat(QImage::Format_RGB888);
}

// The original is the middle 90 % of the picture, so that shifted and turned copies can be cut
// from real pixels around it, as a camera moved between two shots would see them.
QRect middle(const QImage& image, double dx = 0, double dy = 0) {
    // A 768 × 512 picture gives a 691 × 460 crop at 38, 26. That leaves about 5 % on each side, so
    // offsets must stay under 0.05, or copy() would pad with blank pixels. With dx 0.03 the left
    // edge moves to 61 and the right one to 752.
    const int w = int(image.width() * 0.9);
    const int h = int(image.height() * 0.9);
    return QRect(int((image.width() - w) / 2 + dx * image.width()),
                 int((image.height() - h) / 2 + dy * image.height()), w, h);
}

QImage rotated(const QImage& image, double degrees) {
    QImage out(image.size(), QImage::Format_RGB888);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Turns about the centre rather than the top left corner. At 2 degrees the crop of a 768 × 512
    // picture reaches about 353 of 384 pixels sideways and 242 of 256 up and down, so no black
    // corner gets into the print.
    painter.translate(image.width() / 2.0, image.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-image.width() / 2.0, -image.height() / 2.0);
    painter.drawImage(0, 0, image);
    painter.end();
    return out.copy(middle(image));
}

QImage brightened(const QImage& image, double factor) {
    cv::Mat rgb = VisionImage::rgb(image);
    // OpenCV saturates here: at 1.1 a value of 240 becomes 255, not 264.
    rgb.convertTo(rgb, CV_8UC3, factor);
    return VisionImage::toImage(rgb);
}

QImage recompressed(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return QImage::fromData(bytes, "JPEG").convertToFormat(QImage::Format_RGB888);
}

QImage blurred(const QImage& image, double sigma) {
    cv::Mat rgb = VisionImage::rgb(image);
    cv::GaussianBlur(rgb, rgb, cv::Size(0, 0), sigma);
    return VisionImage::toImage(rgb);
}

// make gets the whole picture, not the crop, because shifts and turns need the pixels around it.
struct Alteration {
    const char* name;
    std::function<QImage(const QImage& full)> make;
};

float quantile(std::vector<float> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: for ten values, 0.9 gives 8.6 and so index 8, the ninth smallest. The list is
    // a copy, so sorting leaves the caller's order alone.
    return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))];
}

double shareAtMost(const std::vector<float>& values, float limit) {
    return values.empty()
               ? 0
               : double(std::count_if(values.begin(), values.end(), [&](float v) { return v <= limit; })) /
                     double(values.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList paths;
    for (const QString& sub :
         {QStringLiteral("jpeg"), QStringLiteral("screenshot"), QStringLiteral("livephoto")})
        for (const QFileInfo& file :
             QDir(samplesFolder() + QLatin1Char('/') + sub)
                 .entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.png")},
                                QDir::Files, QDir::Name))
            paths << file.absoluteFilePath();
    for (const QFileInfo& file : QDir(VisionModels::folder() + QStringLiteral("/face-api"))
                                     .entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
        paths << file.absoluteFilePath();

    std::vector<QImage> pictures;
    for (const QString& path : paths) {
        const QImage image = load(path);
        if (!image.isNull() && image.width() >= 64 && image.height() >= 64) pictures.push_back(image);
    }
    if (pictures.size() < 3) {
        std::fprintf(stderr, "too few pictures found under %s\n", qPrintable(samplesFolder()));
        return 1;
    }

    // The 5 % shift moves 3.5 % in both directions, about 5 % taken together along the diagonal.
    const std::vector<Alteration> alterations = {
        {"shift 3 %", [](const QImage& f) { return f.copy(middle(f, 0.03, 0.0)); }},
        {"shift 5 %", [](const QImage& f) { return f.copy(middle(f, 0.035, 0.035)); }},
        {"rotate 2 deg", [](const QImage& f) { return rotated(f, 2.0); }},
        {"brightness +10 %", [](const QImage& f) { return brightened(f.copy(middle(f)), 1.1); }},
        {"brightness -10 %", [](const QImage& f) { return brightened(f.copy(middle(f)), 0.9); }},
        {"JPEG q50", [](const QImage& f) { return recompressed(f.copy(middle(f)), 50); }},
        {"blur sigma 1", [](const QImage& f) { return blurred(f.copy(middle(f)), 1.0); }},
    };

    std::vector<FeaturePrint> originals;
    for (const QImage& picture : pictures)
        originals.push_back(FeaturePrint::of(picture.copy(middle(picture))));

    std::vector<std::vector<float>> copies(alterations.size());
    std::vector<float> allCopies;
    for (size_t a = 0; a < alterations.size(); ++a)
        for (size_t i = 0; i < pictures.size(); ++i) {
            const float d =
                FeaturePrint::rawDistance(originals[i], FeaturePrint::of(alterations[a].make(pictures[i])));
            copies[a].push_back(d);
            allCopies.push_back(d);
        }
    std::vector<float> unrelated;
    // j starts after i, so each pair counts once and none is a picture with itself: ten pictures
    // give 45 pairs.
    for (size_t i = 0; i < originals.size(); ++i)
        for (size_t j = i + 1; j < originals.size(); ++j)
            unrelated.push_back(FeaturePrint::rawDistance(originals[i], originals[j]));

    // The scale that sorts the most pairs to the right side of both limits; ties take the middle of
    // the best range, which leaves room on both sides.
    double bestShare = -1;
    std::vector<double> bestScales;
    for (double scale = 0.05; scale <= 4.0; scale += 0.005) {
        // Dividing the limit by the scale does the work of multiplying every distance: at 1.2 the
        // copy limit becomes 0.25, and a raw 0.2 passes it just as 0.24 passes 0.3.
        const double copiesIn = shareAtMost(allCopies, float(copyLimit / scale));
        const double unrelatedOut = 1.0 - shareAtMost(unrelated, float(unrelatedLimit / scale));
        // Shares rather than counts are added, so the larger set of pairs does not outweigh the
        // other; 2 is a perfect score.
        const double share = copiesIn + unrelatedOut;
        // The small margin treats rounding differences as ties. A better share clears the list,
        // and the test below then adds this scale as its first entry.
        if (share > bestShare + 1e-9) {
            bestShare = share;
            bestScales.clear();
        }
        if (share > bestShare - 1e-9) bestScales.push_back(scale);
    }
    // Never empty, since the first share is above -1. If all copies were at most 0.2 and all
    // unrelated pairs above 0.6, scales from 0.8 to 1.5 would tie and about 1.15 would be taken.
    const double scale = bestScales[bestScales.size() / 2];

    std::printf("feature print v%d on %zu real pictures, %zu unrelated pairs\n", FeaturePrint::currentVersion,
                pictures.size(), unrelated.size());
    // "near limit" is the 90th percentile for copies and the 10th for unrelated pairs; "worst" the
    // largest copy distance and the smallest unrelated one.
    std::printf("%-18s %8s %10s %8s   scaled: %8s %8s %12s\n", "raw distances", "median", "near limit",
                "worst", "median", "worst", "on its side");
    for (size_t a = 0; a < alterations.size(); ++a)
        std::printf("%-18s %8.3f %10.3f %8.3f           %8.3f %8.3f %8.0f %% <= 0.3\n", alterations[a].name,
                    quantile(copies[a], 0.5), quantile(copies[a], 0.9), quantile(copies[a], 1.0),
                    quantile(copies[a], 0.5) * scale, quantile(copies[a], 1.0) * scale,
                    100.0 * shareAtMost(copies[a], float(copyLimit / scale)));
    // Quantiles run the other way here: for unrelated pairs the small distances are the ones near
    // the limit.
    std::printf("%-18s %8.3f %10.3f %8.3f           %8.3f %8.3f %8.0f %% > 0.48\n", "unrelated",
                quantile(unrelated, 0.5), quantile(unrelated, 0.1), quantile(unrelated, 0.0),
                quantile(unrelated, 0.5) * scale, quantile(unrelated, 0.0) * scale,
                100.0 * (1.0 - shareAtMost(unrelated, float(unrelatedLimit / scale))));
    std::printf(
        "chosen scale %.3f: %.0f %% of copies <= 0.3, %.0f %% of unrelated pairs > 0.48; compiled-in scale "
        "%.3f\n",
        scale, 100.0 * shareAtMost(allCopies, float(copyLimit / scale)),
        100.0 * (1.0 - shareAtMost(unrelated, float(unrelatedLimit / scale))),
        double(FeaturePrint::distanceScale));
    return 0;
}
