// The drive index page: its data script, page, read-me and thumbnails on real files, and the page
// itself loaded and driven in a headless browser, with a hostile catalog among the cases.
#include "archive/DriveIndexWriter.h"

#include "PlainAsset.h"

#include "catalog/Catalog.h"
#include "core/Json.h"
#include "core/Url.h"
#include "media/JpegWriter.h"
#include "support/GeneratedMedia.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <optional>
#include <set>
#include <vector>

namespace {

// The tests build this with positional braces, so the order of the fields matters and a new one
// belongs at the end. A path alone gives a dated photo of 1234 bytes without labels, text or
// preview.
struct Item {
    QString relPath;
    MediaKind kind = MediaKind::photo;
    // std::nullopt makes an undated item, which the page lists after the dated ones.
    std::optional<QDateTime> date = QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);
    std::vector<QString> labels;
    QString text;
    // The file name of a preview in the catalog's previews folder. Nothing checks it here, so a
    // test may name a preview that does not exist or lies outside that folder.
    std::optional<QString> thumb;
    qint64 size = 1234;
};

// A drive folder and a catalog whose previews lie in a folder of its own.
class IndexedDrive {
public:
    // On the mounted drive at `mountPoint`, else on a small memory drive of its own (the page is
    // written only onto a drive mounted where it is said to be).
    explicit IndexedDrive(const QString& mountPoint = {})
        : ownDrive(mountPoint.isEmpty() ? std::optional(TestDrives::tmpfs(QStringLiteral("Indexed"), 32))
                                        : std::nullopt),
          root(ownDrive ? ownDrive->mountPoint() : mountPoint) {}

    // Adds a catalog row only: no file is made at relPath, so a test that needs the item's folder
    // on the drive has to create it.
    void add(const Item& item) const {
        Catalog::NewAsset asset = plainAsset(uuid, item.relPath, item.kind, item.size);
        asset.captureDate = item.date;
        asset.width = 4000;
        asset.height = 3000;
        asset.labels = item.labels;
        asset.thumbName = item.thumb;
        asset.ocr = item.text;
        catalog->insert(asset);
    }
    // A catalog preview of `size` named `name`.
    void preview(const QString& name, QSize size = {400, 300}, int seed = 1) const {
        GeneratedMedia::writeJpeg(previews() + QLatin1Char('/') + name, size, seed);
    }
    QString previews() const { return Url::path(catalog->previewsDirectory()); }
    // Writes the page for the drive's whole top. The test of a folder page calls the overload that
    // also takes the folder.
    void write() const { DriveIndexWriter::write(uuid, Url::fromPath(root), *catalog); }
    // With no name this is the index folder itself, which the link test needs in order to plant a
    // link in its place.
    QString index(const QString& name = {}) const {
        return root + QStringLiteral("/Brindlow Index") +
               (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    // Unwraps the script to the JSON inside it, by cutting the 17 characters of the assignment in
    // front and the closing semicolon and newline. A script of another shape gives an empty Json,
    // so the caller's check on the records fails instead of the parser.
    Json records() const {
        const QByteArray script = readFile(index(QStringLiteral("data.js")));
        const QByteArray prefix = "window.BD_DATA = ";
        if (!script.startsWith(prefix) || !script.endsWith(";\n")) return Json();
        return Json::parse(script.mid(prefix.size(), script.size() - prefix.size() - 2).toStdString());
    }

    // Declared before root, whose initialiser reads it. It is empty when a test passes a mount
    // point, and that test must then keep its own TestDrive alive longer than this object.
    std::optional<TestDrive> ownDrive;
    // Must stay above catalog: the database is opened inside this folder, and members are
    // destroyed in reverse, so the catalog goes before the folder that holds it.
    TempFolder data;
    const QString root;
    const QString uuid = QStringLiteral("DRIVE-1");
    // The pointer does not pass constness on to the Catalog, which is how the const add can
    // insert.
    std::unique_ptr<Catalog> catalog =
        std::make_unique<Catalog>(Url::fromPath(data.path() + QStringLiteral("/Catalog.sqlite")));
};

// Goes through at, so a missing key throws instead of passing for an empty string, a value that
// several tests expect.
QString member(const Json& record, const char* key) {
    return QString::fromStdString(record.at(key).get<std::string>());
}

// Asks the reader for the size without decoding the picture. A missing or unreadable file gives an
// invalid size, which equals none of the expected ones.
QSize imageSize(const QString& path) {
    return QImageReader(path).size();
}

// Chromium run headless on a copy of the page with `probe` appended, which may set the controls;
// answers the document as rendered, or nothing when the browser did not run.
std::optional<QString> renderedPage(const IndexedDrive& drive, const QString& probe,
                                    const QString& screenshot = {}) {
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty()) return std::nullopt;
    QByteArray page = readFile(drive.index(QStringLiteral("index.html")));
    // The probe goes at the end of the body, so the controls it looks up by id have already been
    // parsed.
    page.replace("</body>", "<script>" + probe.toUtf8() + "</script>\n</body>");
    // The copy lies beside index.html so that data.js, the thumbnails and the links starting with
    // ../ resolve just as they do for the real page.
    const QString probePath = drive.index(QStringLiteral("probe.html"));
    QFile file(probePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) return std::nullopt;
    // Closing flushes the buffered bytes; without it the browser could load a page cut short.
    file.close();

    // A profile of its own keeps the run apart from the user's browser settings and from other
    // runs.
    TempFolder profile;
    // Chromium will not start as root with its sandbox on, hence --no-sandbox. The virtual time
    // budget lets the page's scripts and timers run for 3000 simulated milliseconds before the
    // result is taken.
    QStringList arguments{"--headless",
                          "--no-sandbox",
                          "--disable-gpu",
                          "--disable-background-networking",
                          "--disable-component-update",
                          "--disable-sync",
                          "--no-first-run",
                          "--user-data-dir=" + profile.path(),
                          "--window-size=1200,900",
                          "--virtual-time-budget=3000"};
    // Either the document or a picture is produced. With a screenshot path the returned text is
    // not the document, and the caller should look at the picture file.
    arguments << (screenshot.isEmpty() ? QStringLiteral("--dump-dom") : "--screenshot=" + screenshot);
    // The index folder's name holds a space, which the full encoding turns into %20.
    arguments << QUrl::fromLocalFile(probePath).toString(QUrl::FullyEncoded);
    QProcess chromium;
    chromium.start(browser, arguments);
    // False also when the process could not be started. The failure is recorded here and the
    // answer is an empty string, not nullopt, so a caller's ASSERT_TRUE on the optional still
    // passes and its later checks run on empty text.
    if (!chromium.waitForFinished(120'000) || chromium.exitCode() != 0) {
        ADD_FAILURE() << "chromium failed: " << chromium.readAllStandardError().toStdString();
        return QString();
    }
    QFile::remove(probePath);
    return QString::fromUtf8(chromium.readAllStandardOutput());
}

// This has to be a macro because GTEST_SKIP returns from the function it stands in, which must be
// the test body. The do-while makes it a single statement that takes a semicolon.
#define SKIP_WITHOUT_CHROMIUM()                                                                              \
    do {                                                                                                     \
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())                            \
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";                  \
    } while (false)

// Sets a control as a user would, so its input event fires.
QString setControl(const QString& id, const QString& value) {
    // Wrapped in a function of its own so that several results can be joined into one probe
    // without their variables meeting. The id and value go between single quotes unescaped, so
    // neither may hold a quote or a backslash.
    return QStringLiteral("(function(){var e=document.getElementById('%1');e.value='%2';"
                          "e.dispatchEvent(new Event('input'));})();")
        .arg(id, value);
}

// Takes the first bold text after each card's opening tag, in document order. The names stay as
// the browser serialises them, so a less-than sign in a name reads as &lt; here.
QStringList cardNames(const QString& dom) {
    QStringList names;
    static const QRegularExpression name(QStringLiteral("<a class=\"card\"[^>]*>.*?<b>(.*?)</b>"));
    for (auto match = name.globalMatch(dom); match.hasNext();)
        names << match.next().captured(1);
    return names;
}

// Gives an empty string when the page has no such element, so a comparison with the expected count
// fails.
QString countText(const QString& dom) {
    static const QRegularExpression count(QStringLiteral("<span id=\"count\">(.*?)</span>"));
    return count.match(dom).captured(1);
}

} // namespace

TEST(DriveIndexWriter, RecordsCarryEachItemsValuesAsJsonText) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    IndexedDrive drive;
    // With 400 of these the text has 800 code units. A cut at 300 characters has to keep 600
    // units, where a cut by code units would keep only 150 characters.
    const QString combined = QStringLiteral("e\u0301"); // one character, two code units
    drive.add({QStringLiteral("2024/2024-05-01/My photo #1.jpg")});
    drive.add({QStringLiteral("ROOT.JPG"), MediaKind::raw, std::nullopt});
    // The name mixes characters that must be encoded in a link with ones that may stand as they
    // are, the time carries milliseconds, and the text is longer than the limit.
    drive.add({QStringLiteral("x/a?b%c!$&'()*+,-.:=@_~é.mov"),
               MediaKind::video,
               QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5, 678), Qt::UTC),
               {QStringLiteral("beach")},
               QString(1000, QLatin1Char('w'))});
    drive.add({QStringLiteral("t/accents.jpg"),
               MediaKind::photo,
               QDateTime(QDate(2022, 1, 1), QTime(), Qt::UTC),
               {},
               combined.repeated(400)});
    drive.write();

    const QByteArray script = readFile(drive.index(QStringLiteral("data.js")));
    EXPECT_EQ(script.count('\n'), 1) << "compact, one line";
    const Json records = drive.records();
    ASSERT_EQ(records.size(), 4u);
    // Looked up by name, so the test does not depend on the order of the records.
    std::map<QString, Json> byName;
    for (const Json& record : records) {
        EXPECT_EQ(record.size(), 10u);
        byName[member(record, "n")] = record;
    }

    const Json& example = byName.at(QStringLiteral("My photo #1.jpg"));
    // The index folder lies one level below the drive's top, hence the ../ in front. An unencoded
    // # would start a fragment and the link would lose the rest of the name.
    EXPECT_EQ(member(example, "p"), QStringLiteral("../2024/2024-05-01/My%20photo%20%231.jpg"));
    EXPECT_EQ(member(example, "f"), QStringLiteral("2024/2024-05-01"));
    EXPECT_EQ(member(example, "d"), QStringLiteral("2024-05-01T08:30:00Z"));
    EXPECT_EQ(member(example, "k"), QStringLiteral("photo"));
    EXPECT_EQ(example.at("s").get<qint64>(), 1234);
    EXPECT_EQ(member(example, "th"), QString());

    const Json& atRoot = byName.at(QStringLiteral("ROOT.JPG"));
    // A missing folder or date is an empty string, not null or an absent key.
    EXPECT_EQ(member(atRoot, "f"), QString());
    EXPECT_EQ(member(atRoot, "d"), QString());
    EXPECT_EQ(member(atRoot, "k"), QStringLiteral("raw"));

    const Json& video = byName.at(QStringLiteral("a?b%c!$&'()*+,-.:=@_~é.mov"));
    // The question mark, the percent sign and the two UTF-8 bytes of é (C3 A9) are encoded. The
    // other punctuation is legal in a path and stays.
    EXPECT_EQ(member(video, "p"), QStringLiteral("../x/a%3Fb%25c!$&'()*+,-.:=@_~%C3%A9.mov"));
    // The 678 milliseconds are dropped, not rounded up to the next second.
    EXPECT_EQ(member(video, "d"), QStringLiteral("2023-01-02T03:04:05Z"));
    EXPECT_EQ(member(video, "l"), QStringLiteral("beach"));
    EXPECT_EQ(member(video, "t"), QString(300, QLatin1Char('w')));

    EXPECT_EQ(member(byName.at(QStringLiteral("accents.jpg")), "t"), combined.repeated(300))
        << "cut at 300 user-perceived characters, never inside one";
}

TEST(DriveIndexWriter, DriveWithoutItemsIsLeftUntouched) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    IndexedDrive drive;
    drive.add({QStringLiteral("a.jpg")});
    // Inserted directly because add always uses the fixture's own drive id. The catalog then holds
    // items of two drives, and the page is asked for a third.
    Catalog::NewAsset other =
        plainAsset(QStringLiteral("OTHER"), QStringLiteral("b.jpg"), MediaKind::photo, 1);
    other.width = 1;
    other.height = 1;
    drive.catalog->insert(other);
    DriveIndexWriter::write(QStringLiteral("EMPTY"), Url::fromPath(drive.root), *drive.catalog);
    // Neither the index folder nor the read-me may appear, so the writer must find out that there
    // are no items before it creates anything.
    EXPECT_TRUE(QDir(drive.root).isEmpty());
}

TEST(DriveIndexWriter, PageFooterAndReadMeAreWritten) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    IndexedDrive drive;
    for (int i = 0; i < 3; ++i)
        drive.add({QStringLiteral("2024/%1.jpg").arg(i)});
    drive.write();
    const QString page = QString::fromUtf8(readFile(drive.index(QStringLiteral("index.html"))));
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">")));
    EXPECT_TRUE(page.contains(QStringLiteral(
        "<footer>3 items · made by Brindlow · click any picture to open the original file</footer>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<script src=\"data.js\"></script>")));
    // The whole file is compared, so an added closing newline would fail here too.
    EXPECT_EQ(
        QString::fromUtf8(readFile(drive.root + QStringLiteral("/READ ME - What's on this drive.txt"))),
        QStringLiteral("This drive was archived with Brindlow.\n\nTo browse it on any computer (Mac, "
                       "Windows, Linux), open \"Brindlow Index/index.html\" in a web browser.\nYour photos "
                       "and videos are ordinary files in the dated folders next to it; nothing here needs "
                       "the app."));
}

// The page of a folder on the drive lies in that folder and lists only what is beneath it, with
// links and folder names from there; the drive's top gets nothing. A folder that is not on the
// drive is refused before anything is written.
TEST(DriveIndexWriter, AFolderPageStaysInItsFolder) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    IndexedDrive drive;
    drive.add({QStringLiteral("Users/ann/Archive/2024/a #1.jpg")});
    drive.add({QStringLiteral("Users/ann/Archive/b.jpg")});
    // This folder's path begins with the same text as the requested one. A prefix comparison that
    // ignores the path separator would wrongly list c.jpg.
    drive.add({QStringLiteral("Users/ann/Archive Old/c.jpg")});
    drive.add({QStringLiteral("d.jpg")});
    const QString folder = drive.root + QStringLiteral("/Users/ann/Archive");
    // The items exist only as catalog rows, so the folder has to be made by hand.
    QDir().mkpath(folder);

    DriveIndexWriter::write(drive.uuid, Url::fromPath(drive.root), Url::fromPath(folder), *drive.catalog);

    // Hidden entries are listed as well, so a leftover work file at the drive's top would show up.
    EXPECT_EQ(QDir(drive.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Users"});
    const QByteArray script = readFile(folder + QStringLiteral("/Brindlow Index/data.js"));
    // The helper records() reads the index at the drive's top, so the script is unwrapped here: 17
    // characters in front and 2 behind, 19 in all.
    const Json records = Json::parse(script.mid(17, script.size() - 19).toStdString());
    ASSERT_EQ(records.size(), 2u) << script.toStdString();
    std::set<std::pair<std::string, std::string>> links;
    for (const Json& record : records)
        links.insert({record["p"].get<std::string>(), record["f"].get<std::string>()});
    // Both values count from the requested folder: its 2024 subfolder appears without
    // Users/ann/Archive, and a file directly in it has an empty folder name.
    EXPECT_EQ(links, (std::set<std::pair<std::string, std::string>>{{"../2024/a%20%231.jpg", "2024"},
                                                                    {"../b.jpg", ""}}));
    EXPECT_TRUE(
        readFile(folder + QStringLiteral("/Brindlow Index/index.html")).contains("<title>Archive — "));
    EXPECT_TRUE(readFile(folder + QStringLiteral("/READ ME - What's on this drive.txt"))
                    .startsWith("This folder was archived with Brindlow.\n"));

    TempFolder elsewhere;
    EXPECT_THROW(DriveIndexWriter::write(drive.uuid, Url::fromPath(drive.root),
                                         Url::fromPath(elsewhere.path()), *drive.catalog),
                 FileSystemError);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

// A drive unmounted lazily (umount -l) before its page is written leaves its mount point a plain
// folder of the disk beneath: the page is refused and nothing lands in that folder.
TEST(DriveIndexWriter, ADriveDetachedBeforeItsPageGetsNothingWrittenAtItsMountPoint) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    // Declared before the IndexedDrive, which has only the mount point's path and does not keep
    // the drive alive.
    TestDrive mounted = TestDrives::ext4(QStringLiteral("Gone"), 16);
    IndexedDrive drive(mounted.mountPoint());
    drive.add({QStringLiteral("2024/a.jpg")});
    // MNT_DETACH takes the mount off its path at once, even if something still holds it open. The
    // catalog lies in a temporary folder of its own, so the writer can still read its items and
    // gets as far as the drive.
    ASSERT_EQ(::umount2(QFile::encodeName(mounted.mountPoint()).constData(), MNT_DETACH), 0);

    try {
        drive.write();
        ADD_FAILURE() << "a page was written without its drive";
    } catch (const FileSystemError& error) {
        // The number tells a refusal because the drive is gone from some other file error, which
        // EXPECT_THROW alone could not do.
        EXPECT_EQ(error.errorNumber(), ENODEV);
    }
    EXPECT_EQ(QDir(mounted.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// Links planted on a drive never take the index's writes elsewhere: a read-me linked to a file of
// the user's is replaced on the drive, and an index folder linked to the user's folder is refused.
TEST(DriveIndexWriter, LinksPlantedOnTheDriveAreNeverWrittenThrough) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TempFolder home;
    // Lies outside both drives below and is checked once at the end, so it covers the replaced
    // read-me as well as the refused folder.
    const QString profile = home.write(".bashrc", "the user's own");
    {
        IndexedDrive drive;
        drive.add({QStringLiteral("2024/a.jpg")});
        const QString readMe = drive.root + QStringLiteral("/READ ME - What's on this drive.txt");
        ASSERT_TRUE(QFile::link(profile, readMe));
        drive.write();
        // The link itself must have been replaced by an ordinary file. Opening the path for
        // writing would have followed it into the user's file.
        EXPECT_FALSE(QFileInfo(readMe).isSymLink());
        EXPECT_TRUE(readFile(readMe).startsWith("This drive was archived with Brindlow."));
        EXPECT_TRUE(QFileInfo::exists(drive.index(QStringLiteral("index.html"))));
    }
    {
        IndexedDrive drive;
        drive.add({QStringLiteral("2024/a.jpg")});
        // Here the link stands for a whole folder. Following it would drop the page, its data and
        // its thumbnails into the user's folder.
        ASSERT_TRUE(QFile::link(home.path(), drive.index()));
        EXPECT_THROW(drive.write(), FileSystemError);
    }
    EXPECT_EQ(readFile(profile), "the user's own");
    // The exact listing catches new files in the folder, which the check of the old file's content
    // would miss.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{".bashrc"});
}

// A write stopped before its rename leaves a hidden work file; the next page clears every one of
// them and nothing else on the drive.
TEST(DriveIndexWriter, WorkFilesOfAStoppedWriteAreRemovedByTheNextPage) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    IndexedDrive drive;
    drive.add({QStringLiteral("2024/a.jpg")});
    // The first page creates the index folder and its thumbs folder, where the work files below
    // are planted.
    drive.write();
    // The shape of a work file's name: a dot, the name of the file being written, a unique id and
    // .tmp.
    const QString work = QStringLiteral(".%1.0b8e4f4e-2d1c-4c51-9a57-3f1e2a6b7c8d.tmp");
    const QStringList left{drive.index(work.arg(QStringLiteral("data.js"))),
                           drive.index(QStringLiteral("thumbs/") + work.arg(QStringLiteral("a.jpg"))),
                           drive.root + QLatin1Char('/') +
                               work.arg(QStringLiteral("READ ME - What's on this drive.txt"))};
    // The first has the exact shape of a work file, but for a photo's name at the drive's top; the
    // second only shares the dot and the ending. Both must survive, so the clearing may not go by
    // the shape alone.
    const QStringList kept{drive.root + QLatin1Char('/') + work.arg(QStringLiteral("IMG_0001.JPG")),
                           drive.root + QStringLiteral("/.notes.tmp")};
    for (const QString& path : left + kept) {
        QFile file(path);
        // The text is 14 bytes long, so a short write stops the test here.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("partly written") == 14)
            << path.toStdString();
    }

    drive.write();
    for (const QString& path : left)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept)
        EXPECT_EQ(readFile(path), "partly written") << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(drive.index(QStringLiteral("data.js"))));
}

TEST(DriveIndexWriter, DriveNameIsEscapedInTitleAndHeading) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    const TestDrive mounted = TestDrives::ext4(QStringLiteral("A<B&C"), 16);
    IndexedDrive drive(mounted.mountPoint());
    drive.add({QStringLiteral("a.jpg")});
    drive.write();
    const QString page = QString::fromUtf8(readFile(drive.index(QStringLiteral("index.html"))));
    // The ampersand must be escaped before or together with the less-than sign. Doing it
    // afterwards would turn &lt; into &amp;lt; and show the entity itself.
    EXPECT_TRUE(page.contains(QStringLiteral("<title>A&lt;B&amp;C — photo &amp; video archive</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h1>A&lt;B&amp;C</h1>")));
}

TEST(DriveIndexWriter, ThumbnailsAreMadeOnceFromTheWholePreview) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    IndexedDrive drive;
    drive.preview(QStringLiteral("big.jpg"), {400, 300});
    drive.add({QStringLiteral("big.jpg"), MediaKind::photo, std::nullopt, {}, {}, QStringLiteral("big.jpg")});
    // Names a preview that was never made. The item must still be listed, with an empty thumbnail.
    drive.add(
        {QStringLiteral("gone.jpg"), MediaKind::photo, std::nullopt, {}, {}, QStringLiteral("gone.jpg")});
    drive.add({QStringLiteral("none.jpg")});
    // A preview name that leads out of the previews folder is not followed.
    GeneratedMedia::writeJpeg(drive.data.path() + QStringLiteral("/outside.jpg"), {400, 300});
    drive.add({QStringLiteral("out.jpg"),
               MediaKind::photo,
               std::nullopt,
               {},
               {},
               QStringLiteral("../outside.jpg")});
    // A preview that carries a small embedded picture of its own still gives a thumbnail of the whole.
    const QString heic =
        GeneratedMedia::writeHeic(drive.previews() + QStringLiteral("/embedded.heic"), {1200, 900}, 200);
    // An empty path means no HEIC file could be made here; that case is then left out and the rest
    // of the test still runs.
    if (!heic.isEmpty())
        drive.add({QStringLiteral("heic.heic"),
                   MediaKind::photo,
                   std::nullopt,
                   {},
                   {},
                   QStringLiteral("embedded.heic")});
    drive.write();

    std::map<QString, QString> thumbs;
    for (const Json& record : drive.records())
        thumbs[member(record, "n")] = member(record, "th");
    EXPECT_EQ(thumbs.at(QStringLiteral("big.jpg")), QStringLiteral("thumbs/big.jpg"));
    EXPECT_EQ(thumbs.at(QStringLiteral("gone.jpg")), QString());
    EXPECT_EQ(thumbs.at(QStringLiteral("none.jpg")), QString());
    EXPECT_EQ(thumbs.at(QStringLiteral("out.jpg")), QString());
    EXPECT_FALSE(QFileInfo::exists(drive.index(QStringLiteral("thumbs/outside.jpg"))));
    const QString thumb = drive.index(QStringLiteral("thumbs/big.jpg"));
    // The 400 by 300 preview scaled by 0.6, with its proportions kept.
    EXPECT_EQ(imageSize(thumb), QSize(240, 180));
    if (!heic.isEmpty()) {
        // The 1200 by 900 picture divided by five; a thumbnail taken from the smaller embedded
        // picture is what this guards against.
        EXPECT_EQ(imageSize(drive.index(QStringLiteral("thumbs/embedded.heic"))), QSize(240, 180));
    }

    // A second run rewrites the page and data but never a thumbnail, even one since changed.
    QFile::remove(thumb);
    // Recognisable bytes put in the thumbnail's place, so that a second run that made it again
    // would be noticed.
    const QByteArray mark = patternBytes(100);
    QFile out(thumb);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(mark) == mark.size());
    out.close();
    // Removed so that its return proves the second run really wrote, and the untouched thumbnail
    // is not merely the result of a run that did nothing.
    QFile::remove(drive.index(QStringLiteral("data.js")));
    drive.write();
    EXPECT_EQ(readFile(thumb), mark);
    EXPECT_TRUE(QFileInfo::exists(drive.index(QStringLiteral("data.js"))));
}

TEST(DriveIndexWriter, PageRendersAndItsSearchAndFiltersSelect) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    SKIP_WITHOUT_CHROMIUM();
    IndexedDrive drive;
    drive.preview(QStringLiteral("sunset.jpg"), {400, 300}, 3);
    drive.add({QStringLiteral("2024/Beach day.jpg"),
               MediaKind::photo,
               QDateTime(QDate(2024, 7, 1), QTime(9, 0), Qt::UTC),
               {QStringLiteral("beach"), QStringLiteral("sea")},
               QStringLiteral("Sunset Boulevard"),
               QStringLiteral("sunset.jpg")});
    // Shares the word beach with the first item but not sunset, so a search for both words has to
    // leave it out.
    drive.add({QStringLiteral("2024/Beach walk.mov"),
               MediaKind::video,
               QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC),
               {QStringLiteral("beach")}});
    drive.add({QStringLiteral("2023/Sunset beach/city.cr3"), MediaKind::raw,
               QDateTime(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC)});
    drive.add({QStringLiteral("undated.jpg"), MediaKind::photo, std::nullopt});
    drive.write();

    const QString screenshot = drive.data.path() + QStringLiteral("/page.png");
    // This only shows that the browser was found and the probe page written. Whether a picture
    // came out is checked on the file below.
    ASSERT_TRUE(renderedPage(drive, {}, screenshot));
    const QImage shot(screenshot);
    ASSERT_FALSE(shot.isNull());
    QSet<QRgb> colours;
    // Every seventh pixel in both directions is enough: a 1200 by 900 picture gives 172 by 129
    // samples, about 22,000.
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 50) << "a header, a thumbnail and cards, not a blank page";

    struct Case {
        QString probe;
        QStringList names;
        QString count;
    };
    // Names are expected newest first, with the undated item last. All words of a search must
    // match, in any case, but each may match elsewhere: Beach day.jpg has sunset in its text,
    // while city.cr3 has both words in its folder. The doubled space must not count as a word of
    // its own.
    const std::vector<Case> cases{
        {{}, {"Beach day.jpg", "Beach walk.mov", "city.cr3", "undated.jpg"}, "4 shown"},
        {setControl("q", "SUNSET beach"), {"Beach day.jpg", "city.cr3"}, "2 shown"}, // text; folder
        {setControl("q", "beach  walk"), {"Beach walk.mov"}, "1 shown"},
        {setControl("y", "2024"), {"Beach day.jpg", "Beach walk.mov"}, "2 shown"},
        {setControl("k", "raw"), {"city.cr3"}, "1 shown"},
        {setControl("y", "2024") + setControl("k", "video"), {"Beach walk.mov"}, "1 shown"},
        {setControl("q", "nothing-like-this"), {}, "0 shown"},
    };
    for (const Case& c : cases) {
        // Each case loads the page afresh, so a control set by one case does not carry over to the
        // next.
        const std::optional<QString> dom = renderedPage(drive, c.probe);
        ASSERT_TRUE(dom);
        EXPECT_EQ(cardNames(*dom), c.names) << c.probe.toStdString();
        EXPECT_EQ(countText(*dom), c.count) << c.probe.toStdString();
    }

    const QString all = *renderedPage(drive, {});
    // The years run from newest to oldest. 2024 appears once although two items have it, and the
    // undated item adds no option.
    EXPECT_TRUE(all.contains(QStringLiteral("<option value=\"\">Any year</option><option value=\"2024\">2024"
                                            "</option><option value=\"2023\">2023</option></select>")));
    EXPECT_TRUE(all.contains(
        QStringLiteral("<img loading=\"lazy\" alt=\"\" src=\"thumbs/sunset.jpg\" class=\"ph\">")));
    EXPECT_TRUE(all.contains(QStringLiteral("<span>▶</span>"))) << "the video's placeholder";
    // These are city.cr3 and undated.jpg; the other photo has a real thumbnail and so no
    // placeholder.
    EXPECT_EQ(all.count(QStringLiteral("<span>▢</span>")), 2) << "raw and photo placeholders";
    EXPECT_TRUE(
        all.contains(QStringLiteral("href=\"../2024/Beach%20day.jpg\" target=\"_blank\" rel=\"noopener\"")));
}

TEST(DriveIndexWriter, PageDrawsAtMostFifteenHundredCards) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    SKIP_WITHOUT_CHROMIUM();
    IndexedDrive drive;
    for (int i = 0; i < 1600; ++i)
        drive.add({QStringLiteral("2024/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))});
    // Does not match the search below, so the expected 1600 counts the matches and not all 1601
    // items.
    drive.add({QStringLiteral("2024/other.jpg")});
    drive.write();
    const std::optional<QString> dom = renderedPage(drive, setControl("q", "img_"));
    ASSERT_TRUE(dom);
    EXPECT_EQ(dom->count(QStringLiteral("<a class=\"card\"")), 1500);
    // The count gives all matches even though only the first 1500 are drawn, and the text says so.
    EXPECT_EQ(countText(*dom), QStringLiteral("1600 shown (first 1500)"));
}

TEST(DriveIndexWriter, HostileCatalogTextShowsAsTextAndRunsNoScript) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    SKIP_WITHOUT_CHROMIUM();
    IndexedDrive drive;
    // Each planted script gets its own number, so the attribute in a failing page shows which of
    // them ran.
    const QString mark = QStringLiteral("document.body.setAttribute('data-pwned','%1')");
    // The attribute on the body, as a script that ran would have left it (the text alone may show).
    static const QRegularExpression pwned(QStringLiteral("<body[^>]*data-pwned"));
    // The quote and bracket at the start would end an attribute and its tag if the name were
    // pasted into markup. It holds no slash, so it remains a single file name.
    const QString tagName = QStringLiteral("\"><img src=x onerror=\"%1\">.jpg").arg(mark.arg(1));
    // Tries to leave the image's src attribute and add a handler of its own. A preview of that
    // name is really made, so the thumbnail is used and the name reaches the page.
    const QString thumbName = QStringLiteral("x\" onerror=\"%1\" y=\".jpg").arg(mark.arg(2));
    drive.preview(thumbName);
    // The label and the text try to close the script element early; the text also starts with a
    // backslash and quotes, which would end a badly escaped string.
    drive.add({QStringLiteral("2024/") + tagName,
               MediaKind::photo,
               std::nullopt,
               {QStringLiteral("</script><script>%1</script>").arg(mark.arg(3))},
               QStringLiteral("\\\"'</script><img src=x onerror=%1>").arg(mark.arg(4)),
               thumbName});
    // Used as a link unchanged, this path would be read as a javascript address. The ../ in front
    // makes it a relative path.
    drive.add({QStringLiteral("javascript:") + mark.arg(5), MediaKind::photo, std::nullopt});
    drive.add({QStringLiteral("javascript:/x/javascript:void(0)"), MediaKind::video, std::nullopt});
    drive.write();

    // Every card drawn, each name as the text it is.
    const std::optional<QString> dom = renderedPage(drive, {});
    ASSERT_TRUE(dom);
    EXPECT_FALSE(dom->contains(pwned));
    QStringList names = cardNames(*dom);
    // The order of these undated items is not the point here, so both lists are compared sorted.
    names.sort();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("\"&gt;&lt;img src=x onerror=\"%1\"&gt;.jpg").arg(mark.arg(1)),
                           "javascript:" + mark.arg(5), "javascript:void(0)"}));
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    int links = 0;
    for (auto match = href.globalMatch(*dom); match.hasNext(); ++links)
        EXPECT_TRUE(match.next().captured(1).startsWith(QStringLiteral("../")));
    // Without this count the loop above would also pass on a page with no links at all.
    EXPECT_EQ(links, 3);
    EXPECT_EQ(dom->count(QStringLiteral("rel=\"noopener\"")), 3);
    // The quote is encoded as %22 and the space as %20, so the name cannot end the attribute it
    // stands in.
    EXPECT_TRUE(dom->contains(QStringLiteral("src=\"thumbs/x%22%20onerror=%22document.body.setAttribute(")));

    // Search on the hostile text finds it and still runs nothing.
    const std::optional<QString> searched = renderedPage(drive, setControl("q", "onerror"));
    ASSERT_TRUE(searched);
    // Only the first item contains the word; the two javascript paths do not.
    EXPECT_EQ(countText(*searched), QStringLiteral("1 shown"));
    EXPECT_FALSE(searched->contains(pwned));
    // The label and the text both hold this character, so the script must store it in an escaped
    // form, and a closing script tag cannot appear in the data.
    EXPECT_FALSE(readFile(drive.index(QStringLiteral("data.js"))).contains('<'));
}
