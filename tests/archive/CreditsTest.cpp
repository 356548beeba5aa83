// Credits on archived copies: embedded into pictures without touching their image data, or
// written into XMP sidecars as exact text that XML and XMP readers accept.
#include "archive/ImageMetadataWriter.h"

#include "platform/codecs/ExifFiles.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "support/GeneratedMedia.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString copyright = QStringLiteral("© Ann & Bob <x> \"Studio\"");
const std::vector<QString> keywords{QStringLiteral("trip"), QStringLiteral("sea, north"),
                                    QStringLiteral("Ærø")};

// The sidecar made from nothing for the credits above, byte for byte.
const QString freshText = QStringLiteral(
    "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Brindlow\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">© Ann &amp; Bob &lt;x> &quot;Studio&quot;"
    "</rdf:li></rdf:Alt></dc:rights>\n"
    "   <dc:subject><rdf:Bag><rdf:li>trip</rdf:li><rdf:li>sea, north</rdf:li><rdf:li>Ærø</rdf:li>"
    "</rdf:Bag></dc:subject>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>");

const QString rightsLine = QStringLiteral(
    "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">© Ann &amp; Bob &lt;x> &quot;Studio&quot;"
    "</rdf:li></rdf:Alt></dc:rights>\n");
const QString subjectLine = QStringLiteral(
    "   <dc:subject><rdf:Bag><rdf:li>trip</rdf:li><rdf:li>sea, north</rdf:li><rdf:li>Ærø</rdf:li>"
    "</rdf:Bag></dc:subject>\n");

// xmllint's complaints about the file, empty when it is well-formed and namespace-correct XML.
QString xmllintErrors(const QString& path) {
    QProcess process;
    process.start("xmllint", {"--noout", "--nonet", path});
    EXPECT_TRUE(process.waitForFinished(30000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode() == 0 && errors.isEmpty() ? QString() : errors + QStringLiteral("(failed)");
}

// The credits as exiv2 reads them back.
struct ReadCredits {
    std::string rights; // the x-default entry
    std::vector<std::string> subject;
};

ReadCredits creditsIn(const Exiv2::XmpData& xmp) {
    ReadCredits credits;
    if (const auto rights = xmp.findKey(Exiv2::XmpKey("Xmp.dc.rights")); rights != xmp.end())
        if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&rights->value()))
            if (const auto entry = alt->value_.find("x-default"); entry != alt->value_.end())
                credits.rights = entry->second;
    if (const auto subject = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject")); subject != xmp.end())
        for (long i = 0; i < subject->count(); ++i)
            credits.subject.push_back(subject->toString(i));
    return credits;
}

const std::vector<std::string> expectedSubject{"trip", "sea, north", "Ærø"};

void expectSidecarReadsBack(const QString& path, const std::string& rights,
                            const std::vector<std::string>& subject) {
    EXPECT_EQ(xmllintErrors(path), QString()) << path.toStdString();
    ExifFiles::open(QString()); // initialises exiv2's XMP toolkit, once
    Exiv2::XmpData data;
    ASSERT_EQ(Exiv2::XmpParser::decode(data, readFile(path).toStdString()), 0) << path.toStdString();
    const ReadCredits credits = creditsIn(data);
    EXPECT_EQ(credits.rights, rights);
    EXPECT_EQ(credits.subject, subject);
}

QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({"*.bd-meta"}, QDir::Files | QDir::Hidden);
}

QUrl urlOf(const QString& path) {
    return QUrl::fromLocalFile(path);
}

} // namespace

TEST(Credits, NothingToWriteTouchesNothing) {
    TempFolder folder;
    const QString jpeg = GeneratedMedia::writeJpeg(folder.file("a.jpg"), {64, 48});
    const QString raw = folder.write("b.CR3", "raw bytes");
    const QByteArray before = readFile(jpeg);
    EXPECT_EQ(ImageMetadataWriter::apply(urlOf(jpeg), {}, {}), std::nullopt);
    EXPECT_EQ(ImageMetadataWriter::apply(urlOf(raw), {}, {}), std::nullopt);
    EXPECT_EQ(readFile(jpeg), before);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The picture keeps its pixels, its other metadata and its date; only the two properties change.
TEST(Credits, PicturesCarryTheCreditsInTheirOwnMetadata) {
    TempFolder folder;
    const QDateTime modified = QDateTime::fromString("2021-06-05T04:03:02.123Z", Qt::ISODateWithMs);
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y * 2, (x * y) % 256));
    const struct Case {
        const char* name;
        const char* format;
    } cases[] = {{"IMG_0042.JPG", nullptr}, {"b.jpeg", nullptr}, {"c.png", "PNG"}, {"d.TIFF", "TIFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(c.name);
        if (c.format)
            ASSERT_TRUE(picture.save(path, c.format));
        else
            GeneratedMedia::writeJpeg(path, {320, 240});
        {
            // Metadata of its own, among them a rights entry in another language, which stays.
            Exiv2::Image::AutoPtr image = ExifFiles::open(path);
            ASSERT_TRUE(image.get());
            image->readMetadata();
            image->exifData()["Exif.Image.Model"] = "Test Camera";
            image->xmpData()["Xmp.xmp.Rating"] = "4";
            image->xmpData()["Xmp.dc.rights"] = "lang=de-DE Alle Rechte";
            image->xmpData()["Xmp.dc.subject"] = "old";
            image->writeMetadata();
        }
        FileOps::setModificationDate(path, modified);
        const QImage pixelsBefore(path);
        ASSERT_FALSE(pixelsBefore.isNull());

        EXPECT_EQ(ImageMetadataWriter::apply(urlOf(path), copyright, keywords), urlOf(path));

        EXPECT_EQ(QImage(path), pixelsBefore);
        EXPECT_EQ(FileStatus::require(path, FollowLinks::No).modified, modified);
        Exiv2::Image::AutoPtr image = ExifFiles::open(path);
        ASSERT_TRUE(image.get());
        image->readMetadata();
        const ReadCredits credits = creditsIn(image->xmpData());
        EXPECT_EQ(credits.rights, copyright.toStdString());
        EXPECT_EQ(credits.subject, expectedSubject);
        const auto* rights =
            dynamic_cast<const Exiv2::LangAltValue*>(&image->xmpData()["Xmp.dc.rights"].value());
        ASSERT_TRUE(rights);
        EXPECT_EQ(rights->value_.at("de-DE"), "Alle Rechte");
        EXPECT_EQ(image->xmpData()["Xmp.xmp.Rating"].toString(), "4");
        EXPECT_EQ(image->exifData()["Exif.Image.Model"].toString(), "Test Camera");
    }
    EXPECT_EQ(leftovers(folder.path()), QStringList());
    EXPECT_EQ(QDir(folder.path()).entryList({"*.xmp"}, QDir::Files), QStringList());
}

// RAW files, videos, HEIC (which cannot be written here) and pictures that will not open all get the
// fresh sidecar; the file itself is left exactly as it was.
TEST(Credits, EverythingElseGetsAFreshSidecar) {
    TempFolder folder;
    const QString heic = GeneratedMedia::writeHeic(folder.file("IMG_0007.HEIC"), {64, 48});
    const struct Case {
        QString path;
        QString sidecar;
    } cases[] = {
        {folder.write("IMG_0042.CR3", "not really a raw"), folder.file("IMG_0042.xmp")},
        {folder.write("clip.MOV", "not really a movie"), folder.file("clip.xmp")},
        {folder.write("broken.jpg", "\xFF\xD8\xFF garbage that is no JPEG"), folder.file("broken.xmp")},
        {folder.write("text.png", "a PNG name on text"), folder.file("text.xmp")},
        {folder.write("noextension", "data"), folder.file("noextension.xmp")},
        {heic, folder.file("IMG_0007.xmp")},
    };
    for (const Case& c : cases) {
        if (c.path.isEmpty()) continue; // no HEIC encoder here
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray before = readFile(c.path);
        EXPECT_EQ(ImageMetadataWriter::apply(urlOf(c.path), copyright, keywords), urlOf(c.sidecar));
        EXPECT_EQ(readFile(c.path), before);
        EXPECT_EQ(QString::fromUtf8(readFile(c.sidecar)), freshText);
        expectSidecarReadsBack(c.sidecar, copyright.toStdString(), expectedSubject);
    }
    EXPECT_EQ(leftovers(folder.path()), QStringList());
}

TEST(Credits, SidecarHoldsOnlyTheCreditsGiven) {
    TempFolder folder;
    const QString onlyRights = folder.write("a.NEF", "raw");
    const QString onlyKeywords = folder.write("b.NEF", "raw");
    ImageMetadataWriter::apply(urlOf(onlyRights), copyright, {});
    ImageMetadataWriter::apply(urlOf(onlyKeywords), {}, keywords);
    const QString rights = QString::fromUtf8(readFile(folder.file("a.xmp")));
    const QString subject = QString::fromUtf8(readFile(folder.file("b.xmp")));
    EXPECT_TRUE(rights.contains(rightsLine) && !rights.contains("dc:subject")) << rights.toStdString();
    EXPECT_TRUE(subject.contains(subjectLine) && !subject.contains("dc:rights")) << subject.toStdString();
    expectSidecarReadsBack(folder.file("a.xmp"), copyright.toStdString(), {});
    expectSidecarReadsBack(folder.file("b.xmp"), {}, expectedSubject);
}

// Values no XML document may hold as they are: "]]>" in character data, control characters and
// lone surrogates. The sidecar must still parse and carry the rest of the value.
TEST(Credits, HostileValuesStillGiveWellFormedSidecars) {
    TempFolder folder;
    const QString raw = folder.write("a.ARW", "raw");
    const QString hostile = QStringLiteral("A]]>B") + QChar(0x01) + QStringLiteral("C") + QChar(0xD800) +
                            QStringLiteral("D</x:xmpmeta>");
    ASSERT_TRUE(ImageMetadataWriter::apply(urlOf(raw), hostile, {QStringLiteral("k]]>")}));
    const QString text = QString::fromUtf8(readFile(folder.file("a.xmp")));
    EXPECT_TRUE(text.contains(QStringLiteral("A]]&gt;BC\uFFFDD&lt;/x:xmpmeta>"))) << text.toStdString();
    expectSidecarReadsBack(folder.file("a.xmp"), "A]]>BC\uFFFDD</x:xmpmeta>", {"k]]>"});
}

TEST(Credits, ExistingSidecarsGainTheLines) {
    const QString head =
        QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n");
    const QString tail = QStringLiteral(" </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
    const QString dc = QStringLiteral("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
    const QString xmp = QStringLiteral("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"");
    const QString lines = rightsLine + subjectLine;
    const struct Case {
        const char* name;
        QString before;
        QString after; // empty: a fresh sidecar
        std::string rights = copyright.toStdString();
        std::vector<std::string> subject = expectedSubject;
    } cases[] = {
        {"closing tag, no Dublin Core",
         head + "  <rdf:Description rdf:about=\"\" " + xmp +
             ">\n   <xmp:Rating>3</xmp:Rating>\n  </rdf:Description>\n" + tail,
         head + "  <rdf:Description " + dc + " rdf:about=\"\" " + xmp +
             ">\n   <xmp:Rating>3</xmp:Rating>\n  " + lines + "  </rdf:Description>\n" + tail},
        {"self-closing description",
         head + "  <rdf:Description rdf:about=\"\" " + xmp + " xmp:Rating=\"3\"/>\n" + tail,
         head + "  <rdf:Description " + dc + " rdf:about=\"\" " + xmp + " xmp:Rating=\"3\">\n" + lines +
             "  </rdf:Description>\n" + tail},
        {"earlier credits stay before the new ones",
         head + "  <rdf:Description rdf:about=\"\" " + dc +
             ">\n   <dc:title>T</dc:title>\n  </rdf:Description>\n" + tail,
         head + "  <rdf:Description rdf:about=\"\" " + dc + ">\n   <dc:title>T</dc:title>\n  " + lines +
             "  </rdf:Description>\n" + tail},
        {"opening tag broken over lines, as exiv2 writes it",
         head + "  <rdf:Description\n    rdf:about=\"\"\n    " + xmp + "\n   xmp:Rating=\"2\"/>\n" + tail,
         head + "  <rdf:Description " + dc + "\n    rdf:about=\"\"\n    " + xmp + "\n   xmp:Rating=\"2\">\n" +
             lines + "  </rdf:Description>\n" + tail},
        {"content in a second description, after a self-closing one",
         head + "  <rdf:Description rdf:about=\"\" " + xmp +
             " xmp:Rating=\"1\"/>\n  <rdf:Description rdf:about=\"\" " + xmp +
             ">\n   <xmp:Label>Red</xmp:Label>\n  </rdf:Description>\n" + tail,
         head + "  <rdf:Description rdf:about=\"\" " + xmp + " xmp:Rating=\"1\"/>\n  <rdf:Description " + dc +
             " rdf:about=\"\" " + xmp + ">\n   <xmp:Label>Red</xmp:Label>\n  " + lines +
             "  </rdf:Description>\n" + tail},
        {"no description at all", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", {}},
        {"not UTF-8", QString::fromLatin1("<rdf:Description \xE9/>"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const QString raw = folder.write("IMG_1.DNG", "raw");
        const QString sidecar = c.name == std::string("not UTF-8")
                                    ? folder.write("IMG_1.xmp", c.before.toLatin1())
                                    : folder.write("IMG_1.xmp", c.before.toUtf8());
        EXPECT_EQ(ImageMetadataWriter::apply(urlOf(raw), copyright, keywords), urlOf(sidecar));
        EXPECT_EQ(QString::fromUtf8(readFile(sidecar)), c.after.isEmpty() ? freshText : c.after);
        expectSidecarReadsBack(sidecar, c.rights, c.subject);
    }
}

TEST(Credits, ApplyingTwiceAddsTheLinesTwice) {
    TempFolder folder;
    const QString raw = folder.write("IMG_1.RAF", "raw");
    ImageMetadataWriter::apply(urlOf(raw), copyright, keywords);
    ImageMetadataWriter::apply(urlOf(raw), copyright, keywords);
    const QString text = QString::fromUtf8(readFile(folder.file("IMG_1.xmp")));
    EXPECT_EQ(text.count(rightsLine), 2);
    EXPECT_EQ(text.count(subjectLine), 2);
    EXPECT_EQ(text.count("xmlns:dc="), 1);
    EXPECT_EQ(xmllintErrors(folder.file("IMG_1.xmp")), QString());
}

// A description the lines cannot be added to (cut off mid-tag) is left alone: no credits are
// claimed for a file that does not hold them.
TEST(Credits, UnfinishedDescriptionIsLeftAlone) {
    TempFolder folder;
    const QString raw = folder.write("IMG_1.ORF", "raw");
    const QByteArray cut = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description rdf:about=\"";
    const QString sidecar = folder.write("IMG_1.xmp", cut);
    EXPECT_EQ(ImageMetadataWriter::apply(urlOf(raw), copyright, keywords), std::nullopt);
    EXPECT_EQ(readFile(sidecar), cut);
}

// A drive that refuses the temporary copy (full) or every write (read-only): the picture stays as
// it was, nothing of the attempt is left, and no credits are claimed since no sidecar fits either.
TEST(Credits, RefusingDriveLeavesThePictureAndNoTraces) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        TestDrive drive = TestDrives::tmpfs("CREDITS", 4);
        const QString jpeg = GeneratedMedia::writeJpeg(drive.path("IMG_1.JPG"), {640, 480});
        const QByteArray before = readFile(jpeg);
        if (full) {
            QFile filler(drive.path("filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray chunk = patternBytes(64 * 1024);
            while (filler.write(chunk) == chunk.size() && filler.flush()) {
            }
        } else {
            drive.setReadOnly(true);
        }
        const QStringList entries =
            QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(ImageMetadataWriter::apply(urlOf(jpeg), copyright, keywords), std::nullopt);
        EXPECT_EQ(readFile(jpeg), before);
        EXPECT_EQ(QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  entries);
    }
}
