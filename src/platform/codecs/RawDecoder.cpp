// Camera RAW files through LibRaw: the embedded preview, or the sensor data developed.
#include "platform/codecs/ImageFit.h"
#include "platform/codecs/JpegDecoder.h"
#include "platform/codecs/StillDecoders.h"

#include <QFile>

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <malloc.h>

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

// LibRaw leaves memory unwritten where a damaged file gives it nothing to write, and reports only
// some of those cases: a DNG whose tile list ends early stops decoding without a word, a read cut
// short by the end of the file leaves the rest of its buffer as it was, and the work buffers of a
// new LibRaw object start as whatever the heap held. The picture would then carry what earlier
// decodes left in freed memory, and the same file would give other pixels after another file or
// on another thread. So everything LibRaw reads into starts zeroed: its work buffers when the
// object is made, each read's buffer before the read, and the sensor buffer once it is allocated.

// The file, read for LibRaw with every read buffer cleared first. `beforeNextSeek` runs once, at
// the next seek: unpacking allocates the sensor buffer and then seeks to the sensor data.
class ClearingStream final : public LibRaw_file_datastream {
public:
    using LibRaw_file_datastream::LibRaw_file_datastream;
    std::function<void()> beforeNextSeek;

    int read(void* buffer, size_t size, size_t count) override {
        std::memset(buffer, 0, size * count);
        return LibRaw_file_datastream::read(buffer, size, count);
    }
    int seek(INT64 offset, int whence) override {
        if (beforeNextSeek) std::exchange(beforeNextSeek, nullptr)();
        return LibRaw_file_datastream::seek(offset, whence);
    }
};

class Developer final : public LibRaw {
public:
    Developer() : LibRaw(LIBRAW_OPTIONS_NONE) {
        std::memset(static_cast<void*>(tls), 0, sizeof *tls);
        tls->init();
    }
    // The whole allocation, margins included: LibRaw sizes it from the sensor's layout.
    void clearSensorBuffer() {
        if (void* buffer = imgdata.rawdata.raw_alloc) std::memset(buffer, 0, malloc_usable_size(buffer));
    }
};

// LibRaw objects are large (hundreds of KiB): keep them off the stack of pool threads. Members
// are destroyed in reverse order: LibRaw first, then the stream it reads.
struct RawFile {
    std::unique_ptr<ClearingStream> stream;
    Damage damage;
    std::unique_ptr<Developer> raw = std::make_unique<Developer>();

    // Unpacks the sensor data into a cleared buffer.
    int unpack() {
        Developer* developer = raw.get();
        stream->beforeNextSeek = [developer] { developer->clearSensorBuffer(); };
        const int status = raw->unpack();
        stream->beforeNextSeek = nullptr;
        return status;
    }
};

std::unique_ptr<RawFile> openFile(const QString& path) {
    auto file = std::make_unique<RawFile>();
    file->stream = std::make_unique<ClearingStream>(QFile::encodeName(path).constData());
    if (!file->stream->valid()) return {};
    file->raw->set_dataerror_handler(&Damage::note, &file->damage);
    if (file->raw->open_datastream(file->stream.get()) != LIBRAW_SUCCESS) return {};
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
    if (file->unpack() != LIBRAW_SUCCESS || file->damage.found) return {};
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
        preview = JpegDecoder::readEmbedded(
            QByteArray::fromRawData(reinterpret_cast<const char*>(thumb->data), qsizetype(thumb->data_size)),
            "JPEG");
        if (preview.isNull()) return {};
    } else {
        preview = fromBitmap(*thumb);
    }
    if (preview.isNull()) return preview;
    return oriented(preview, exifOrientation(raw->imgdata.sizes.flip));
}

} // namespace StillDecoders
