// The sidecar half of CullActions: ratings and labels written into XMP beside the source files.
#include "media/CullActions.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileOps.h"
#include "platform/files/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

namespace CullActions {

namespace {

const QString xmpNamespace = QStringLiteral("http://ns.adobe.com/xap/1.0/");
const QString rdfNamespace = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QByteArray utf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");

[[noreturn]] void leaveAsItWas(const QString& why) {
    throw AppError(why + QStringLiteral(", so it was left as it was"));
}

// Text for an attribute value or element content, whichever quote character surrounds it.
QString escaped(const QString& value) {
    return value.toHtmlEscaped().replace(u'\'', QStringLiteral("&apos;"));
}

QString attribute(const QString& name, const QString& value) {
    return name + QStringLiteral("=\"") + escaped(value) + u'"';
}

enum class Property { rating, label };

// Where one property's value stands in the decoded text (offsets in UTF-16 units): [begin, end) is
// replaced by `before`, the escaped value and `after`. An attribute or a text element keeps its
// quotes and tags; an empty element `<p/>` has its "/>" replaced by ">value</p>".
struct PropertySpot {
    Property property;
    qsizetype begin = 0;
    qsizetype end = 0;
    QString before;
    QString after;
    QString value; // as the file holds it, entities resolved
};

// A top-level rdf:Description: where new attributes go (right after its name) and how it sees the
// XMP basic namespace.
struct DescriptionSpot {
    qsizetype nameEnd = 0;
    bool declaresXmp = false; // on this very element
    QString xmpPrefix;        // a non-empty prefix bound to the namespace here, or empty
};

struct Layout {
    std::vector<DescriptionSpot> descriptions;
    std::vector<PropertySpot> properties;
};

std::optional<Property> propertyNamed(QStringView namespaceUri, QStringView name) {
    if (namespaceUri != xmpNamespace) return std::nullopt;
    if (name == u"Rating") return Property::rating;
    if (name == u"Label") return Property::label;
    return std::nullopt;
}

bool isXmlBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The value spans of the attributes of the start tag at [tagStart, tagEnd), by qualified name. The
// reader has already checked the tag, so the plain scan needs no error recovery beyond a guard.
struct AttributeSpan {
    QStringView name;
    qsizetype valueBegin;
    qsizetype valueEnd;
};
std::vector<AttributeSpan> attributeSpans(const QString& text, qsizetype nameEnd, qsizetype tagEnd) {
    std::vector<AttributeSpan> spans;
    qsizetype at = nameEnd;
    const auto skipBlanks = [&] {
        while (at < tagEnd && isXmlBlank(text[at]))
            ++at;
    };
    while (true) {
        skipBlanks();
        if (at >= tagEnd || text[at] == u'/' || text[at] == u'>') return spans;
        const qsizetype nameBegin = at;
        while (at < tagEnd && !isXmlBlank(text[at]) && text[at] != u'=')
            ++at;
        const QStringView name = QStringView(text).sliced(nameBegin, at - nameBegin);
        skipBlanks();
        if (at >= tagEnd || text[at] != u'=') leaveAsItWas(QStringLiteral("could not be read as XML"));
        ++at;
        skipBlanks();
        if (at >= tagEnd) leaveAsItWas(QStringLiteral("could not be read as XML"));
        const qsizetype valueEnd = text.indexOf(text[at], at + 1);
        if (valueEnd < 0 || valueEnd >= tagEnd) leaveAsItWas(QStringLiteral("could not be read as XML"));
        spans.push_back({name, at + 1, valueEnd});
        at = valueEnd + 1;
    }
}

// Namespace bindings of the open elements, innermost last.
class Scopes {
public:
    void push(const QXmlStreamNamespaceDeclarations& declarations) { scopes_.push_back(declarations); }
    void pop() { scopes_.pop_back(); }

    // The namespace `prefix` stands for here, or nothing when it is unbound.
    std::optional<QStringView> uriOf(QStringView prefix) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope)
            for (const QXmlStreamNamespaceDeclaration& declaration : *scope)
                if (declaration.prefix() == prefix) return declaration.namespaceUri();
        return std::nullopt;
    }

    // A non-empty prefix bound to `uri` here (the innermost declaration first), or empty.
    QString prefixOf(const QString& uri) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope)
            for (const QXmlStreamNamespaceDeclaration& declaration : *scope)
                if (declaration.namespaceUri() == uri && !declaration.prefix().isEmpty() &&
                    uriOf(declaration.prefix()) == uri)
                    return declaration.prefix().toString();
        return QString();
    }

private:
    std::vector<QXmlStreamNamespaceDeclarations> scopes_;
};

// Where the rating and label stand in `text` and where they could go. Only the properties of the
// top-level descriptions count: a comment, a CDATA section or a nested structure that mentions
// them is another value's text. Throws AppError when the text is not namespace-well-formed XML,
// declares an encoding other than UTF-8, has no description, or holds a property in a form other
// than plain text.
Layout layoutOf(const QString& text) {
    // What each open element is, in the shape of an XMP packet.
    enum class Role { other, rdf, description, property, inProperty };
    struct Open {
        Role role;
        std::optional<PropertySpot> spot; // an xmp property element whose value may be replaced
        qsizetype tagEnd;
    };
    Layout layout;
    std::vector<Open> open;
    Scopes scopes;
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartDocument) {
            const QStringView encoding = reader.documentEncoding();
            if (!encoding.isEmpty() && encoding.compare(u"UTF-8", Qt::CaseInsensitive) != 0)
                leaveAsItWas(QStringLiteral("is not UTF-8 text"));
        }
        // Entities a DTD declares would move the reader's offsets away from the text's.
        if (token == QXmlStreamReader::DTD)
            leaveAsItWas(QStringLiteral("has a document type declaration, which XMP does not allow"));
        if (token == QXmlStreamReader::Characters && !open.empty() && open.back().spot)
            open.back().spot->value += reader.text();
        if (token == QXmlStreamReader::EndElement) {
            Open closed = std::move(open.back());
            open.pop_back();
            scopes.pop();
            if (!closed.spot) continue;
            const qsizetype tagEnd = reader.characterOffset();
            const bool emptyElement = tagEnd == closed.tagEnd;
            if (emptyElement && QStringView(text).sliced(tagEnd - 2, 2) != u"/>")
                leaveAsItWas(QStringLiteral("could not be read as XML"));
            if (emptyElement) { // "<p/>" becomes "<p>value</p>"
                closed.spot->begin = tagEnd - 2;
                closed.spot->end = tagEnd;
                closed.spot->before = QStringLiteral(">");
                closed.spot->after = QStringLiteral("</") + reader.qualifiedName().toString() + u'>';
            } else {
                closed.spot->begin = closed.tagEnd;
                closed.spot->end = text.lastIndexOf(u'<', tagEnd - 1);
                if (!QStringView(text)
                         .sliced(closed.spot->end)
                         .startsWith(QStringLiteral("</") + reader.qualifiedName().toString()))
                    leaveAsItWas(QStringLiteral("could not be read as XML"));
            }
            layout.properties.push_back(std::move(*closed.spot));
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;

        scopes.push(reader.namespaceDeclarations());
        // Other programs take "xmp" for the basic namespace whatever the file binds it to, so they
        // would read another namespace's rating as ours.
        for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations())
            if (declaration.prefix() == u"xmp" && declaration.namespaceUri() != xmpNamespace)
                leaveAsItWas(QStringLiteral("uses the prefix xmp for another namespace"));
        const Role parent = open.empty() ? Role::other : open.back().role;
        const qsizetype tagEnd = reader.characterOffset();
        // No '<' can stand inside a start tag, so the last one before its end opens it.
        const qsizetype tagStart = text.lastIndexOf(u'<', tagEnd - 1);
        if (tagStart < 0 || text[tagEnd - 1] != u'>' ||
            !QStringView(text).sliced(tagStart + 1).startsWith(reader.qualifiedName()))
            leaveAsItWas(QStringLiteral("could not be read as XML"));
        const qsizetype nameEnd = tagStart + 1 + reader.qualifiedName().size();
        const bool isRdf = reader.namespaceUri() == rdfNamespace;

        if (parent == Role::property || parent == Role::inProperty) {
            if (open.back().spot) leaveAsItWas(QStringLiteral("holds its rating or label as a structure"));
            open.push_back({Role::inProperty, std::nullopt, tagEnd});
        } else if (parent == Role::description) {
            std::optional<PropertySpot> spot;
            if (const auto property = propertyNamed(reader.namespaceUri(), reader.name())) {
                for (const QXmlStreamAttribute& a : reader.attributes())
                    if (a.qualifiedName() != u"xml:lang" && a.qualifiedName() != u"rdf:datatype")
                        leaveAsItWas(QStringLiteral("holds its rating or label as a structure"));
                spot = PropertySpot{*property};
            }
            open.push_back({Role::property, std::move(spot), tagEnd});
        } else if (parent == Role::rdf && isRdf && reader.name() == u"Description") {
            DescriptionSpot description;
            description.nameEnd = nameEnd;
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations())
                description.declaresXmp |= declaration.namespaceUri() == xmpNamespace;
            description.xmpPrefix = scopes.prefixOf(xmpNamespace);
            layout.descriptions.push_back(description);
            const std::vector<AttributeSpan> spans = attributeSpans(text, nameEnd, tagEnd);
            for (const QXmlStreamAttribute& a : reader.attributes()) {
                const auto property = propertyNamed(a.namespaceUri(), a.name());
                if (!property) continue;
                const auto span = std::find_if(spans.begin(), spans.end(), [&](const AttributeSpan& s) {
                    return s.name == a.qualifiedName();
                });
                if (span == spans.end()) leaveAsItWas(QStringLiteral("could not be read as XML"));
                layout.properties.push_back({*property, span->valueBegin, span->valueEnd, QString(),
                                             QString(), a.value().toString()});
            }
            open.push_back({Role::description, std::nullopt, tagEnd});
        } else if (parent == Role::other && isRdf && reader.name() == u"RDF") {
            open.push_back({Role::rdf, std::nullopt, tagEnd});
        } else {
            open.push_back({parent == Role::rdf ? Role::inProperty : Role::other, std::nullopt, tagEnd});
        }
    }
    if (reader.hasError()) leaveAsItWas(QStringLiteral("is not well-formed XML"));
    if (layout.descriptions.empty())
        leaveAsItWas(QStringLiteral("has no rdf:Description to hold the rating"));
    return layout;
}

struct Edit {
    qsizetype begin;
    qsizetype end;
    QString replacement;
};

// The attributes to add for the properties the file lacks, on the description that declares the
// namespace, else on the first one together with the declaration. They go right after the element
// name, label first, then rating, then the declaration.
std::optional<Edit> additions(const Layout& layout, const std::vector<std::pair<Property, QString>>& wanted) {
    const auto declaring = std::find_if(layout.descriptions.begin(), layout.descriptions.end(),
                                        [](const DescriptionSpot& d) { return d.declaresXmp; });
    const DescriptionSpot& target =
        declaring != layout.descriptions.end() ? *declaring : layout.descriptions.front();
    // "xmp" is free when unbound here: it is bound to nothing else anywhere in the file.
    const QString prefix = target.xmpPrefix.isEmpty() ? QStringLiteral("xmp") : target.xmpPrefix;
    QString added;
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        const auto& [property, value] = *it;
        const bool present = std::any_of(layout.properties.begin(), layout.properties.end(),
                                         [&](const PropertySpot& s) { return s.property == property; });
        if (present) continue;
        const QString name =
            property == Property::rating ? QStringLiteral("Rating") : QStringLiteral("Label");
        added += u' ' + attribute(prefix + u':' + name, value);
    }
    if (added.isEmpty()) return std::nullopt;
    if (target.xmpPrefix.isEmpty())
        added += u' ' + attribute(QStringLiteral("xmlns:") + prefix, xmpNamespace);
    return Edit{target.nameEnd, target.nameEnd, added};
}

// Whether the patched text reads back with exactly the wanted values.
bool holds(const QString& text, const std::vector<std::pair<Property, QString>>& wanted) {
    Layout layout;
    try {
        layout = layoutOf(text);
    } catch (const AppError&) {
        return false; // the caller reports the file as one that could not be updated
    }
    for (const auto& [property, value] : wanted) {
        bool found = false;
        for (const PropertySpot& spot : layout.properties) {
            if (spot.property != property) continue;
            if (spot.value != value) return false;
            found = true;
        }
        if (!found) return false;
    }
    return true;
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

// The new bytes of the sidecar at `path`; throws AppError with the reason it must stay as it is.
QByteArray newSidecar(const QString& path, const Decision& decision) {
    if (!FileOps::exists(path)) return fresh(decision.rating, decision.label).toUtf8();
    // A named pipe under a sidecar's name must fail here, not block the write of every rating.
    QFile file;
    if (!file.open(openRegularFile(path, FollowLinks::Yes), QIODevice::ReadOnly,
                   QFileDevice::AutoCloseHandle))
        throw AppError(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw AppError(file.errorString());
    // An empty file holds nothing another program could lose.
    if (bytes.isEmpty()) return fresh(decision.rating, decision.label).toUtf8();
    return patch(bytes, decision.rating, decision.label);
}

} // namespace

QByteArray patch(const QByteArray& sidecar, qint64 rating, const QString& label) {
    const qsizetype markSize = sidecar.startsWith(utf8Mark) ? utf8Mark.size() : 0;
    const QByteArrayView body = QByteArrayView(sidecar).sliced(markSize);
    // XML text never holds U+0000, while UTF-16 and UTF-32 text of an XML file always has zero bytes.
    if (body.contains('\0') || !body.isValidUtf8()) leaveAsItWas(QStringLiteral("is not UTF-8 text"));
    // A second mark is text before the document; the reader would skip it without counting it.
    if (body.startsWith(utf8Mark)) leaveAsItWas(QStringLiteral("is not well-formed XML"));
    const QString text = QString::fromUtf8(body);

    std::vector<std::pair<Property, QString>> wanted = {{Property::rating, QString::number(rating)}};
    if (!label.isEmpty()) wanted.emplace_back(Property::label, label);
    const Layout layout = layoutOf(text);
    std::vector<Edit> edits;
    for (const PropertySpot& spot : layout.properties) {
        const auto want = std::find_if(wanted.begin(), wanted.end(),
                                       [&](const auto& w) { return w.first == spot.property; });
        if (want != wanted.end())
            edits.push_back({spot.begin, spot.end, spot.before + escaped(want->second) + spot.after});
    }
    if (const std::optional<Edit> added = additions(layout, wanted)) edits.push_back(*added);

    // Splice the bytes from the end, so earlier offsets stay valid; the text before each spot is
    // valid UTF-8 up to a tag boundary, so its encoded length is the spot's byte offset.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    QByteArray result = sidecar;
    for (const Edit& edit : edits) {
        const qsizetype begin = markSize + QStringView(text).first(edit.begin).toUtf8().size();
        const qsizetype end = markSize + QStringView(text).first(edit.end).toUtf8().size();
        result.replace(begin, end - begin, edit.replacement.toUtf8());
    }
    if (!holds(QString::fromUtf8(QByteArrayView(result).sliced(markSize)), wanted))
        leaveAsItWas(QStringLiteral("could not be updated without breaking its XML"));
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
            AtomicFile::write(path, newSidecar(path, *decision));
            ++outcome.moved;
        } catch (const std::exception& error) {
            outcome.failures << QFileInfo(path).fileName() + QStringLiteral(": ") + failureReason(error);
        }
    }
    return outcome;
}

} // namespace CullActions
