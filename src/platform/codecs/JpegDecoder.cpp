// Colour JPEGs decoded with libjpeg-turbo itself: Qt's reader decodes through the same library but
// converts every row from RGB to its own format afterwards and opens the file once more for each
// picture. The choices Qt makes (the DCT scale, the smooth reduction that follows it, the orientation
// applied last) are repeated exactly, so the pixels are Qt's own; anything this path does not cover
// (grey or CMYK files, a stream libjpeg gives up on) is left to Qt's reader.
#include "platform/codecs/JpegDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JpegDecoder {

namespace {

struct ErrorManager {
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
    bool warned = false; // the stream is damaged and libjpeg went on
};

[[noreturn]] void leave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (a damaged stream that can still be decoded) are what Qt's reader prints as well; here
// they stay silent and are only noted, the picture is the same.
void noteWarning(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<ErrorManager*>(info->err)->warned = true;
}

// How much of the file libjpeg is given at a time. Its Huffman decoder takes a fast path while
// enough input remains in what it was given and a careful one near the end of it, and at damage
// in the stream the two need not decode alike; so a damaged file's pixels can depend on where each
// piece of input ends. A sound file is given a whole buffer at a time, which keeps libjpeg on its
// fast path; a damaged one is decoded in the pieces Qt's reader gives, 4 KiB at a time from the
// start of the file, so that it gets Qt's pixels. Neither depends on what the reads return.
constexpr size_t qtStep = 4096;
constexpr size_t bufferSize = 16 * qtStep;

// The file streamed through one small buffer. Reading a whole camera file into memory first cost
// more than a tenth of the decode: every page of a fresh multi-megabyte allocation is faulted in
// and the copy misses the cache, while this buffer stays in it. The buffer is always filled whole
// (a read may return less: a pipe, a network or FUSE file system) before libjpeg is given the
// next piece of it, so that every piece starts at a multiple of `step` in the file.
struct FileSource {
    jpeg_source_mgr base{};
    int descriptor = -1;
    std::array<JOCTET, bufferSize> buffer{};
    size_t step = bufferSize; // bytes given to libjpeg at a time, a divisor of the buffer's size
    size_t filled = 0;        // bytes of the buffer read from the file
    size_t given = 0;         // bytes of the buffer given to libjpeg
    bool atEnd = false;
};

constexpr JOCTET endOfImage[] = {0xFF, JPEG_EOI};

void startSource(j_decompress_ptr) {}

// Fills the buffer from the file, as far as the file goes. False on a read error.
bool refill(FileSource& source) {
    source.filled = 0;
    source.given = 0;
    while (source.filled < source.buffer.size()) {
        const ssize_t count = ::read(source.descriptor, source.buffer.data() + source.filled,
                                     source.buffer.size() - source.filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) {
            source.atEnd = true;
            break;
        }
        source.filled += size_t(count);
    }
    return true;
}

boolean fillSource(j_decompress_ptr info) {
    auto* source = reinterpret_cast<FileSource*>(info->src);
    if (source->given == source->filled && !source->atEnd && !refill(*source)) ERREXIT(info, JERR_FILE_READ);
    if (source->given == source->filled) {
        // A file cut short ends as the library's own sources end it, so it decodes as under Qt's
        // reader: the rest of the picture is filled in, with a warning.
        WARNMS(info, JWRN_JPEG_EOF);
        source->base.next_input_byte = endOfImage;
        source->base.bytes_in_buffer = sizeof endOfImage;
        return TRUE;
    }
    const size_t count = std::min(source->step, source->filled - source->given);
    source->base.next_input_byte = source->buffer.data() + source->given;
    source->base.bytes_in_buffer = count;
    source->given += count;
    return TRUE;
}

void skipSource(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = info->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        fillSource(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

void endSource(j_decompress_ptr) {}

// One decompression: libjpeg's state, its error manager and the source. libjpeg leaves a failing
// call by longjmp back to the setjmp of the step that made it, so the steps below hold no C++
// object with a destructor (the jump would skip it); the picture is made and released by the
// caller, outside every step, and only its pixels are handed in.
struct Decompression {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    FileSource source;
};

enum class Header {
    failed,      // an error the library reports, or a picture of no size
    implausible, // the file is far too small for the picture it declares
    notColour,   // grey, CMYK or another layout this path leaves to Qt's reader
    ready,
};

// Reads the header and works out the output size of the DCT-scaled decode. `fileBytes` is the
// file's size, or -1 when it is not known (a pipe). Keeps the ICC profile's markers for
// iccProfile().
Header readHeader(Decompression& d, QSize storedTarget, long memoryLimit, qint64 fileBytes) {
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = leave;
    d.errors.base.emit_message = noteWarning;
    if (setjmp(d.errors.jump)) return Header::failed;
    jpeg_create_decompress(&d.info);
    // Beyond this libjpeg refuses rather than allocates: a progressive file keeps every coefficient
    // of the picture, and a few hundred bytes can claim a picture of gigabytes.
    d.info.mem->max_memory_to_use = memoryLimit;
    d.source.base.init_source = startSource;
    d.source.base.fill_input_buffer = fillSource;
    d.source.base.skip_input_data = skipSource;
    d.source.base.resync_to_restart = jpeg_resync_to_restart;
    d.source.base.term_source = endSource;
    d.source.base.bytes_in_buffer = 0;
    d.source.base.next_input_byte = nullptr;
    d.info.src = &d.source.base;
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xFFFF); // the ICC profile, as Qt's reader keeps it
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK || d.info.image_width == 0 ||
        d.info.image_height == 0)
        return Header::failed;
    if (fileBytes >= 0 && !plausibleSize(QSize(int(d.info.image_width), int(d.info.image_height)), fileBytes))
        return Header::implausible;
    if (d.info.num_components != 3 ||
        (d.info.jpeg_color_space != JCS_YCbCr && d.info.jpeg_color_space != JCS_RGB))
        return Header::notColour;
    d.info.scale_num = scaleEighths(QSize(int(d.info.image_width), int(d.info.image_height)), storedTarget);
    d.info.scale_denom = 8;
    d.info.out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&d.info);
    return Header::ready;
}

// The ICC profile the header's markers carry, their data joined in the order they came, as Qt's
// reader joins them. Calls nothing of libjpeg's that can fail.
QByteArray iccProfile(const jpeg_decompress_struct& info) {
    constexpr char tag[] = "ICC_PROFILE"; // then its terminating zero, a sequence number and a count
    constexpr unsigned headerLength = sizeof tag + 2;
    QByteArray profile;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 2 && marker->data_length > headerLength &&
            std::equal(tag, tag + sizeof tag, reinterpret_cast<const char*>(marker->data)))
            profile.append(reinterpret_cast<const char*>(marker->data) + headerLength,
                           qsizetype(marker->data_length - headerLength));
    return profile;
}

// Decodes every row into `pixels` (output_height rows of `bytesPerLine`). False on any error the
// library reports, also one found after the last row (a second frame header).
bool readPixels(Decompression& d, uchar* pixels, qsizetype bytesPerLine) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = pixels + qsizetype(d.info.output_scanline) * bytesPerLine;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

// Whether Qt's reader would allocate a picture of `size`: it counts four bytes a pixel against
// its allocation limit, whatever the format.
bool withinAllocationLimit(QSize size, int limitMiB) {
    if (limitMiB <= 0) return true;
    return qint64(size.width()) * size.height() * 4 <= qint64(limitMiB) * 1024 * 1024;
}

QImage upright(QImage image, QImageIOHandler::Transformations transformation) {
    if (transformation == QImageIOHandler::TransformationNone) return image;
    image = image.mirrored(transformation & QImageIOHandler::TransformationMirror,
                           transformation & QImageIOHandler::TransformationFlip);
    if (transformation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

bool plausibleSize(QSize declared, qint64 fileBytes) {
    // A JPEG's entropy-coded data spends at least one bit on every 8 × 8 block's DC value with
    // Huffman coding, which cameras, phones and every common encoder write: with the coarsest
    // sampling libjpeg writes that is some 2.2 KB a megapixel for a complete picture of any content.
    // A flat grey picture written by libjpeg at quality 1 measured 5.9 KB a megapixel (4:2:0 with
    // optimised tables, or progressive), 11.7 KB (4:4:4) and 15.6 KB (standard tables). One KB a
    // megapixel is well below all of them, and leaves room for a file cut short at a tenth of its
    // scan. Files made with arithmetic coding, which no camera writes and browsers do not show, can
    // hold a flat picture in a few bytes a megapixel: a large one of those is refused as well, the
    // price of never letting a few hundred bytes claim gigabytes of decoding. Pictures of up to
    // four megapixels cost little whatever their file holds, and are never refused.
    constexpr qint64 alwaysPlausiblePixels = 4 * 1024 * 1024;
    constexpr qint64 bytesPerMegapixel = 1024;
    const qint64 pixels = qint64(declared.width()) * declared.height();
    if (pixels <= alwaysPlausiblePixels) return true;
    return fileBytes >= pixels * bytesPerMegapixel / 1'000'000;
}

QImage readEmbedded(const QByteArray& bytes, const char* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, format);
    if (reader.format() == "jpeg" && !plausibleSize(reader.size(), bytes.size())) return {};
    return reader.read();
}

int scaleEighths(QSize stored, QSize storedTarget) {
    if (!storedTarget.isValid() || storedTarget.isEmpty() || stored.isEmpty()) return 8;
    const double factor = std::min(double(stored.width()) / storedTarget.width(),
                                   double(stored.height()) / storedTarget.height());
    // The largest reduction that still gives at least the target; libjpeg scales by eighths.
    return std::clamp(int(std::ceil(8.0 / factor)), 1, 8);
}

namespace {

// One decode of the file from its current offset.
struct Attempt {
    QImage picture;       // DCT-scaled, as stored; null when nothing was decoded
    QByteArray icc;       // the embedded ICC profile; empty when there is none
    bool refused = false; // over a limit: nothing decoded, and Qt's reader is not to be asked
    bool warned = false;  // libjpeg found damage in the stream and went on
};

Attempt attempt(int descriptor, QSize storedTarget, int limitMiB, size_t step, qint64 fileBytes) {
    // Large (a 64 KiB buffer) and used once per picture: on the heap, not on a pool thread's stack.
    auto d = std::make_unique<Decompression>();
    d->source.descriptor = descriptor;
    d->source.step = step;
    Attempt result;
    const Header header =
        readHeader(*d, storedTarget, limitMiB > 0 ? long(limitMiB) * 1024 * 1024 : 0L, fileBytes);
    // Refused for Qt's reader too, grey and CMYK files included: it has no such bound.
    if (header == Header::implausible) result.refused = true;
    if (header == Header::ready) {
        result.icc = iccProfile(d->info);
        const QSize size(int(d->info.output_width), int(d->info.output_height));
        if (!withinAllocationLimit(size, limitMiB)) {
            result.refused = true; // as Qt's reader refuses it
        } else {
            result.picture = QImage(size, QImage::Format_RGB32);
            if (!result.picture.isNull() &&
                !readPixels(*d, result.picture.bits(), result.picture.bytesPerLine())) {
                // Over libjpeg's own limit nothing is decoded, and Qt's reader would spend it unbounded.
                result.refused = d->errors.base.msg_code == JERR_NO_BACKING_STORE;
                result.picture = QImage();
            }
        }
    }
    result.warned = d->errors.warned;
    jpeg_destroy_decompress(&d->info); // also after a failed create: it frees what there is
    return result;
}

} // namespace

std::optional<Decoded> decode(const QString& path, QSize storedTarget,
                              QImageIOHandler::Transformations transformation) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    const int limitMiB = QImageReader::allocationLimit();
    // A file that cannot be read twice (a pipe) is decoded in Qt's pieces from the start.
    struct stat status {};
    const bool rereadable = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const qint64 fileBytes = rereadable ? qint64(status.st_size) : -1;
    Attempt decoded =
        attempt(descriptor, storedTarget, limitMiB, rereadable ? bufferSize : qtStep, fileBytes);
    if (decoded.warned && rereadable && ::lseek(descriptor, 0, SEEK_SET) == 0)
        decoded = attempt(descriptor, storedTarget, limitMiB, qtStep, fileBytes);
    ::close(descriptor);
    if (decoded.refused) return Decoded{};
    if (decoded.picture.isNull()) return std::nullopt;
    QImage scaled = std::move(decoded.picture);
    // Only described, never applied to the pixels, as Qt's reader does: a wide-gamut photo keeps
    // its colours in whatever is made from it and in a colour-managed viewer.
    if (!decoded.icc.isEmpty()) scaled.setColorSpace(QColorSpace::fromIccProfile(decoded.icc));
    Decoded result;
    result.beforeReduction = upright(scaled, transformation);
    if (storedTarget.isValid() && !storedTarget.isEmpty() && storedTarget != scaled.size()) {
        const QColorSpace space = scaled.colorSpace();
        scaled = scaled.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setColorSpace(space);
    }
    result.picture = upright(std::move(scaled), transformation);
    return result;
}

} // namespace JpegDecoder
