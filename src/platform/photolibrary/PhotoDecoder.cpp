#include "platform/photolibrary/PhotoDecoder.h"

#include "platform/codecs/ImageFit.h"
#include "platform/codecs/StillDecoders.h"
#include "platform/codecs/VideoFile.h"
#include "platform/files/RegularFile.h"

#include <limits>

namespace PhotoDecoder {

namespace {

// The longest side a quick picture is decoded at: enough for a grid cell while the real one comes.
constexpr int quickSide = 160;

QImage scaledInto(const QImage& image, QSize fit) {
    if (image.isNull()) return image;
    const QSize target = fitted(image.size(), fit);
    return target == image.size() ? image
                                  : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QSize quickFit(QSize fit) {
    const QSize small(quickSide, quickSide);
    return fit.isValid() ? fit.boundedTo(small) : small;
}

// The first frame, whatever its time.
QImage videoImage(const QString& path, QSize fit) {
    VideoFile video(path);
    return video.frame(0, std::numeric_limits<double>::infinity(), fit);
}

} // namespace

QSize fitted(QSize size, QSize fit) {
    return ImageFit::within(size, fit);
}

Probe probe(const QString& path, Kind kind) {
    if (!isRegularFile(path)) return {};
    if (kind == Kind::video) {
        const VideoFile video(path);
        return {video.size(), video.duration()};
    }
    const auto opened = StillDecoders::open(path);
    if (!opened) return {};
    return {opened->pixelSize.value_or(QSize()), std::nullopt};
}

QImage image(const QString& path, Kind kind, QSize fit) {
    if (!isRegularFile(path)) return {};
    if (kind == Kind::video) return videoImage(path, fit);
    const auto opened = StillDecoders::open(path);
    if (!opened) return {};
    return scaledInto(StillDecoders::decode(path, *opened, fit), fit);
}

QImage quickImage(const QString& path, Kind kind, QSize fit) {
    if (!isRegularFile(path)) return {};
    if (kind == Kind::video) return {};
    const auto opened = StillDecoders::open(path);
    if (!opened) return {};
    const QSize small = quickFit(fit);
    // Of the formats Qt reads only JPEG decodes a fraction of its size for a fraction of the work (DCT
    // scaling); HEIF and RAW files carry a preview instead.
    if (opened->family != StillDecoders::Family::qt)
        return scaledInto(StillDecoders::preview(path, *opened), small);
    if (!opened->scalesWhileDecoding) return {};
    return scaledInto(StillDecoders::decode(path, *opened, small), small);
}

} // namespace PhotoDecoder
