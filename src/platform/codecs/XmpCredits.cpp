#include "platform/codecs/XmpCredits.h"

#include "core/Errors.h"
#include "platform/codecs/ExifFiles.h"
#include "platform/files/FileOps.h"

#include <QFile>

namespace XmpCredits {

namespace {

void setRights(Exiv2::XmpData& xmp, const QString& copyright) {
    const Exiv2::XmpKey key("Xmp.dc.rights");
    Exiv2::LangAltValue value;
    if (const auto old = xmp.findKey(key); old != xmp.end())
        if (const auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&old->value())) value = *langAlt;
    // Set in the map directly: read() would take a copyright that begins with "lang=" as a language.
    value.value_["x-default"] = copyright.toStdString();
    // setValue() takes the value as typed; assigning it would go through its text form.
    xmp[key.key()].setValue(&value);
}

void setSubject(Exiv2::XmpData& xmp, const std::vector<QString>& keywords) {
    Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
    // One read() per keyword appends one item, so keywords holding commas stay whole.
    for (const QString& keyword : keywords)
        bag.read(keyword.toStdString());
    xmp["Xmp.dc.subject"].setValue(&bag);
}

void flush(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppError(path + QStringLiteral(": ") + file.errorString());
    FileOps::flushFile(file.handle(), path);
}

} // namespace

void write(const QString& path, const QString& promisingName, const QString& copyright,
           const std::vector<QString>& keywords) {
    Exiv2::Image::AutoPtr image = ExifFiles::open(path, promisingName);
    if (!image.get()) throw AppError(path + QStringLiteral(": not a picture whose metadata can be written"));
    try {
        image->readMetadata();
        Exiv2::XmpData& xmp = image->xmpData();
        if (!copyright.isEmpty()) setRights(xmp, copyright);
        if (!keywords.empty()) setSubject(xmp, keywords);
        image->writeMetadata();
    } catch (const std::exception& error) { // Exiv2::Error among them
        throw AppError(path + QStringLiteral(": ") + QString::fromStdString(error.what()));
    }
    image.reset();
    flush(path);
}

} // namespace XmpCredits
