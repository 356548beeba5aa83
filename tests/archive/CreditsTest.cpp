// Credits on archived copies: embedded by a run into pictures without touching their image data,
// or written into XMP sidecars as exact text that XML and XMP readers accept.
#include "archive/ArchiveProgress.h"
#include "archive/Archiver.h"
#include "archive/ImageMetadataWriter.h"

#include "catalog/Catalog.h"
#include "core/Url.h"
#include "platform/codecs/ExifFiles.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileStatus.h"
#include "support/GeneratedMedia.h"
#include "support/ReadFile.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

namespace {

// Holds a character outside ASCII and the ones XML treats specially. In the expected sidecar text
// the ampersand, the opening angle bracket and the quotes are escaped, while the closing bracket
// stays as it is.
const QString copyright = QStringLiteral("© Ann & Bob <x> \"Studio\"");
// The comma inside the second keyword checks that keywords are kept as separate list entries:
// splitting on commas anywhere along the way would give four instead of three.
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

// The same text as in the fresh sidecar, with its indent and line end, so that the tests can look
// for it or insert it as a whole line.
const QString rightsLine = QStringLiteral(
    "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">© Ann &amp; Bob &lt;x> &quot;Studio&quot;"
    "</rdf:li></rdf:Alt></dc:rights>\n");
const QString subjectLine = QStringLiteral(
    "   <dc:subject><rdf:Bag><rdf:li>trip</rdf:li><rdf:li>sea, north</rdf:li><rdf:li>Ærø</rdf:li>"
    "</rdf:Bag></dc:subject>\n");

// xmllint's complaints about the file, empty when it is well-formed and namespace-correct XML.
QString xmllintErrors(const QString& path) {
    QProcess process;
    // The option --nonet keeps xmllint from fetching anything over the network, and --noout
    // suppresses the parsed document so that only complaints remain.
    process.start("xmllint", {"--noout", "--nonet", path});
    // A program that cannot be started also fails here, so a missing xmllint shows up as a failure
    // and is not taken for a clean result.
    EXPECT_TRUE(process.waitForFinished(30000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // Any text on the error stream counts as a complaint, even with exit code 0. The added
    // "(failed)" keeps the result non-empty when the program fails without saying why.
    return process.exitCode() == 0 && errors.isEmpty() ? QString() : errors + QStringLiteral("(failed)");
}

// The credits as exiv2 reads them back.
struct ReadCredits {
    std::string rights; // the x-default entry
    std::vector<std::string> subject;
};

// A property that is absent, or rights of another type or without an x-default entry, leaves its
// field empty. Callers compare with empty values to check that a credit was not written.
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

// The keywords above as UTF-8, in the same order, since the comparison is between ordered lists.
const std::vector<std::string> expectedSubject{"trip", "sea, north", "Ærø"};

// Checks the file with two independent readers, xmllint for the XML and exiv2 for the XMP. The
// fatal assertion on decoding ends only this helper; the calling test goes on.
void expectSidecarReadsBack(const QString& path, const std::string& rights,
                            const std::vector<std::string>& subject) {
    EXPECT_EQ(xmllintErrors(path), QString()) << path.toStdString();
    ExifFiles::open(QString()); // initialises exiv2's XMP toolkit, once
    Exiv2::XmpData data;
    // The decoder returns 0 on success; any other value means that the packet could not be parsed.
    ASSERT_EQ(Exiv2::XmpParser::decode(data, readFile(path).toStdString()), 0) << path.toStdString();
    const ReadCredits credits = creditsIn(data);
    EXPECT_EQ(credits.rights, rights);
    EXPECT_EQ(credits.subject, subject);
}

// What a run leaves in its archive folder besides the copies, their sidecars and its manifest:
// partial files, credit work files, anything hidden.
QStringList leftovers(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Removes the names that are neither hidden nor partial files, so "IMG_1.xmp" goes while
    // ".work" and "a.jpg.brindlow-partial" stay. An empty result means the run cleaned up after
    // itself.
    names.removeIf([](const QString& name) {
        return !name.startsWith(u'.') && !name.endsWith(QStringLiteral(".brindlow-partial"));
    });
    return names;
}

// Every item is made as a photo, the video sample included, with a fixed date and the file's
// present size. The file must therefore be in its final state before this is called.
MediaItem itemOf(const QString& path) {
    return MediaItem(Url::fromPath(path), {}, MediaKind::photo, QFileInfo(path).size(), 0, std::nullopt,
                     QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC), std::nullopt);
}

// A run of `items` with the credits above, flat into `root`, over a catalog of its own.
ArchiveProgress runWithCredits(const std::vector<MediaItem>& items, const QString& root) {
    // The catalog's folder is declared first so that it outlives the catalog. Both are gone when
    // the function returns; the copies in the root and the returned progress are what the tests
    // can look at.
    TempFolder data;
    Catalog catalog(Url::fromPath(data.file("Catalog.sqlite")));
    Archiver archiver(catalog);
    ArchiveOptions options(Url::fromPath(root));
    // Flat puts the copies directly into the root, where the tests look for them under their own
    // names.
    options.layout = ArchiveLayout::flat;
    options.makePreviews = false;
    options.copyright = copyright;
    options.keywords = QStringList(keywords.begin(), keywords.end());
    return archiver.run(items, options, {});
}

// The bytes `path` holds once `credited` is written there.
void writeBytes(const QString& path, const QByteArray& credited) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(credited), credited.size());
}

} // namespace

// The picture keeps its pixels, its other metadata and its date; only the two properties change.
TEST(Credits, PicturesCarryTheCreditsInTheirOwnMetadata) {
    TempFolder sources;
    TempFolder archive;
    // The milliseconds are there on purpose: the comparison at the end fails if the date is
    // restored only to whole seconds.
    const QDateTime modified = QDateTime::fromString("2021-06-05T04:03:02.123Z", Qt::ISODateWithMs);
    QImage picture(160, 120, QImage::Format_RGB32);
    // Neighbouring pixels differ, so shifted or altered image data would show in the comparison.
    // All values fit a byte: the largest green is 119 * 2 = 238.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y * 2, (x * y) % 256));
    // A null format means the file comes from the JPEG generator; the others are saved by Qt from
    // the picture above. The names mix upper and lower case extensions.
    const struct Case {
        const char* name;
        const char* format;
    } cases[] = {{"IMG_0042.JPG", nullptr}, {"b.jpeg", nullptr}, {"c.png", "PNG"}, {"d.TIFF", "TIFF"}};
    std::vector<MediaItem> items;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = sources.file(c.name);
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
            // The "lang=" prefix is exiv2's notation for the language of an entry. With only a
            // German entry here, the run has to add the x-default one and keep this one.
            image->xmpData()["Xmp.dc.rights"] = "lang=de-DE Alle Rechte";
            // The old keyword must be gone afterwards, as the expected list does not hold it:
            // keywords are replaced, while rights entries in other languages stay.
            image->xmpData()["Xmp.dc.subject"] = "old";
            image->writeMetadata();
        }
        // Comes after the metadata is written, because that write gives the file a new
        // modification date.
        FileOps::setModificationDate(path, modified);
        items.push_back(itemOf(path));
    }

    const ArchiveProgress done = runWithCredits(items, archive.path());

    // Fatal, since the checks below read the copies; the run's own errors are printed to explain a
    // shortfall.
    ASSERT_EQ(done.copied, int(items.size())) << done.errors.join('\n').toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = archive.file(c.name);
        const QImage pixelsBefore(sources.file(c.name));
        ASSERT_FALSE(pixelsBefore.isNull());
        // Different bytes but equal pixels on the next line: the metadata did change, and the
        // image data was not altered on the way.
        EXPECT_NE(readFile(path), readFile(sources.file(c.name)));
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
    EXPECT_EQ(leftovers(archive.path()), QStringList());
    // Credits that went into the pictures must not be written a second time beside them.
    EXPECT_EQ(QDir(archive.path()).entryList({"*.xmp"}, QDir::Files), QStringList());
}

// RAW files, videos, HEIC (which cannot be written here) and pictures that will not open all get the
// fresh sidecar; the copy itself is its source's bytes.
TEST(Credits, EverythingElseGetsAFreshSidecar) {
    TempFolder sources;
    TempFolder archive;
    // The two camera samples come from a shared folder and cannot be generated, so the test is
    // skipped when either is missing.
    const QString raw = sharedPath("samples/raw/CanonRaw.cr3");
    const QString video = sharedPath("samples/video/meta.mov");
    if (!QFileInfo::exists(raw) || !QFileInfo::exists(video)) GTEST_SKIP() << "camera samples not found";
    const QString heic = GeneratedMedia::writeHeic(sources.file("IMG_0007.HEIC"), {64, 48});
    const struct Case {
        QString path;
        QString name;    // of the copy
        // The sidecar's name swaps the extension for .xmp, as in IMG_0007.HEIC and IMG_0007.xmp. A
        // name without an extension just gets .xmp added.
        QString sidecar; // beside the copy
    } cases[] = {
        {raw, "CanonRaw.cr3", "CanonRaw.xmp"},
        {video, "meta.mov", "meta.xmp"},
        {sources.write("broken.jpg", "\xFF\xD8\xFF garbage that is no JPEG"), "broken.jpg", "broken.xmp"},
        {sources.write("text.png", "a PNG name on text"), "text.png", "text.xmp"},
        {sources.write("noextension", "data"), "noextension", "noextension.xmp"},
        {heic, "IMG_0007.HEIC", "IMG_0007.xmp"},
    };
    std::vector<MediaItem> items;
    for (const Case& c : cases)
        if (!c.path.isEmpty()) items.push_back(itemOf(c.path)); // no HEIC encoder: no HEIC case

    const ArchiveProgress done = runWithCredits(items, archive.path());

    ASSERT_EQ(done.copied, int(items.size())) << done.errors.join('\n').toStdString();
    for (const Case& c : cases) {
        if (c.path.isEmpty()) continue;
        SCOPED_TRACE(c.name.toStdString());
        // Compared with the source byte for byte, so a failed attempt to embed credits, as with
        // the broken JPEG, must leave no mark on the copy.
        EXPECT_EQ(readFile(archive.file(c.name)), readFile(c.path));
        EXPECT_EQ(QString::fromUtf8(readFile(archive.file(c.sidecar))), freshText);
        expectSidecarReadsBack(archive.file(c.sidecar), copyright.toStdString(), expectedSubject);
    }
    EXPECT_EQ(leftovers(archive.path()), QStringList());
}

TEST(Credits, SidecarHoldsOnlyTheCreditsGiven) {
    TempFolder folder;
    // An empty list or string leaves out the whole property, not just its value, which the checks
    // for the absent dc: name confirm.
    const QString rights = ImageMetadataWriter::freshSidecar(copyright, {});
    const QString subject = ImageMetadataWriter::freshSidecar({}, keywords);
    EXPECT_TRUE(rights.contains(rightsLine) && !rights.contains("dc:subject")) << rights.toStdString();
    EXPECT_TRUE(subject.contains(subjectLine) && !subject.contains("dc:rights")) << subject.toStdString();
    expectSidecarReadsBack(folder.write("a.xmp", rights.toUtf8()), copyright.toStdString(), {});
    expectSidecarReadsBack(folder.write("b.xmp", subject.toUtf8()), {}, expectedSubject);
}

// Values no XML document may hold as they are: "]]>" in character data, control characters and
// lone surrogates. The sidecar must still parse and carry the rest of the value.
TEST(Credits, HostileValuesStillGiveWellFormedSidecars) {
    TempFolder folder;
    // The end of the value is a closing tag that would end the packet early if it were written
    // unescaped.
    const QString hostile = QStringLiteral("A]]>B") + QChar(0x01) + QStringLiteral("C") + QChar(0xD800) +
                            QStringLiteral("D</x:xmpmeta>");
    const QString text = ImageMetadataWriter::freshSidecar(hostile, {QStringLiteral("k]]>")});
    // Traced through: the bracket after "]]" becomes &gt;, the control character is dropped, the
    // lone surrogate turns into U+FFFD and the opening bracket becomes &lt;. The last closing
    // bracket stays plain, as no "]]" comes before it.
    EXPECT_TRUE(text.contains(QStringLiteral("A]]&gt;BC\uFFFDD&lt;/x:xmpmeta>"))) << text.toStdString();
    expectSidecarReadsBack(folder.write("a.xmp", text.toUtf8()), "A]]>BC\uFFFDD</x:xmpmeta>", {"k]]>"});
}

// A sidecar the credits go into (one copied with its RAW file, in its verified partial file).
TEST(Credits, ExistingSidecarsGainTheLines) {
    // Head and tail enclose the part that differs between the cases, so each case spells out just
    // its descriptions.
    const QString head =
        QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n");
    const QString tail = QStringLiteral(" </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
    const QString dc = QStringLiteral("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
    const QString xmp = QStringLiteral("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"");
    // Rights come before keywords, the order in which both are expected in every edited sidecar.
    const QString lines = rightsLine + subjectLine;
    // The cases share one pattern. The Dublin Core namespace is declared right after
    // "<rdf:Description" unless it is already there, and the lines go directly before the closing
    // tag, after its indent. A self-closing tag is opened up first and given a closing tag, unless
    // a later description has content, which then takes the lines.
    const struct Case {
        const char* name;
        QString before;
        QString after; // empty: a fresh sidecar
        // The cases leave this and the subject at their defaults, so each sidecar must read back
        // with the same credits, however it looked before.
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
        // The name is compared as a std::string because comparing two char pointers would not
        // compare their text. This case is written as Latin-1: a lone E9 byte before "/" is
        // invalid UTF-8, whereas toUtf8 would turn it into a valid character.
        const QString sidecar = c.name == std::string("not UTF-8")
                                    ? folder.write("IMG_1.xmp", c.before.toLatin1())
                                    : folder.write("IMG_1.xmp", c.before.toUtf8());
        // The function returns the new content and the test writes it to disk itself, so that the
        // readers below see a real file.
        const std::optional<QByteArray> credited =
            ImageMetadataWriter::creditedSidecar(sidecar, copyright, keywords);
        ASSERT_TRUE(credited);
        EXPECT_EQ(QString::fromUtf8(*credited), c.after.isEmpty() ? freshText : c.after);
        writeBytes(sidecar, *credited);
        expectSidecarReadsBack(sidecar, c.rights, c.subject);
    }
}

TEST(Credits, CreditingTwiceAddsTheLinesTwice) {
    TempFolder folder;
    const QString sidecar = folder.file("IMG_1.xmp");
    // The first round finds no file at this path and yields a fresh sidecar; the second adds to
    // that one.
    for (int i = 0; i < 2; ++i) {
        const std::optional<QByteArray> credited =
            ImageMetadataWriter::creditedSidecar(sidecar, copyright, keywords);
        ASSERT_TRUE(credited);
        writeBytes(sidecar, *credited);
    }
    const QString text = QString::fromUtf8(readFile(sidecar));
    EXPECT_EQ(text.count(rightsLine), 2);
    EXPECT_EQ(text.count(subjectLine), 2);
    // The second round has to reuse the declaration that is there, as an attribute given twice in
    // one tag is not well-formed XML.
    EXPECT_EQ(text.count("xmlns:dc="), 1);
    EXPECT_EQ(xmllintErrors(sidecar), QString());
}

// A description the lines cannot be added to (cut off mid-tag) takes none: no credits are claimed
// for a file that does not hold them.
TEST(Credits, UnfinishedDescriptionIsLeftAlone) {
    TempFolder folder;
    // The text stops inside an attribute value, so the description has no end at which lines could
    // go. Unlike a file without any description, it is not replaced by a fresh sidecar either.
    const QByteArray cut = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description rdf:about=\"";
    EXPECT_EQ(ImageMetadataWriter::creditedSidecar(folder.write("IMG_1.xmp", cut), copyright, keywords),
              std::nullopt);
}

// A drive that refuses the work file (full) or every write (read-only): the verified picture stays
// as it was, nothing of the attempt is left, and embedding answers false (the run then puts the
// credits beside it).
TEST(Credits, RefusingDriveLeavesThePictureAndNoTraces) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "read-only");
        TestDrive drive = TestDrives::tmpfs("CREDITS", 4);
        // Written while the drive still has room and accepts writes. It has the partial name that
        // a copy bears before it gets its final one.
        const QString jpeg = GeneratedMedia::writeJpeg(drive.path("IMG_1.JPG.brindlow-partial"), {640, 480});
        const QByteArray before = readFile(jpeg);
        if (full) {
            QFile filler(drive.path("filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray chunk = patternBytes(64 * 1024);
            // A write may only reach QFile's buffer and look successful, so the flush is needed to
            // make the full drive show. The loop ends at the first short write or failed flush.
            while (filler.write(chunk) == chunk.size() && filler.flush()) {
            }
        } else {
            drive.setReadOnly(true);
        }
        // Listed after the drive was filled, so the filler belongs to the expected entries and
        // only something left by the attempt would make a difference.
        const QStringList entries =
            QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const DriveFiles::Folder folder =
            DriveFiles::openFolder(drive.mountPoint(), drive.mountPoint(), DriveFiles::CreateMissing::No);
        // The names are, in order, the partial file to credit, the work file beside it and the
        // final name. The last is passed separately, as the partial's own ending does not tell the
        // picture's format.
        EXPECT_FALSE(ImageMetadataWriter::embedInFolder(
            folder, "IMG_1.JPG.brindlow-partial", Archiver::creditWorkName("IMG_1.JPG.brindlow-partial"),
            "IMG_1.JPG", copyright, keywords));
        EXPECT_EQ(readFile(jpeg), before);
        EXPECT_EQ(QDir(drive.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  entries);
    }
}
