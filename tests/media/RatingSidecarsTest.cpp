// Ratings and labels in XMP sidecars: the fresh packet, patching other programs' sidecars byte for
// byte, and the sidecars that must be left alone.
#include "media/CullActions.h"

#include "support/Privileges.h"
#include "support/QtPrint.h"
#include "support/ReadFile.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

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

// The attributes of the first rdf:Description, in document order, or nothing when the text is not
// well-formed, namespace-correct XML.
std::optional<std::vector<std::pair<QString, QString>>> descriptionAttributes(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    std::vector<std::pair<QString, QString>> found;
    bool seen = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || seen) continue;
        if (reader.qualifiedName() != QStringLiteral("rdf:Description")) continue;
        seen = true;
        for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations())
            found.emplace_back("xmlns:" + ns.prefix().toString(), ns.namespaceUri().toString());
        for (const QXmlStreamAttribute& a : reader.attributes())
            found.emplace_back(a.qualifiedName().toString(), a.value().toString());
    }
    if (reader.hasError()) return std::nullopt;
    return found;
}

const QString fresh3Green =
    QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlow\">\n"
                   " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                   "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                   "xmp:Rating=\"3\" xmp:Label=\"Green\"/>\n"
                   " </rdf:RDF>\n"
                   "</x:xmpmeta>\n"
                   "<?xpacket end=\"w\"?>");

QString wrapped(const QString& description) {
    return "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta "
           "xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           description + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

} // namespace

TEST(RatingSidecars, PacketTexts) {
    EXPECT_EQ(CullActions::fresh(3, QStringLiteral("Green")), fresh3Green);
    // New attributes go to the front of the first description: label, rating, then the declaration.
    EXPECT_EQ(
        CullActions::patch("<x:xmpmeta><rdf:Description rdf:about=\"\"/><rdf:Description rdf:about=\"\"/>", 2,
                           "Green"),
        "<x:xmpmeta><rdf:Description xmp:Label=\"Green\" xmp:Rating=\"2\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" rdf:about=\"\"/><rdf:Description rdf:about=\"\"/>");
    EXPECT_EQ(CullActions::patch("<x:xmpmeta></x:xmpmeta>", 2, "Green"), std::nullopt);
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
    const QByteArray skippedBefore = readFile(labelled);
    const QString upper = folder.write("upper.XMP", readFile(labelled));
    const QString notXmp = folder.write("notxmp.xmp", "just some notes");

    MediaItem library = itemOf(folder.file("asset.jpg"), CullFlag::pick, 5);
    library.photosID = QStringLiteral("ABC/L0/001");
    const CullActions::Outcome outcome = CullActions::writeXMP({
        itemOf(folder.file("pick.jpg"), CullFlag::pick, 3),
        itemOf(folder.file("reject.CR2"), CullFlag::reject, 4, {folder.file("reject.JPG")}),
        itemOf(folder.file("labelled.jpg"), CullFlag::none, 0),       // no stars, no flag: left alone
        itemOf(folder.file("upper.jpg"), CullFlag::none, 3, {upper}), // stars only: the label stays
        itemOf(folder.file("notxmp.jpg"), CullFlag::pick, 0),
        library,
    });
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(u'\n');
    EXPECT_EQ(outcome.moved, 4);
    EXPECT_EQ(outcome.bytes, 0);

    EXPECT_EQ(QString::fromUtf8(readFile(folder.file("pick.xmp"))), fresh3Green);
    EXPECT_EQ(descriptionAttributes(readFile(folder.file("reject.xmp")))->back(),
              std::make_pair(QStringLiteral("xmp:Label"), QStringLiteral("Red")));
    EXPECT_TRUE(readFile(folder.file("reject.xmp")).contains("xmp:Rating=\"-1\""));
    EXPECT_EQ(readFile(labelled), skippedBefore);
    EXPECT_EQ(readFile(upper),
              QString(skippedBefore).replace("xmp:Rating=\"1\"", "xmp:Rating=\"3\"").toUtf8());
    EXPECT_TRUE(readFile(notXmp).contains("xmp:Label=\"Green\"") &&
                readFile(notXmp).contains("xmp:Rating=\"0\""));
    EXPECT_FALSE(QFileInfo::exists(folder.file("asset.xmp")));
}

// Other programs' sidecars change only where the rating and label go; what they wrote stays.
TEST(RatingSidecars, PatchesKeepEverythingElse) {
    struct Case {
        const char* what;
        QString description;
        std::vector<std::pair<QString, QString>>
            expected; // attributes of the first description after a pick of 2
    };
    const QString ns = QStringLiteral("http://ns.adobe.com/xap/1.0/");
    const Case cases[] = {
        {"no namespace, no attributes",
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "dc:format=\"image/jpeg\"/>",
         {{"xmlns:xmp", ns},
          {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
          {"xmp:Label", "Green"},
          {"xmp:Rating", "2"},
          {"rdf:about", ""},
          {"dc:format", "image/jpeg"}}},
        {"rating as a child element",
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + ns +
             "\"><xmp:Rating>4</xmp:Rating></rdf:Description>",
         {{"xmlns:xmp", ns}, {"xmp:Label", "Green"}, {"xmp:Rating", "2"}, {"rdf:about", ""}}},
        {"single quotes and blanks around =",
         "<rdf:Description rdf:about='' xmlns:xmp='" + ns + "' xmp:Rating='3' xmp:Label = 'Blue'/>",
         {{"xmlns:xmp", ns}, {"rdf:about", ""}, {"xmp:Rating", "2"}, {"xmp:Label", "Green"}}},
        {"attributes on the next line",
         "<rdf:Description\n    rdf:about=\"\"\n    xmlns:xmp=\"" + ns + "\"/>",
         {{"xmlns:xmp", ns}, {"xmp:Label", "Green"}, {"xmp:Rating", "2"}, {"rdf:about", ""}}},
        {"a longer prefix is another attribute",
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + ns +
             "\" xmlns:myxmp=\"urn:x\" myxmp:Rating=\"9\"/>",
         {{"xmlns:xmp", ns},
          {"xmlns:myxmp", "urn:x"},
          {"xmp:Label", "Green"},
          {"xmp:Rating", "2"},
          {"rdf:about", ""},
          {"myxmp:Rating", "9"}}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const QString sidecar = folder.write("IMG.xmp", wrapped(c.description).toUtf8());
        const CullActions::Outcome outcome =
            CullActions::writeXMP({itemOf(folder.file("IMG.jpg"), CullFlag::pick, 2)});
        EXPECT_EQ(outcome.moved, 1) << c.what << ": " << outcome.failures.join(u'\n');
        const auto attributes = descriptionAttributes(readFile(sidecar));
        ASSERT_TRUE(attributes.has_value()) << c.what << ": not well-formed XML any more";
        EXPECT_EQ(*attributes, c.expected) << c.what;
    }
}

// Sidecars that cannot be read, are not UTF-8, or have no place for the rating stay byte for byte
// as they were: a fresh packet would throw away what other programs wrote in them.
TEST(RatingSidecars, LeavesWhatItCannotSafelyPatch) {
    TempFolder folder;
    const QString ns = QStringLiteral("http://ns.adobe.com/xap/1.0/");
    const std::pair<const char*, QByteArray> sidecars[] = {
        {"latin1", wrapped("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                           "dc:title=\"Caf#\"/>")
                       .toUtf8()
                       .replace('#', '\xE9')},
        {"utf16",
         QByteArray(reinterpret_cast<const char*>(wrapped("<rdf:Description rdf:about=\"\"/>").utf16()),
                    wrapped("<rdf:Description rdf:about=\"\"/>").size() * 2)},
        {"nodescription", wrapped("").toUtf8()},
        {"unbound",
         wrapped("<rdf:Description rdf:about=\"\"/>\n<rdf:Description rdf:about=\"\" xmlns:xmp=\"" + ns +
                 "\" xmp:CreatorTool=\"x\"/>")
             .toUtf8()},
        {"unreadable", wrapped("<rdf:Description rdf:about=\"\"/>").toUtf8()},
    };
    std::vector<MediaItem> items;
    for (const auto& [name, bytes] : sidecars) {
        folder.write(QString::fromLatin1(name) + ".xmp", bytes);
        items.push_back(itemOf(folder.file(QString::fromLatin1(name) + ".jpg"), CullFlag::reject, 0));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder.file("unreadable.xmp")).constData(), 0), 0);

    CullActions::Outcome outcome;
    runWithoutFileOverrides([&] { outcome = CullActions::writeXMP(items); });
    ::chmod(QFile::encodeName(folder.file("unreadable.xmp")).constData(), 0644);

    EXPECT_EQ(outcome.moved, 0);
    ASSERT_EQ(outcome.failures.size(), 5) << outcome.failures.join(u'\n');
    EXPECT_EQ(outcome.failures[0], "latin1.xmp: is not UTF-8 text, so it was left as it was");
    EXPECT_TRUE(outcome.failures[1].startsWith("utf16.xmp: ")) << outcome.failures[1];
    EXPECT_TRUE(outcome.failures[2].startsWith("nodescription.xmp: ")) << outcome.failures[2];
    EXPECT_TRUE(outcome.failures[3].startsWith("unbound.xmp: ")) << outcome.failures[3];
    EXPECT_TRUE(outcome.failures[4].startsWith("unreadable.xmp: ")) << outcome.failures[4];
    for (const auto& [name, bytes] : sidecars)
        EXPECT_EQ(readFile(folder.file(QString::fromLatin1(name) + ".xmp")), bytes) << name;
}

TEST(RatingSidecars, FailedWritesAreReported) {
    TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/locked"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0555), 0);
    CullActions::Outcome outcome;
    runWithoutFileOverrides([&] {
        outcome = CullActions::writeXMP({itemOf(folder.file("locked/IMG_7.jpg"), CullFlag::pick, 1)});
    });
    ::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0755);
    EXPECT_EQ(outcome.moved, 0);
    ASSERT_EQ(outcome.failures.size(), 1);
    EXPECT_TRUE(outcome.failures[0].startsWith("IMG_7.xmp: ")) << outcome.failures[0];
    EXPECT_FALSE(QFileInfo::exists(folder.file("locked/IMG_7.xmp")));
}

// The real sidecars of three other programs, patched and then read back by exiftool.
TEST(RatingSidecars, RealSidecarsReadBackByExiftool) {
    const QString samples = QFileInfo(sharedPath("samples/sidecar")).canonicalFilePath();
    if (samples.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";
    if (QStandardPaths::findExecutable("exiftool").isEmpty()) GTEST_SKIP() << "exiftool is not installed";
    TempFolder folder;
    const std::tuple<const char*, CullFlag, qint64, const char*> cases[] = {
        {"IMG_5910.xmp", CullFlag::pick, 5, "Green"},
        {"digikam-example.xmp", CullFlag::reject, 2, "Red"},
        {"mire1.cr2.xmp", CullFlag::none, 4, nullptr},
    };
    for (const auto& [name, flag, stars, label] : cases) {
        const QString copy = folder.write(QString::fromLatin1(name), readFile(samples + "/" + name));
        const CullActions::Outcome outcome =
            CullActions::writeXMP({itemOf(folder.file("IMG.jpg"), flag, stars, {copy})});
        ASSERT_EQ(outcome.moved, 1) << name << outcome.failures.join(u'\n');

        QProcess exiftool;
        exiftool.start("exiftool", {"-j", "-XMP-xmp:Rating", "-XMP-xmp:Label", copy});
        ASSERT_TRUE(exiftool.waitForFinished(60000));
        const QJsonObject tags =
            QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array().at(0).toObject();
        EXPECT_EQ(tags.value("Rating").toInt(), flag == CullFlag::reject ? -1 : stars) << name;
        if (label)
            EXPECT_EQ(tags.value("Label").toString(), QString::fromLatin1(label)) << name;
        else
            EXPECT_FALSE(tags.contains("Label")) << name;
        // Only the rating and label changed: the rest of the file is byte for byte the original.
        QString original = QString::fromUtf8(readFile(samples + "/" + name));
        QString patched = QString::fromUtf8(readFile(copy));
        static const QRegularExpression ours(QStringLiteral(" ?xmp:(Rating|Label)=\"[^\"]*\""));
        EXPECT_EQ(patched.remove(ours), original.remove(ours)) << name;
    }
}
