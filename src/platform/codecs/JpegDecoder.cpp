// Colour JPEGs decoded with libjpeg-turbo itself: Qt's reader decodes through the same library but
// converts every row from RGB to its own format afterwards and opens the file once more for each
// picture. The choices Qt makes (the DCT scale, the smooth reduction that follows it, the orientation
// applied last) are repeated exactly, so the pixels are Qt's own; anything this path does not cover
// (grey or CMYK files, a damaged stream) is left to Qt's reader.
#include "platform/codecs/JpegDecoder.h"

#include <QFile>

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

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

// Decodes into `image`; false on any error the library reports, and for files that are not
// three-component colour. No C++ object with a destructor lives between setjmp and longjmp.
bool decodeInto(const QByteArray& data, QSize storedTarget, QImage& image) {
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
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray data = file.readAll();
    file.close();
    QImage scaled;
    if (!decodeInto(data, storedTarget, scaled)) return std::nullopt;
    Decoded result;
    result.beforeReduction = upright(scaled, transformation);
    if (storedTarget.isValid() && !storedTarget.isEmpty() && storedTarget != scaled.size())
        scaled = scaled.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.picture = upright(std::move(scaled), transformation);
    return result;
}

} // namespace JpegDecoder
