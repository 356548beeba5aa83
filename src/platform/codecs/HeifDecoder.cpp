// HEIC, HEIF and AVIF stills through libheif.
#include "platform/codecs/MediaCodecs.h"
#include "platform/codecs/StillDecoders.h"

#include <vector>

namespace StillDecoders {

namespace {

// The picture behind `handle` at the size the file declares for it. libheif 1.15 hands back a
// whole coded frame where the file declares a smaller picture without a crop box (Canon codes its
// 320 × 214 previews in 320 × 320 frames), and the rows beyond the picture come out green.
QImage decodeDeclared(heif_image_handle* handle) {
    const QImage image = MediaCodecs::decodeHeif(handle);
    const QSize declared(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    const bool padded = !declared.isEmpty() && image.width() >= declared.width() &&
                        image.height() >= declared.height() && image.size() != declared;
    return padded ? image.copy(QRect(QPoint(0, 0), declared)) : image;
}

} // namespace

std::optional<Opened> openHeif(const QString& path) {
    const auto heif = MediaCodecs::openHeif(path);
    if (!heif) return std::nullopt;
    Opened opened{Family::heif, std::nullopt, false};
    // The handle's size is the picture's as shown: after its rotation and its crop box.
    const QSize size(heif_image_handle_get_width(heif->handle.get()),
                     heif_image_handle_get_height(heif->handle.get()));
    if (!size.isEmpty()) opened.pixelSize = size;
    return opened;
}

QImage decodeHeif(const QString& path) {
    const auto heif = MediaCodecs::openHeif(path);
    if (!heif) return {};
    // libheif 1.15 has no reduced decode: the caller reduces the whole picture.
    return decodeDeclared(heif->handle.get());
}

QImage heifPreview(const QString& path) {
    const auto heif = MediaCodecs::openHeif(path);
    if (!heif) return {};
    heif_image_handle* primary = heif->handle.get();
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0) return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    MediaCodecs::HeifHandle best;
    qint64 bestPixels = 0;
    for (const heif_item_id id : ids) {
        heif_image_handle* thumb = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &thumb).code != heif_error_Ok) continue;
        MediaCodecs::HeifHandle candidate(thumb);
        const qint64 pixels =
            static_cast<qint64>(heif_image_handle_get_width(thumb)) * heif_image_handle_get_height(thumb);
        if (pixels > bestPixels) {
            bestPixels = pixels;
            best = std::move(candidate);
        }
    }
    return best ? decodeDeclared(best.get()) : QImage();
}

} // namespace StillDecoders
