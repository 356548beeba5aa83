// Colour JPEGs decoded with libjpeg-turbo itself: Qt's reader decodes through the same library but
// converts every row from RGB to its own format afterwards and opens the file once more for each
// picture. The choices Qt makes (the DCT scale, the smooth reduction that follows it, the orientation
// applied last) are repeated exactly, so the pixels are Qt's own; anything this path does not cover
// (grey or CMYK files, a damaged stream) is left to Qt's reader.
#include "platform/codecs/JpegDecoder.h"

#include <QFile>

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
#include <unistd.h>

namespace JpegDecoder {

namespace {

struct ErrorManager {
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
};

[[noreturn]] void leave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (a damaged stream that can still be decoded) are what Qt's reader prints as well; here
// they stay silent, the picture is the same.
void ignore(j_common_ptr, int) {}

// The file streamed through one small buffer. Reading a whole camera file into memory first cost
// more than a tenth of the decode: every page of a fresh multi-megabyte allocation is faulted in
// and the copy misses the cache, while this buffer stays in it.
struct FileSource {
    jpeg_source_mgr base{};
    int descriptor = -1;
    std::array<JOCTET, 64 * 1024> buffer{};
};

constexpr JOCTET endOfImage[] = {0xFF, JPEG_EOI};

void startSource(j_decompress_ptr) {}

boolean fillSource(j_decompress_ptr info) {
    auto* source = reinterpret_cast<FileSource*>(info->src);
    ssize_t count;
    do {
        count = ::read(source->descriptor, source->buffer.data(), source->buffer.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) ERREXIT(info, JERR_FILE_READ);
    if (count == 0) {
        // A file cut short ends as the library's own sources end it, so it decodes as under Qt's
        // reader: the rest of the picture is filled in, with a warning.
        WARNMS(info, JWRN_JPEG_EOF);
        source->base.next_input_byte = endOfImage;
        source->base.bytes_in_buffer = sizeof endOfImage;
        return TRUE;
    }
    source->base.next_input_byte = source->buffer.data();
    source->base.bytes_in_buffer = size_t(count);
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

// Decodes into `image`; false on any error the library reports, and for files that are not
// three-component colour. No C++ object with a destructor lives between setjmp and longjmp.
bool decodeInto(FileSource& source, QSize storedTarget, QImage& image) {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leave;
    errors.base.emit_message = ignore;
    QImage* volatile out = &image;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        *out = QImage();
        return false;
    }
    jpeg_create_decompress(&info);
    source.base.init_source = startSource;
    source.base.fill_input_buffer = fillSource;
    source.base.skip_input_data = skipSource;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = endSource;
    source.base.bytes_in_buffer = 0;
    source.base.next_input_byte = nullptr;
    info.src = &source.base;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.num_components != 3 ||
        (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = scaleEighths(QSize(int(info.image_width), int(info.image_height)), storedTarget);
    info.scale_denom = 8;
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    QImage decoded(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    if (decoded.isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decoded.scanLine(int(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    }
    const bool whole = info.output_scanline == info.output_height;
    if (whole) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (!whole) return false;
    *out = std::move(decoded);
    return true;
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

int scaleEighths(QSize stored, QSize storedTarget) {
    if (!storedTarget.isValid() || storedTarget.isEmpty() || stored.isEmpty()) return 8;
    const double factor = std::min(double(stored.width()) / storedTarget.width(),
                                   double(stored.height()) / storedTarget.height());
    // The largest reduction that still gives at least the target; libjpeg scales by eighths.
    return std::clamp(int(std::ceil(8.0 / factor)), 1, 8);
}

std::optional<Decoded> decode(const QString& path, QSize storedTarget,
                              QImageIOHandler::Transformations transformation) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    // Large (a 64 KiB buffer) and used once per picture: on the heap, not on a pool thread's stack.
    auto source = std::make_unique<FileSource>();
    source->descriptor = descriptor;
    QImage scaled;
    const bool decoded = decodeInto(*source, storedTarget, scaled);
    ::close(descriptor);
    if (!decoded) return std::nullopt;
    Decoded result;
    result.beforeReduction = upright(scaled, transformation);
    if (storedTarget.isValid() && !storedTarget.isEmpty() && storedTarget != scaled.size())
        scaled = scaled.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.picture = upright(std::move(scaled), transformation);
    return result;
}

} // namespace JpegDecoder
