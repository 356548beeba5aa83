#include "archive/ImageMetadataWriter.h"

#include "core/Errors.h"
#include "platform/codecs/FileTypes.h"
#include "platform/codecs/XmpCredits.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileReader.h"
#include "platform/files/FileStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace ImageMetadataWriter {

namespace {

const QString dcNamespace = QStringLiteral("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
const QString descriptionOpen = QStringLiteral("<rdf:Description");
const QString descriptionClose = QStringLiteral("</rdf:Description>");

// A character XML 1.0 allows in a document: a control character in a copyright would leave a
// sidecar no reader accepts. (Lone surrogates never get here: toUcs4() makes them U+FFFD.)
bool allowedInXml(char32_t c) {
    if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r';
    return c != 0xFFFE && c != 0xFFFF;
}

QString escaped(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (const char32_t c : value.toUcs4()) {
        if (!allowedInXml(c)) continue;
        if (c == u'&')
            text += QStringLiteral("&amp;");
        else if (c == u'<')
            text += QStringLiteral("&lt;");
        else if (c == u'"')
            text += QStringLiteral("&quot;");
        else
            text += QString::fromUcs4(&c, 1);
    }
    // ">" stays as it is, except where it would close "]]>", which character data may not hold.
    return text.replace(QStringLiteral("]]>"), QStringLiteral("]]&gt;"));
}

QString creditLines(const QString& copyright, const std::vector<QString>& keywords) {
    QString lines;
    if (!copyright.isEmpty())
        lines += QStringLiteral("   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">") +
                 escaped(copyright) + QStringLiteral("</rdf:li></rdf:Alt></dc:rights>\n");
    if (!keywords.empty()) {
        lines += QStringLiteral("   <dc:subject><rdf:Bag>");
        for (const QString& keyword : keywords)
            lines += QStringLiteral("<rdf:li>") + escaped(keyword) + QStringLiteral("</rdf:li>");
        lines += QStringLiteral("</rdf:Bag></dc:subject>\n");
    }
    return lines;
}

// The index of the ">" that ends the tag opened at `start`, quoted attribute values skipped; -1
// when the tag never ends.
qsizetype tagEnd(const QString& text, qsizetype start) {
    QChar quote;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return -1;
}

// `text` with `lines` added at the end of its first description that has content, else of its
// first self-closing one; absent when neither is there in a form the lines can be added to.
// The Dublin Core prefix is declared on that description unless it or the elements around every
// description already declare it.
std::optional<QString> withLines(QString text, const QString& lines) {
    const qsizetype close = text.indexOf(descriptionClose);
    const qsizetype open =
        close >= 0 ? text.lastIndexOf(descriptionOpen, close) : text.indexOf(descriptionOpen);
    if (open < 0) return std::nullopt;
    const qsizetype openEnd = tagEnd(text, open);
    if (openEnd < 0 || (close >= 0 && openEnd > close)) return std::nullopt;
    const bool declared = text.mid(open, openEnd - open).contains(QStringLiteral("xmlns:dc=")) ||
                          text.left(text.indexOf(descriptionOpen)).contains(QStringLiteral("xmlns:dc="));
    const QString closing = QStringLiteral("  ") + descriptionClose;
    if (close >= 0) {
        text.replace(close, descriptionClose.size(), lines + closing);
    } else {
        if (text[openEnd - 1] != u'/') return std::nullopt;
        text.replace(openEnd - 1, 2, QStringLiteral(">\n") + lines + closing);
    }
    if (!declared) text.insert(open + descriptionOpen.size(), u' ' + dcNamespace);
    return text;
}

// The file's text when it is UTF-8 throughout (a byte-order mark kept as it is); absent otherwise
// or when it cannot be read.
std::optional<QString> readUtf8(const QString& path) {
    // A link at the sidecar's name is no sidecar: its target's text must not end up on a drive.
    const auto status = FileStatus::read(path, FollowLinks::No);
    if (!status || !status->isRegular()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(file.readAll());
    if (decoder.hasError() || file.error() != QFileDevice::NoError) return std::nullopt;
    return text;
}

} // namespace

QUrl sidecarLocation(const QUrl& url) {
    const QFileInfo info(url.toLocalFile());
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    return QUrl::fromLocalFile(info.path() + u'/' + stem + QStringLiteral(".xmp"));
}

const QSet<QString>& embeddable() {
    static const QSet<QString> extensions{"jpg", "jpeg", "heic", "heif", "tif", "tiff", "png"};
    return extensions;
}

std::optional<QByteArray> creditedSidecar(const QString& path, const QString& copyright,
                                          const std::vector<QString>& keywords) {
    const std::optional<QString> existing = readUtf8(path);
    if (existing && existing->contains(descriptionOpen)) {
        const std::optional<QString> updated = withLines(*existing, creditLines(copyright, keywords));
        if (!updated) return std::nullopt;
        return updated->toUtf8();
    }
    return freshSidecar(copyright, keywords).toUtf8();
}

bool embedsInto(const QUrl& url) {
    const QString ext = FileTypes::ext(url);
    // exiv2 0.27 reads HEIF but cannot write it; those files take the sidecar.
    return embeddable().contains(ext) && ext != QLatin1String("heic") && ext != QLatin1String("heif");
}

bool embedInFolder(const DriveFiles::Folder& folder, const QString& name, const QString& workName,
                   const QString& promisingName, const QString& copyright,
                   const std::vector<QString>& keywords) {
    if (!DriveFiles::isRegularFile(folder, name)) return false;
    DriveFiles::removeEntry(folder, workName);
    try {
        {
            FileOps::NewFile work = DriveFiles::createNew(folder, workName, 0666);
            // Through the folder held open, as the copy was written: a drive detached meanwhile
            // still takes the credits on its own disk, never on the computer's beneath the old name.
            FileReader reader(DriveFiles::heldPathOf(folder, name), BypassCache::No, 8 << 20,
                              FollowLinks::No);
            for (QByteArrayView chunk = reader.next(); !chunk.isEmpty(); chunk = reader.next())
                work.writeAll(chunk);
            work.close();
        }
        XmpCredits::write(DriveFiles::heldPathOf(folder, workName), promisingName, copyright, keywords);
        DriveFiles::replaceEntry(folder, workName, name);
    } catch (const AppError&) {
        // The answer false is the report: the caller puts the credits in a sidecar instead.
        DriveFiles::removeEntry(folder, workName);
        return false;
    }
    return true;
}

QString freshSidecar(const QString& copyright, const std::vector<QString>& keywords) {
    return QStringLiteral("<?xpacket begin=\"") + QChar(0xFEFF) +
           QStringLiteral("\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlow\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\" ") +
           dcNamespace + QStringLiteral(">\n") + creditLines(copyright, keywords) +
           QStringLiteral("  </rdf:Description>\n"
                          " </rdf:RDF>\n"
                          "</x:xmpmeta>\n"
                          "<?xpacket end=\"w\"?>");
}

} // namespace ImageMetadataWriter
