// Ratings and labels in XMP sidecars: the fresh packet, patching other programs' sidecars where the
// properties stand, and the sidecars that must be left alone; patched files read back by exiftool and
// by exiv2's XMP parser.
#include "media/CullActions.h"
#include "media/JpegWriter.h"
#include "platform/files/DriveFiles.h"

#include "support/Fifos.h"
#include "support/Privileges.h"
#include "support/QtPrint.h"
#include "support/ReadFile.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringEncoder>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>

namespace {

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// The item carries only what these tests vary; flag and rating are set after construction. The
// pictures are mostly names with no file behind them, so the sidecar write has to work from the
// paths alone. Each companion is added in the order given.
MediaItem itemOf(const QString& primary, CullFlag flag, qint64 rating,
                 const std::vector<QString>& companions = {}) {
    std::vector<QUrl> urls;
    for (const QString& c : companions)
        urls.push_back(url(c));
    MediaItem item(url(primary), urls, MediaKind::photo, 1, 0, std::nullopt, QDateTime::currentDateTimeUtc(),
                   std::nullopt);
    item.flag = flag;
    item.rating = rating;
    return item;
}

// Records `flag` and `stars` for the picture whose sidecar is `sidecar`.
CullActions::Outcome writeFor(const QString& sidecar, CullFlag flag, qint64 stars) {
    // The picture's name is the sidecar's whole name plus .jpg, so IMG.xmp goes with IMG.xmp.jpg,
    // a file that is not created. The sidecar itself is handed over as the item's companion.
    return CullActions::writeXMP({itemOf(sidecar + ".jpg", flag, stars, {sidecar})});
}

// The exact text expected for a pick with three stars when there is nothing to patch. Several
// tests compare whole files with it, so a change in spacing, attribute order or the ending without
// a newline fails them all.
const QString fresh3Green =
    QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlow\">\n"
                   " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                   "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                   "xmp:Rating=\"3\" xmp:Label=\"Green\"/>\n"
                   " </rdf:RDF>\n"
                   "</x:xmpmeta>\n"
                   "<?xpacket end=\"w\"?>");

// Only the opening tag: whoever uses it must add the closing rdf:RDF. It binds the rdf prefix, so
// descriptions placed after it need to declare only their other namespaces.
const QString rdf = QStringLiteral("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n");

// Puts the descriptions inside a complete packet. No xmp namespace is declared here, so a case
// decides for itself whether that prefix is bound, missing or bound to something else.
QString wrapped(const QString& descriptions) {
    return "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta "
           "xmlns:x=\"adobe:ns:meta/\">\n" +
           rdf + descriptions + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// The encoder writes no byte-order mark by default, so a case that wants one puts the bytes in
// front itself. In little-endian order the character < comes out as 3C 00, in big-endian order as
// 00 3C.
QByteArray utf16(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding);
    return encoder(text);
}

// Looks for the program on the PATH. Tests that need it skip when this is false, because exiftool
// below would count a missing program as a failure.
bool haveExiftool() {
    return !QStandardPaths::findExecutable("exiftool").isEmpty();
}

// exiftool's output for `arguments`; fails the test when it does not run cleanly.
QByteArray exiftool(const QStringList& arguments) {
    QProcess process;
    process.start("exiftool", arguments);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns one. After a failure the caller therefore still gets whatever was
    // printed, possibly nothing. The limit is 60 seconds.
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Every XMP value exiftool reads from `path`, keyed by namespace group and tag name.
QJsonObject exiftoolXmp(const QString& path) {
    // With -j the output is a JSON array with one object per file, hence the first element. -G1
    // puts the group before the tag, which gives keys such as XMP-xmp:Rating. Output that does not
    // parse ends as an empty object.
    QJsonObject tags =
        QJsonDocument::fromJson(exiftool({"-j", "-G1", "-XMP:All", path})).array().at(0).toObject();
    // The path of the file is reported next to the tags but is no XMP value, so it must not take
    // part in comparisons.
    tags.remove("SourceFile");
    return tags;
}

// Every value exiv2's XMP parser reads from the packet, or nothing when it rejects the packet.
std::optional<std::map<std::string, std::string>> exiv2Xmp(const QByteArray& packet) {
    // Decode returns 0 on success; any other result becomes nullopt, which callers must check
    // before they read values. Keys have the form Xmp.xmp.Rating, and if a key came up twice the
    // later value would stay in the map.
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, packet.toStdString()) != 0) return std::nullopt;
    std::map<std::string, std::string> values;
    for (const Exiv2::Xmpdatum& datum : data)
        values[datum.key()] = datum.toString();
    return values;
}

// Says whether a patched case is also expected to decode in exiv2, or is compared by its bytes
// alone.
enum class Exiv2Reads { no, yes };

} // namespace

TEST(RatingSidecars, FreshPacket) {
    EXPECT_EQ(CullActions::fresh(3, QStringLiteral("Green")), fresh3Green);
    // The closing /> right after the rating shows that nothing follows it: with an empty label the
    // attribute is left out altogether, not written with an empty value.
    EXPECT_TRUE(CullActions::fresh(-1, QString()).contains(QStringLiteral("xmp:Rating=\"-1\"/>")));
    EXPECT_FALSE(CullActions::fresh(-1, QString()).contains(QStringLiteral("xmp:Label")));
}

TEST(RatingSidecars, WhatEachFlagWrites) {
    TempFolder folder;
    const QString labelled =
        folder.write("labelled.xmp", wrapped("<rdf:Description rdf:about=\"\" "
                                             "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                             "xmp:Label=\"Red\" xmp:Rating=\"1\"/>")
                                         .toUtf8());
    // The bytes before the write serve two checks: labelled.xmp must still equal them, and
    // upper.XMP, which starts as a copy, must differ from them only in the rating.
    const QByteArray skippedBefore = readFile(labelled);
    const QString upper = folder.write("upper.XMP", readFile(labelled));
    const QString empty = folder.write("empty.xmp", "");

    // This item has a flag and stars like the others, but also a photosID. It must give neither a
    // sidecar nor a failure, which the missing asset.xmp and the empty failure list check.
    MediaItem library = itemOf(folder.file("asset.jpg"), CullFlag::pick, 5);
    library.photosID = QStringLiteral("ABC/L0/001");
    const CullActions::Outcome outcome = CullActions::writeXMP({
        itemOf(folder.file("pick.jpg"), CullFlag::pick, 3),
        itemOf(folder.file("reject.CR2"), CullFlag::reject, 4, {folder.file("reject.JPG")}),
        itemOf(folder.file("labelled.jpg"), CullFlag::none, 0),       // no stars, no flag: left alone
        itemOf(folder.file("upper.jpg"), CullFlag::none, 3, {upper}), // stars only: the label stays
        itemOf(folder.file("empty.jpg"), CullFlag::pick, 3),          // nothing in it to keep
        library,
    });
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(u'\n');
    // Four of the six items write a sidecar: pick, reject, upper and empty. The unrated labelled
    // item and the one with a photosID count neither as moved nor as failed.
    EXPECT_EQ(outcome.moved, 4);
    EXPECT_EQ(outcome.bytes, 0);

    EXPECT_EQ(QString::fromUtf8(readFile(folder.file("pick.xmp"))), fresh3Green);
    // A reject is stored as rating -1 with the label Red, so its four stars do not appear. The
    // sidecar takes the primary's base name, and the JPG companion gets none of its own.
    EXPECT_EQ(QString::fromUtf8(readFile(folder.file("reject.xmp"))),
              CullActions::fresh(-1, QStringLiteral("Red")));
    EXPECT_EQ(readFile(labelled), skippedBefore);
    // With stars but no flag only the rating's value is replaced, 1 by 3, while the label Red
    // stays. The uppercase extension is kept because the file is patched under the name it was
    // found by.
    EXPECT_EQ(readFile(upper),
              QString(skippedBefore).replace("xmp:Rating=\"1\"", "xmp:Rating=\"3\"").toUtf8());
    EXPECT_EQ(QString::fromUtf8(readFile(empty)), fresh3Green);
    EXPECT_FALSE(QFileInfo::exists(folder.file("asset.xmp")));
}

// Other programs' sidecars change only where the rating and label stand, or, for one that lacks
// them, right after the name of the description that takes them; a pick of two stars each time.
TEST(RatingSidecars, PatchesWhereThePropertiesStand) {
    // Both texts are whole files, and the result must equal the second byte for byte. The reading
    // by exiv2 comes on top, to show that the patched text still means the right thing to another
    // parser.
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
        Exiv2Reads readByExiv2 = Exiv2Reads::yes;
    };
    const QString ns = QStringLiteral("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"");
    const QString dc = QStringLiteral("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
    // What goes in when both properties are missing, label first. It lands directly after the
    // element's name, so <rdf:Description rdf:about="" turns into <rdf:Description
    // xmp:Label="Green" xmp:Rating="2" rdf:about="". If the namespace is unbound its declaration
    // follows, which is valid because attribute order has no meaning in XML.
    const QString added = QStringLiteral("xmp:Label=\"Green\" xmp:Rating=\"2\"");
    const auto packet = [](const QString& descriptions) { return wrapped(descriptions).toUtf8(); };
    // Existing values change in place, keeping their form, quotes and prefix; only a missing
    // property is inserted, in double quotes. An element's whole content is replaced, so a 1
    // between line ends becomes a plain 2, and <xmp:Rating /> becomes <xmp:Rating >2</xmp:Rating>.
    // Insertion goes to the description that binds the namespace, even if it is the second one.
    // Ratings inside comments, CDATA, nested structures or another prefix such as myxmp are
    // neither changed nor taken as the picture's rating. A property given twice is changed in both
    // places.
    const Case cases[] = {
        {"no namespace, no properties",
         packet("<rdf:Description rdf:about=\"\" " + dc + " dc:format=\"image/jpeg\"/>"),
         packet("<rdf:Description " + added + " " + ns + " rdf:about=\"\" " + dc +
                " dc:format=\"image/jpeg\"/>")},
        {"properties as elements",
         packet("<rdf:Description rdf:about='' " + ns +
                ">\n  <xmp:Label>Blue</xmp:Label>\n  <xmp:Rating>3</xmp:Rating>\n</rdf:Description>"),
         packet("<rdf:Description rdf:about='' " + ns +
                ">\n  <xmp:Label>Green</xmp:Label>\n  <xmp:Rating>2</xmp:Rating>\n</rdf:Description>")},
        {"rating as an element, no label",
         packet("<rdf:Description rdf:about=\"\" " + ns + "><xmp:Rating>4</xmp:Rating></rdf:Description>"),
         packet("<rdf:Description xmp:Label=\"Green\" rdf:about=\"\" " + ns +
                "><xmp:Rating>2</xmp:Rating></rdf:Description>")},
        {"an empty rating element",
         packet("<rdf:Description rdf:about=\"\" " + ns + "><xmp:Rating /></rdf:Description>"),
         packet("<rdf:Description xmp:Label=\"Green\" rdf:about=\"\" " + ns +
                "><xmp:Rating >2</xmp:Rating></rdf:Description>")},
        {"single quotes and blanks around =",
         packet("<rdf:Description rdf:about='' " + ns + " xmp:Rating='3' xmp:Label = 'Blue'/>"),
         packet("<rdf:Description rdf:about='' " + ns + " xmp:Rating='2' xmp:Label = 'Green'/>")},
        {"attributes on the next lines",
         packet("<rdf:Description\n    rdf:about=\"\"\n    " + ns + "\n    xmp:Rating=\"5\"/>"),
         packet("<rdf:Description xmp:Label=\"Green\"\n    rdf:about=\"\"\n    " + ns +
                "\n    xmp:Rating=\"2\"/>")},
        {"several descriptions, the namespace on the second",
         packet("<rdf:Description rdf:about=\"\" " + dc +
                " dc:format=\"image/jpeg\"/>\n<rdf:Description rdf:about=\"\" " + ns +
                " xmp:CreatorTool=\"x\"/>"),
         packet("<rdf:Description rdf:about=\"\" " + dc + " dc:format=\"image/jpeg\"/>\n<rdf:Description " +
                added + " rdf:about=\"\" " + ns + " xmp:CreatorTool=\"x\"/>")},
        {"the namespace under another prefix",
         packet(
             "<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" xap:Rating=\"1\"/>"),
         packet(
             "<rdf:Description xap:Label=\"Green\" rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\" "
             "xap:Rating=\"2\"/>")},
        {"a longer prefix is another namespace",
         packet("<rdf:Description rdf:about=\"\" " + ns + " xmlns:myxmp=\"urn:x\" myxmp:Rating=\"8\"/>"),
         packet("<rdf:Description " + added + " rdf:about=\"\" " + ns +
                " xmlns:myxmp=\"urn:x\" myxmp:Rating=\"8\"/>")},
        {"the property text in a comment and in CDATA",
         packet(
             "<!-- xmp:Rating=\"5\" -->\n<rdf:Description rdf:about=\"\" " + ns + " " + dc +
             ">\n<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\"><![CDATA[xmp:Rating=\"4\" "
             "<xmp:Label>Red</xmp:Label>]]></rdf:li></rdf:Alt></dc:description>\n<xmp:Rating>1</xmp:Rating>\n"
             "</rdf:Description>"),
         packet(
             "<!-- xmp:Rating=\"5\" -->\n<rdf:Description xmp:Label=\"Green\" rdf:about=\"\" " + ns + " " +
             dc +
             ">\n<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\"><![CDATA[xmp:Rating=\"4\" "
             "<xmp:Label>Red</xmp:Label>]]></rdf:li></rdf:Alt></dc:description>\n<xmp:Rating>2</xmp:Rating>\n"
             "</rdf:Description>")},
        {"a rating inside a structure is another value",
         packet(
             "<rdf:Description rdf:about=\"\" " + ns +
             " xmlns:ex=\"urn:ex\"><ex:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><xmp:Rating>5</"
             "xmp:Rating></rdf:li><rdf:li><rdf:Description xmp:Rating=\"4\"/></rdf:li></rdf:Seq></ex:History>"
             "</rdf:Description>"),
         packet(
             "<rdf:Description " + added + " rdf:about=\"\" " + ns +
             " xmlns:ex=\"urn:ex\"><ex:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><xmp:Rating>5</"
             "xmp:Rating></rdf:li><rdf:li><rdf:Description xmp:Rating=\"4\"/></rdf:li></rdf:Seq></ex:History>"
             "</rdf:Description>")},
        {"text beyond the basic plane before the spots",
         packet("<rdf:Description rdf:about=\"\" " + dc + " " + ns +
                " dc:format=\"Caf\u00e9 \U0001F600\" xmp:Rating=\"1\">\n<xmp:Label>\U0001F600</xmp:Label>"
                "</rdf:Description>"),
         packet("<rdf:Description rdf:about=\"\" " + dc + " " + ns +
                " dc:format=\"Caf\u00e9 \U0001F600\" xmp:Rating=\"2\">\n<xmp:Label>Green</xmp:Label>"
                "</rdf:Description>")},
        {"a UTF-8 byte-order mark",
         "\xEF\xBB\xBF" +
             packet("<rdf:Description rdf:about=\"\" " + ns + " xmp:Rating=\"1\" xmp:Label=\"Red\"/>"),
         "\xEF\xBB\xBF" +
             packet("<rdf:Description rdf:about=\"\" " + ns + " xmp:Rating=\"2\" xmp:Label=\"Green\"/>")},
        {"Windows line ends",
         packet("<rdf:Description rdf:about=\"\"\r\n  " + ns +
                ">\r\n  <xmp:Rating>\r\n1\r\n</xmp:Rating>\r\n"
                "</rdf:Description>"),
         packet("<rdf:Description xmp:Label=\"Green\" rdf:about=\"\"\r\n  " + ns +
                ">\r\n  <xmp:Rating>2</xmp:Rating>\r\n</rdf:Description>")},
        {"an older wrapper",
         ("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xapmeta xmlns:x='adobe:ns:meta/'>\n" + rdf +
          "<rdf:Description about='' xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n<xap:Rating>1</xap:Rating>\n"
          "</rdf:Description>\n</rdf:RDF>\n</x:xapmeta>\n<?xpacket end='w'?>")
             .toUtf8(),
         ("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xapmeta xmlns:x='adobe:ns:meta/'>\n" + rdf +
          "<rdf:Description xap:Label=\"Green\" about='' xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n"
          "<xap:Rating>2</xap:Rating>\n</rdf:Description>\n</rdf:RDF>\n</x:xapmeta>\n<?xpacket end='w'?>")
             .toUtf8()},
        {"a bare rdf:RDF", (rdf + "<rdf:Description rdf:about=\"\"/>\n</rdf:RDF>\n").toUtf8(),
         (rdf + "<rdf:Description " + added + " " + ns + " rdf:about=\"\"/>\n</rdf:RDF>\n").toUtf8()},
        {"the property twice, in two forms",
         packet("<rdf:Description rdf:about=\"\" " + ns +
                " xmp:Rating=\"1\"/>\n<rdf:Description rdf:about=\"\" " + ns +
                "><xmp:Rating>3</xmp:Rating></rdf:Description>"),
         packet("<rdf:Description xmp:Label=\"Green\" rdf:about=\"\" " + ns +
                " xmp:Rating=\"2\"/>\n<rdf:Description rdf:about=\"\" " + ns +
                "><xmp:Rating>2</xmp:Rating></rdf:Description>"),
         Exiv2Reads::no}, // a property given twice is not valid XMP to start with
    };
    TempFolder folder;
    for (const Case& c : cases) {
        // Each case writes its own bytes to the same name, so it starts from its own text and not
        // from the previous result.
        const QString sidecar = folder.write("IMG.xmp", c.before);
        const CullActions::Outcome outcome = writeFor(sidecar, CullFlag::pick, 2);
        // EXPECT lets the remaining cases run after a mismatch, with the case's name in the
        // message to tell them apart.
        EXPECT_EQ(outcome.moved, 1) << c.what << ": " << outcome.failures.join(u'\n');
        EXPECT_EQ(readFile(sidecar).toStdString(), c.after.toStdString()) << c.what;
        if (c.readByExiv2 == Exiv2Reads::no) continue;
        const auto decoded = exiv2Xmp(readFile(sidecar));
        // The optional is read on the next lines, so a packet that exiv2 rejects has to end the
        // test here.
        ASSERT_TRUE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded->at("Xmp.xmp.Rating"), "2") << c.what;
        EXPECT_EQ(decoded->at("Xmp.xmp.Label"), "Green") << c.what;
    }
}

// Sidecars that cannot be read, are not UTF-8 XML, or have no place for the rating stay byte for
// byte as they were: a fresh packet would throw away what other programs wrote in them.
TEST(RatingSidecars, LeavesWhatItCannotSafelyPatch) {
    const QString ns = QStringLiteral("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"");
    // The base text for several cases: valid and patchable as it stands, so each refusal comes
    // from the one thing the case changes in it.
    const QString plain = wrapped("<rdf:Description rdf:about=\"\" " + ns + " xmp:Rating=\"1\"/>");
    // Without the U+FEFF of the packet header, UTF-16 text of ASCII characters is valid UTF-8.
    const QString ascii = QString(plain).replace(QChar(0xFEFF), QString());
    const QString notUtf8 = QStringLiteral("is not UTF-8 text, so it was left as it was");
    // Each entry is the file's base name, its bytes and the reason that must be reported. In
    // latin1 the replacement runs after the conversion to UTF-8, so E9 stands as a single byte,
    // which is not valid UTF-8. One byte-order mark is accepted elsewhere, so twomarks fails on
    // the second. Unclosed loses its last 40 characters: 19 of the end marker, 12 of the x:xmpmeta
    // tag, 2 line ends and 7 of </rdf:RDF>, which leaves </r. Declared is refused for the encoding
    // it names, although its bytes are UTF-8.
    const std::tuple<const char*, QByteArray, QString> sidecars[] = {
        {"latin1",
         wrapped("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                 "dc:title=\"Caf#\"/>")
             .toUtf8()
             .replace('#', '\xE9'),
         notUtf8},
        {"utf16le", utf16(ascii, QStringConverter::Utf16LE), notUtf8},
        {"utf16be", utf16(ascii, QStringConverter::Utf16BE), notUtf8},
        {"utf16bom", "\xFF\xFE" + utf16(ascii, QStringConverter::Utf16LE), notUtf8},
        {"declared", ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + plain).toUtf8(), notUtf8},
        {"twomarks", "\xEF\xBB\xBF\xEF\xBB\xBF" + plain.toUtf8(),
         "is not well-formed XML, so it was left as it was"},
        {"dtd",
         ("<!DOCTYPE x:xmpmeta [<!ENTITY r \"xmp:Rating='5'\">]>\n" +
          QString(ascii).replace("xmp:Rating=\"1\"", "xmp:Label=\"&r;\""))
             .toUtf8(),
         "has a document type declaration, which XMP does not allow, so it was left as it was"},
        {"notes", "just some notes", "is not well-formed XML, so it was left as it was"},
        {"unclosed", plain.chopped(40).toUtf8(), "is not well-formed XML, so it was left as it was"},
        {"unbound",
         wrapped("<rdf:Description rdf:about=\"\"/>\n<rdf:Description rdf:about=\"\" xmp:Rating=\"1\"/>")
             .toUtf8(),
         "is not well-formed XML, so it was left as it was"},
        {"nordf", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><Rating>1</Rating></x:xmpmeta>",
         "has no rdf:Description to hold the rating, so it was left as it was"},
        {"nodescription", wrapped("").toUtf8(),
         "has no rdf:Description to hold the rating, so it was left as it was"},
        {"otherxmp",
         wrapped("<rdf:Description rdf:about=\"\" xmlns:xmp=\"urn:other\" xmp:Rating=\"9\"/>").toUtf8(),
         "uses the prefix xmp for another namespace, so it was left as it was"},
        {"structure",
         wrapped("<rdf:Description rdf:about=\"\" " + ns +
                 "><xmp:Rating "
                 "rdf:parseType=\"Resource\"><rdf:value>1</rdf:value></xmp:Rating></rdf:Description>")
             .toUtf8(),
         "holds its rating or label as a structure, so it was left as it was"},
        {"unreadable", plain.toUtf8(), "Permission denied"},
    };
    TempFolder folder;
    std::vector<MediaItem> items;
    // Items are added in the order of the table, which is what lets the check below match failure
    // i with sidecar i.
    for (const auto& [name, bytes, reason] : sidecars) {
        const QString sidecar = folder.write(QString::fromLatin1(name) + ".xmp", bytes);
        items.push_back(
            itemOf(folder.file(QString::fromLatin1(name) + ".jpg"), CullFlag::reject, 0, {sidecar}));
    }
    // The mode is taken away only after the file has its content. It goes back to 0644 right after
    // the write, because the last loop reads every sidecar again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.file("unreadable.xmp")).constData(), 0), 0);

    CullActions::Outcome outcome;
    // Root can open a file whatever its mode bits say, so the expected "Permission denied" depends
    // on the write running without that privilege.
    runWithoutFileOverrides([&] { outcome = CullActions::writeXMP(items); });
    ::chmod(QFile::encodeName(folder.file("unreadable.xmp")).constData(), 0644);

    EXPECT_EQ(outcome.moved, 0);
    // The counts must agree before the loop indexes the failures. A sidecar patched by mistake
    // would shift all later lines.
    ASSERT_EQ(outcome.failures.size(), std::size(sidecars)) << outcome.failures.join(u'\n');
    for (size_t i = 0; i < std::size(sidecars); ++i) {
        const auto& [name, bytes, reason] = sidecars[i];
        // A failure line is the sidecar's file name, a colon and the reason, for example
        // "notes.xmp: is not well-formed XML, so it was left as it was".
        EXPECT_EQ(outcome.failures[i], QString::fromLatin1(name) + ".xmp: " + reason);
        EXPECT_EQ(readFile(folder.file(QString::fromLatin1(name) + ".xmp")), bytes) << name;
    }
}

TEST(RatingSidecars, FailedWritesAreReported) {
    TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/locked"));
    // Mode 0555 allows the folder to be listed and entered but no entry to be created in it, so a
    // new sidecar cannot be written. The mode is set back to 0755 after the write so that the
    // folder can be changed and removed again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0555), 0);
    CullActions::Outcome outcome;
    runWithoutFileOverrides([&] {
        outcome = CullActions::writeXMP({itemOf(folder.file("locked/IMG_7.jpg"), CullFlag::pick, 1)});
    });
    ::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0755);
    EXPECT_EQ(outcome.moved, 0);
    ASSERT_EQ(outcome.failures.size(), 1);
    // Only the start is compared, as the reason after the file name is not fixed by this test. The
    // size check above has to be fatal because the first entry is read here.
    EXPECT_TRUE(outcome.failures[0].startsWith("IMG_7.xmp: ")) << outcome.failures[0];
    EXPECT_FALSE(QFileInfo::exists(folder.file("locked/IMG_7.xmp")));
}

// A cull killed between writing a sidecar's work file and renaming it leaves the work file hidden
// beside the photo. The next write of that sidecar takes it over, whatever it held, so nothing of
// the killed write stays behind; a link left at the work name is removed, not written through.
TEST(RatingSidecars, AWorkFileLeftByAKilledWriteGoesWithTheNextWrite) {
    TempFolder folder;
    // The target of the link lies outside the photos folder and holds text of its own, so a write
    // that followed the link would show as a change in this file.
    const QString outside = folder.write("outside/own.txt", "user's own");
    folder.write("photos/IMG_1.jpg", "jpeg");
    // 100,000 bytes are far more than a fresh packet needs. If the old work file were reused
    // without being emptied, its tail would show up in the comparison of IMG_1.xmp.
    folder.write("photos/" + DriveFiles::workName("IMG_1.xmp"), QByteArray(100'000, 'x'));
    folder.write("photos/IMG_2.jpg", "jpeg");
    ASSERT_TRUE(QFile::link(outside, folder.file("photos/" + DriveFiles::workName("IMG_2.xmp"))));

    const CullActions::Outcome outcome =
        CullActions::writeXMP({itemOf(folder.file("photos/IMG_1.jpg"), CullFlag::pick, 3),
                               itemOf(folder.file("photos/IMG_2.jpg"), CullFlag::pick, 3)});

    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(u'\n');
    // The work files are hidden, so the listing has to ask for hidden entries; without that flag a
    // leftover would go unnoticed. The exact list also proves that both sidecars got their final
    // names.
    EXPECT_EQ(
        QDir(folder.file("photos"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "IMG_2.xmp"}));
    EXPECT_EQ(QString::fromUtf8(readFile(folder.file("photos/IMG_1.xmp"))), fresh3Green);
    EXPECT_EQ(QString::fromUtf8(readFile(folder.file("photos/IMG_2.xmp"))), fresh3Green);
    EXPECT_EQ(readFile(outside), "user's own");
}

// A named pipe where the sidecar should be fails at once with its line and stays a pipe; the next
// item's sidecar is still written.
TEST(RatingSidecars, ASidecarThatIsANamedPipeFailsAtOnce) {
    TempFolder folder;
    const QString fifo = makeFifo(folder.file("IMG_7.xmp"));
    CullActions::Outcome outcome;
    // Opening a named pipe normally waits until the other end is opened too, so a plain open of
    // the sidecar could hang the test. The helper gets the pipe's path and reports whether the
    // work finished without blocking.
    const bool prompt = finishesWithoutBlocking({fifo}, [&] {
        // The pipe comes first, so IMG_8 shows that one failed item does not stop the ones after
        // it.
        outcome = CullActions::writeXMP({itemOf(folder.file("IMG_7.jpg"), CullFlag::pick, 1),
                                         itemOf(folder.file("IMG_8.jpg"), CullFlag::pick, 1)});
    });
    EXPECT_TRUE(prompt) << "a named pipe blocked the sidecar write";
    EXPECT_EQ(outcome.failures, QStringList{"IMG_7.xmp: Is a named pipe, not a regular file"});
    EXPECT_EQ(outcome.moved, 1);
    // A pipe exists but is not a regular file. Had a finished work file been renamed over it,
    // isFile would be true.
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo::exists(folder.file("IMG_8.xmp")));
}

// Sidecars exiftool writes (properties as elements, one description per namespace), patched and read
// back by exiftool and by exiv2's XMP parser: the new rating and label, every other value as it was.
TEST(RatingSidecars, ExiftoolSidecarsReadBackByExiftoolAndExiv2) {
    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    TempFolder folder;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString jpeg = folder.file("pic.jpg");
    // The picture only serves as exiftool's input, but it has to be a real JPEG for exiftool to
    // accept it.
    ASSERT_TRUE(JpegWriter::write(picture, url(jpeg)));
    const QStringList labelled = {"-XMP-xmp:Rating=3", "-XMP-xmp:Label=Blue"};
    // Subject is given twice to make a list of two values, and the tags span four namespaces, so
    // the patch has plenty of other values it could damage.
    const QStringList several = {
        "-XMP-dc:Title=Bay at dusk",     "-XMP-dc:Subject=boat",     "-XMP-dc:Subject=sea",
        "-XMP-photoshop:City=Berkeley",  "-XMP-xmp:Rating=3",        "-XMP-xmp:Label=Blue",
        "-XMP-xmp:CreatorTool=Camera 1", "-XMP-xmpMM:DocumentID=abc"};
    const QStringList withoutXmp = {"-XMP-dc:Title=Only a title"};
    // The last two columns are the rating and label expected after the write. A reject with 5
    // stars gives -1 and Red; stars without a flag keep the label Blue. A pick with 0 stars still
    // writes rating 0, unlike an item with neither flag nor stars, which is skipped.
    const std::tuple<const char*, QStringList, CullFlag, qint64, int, const char*> cases[] = {
        {"labelled", labelled, CullFlag::pick, 4, 4, "Green"},
        {"several-reject", several, CullFlag::reject, 5, -1, "Red"},
        {"several-stars", several, CullFlag::none, 2, 2, "Blue"},
        {"noxmp", withoutXmp, CullFlag::pick, 0, 0, "Green"},
    };
    for (const auto& [name, tags, flag, stars, rating, label] : cases) {
        const QString sidecar = folder.file(QString::fromLatin1(name) + ".xmp");
        // An output name ending in .xmp makes exiftool write a sidecar and leave the JPEG alone.
        // With -o it refuses to overwrite an existing file, so the case names must differ.
        exiftool(QStringList{"-q", "-o", sidecar} + tags + QStringList{jpeg});
        const QByteArray original = readFile(sidecar);
        ASSERT_FALSE(original.isEmpty()) << name;
        // The expectation is the reading taken before the patch with just two keys set. Comparing
        // it with the whole reading afterwards catches a lost, altered or extra value as well as a
        // wrong rating.
        QJsonObject expected = exiftoolXmp(sidecar);
        expected["XMP-xmp:Rating"] = rating;
        expected["XMP-xmp:Label"] = QString::fromLatin1(label);
        // The same is done with exiv2, whose values are compared as strings, so the rating is
        // converted to text.
        std::optional<std::map<std::string, std::string>> expectedExiv2 = exiv2Xmp(original);
        ASSERT_TRUE(expectedExiv2.has_value()) << name;
        (*expectedExiv2)["Xmp.xmp.Rating"] = std::to_string(rating);
        (*expectedExiv2)["Xmp.xmp.Label"] = label;

        const CullActions::Outcome outcome = writeFor(sidecar, flag, stars);
        ASSERT_EQ(outcome.moved, 1) << name << ": " << outcome.failures.join(u'\n');
        EXPECT_EQ(exiftoolXmp(sidecar), expected) << name << "\n" << readFile(sidecar).toStdString();
        EXPECT_EQ(exiv2Xmp(readFile(sidecar)), expectedExiv2) << name << "\n"
                                                              << readFile(sidecar).toStdString();
    }
}

// The real sidecars of three other programs, patched and then read back by exiftool and exiv2.
TEST(RatingSidecars, RealSidecarsReadBack) {
    // The canonical path is empty when the folder does not exist, which is how a checkout without
    // the samples is recognised.
    const QString samples = QFileInfo(sharedPath("samples/sidecar")).canonicalFilePath();
    if (samples.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    TempFolder folder;
    // A null label means that no label may be present afterwards: the item has stars but no flag,
    // so the write must not add one.
    const std::tuple<const char*, CullFlag, qint64, const char*> cases[] = {
        {"IMG_5910.xmp", CullFlag::pick, 5, "Green"},
        {"digikam-example.xmp", CullFlag::reject, 2, "Red"},
        {"mire1.cr2.xmp", CullFlag::none, 4, nullptr},
    };
    for (const auto& [name, flag, stars, label] : cases) {
        // The patch runs on a copy in the temporary folder. The shared sample stays as it was and
        // is read again below for the comparison.
        const QString copy = folder.write(QString::fromLatin1(name), readFile(samples + "/" + name));
        const CullActions::Outcome outcome = writeFor(copy, flag, stars);
        ASSERT_EQ(outcome.moved, 1) << name << outcome.failures.join(u'\n');

        const QJsonObject tags = exiftoolXmp(copy);
        // Repeats the rule the writer follows: a reject is stored as -1 whatever its stars,
        // anything else as its stars.
        const qint64 rating = flag == CullFlag::reject ? -1 : stars;
        EXPECT_EQ(tags.value("XMP-xmp:Rating").toInt(), rating) << name;
        if (label)
            EXPECT_EQ(tags.value("XMP-xmp:Label").toString(), QString::fromLatin1(label)) << name;
        else
            EXPECT_FALSE(tags.contains("XMP-xmp:Label")) << name;
        const auto decoded = exiv2Xmp(readFile(copy));
        ASSERT_TRUE(decoded.has_value()) << name;
        EXPECT_EQ(decoded->at("Xmp.xmp.Rating"), std::to_string(rating)) << name;
        // Only the rating and label changed: the rest of the file is byte for byte the original.
        QString original = QString::fromUtf8(readFile(samples + "/" + name));
        QString patched = QString::fromUtf8(readFile(copy));
        // The optional blank in front matters: an inserted attribute brings its own blank, and
        // both must go for the texts to match. <rdf:Description xmp:Label="Green" rdf:about="" is
        // thus reduced to <rdf:Description rdf:about="". Only attributes in double quotes under
        // the prefix xmp are matched.
        static const QRegularExpression ours(QStringLiteral(" ?xmp:(Rating|Label)=\"[^\"]*\""));
        // The removal edits each string in place and returns it, so neither can be const. It is
        // applied to both texts because a sample may already hold a rating or label with another
        // value.
        EXPECT_EQ(patched.remove(ours), original.remove(ours)) << name;
    }
}
