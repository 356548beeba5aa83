// HEIC, HEIF and AVIF stills through libheif.
#include "analysis/Resample.h"
#include "analysis/StillDecoders.h"

#include <QFile>

#include <libheif/heif.h>

#include <memory>
#include <vector>

namespace StillDecoders {

namespace {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

Context openContext(const QString& path) {
    Context context(heif_context_alloc());
    if (!context) return {};
    const QByteArray file = QFile::encodeName(path);
    if (heif_context_read_from_file(context.get(), file.constData(), nullptr).code != heif_error_Ok)
        return {};
    return context;
}

Handle primary(heif_context* context) {
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) return {};
    return Handle(handle);
}

// Decodes with libheif's default options, which apply the stored rotation and mirroring, so the
// result is upright without looking at the EXIF orientation (applying both would turn it twice).
QImage decodeHandle(heif_image_handle* handle) {
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* raw = nullptr;
    const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok)
        return {};
    const Image image(raw);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0) return {};
    const QImage view(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    return view.copy(); // the plane dies with the heif image
}

} // namespace

std::optional<Opened> openHeif(const QString& path) {
    const Context context = openContext(path);
    if (!context) return std::nullopt;
    const Handle handle = primary(context.get());
    if (!handle) return std::nullopt;
    Opened opened;
    const QSize size(heif_image_handle_get_ispe_width(handle.get()),
                     heif_image_handle_get_ispe_height(handle.get()));
    if (!size.isEmpty()) opened.pixelSize = size;
    return opened;
}

QImage decodeHeif(const QString& path, qint64 maxPixel) {
    const Context context = openContext(path);
    if (!context) return {};
    const Handle handle = primary(context.get());
    if (!handle) return {};
    // libheif has no reduced decode: the picture is decoded whole and then reduced by area.
    const QImage image = decodeHandle(handle.get());
    if (image.isNull()) return image;
    const QSize size = Resample::fitting(image.size(), maxPixel);
    return size == image.size() ? image : Resample::rgba(image, size);
}

QImage heifPreview(const QString& path) {
    const Context context = openContext(path);
    if (!context) return {};
    const Handle handle = primary(context.get());
    if (!handle) return {};
    const int count = heif_image_handle_get_number_of_thumbnails(handle.get());
    if (count <= 0) return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), count);
    Handle best;
    qint64 bestPixels = 0;
    for (const heif_item_id id : ids) {
        heif_image_handle* thumb = nullptr;
        if (heif_image_handle_get_thumbnail(handle.get(), id, &thumb).code != heif_error_Ok) continue;
        Handle candidate(thumb);
        const qint64 pixels =
            static_cast<qint64>(heif_image_handle_get_width(thumb)) * heif_image_handle_get_height(thumb);
        if (pixels > bestPixels) {
            bestPixels = pixels;
            best = std::move(candidate);
        }
    }
    return best ? decodeHandle(best.get()) : QImage();
}

} // namespace StillDecoders
