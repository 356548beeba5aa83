// Camera RAW files through LibRaw: the embedded preview, or the sensor data developed.
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/StillDecoders.h"

#include <QFile>

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

namespace StillDecoders {

namespace {

struct ProcessedFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using Processed = std::unique_ptr<libraw_processed_image_t, ProcessedFree>;

// LibRaw's `flip` (0, 3, 5, 6) as the EXIF orientation it stands for.
int exifOrientation(int flip) {
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 1;
    }
}

// LibRaw reports damaged data through a callback and goes on, filling what is missing with zeros;
// a truncated file would come out as a mostly black picture. The flag turns that into a failure.
struct Damage {
    bool found = false;
    static void note(void* data, const char*, const int) { static_cast<Damage*>(data)->found = true; }
};

// LibRaw objects are large (hundreds of KiB): keep them off the stack of pool threads.
struct RawFile {
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    Damage damage;
};

std::unique_ptr<RawFile> openFile(const QString& path) {
    auto file = std::make_unique<RawFile>();
    file->raw->set_dataerror_handler(&Damage::note, &file->damage);
    if (file->raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) return {};
    return file;
}

// The developed picture's size: a flip of 5 or 6 stands it on its side.
QSize shownSize(const LibRaw& raw) {
    const QSize size(raw.imgdata.sizes.width, raw.imgdata.sizes.height);
    return raw.imgdata.sizes.flip & 4 ? size.transposed() : size;
}

QImage fromBitmap(const libraw_processed_image_t& image) {
    if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 || image.colors != 3) return {};
    const QImage view(image.data, image.width, image.height, image.width * 3, QImage::Format_RGB888);
    return view.copy();
}

} // namespace

std::optional<Opened> openRaw(const QString& path) {
    const auto file = openFile(path);
    if (!file) return std::nullopt;
    LibRaw* raw = file->raw.get();
    Opened opened{Family::raw, std::nullopt, false};
    const QSize size = shownSize(*raw);
    if (!size.isEmpty()) opened.pixelSize = size;
    return opened;
}

QImage decodeRaw(const QString& path, QSize box) {
    const auto file = openFile(path);
    if (!file) return {};
    LibRaw* raw = file->raw.get();
    const QSize whole = shownSize(*raw);
    const QSize target = ImageFit::within(whole, box);
    const auto longer = [](QSize size) { return std::max(size.width(), size.height()); };
    // Half size skips demosaicing and is four times less work; use it when it still covers the request.
    raw->imgdata.params.half_size = target != whole && longer(target) * 2 <= longer(whole) ? 1 : 0;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    if (raw->unpack() != LIBRAW_SUCCESS || file->damage.found) return {};
    if (raw->dcraw_process() != LIBRAW_SUCCESS || file->damage.found) return {};
    int error = 0;
    // The developed image is already turned by the camera's orientation.
    const Processed image(raw->dcraw_make_mem_image(&error));
    if (!image || error != LIBRAW_SUCCESS) return {};
    return fromBitmap(*image);
}

QImage rawPreview(const QString& path) {
    const auto file = openFile(path);
    if (!file) return {};
    LibRaw* raw = file->raw.get();
    if (raw->unpack_thumb() != LIBRAW_SUCCESS || file->damage.found) return {};
    int error = 0;
    const Processed thumb(raw->dcraw_make_mem_thumb(&error));
    if (!thumb || error != LIBRAW_SUCCESS) return {};
    QImage preview;
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        if (!preview.loadFromData(thumb->data, static_cast<int>(thumb->data_size), "JPEG")) return {};
    } else {
        preview = fromBitmap(*thumb);
    }
    if (preview.isNull()) return preview;
    return oriented(preview, exifOrientation(raw->imgdata.sizes.flip));
}

} // namespace StillDecoders
