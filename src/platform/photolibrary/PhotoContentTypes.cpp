/*
 * Looks a MIME name up in Qt's database and follows its parent types; an unknown name gives no
 * answer.
 */
#include "platform/photolibrary/PhotoContentTypes.h"

#include <QMimeDatabase>

namespace PhotoContentTypes {

std::optional<bool> conformsToRawImage(const QString& typeIdentifier) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(typeIdentifier);
    if (!type.isValid()) return std::nullopt;
    return type.inherits(QStringLiteral("image/x-dcraw"));
}

} // namespace PhotoContentTypes
