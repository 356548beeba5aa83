#include "platform/codecs/ExifFiles.h"

#include "platform/codecs/FileTypes.h"
#include "platform/codecs/MediaCodecs.h"

#include <QFile>
#include <QFileInfo>

#include <exiv2/webpimage.hpp>

#include <mutex>

namespace ExifFiles {

namespace {

void prepareOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // exiv2 0.27 wants the XMP toolkit initialised once before threads share it, and reads
        // ISO base media files (HEIC, AVIF, CR3) only when asked to.
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
        // Odd files are normal input here; their complaints would flood the terminal.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// exiv2 calls every ISO base media file "bmff", movies as well as pictures; the brands in the
// file's 'ftyp' box tell them apart.
enum class Bmff { heif, cr3, jxl, other };

Bmff bmffKind(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Bmff::other;
    const QByteArray head = file.read(64);
    if (head.mid(4, 8) == "ftypcrx ") return Bmff::cr3;
    if (head.mid(4, 4) == "JXL ") return Bmff::jxl;
    return MediaCodecs::isHeif(path) ? Bmff::heif : Bmff::other;
}

bool isEverydayPicture(int type, const QString& path) {
    namespace T = Exiv2::ImageType;
    switch (type) {
    case T::jpeg:
    case T::png:
    case T::tiff:
    case T::webp:
    case T::gif:
    case T::bmp:
        return true;
    case T::bmff:
        return bmffKind(path) == Bmff::heif;
    default:
        return false;
    }
}

// The container a RAW extension stands for, where exiv2 has a parser of its own for it; the other
// RAW formats are TIFF, an everyday format.
bool isOwnRawContainer(const QString& ext, int type, const QString& path) {
    namespace T = Exiv2::ImageType;
    if (ext == QLatin1String("cr3")) return type == T::bmff && bmffKind(path) == Bmff::cr3;
    const std::pair<const char*, int> containers[] = {{"cr2", T::cr2}, {"crw", T::crw}, {"raf", T::raf},
                                                      {"orf", T::orf}, {"rw2", T::rw2}, {"mrw", T::mrw}};
    for (const auto& [name, container] : containers)
        if (ext == QLatin1String(name)) return type == container;
    return false;
}

bool promised(const QString& path, const QString& promisingName, int type) {
    const QString ext = FileTypes::ext(QFileInfo(promisingName).fileName());
    const bool raw = FileTypes::rawExtensions().contains(ext);
    if (!raw && !FileTypes::imageExtensions().contains(ext)) return false;
    if (isEverydayPicture(type, path)) return true;
    if (ext == QLatin1String("jxl")) return type == Exiv2::ImageType::bmff && bmffKind(path) == Bmff::jxl;
    return raw && isOwnRawContainer(ext, type, path);
}

} // namespace

Exiv2::Image::AutoPtr open(const QString& path) {
    return open(path, path);
}

Exiv2::Image::AutoPtr open(const QString& path, const QString& promisingName) {
    prepareOnce();
    try {
        // A FileIo of its own: given a path, exiv2 would treat names such as "http://..." or "-"
        // as other sources.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(path).toStdString()));
        // Detects the format and makes the matching parser without running it.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get() || !promised(path, promisingName, image->imageType()))
            return Exiv2::Image::AutoPtr();
        return image;
    } catch (const std::exception&) {
        // A file that cannot be opened has no metadata to give; callers leave their fields as
        // they are.
        return Exiv2::Image::AutoPtr();
    }
}

} // namespace ExifFiles
