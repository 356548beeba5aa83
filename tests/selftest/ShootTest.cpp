// The demonstration shoot: its files, their EXIF and dates as other readers see them, the sidecar
// byte for byte, determinism across processes (one without a QGuiApplication), a second shoot
// over the first, and files that cannot be written.
#include "selftest/Shoot.h"

#include "core/Url.h"
#include "media/MediaScanner.h"
#include "media/MetadataReader.h"
#include "platform/files/FileStatus.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

namespace {

const QString screenshot = QStringLiteral("Screenshot 2026-05-02 at 8.00.00 AM.png");

// Local dates are read in a zone far from UTC and with a fractional offset, so a date taken as UTC,
// or in the zone of whoever runs the tests, shows. Set before anything reads a local date.
void pinTimeZone() {
    setenv("TZ", "Asia/Kathmandu", 1); // UTC+05:45 all year
    tzset();
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Relative path → bytes of every file under `root`.
std::map<QString, QByteArray> filesUnder(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = bytesOf(path);
    }
    return files;
}

QString written(const TempFolder& folder) {
    const QString root = folder.path() + QStringLiteral("/Shoot");
    EXPECT_EQ(SelfTest::buildShoot(Url::fromPath(root)), 0);
    return root;
}

} // namespace

TEST(DemonstrationShoot, WritesItsFilesWithTheirDates) {
    pinTimeZone();
    TempFolder folder;
    const QString root = written(folder); // the folder "Shoot" did not exist
    const std::map<QString, QByteArray> files = filesUnder(root);

    QStringList names;
    for (const auto& [name, bytes] : files)
        names << name;
    EXPECT_EQ(names, QStringList({"DSC_0001.jpg", "DSC_0101.jpg", "DSC_0102.jpg", "DSC_0103.jpg",
                                  "DSC_0200.jpg", "DSC_0300.jpg", "IMG_0001.MOV", "IMG_0001.jpg",
                                  "IMG_0001.xmp", "Imported Twice/DSC_0001.jpg", screenshot}));
    EXPECT_EQ(files.at("Imported Twice/DSC_0001.jpg"), files.at("DSC_0001.jpg"));
    EXPECT_EQ(files.at("IMG_0001.MOV"), QByteArray(4096, '\x07'));
    const QByteArray sidecar =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"0\"/>"
        "</rdf:RDF></x:xmpmeta>";
    EXPECT_EQ(sidecar.size(), 210);
    EXPECT_EQ(files.at("IMG_0001.xmp"), sidecar);
    EXPECT_EQ(SelfTest::xmp(3), QString::fromUtf8(sidecar).replace("Rating=\"0\"", "Rating=\"3\""));
    for (const auto& [name, bytes] : files) {
        if (!name.endsWith(".jpg") && !name.endsWith(".png")) continue;
        EXPECT_EQ(QImage::fromData(bytes).size(), QSize(1600, 1200)) << name.toStdString();
    }

    // The scanner's view, the one the self-test relies on: nine items, the Live Photo with its
    // video and sidecar, and the screenshot dated by its name, not by the day it was written.
    const std::vector<MediaItem> items = MediaScanner::scan({Url::fromPath(root)}, {}, {});
    ASSERT_EQ(items.size(), 9u);
    const QDateTime named = QDateTime::fromString("2026-05-02T08:00:00+05:45", Qt::ISODate);
    for (MediaItem item : items) {
        const QString name = QFileInfo(item.url.toLocalFile()).fileName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(item.companions.size(), name == "IMG_0001.jpg" ? 2u : 0u);
        if (name == screenshot) {
            EXPECT_EQ(item.fileModDate, named);
            EXPECT_EQ(item.fileDate, named);
        }
        MetadataReader::readImageMetadata(item);
        if (name == "DSC_0102.jpg") {
            EXPECT_EQ(item.captureDate,
                      QDateTime::fromString("2026-05-01T10:00:00.400+05:45", Qt::ISODateWithMs));
            EXPECT_EQ(item.cameraModel, "TestCam");
        }
        if (name == screenshot) {
            EXPECT_FALSE(item.captureDate.has_value());
            EXPECT_FALSE(item.cameraModel.has_value());
        }
    }
}

// What another reader finds: exiftool's view of the capture times and camera of every picture.
TEST(DemonstrationShoot, ExiftoolReadsTheCaptureTimes) {
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is not installed";
    TempFolder folder;
    const QString root = written(folder);
    QProcess process;
    process.start(exiftool, {"-j", "-r", "-DateTimeOriginal", "-SubSecTimeOriginal", "-Model", "-ext", "jpg",
                             "-ext", "png", root});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QJsonArray report = QJsonDocument::fromJson(process.readAllStandardOutput()).array();

    const std::map<QString, QString> expected = {
        {"DSC_0001.jpg", "2026:05:01 09:50:00.00 TestCam"},
        {"Imported Twice/DSC_0001.jpg", "2026:05:01 09:50:00.00 TestCam"},
        {"DSC_0101.jpg", "2026:05:01 10:00:00.00 TestCam"},
        {"DSC_0102.jpg", "2026:05:01 10:00:00.40 TestCam"},
        {"DSC_0103.jpg", "2026:05:01 10:00:00.80 TestCam"},
        {"DSC_0200.jpg", "2026:05:01 11:30:00.00 TestCam"},
        {"DSC_0300.jpg", "2026:05:01 12:30:00.00 TestCam"},
        {"IMG_0001.jpg", "2026:05:03 15:00:00.00 TestCam"},
        {screenshot, ". "},
    };
    std::map<QString, QString> found;
    for (const QJsonValue& entry : report) {
        const QJsonObject tags = entry.toObject();
        // exiftool gives sub-seconds of digits only as a number: "00" becomes 0, "40" becomes 40.
        const QString sub = tags["SubSecTimeOriginal"].toVariant().toString();
        found[QDir(root).relativeFilePath(tags["SourceFile"].toString())] =
            tags["DateTimeOriginal"].toString() + '.' + (sub == "0" ? "00" : sub) + ' ' +
            tags["Model"].toString();
    }
    EXPECT_EQ(found, expected);
}

// Two shoots, one written here under a QApplication and one by a process that has only a
// QCoreApplication, are the same bytes.
TEST(DemonstrationShoot, IsTheSameBytesWithoutAGuiApplication) {
    TempFolder folder;
    const QString here = written(folder);
    const QString there = folder.path() + QStringLiteral("/Core only");
    QProcess writer;
    writer.start(QStringLiteral(SHOOT_WRITER), {there});
    ASSERT_TRUE(writer.waitForFinished(120000));
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(writer.readAllStandardOutput(), "0\n");

    const auto ours = filesUnder(here), theirs = filesUnder(there);
    ASSERT_EQ(ours.size(), 11u);
    for (const auto& [name, bytes] : ours)
        EXPECT_TRUE(theirs.count(name) && theirs.at(name) == bytes) << name.toStdString();
}

TEST(DemonstrationShoot, RewritesAnEarlierShootButKeepsItsDuplicate) {
    TempFolder folder;
    const QString root = written(folder);
    const QString duplicate = root + QStringLiteral("/Imported Twice/DSC_0001.jpg");
    QFile::remove(duplicate);
    QFile old(duplicate);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier bytes");
    old.close();
    QFile::remove(root + QStringLiteral("/IMG_0001.MOV"));
    QFile::resize(root + QStringLiteral("/IMG_0001.xmp"), 5);

    EXPECT_EQ(SelfTest::buildShoot(Url::fromPath(root)), 0);
    EXPECT_EQ(bytesOf(duplicate), "earlier bytes");
    EXPECT_EQ(bytesOf(root + QStringLiteral("/IMG_0001.MOV")), QByteArray(4096, '\x07'));
    EXPECT_EQ(bytesOf(root + QStringLiteral("/IMG_0001.xmp")), SelfTest::xmp(0).toUtf8());
}

// A file that cannot be written is counted and the rest of the shoot is still written.
TEST(DemonstrationShoot, CountsTheFilesItCannotWrite) {
    struct Case {
        const char* blocked; // a folder stands where this file belongs
        int failures;
    };
    const Case cases[] = {
        {"DSC_0101.jpg", 1},
        {"DSC_0001.jpg", 2}, // and its duplicate, which has nothing to copy
        {"Screenshot 2026-05-02 at 8.00.00 AM.png", 1},
        {"IMG_0001.MOV", 1},
        {"IMG_0001.xmp", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        TempFolder folder;
        ASSERT_TRUE(QDir(folder.path()).mkpath(QString::fromUtf8(c.blocked) + "/inside"));
        EXPECT_EQ(SelfTest::buildShoot(Url::fromPath(folder.path())), c.failures);
        EXPECT_TRUE(QFile::exists(folder.path() + "/IMG_0001.jpg"));
        EXPECT_EQ(filesUnder(folder.path()).size(), 11u - c.failures);
    }

    // No folder can be made below a file, and a URL that is not a file names no folder at all.
    TempFolder folder;
    const QString file = folder.write("plain file", "x");
    EXPECT_EQ(SelfTest::buildShoot(Url::fromPath(file + "/Shoot")), 11);
    EXPECT_EQ(SelfTest::buildShoot(QUrl("https://example.com/shoot")), 11);
}
