#include "media/JpegWriter.h"

#include "core/Url.h"

#include <QImageWriter>
#include <QSaveFile>

namespace JpegWriter {

bool write(const QImage& image, const QUrl& url) {
    const QString path = Url::path(url);
    if (image.isNull() || path.isEmpty()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    // JPEG has no alpha: flatten onto black as a premultiplied bitmap shows it.
    const QImage opaque =
        image.hasAlphaChannel()
            ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied).convertToFormat(QImage::Format_RGB32)
            : image;
    if (!writer.write(opaque)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace JpegWriter
