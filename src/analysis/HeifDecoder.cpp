// HEIC, HEIF and AVIF stills through libheif.
#include "analysis/Resample.h"
#include "analysis/StillDecoders.h"
#include "platform/MediaCodecs.h"

#include <vector>

namespace StillDecoders {

std::optional<Opened> openHeif(const QString& path) {
    const auto heif = MediaCodecs::openHeif(path);
    if (!heif) return std::nullopt;
    Opened opened;
    // The ispe size is the one before any rotation, mirroring or cropping stored in the container,
    // so a quarter turn leaves width and height unswapped here.
    const QSize size(heif_image_handle_get_ispe_width(heif->handle.get()),
                     heif_image_handle_get_ispe_height(heif->handle.get()));
    // If either side is zero or less, pixelSize keeps its default and the file still counts as
    // opened.
    if (!size.isEmpty()) opened.pixelSize = size;
    return opened;
}

QImage decodeHeif(const QString& path, qint64 maxPixel) {
    const auto heif = MediaCodecs::openHeif(path);
    if (!heif) return {};
    // libheif has no reduced decode: the picture is decoded whole and then reduced by area.
    const QImage image = MediaCodecs::decodeHeif(heif->handle.get());
    if (image.isNull()) return image;
    const QSize size = Resample::fitting(image.size(), maxPixel);
    return size == image.size() ? image : Resample::rgba(image, size);
}

// Picks the embedded thumbnail with the most pixels by comparing handles, so only the winner is
// decoded. A file without thumbnails gives a null image, just like one that cannot be opened.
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
        // One unreadable thumbnail is passed over and the rest still compete.
        if (heif_image_handle_get_thumbnail(primary, id, &thumb).code != heif_error_Ok) continue;
        // Owning the handle from here on releases it when the candidate loses.
        MediaCodecs::HeifHandle candidate(thumb);
        const qint64 pixels =
            static_cast<qint64>(heif_image_handle_get_width(thumb)) * heif_image_handle_get_height(thumb);
        // Starting from 0 with a strict comparison, an empty thumbnail never wins and the first of
        // equals stays: 160 × 120 (19200) gives way to 320 × 240 (76800).
        if (pixels > bestPixels) {
            bestPixels = pixels;
            best = std::move(candidate);
        }
    }
    return best ? MediaCodecs::decodeHeif(best.get()) : QImage();
}

} // namespace StillDecoders
