// The sidecar half of CullActions: ratings and labels written into XMP beside the source files.
#include "media/CullActions.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace CullActions {

namespace {

const QString xmpNamespace = QStringLiteral("http://ns.adobe.com/xap/1.0/");

QString escaped(const QString& value) {
    return value.toHtmlEscaped();
}

QString attribute(const QString& name, const QString& value) {
    return name + QStringLiteral("=\"") + escaped(value) + u'"';
}

// The first element that can carry the attributes: "<rdf:Description" followed by a blank or the
// end of its tag, so a description whose attributes start on the next line is found too.
QRegularExpressionMatch firstDescription(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("<rdf:Description(?=[\\s/>])"));
    return pattern.match(text);
}

// Puts `attr` first on the first description; false when there is none.
bool insertIntoDescription(QString& text, const QString& attr) {
    const QRegularExpressionMatch match = firstDescription(text);
    if (!match.hasMatch()) return false;
    text.insert(match.capturedEnd(), u' ' + attr);
    return true;
}

// Replaces the first `name=…` wherever it stands, quoted with either quote character and with
// blanks around "=" as XML allows; else adds it to the first description. False when neither is
// possible.
bool setAttribute(QString& text, const QString& name, const QString& value) {
    const QRegularExpression pattern(QStringLiteral("(?<![\\w:.-])") + QRegularExpression::escape(name) +
                                     QStringLiteral("\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (match.hasMatch()) {
        text.replace(match.capturedStart(), match.capturedLength(), attribute(name, value));
        return true;
    }
    return insertIntoDescription(text, attribute(name, value));
}

bool isWellFormedXml(const QString& text) {
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

struct Decision {
    qint64 rating = 0;
    QString label;
};

std::optional<Decision> decisionFor(const MediaItem& item) {
    switch (item.flag) {
    case CullFlag::pick:
        return Decision{item.rating, QStringLiteral("Green")};
    case CullFlag::reject:
        return Decision{-1, QStringLiteral("Red")};
    case CullFlag::none:
        break;
    }
    if (item.rating < 1) return std::nullopt;
    return Decision{item.rating, QString()};
}

QString sidecarPath(const MediaItem& item) {
    for (const QUrl& companion : item.companions)
        if (QFileInfo(Url::path(companion)).suffix().toLower() == QStringLiteral("xmp"))
            return Url::path(companion);
    const QFileInfo primary(Url::path(item.url));
    const QString name = primary.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return primary.dir().filePath((dot < 0 ? name : name.left(dot)) + QStringLiteral(".xmp"));
}

// The new content of the sidecar at `path`; throws AppError with the reason it must stay as it is.
QString newSidecarText(const QString& path, const Decision& decision) {
    if (!FileOps::exists(path)) return fresh(decision.rating, decision.label);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppError(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw AppError(file.errorString());
    if (!QByteArrayView(bytes).isValidUtf8())
        throw AppError(QStringLiteral("is not UTF-8 text, so it was left as it was"));
    const QString text = QString::fromUtf8(bytes);
    if (!text.contains(QStringLiteral("x:xmpmeta"))) return fresh(decision.rating, decision.label);

    const std::optional<QString> patched = patch(text, decision.rating, decision.label);
    if (!patched)
        throw AppError(QStringLiteral("has no rdf:Description to hold the rating, so it was left as it was"));
    if (!isWellFormedXml(*patched))
        throw AppError(
            QStringLiteral("could not be updated without breaking its XML, so it was left as it was"));
    return *patched;
}

} // namespace

std::optional<QString> patch(const QString& text, qint64 rating, const QString& label) {
    QString result = text;
    static const QRegularExpression declaration(QStringLiteral("xmlns:xmp\\s*="));
    if (!result.contains(declaration))
        insertIntoDescription(result, attribute(QStringLiteral("xmlns:xmp"), xmpNamespace));
    if (!setAttribute(result, QStringLiteral("xmp:Rating"), QString::number(rating))) return std::nullopt;
    if (!label.isEmpty() && !setAttribute(result, QStringLiteral("xmp:Label"), label)) return std::nullopt;
    return result;
}

QString fresh(qint64 rating, const QString& label) {
    QString description = QStringLiteral("  <rdf:Description rdf:about=\"\" ") +
                          attribute(QStringLiteral("xmlns:xmp"), xmpNamespace) + u' ' +
                          attribute(QStringLiteral("xmp:Rating"), QString::number(rating));
    if (!label.isEmpty()) description += u' ' + attribute(QStringLiteral("xmp:Label"), label);
    description += QStringLiteral("/>");
    const QStringList lines = {
        QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"),
        QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlow\">"),
        QStringLiteral(" <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"),
        description,
        QStringLiteral(" </rdf:RDF>"),
        QStringLiteral("</x:xmpmeta>"),
        QStringLiteral("<?xpacket end=\"w\"?>"),
    };
    return lines.join(u'\n');
}

Outcome writeXMP(const std::vector<MediaItem>& items) {
    Outcome outcome;
    for (const MediaItem& item : items) {
        if (item.isFromPhotos()) continue;
        const std::optional<Decision> decision = decisionFor(item);
        if (!decision) continue;
        const QString path = sidecarPath(item);
        try {
            AtomicFile::write(path, newSidecarText(path, *decision).toUtf8());
            ++outcome.moved;
        } catch (const std::exception& error) {
            outcome.failures << QFileInfo(path).fileName() + QStringLiteral(": ") + failureReason(error);
        }
    }
    return outcome;
}

} // namespace CullActions
