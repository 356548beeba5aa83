// Writing beneath a drive's root: links planted at a final name or at any folder on the way send
// nothing outside, names that climb out are refused, and what replaces a file keeps its permissions.
#include "platform/files/DriveFiles.h"
#include "core/Errors.h"
#include "platform/files/AtomicFile.h"
#include "support/ReadFile.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>

namespace {

// The errno a call failed with, or 0.
int failure(const std::function<void()>& work) {
    try {
        work();
    } catch (const FileSystemError& error) {
        return error.errorNumber();
    }
    return 0;
}

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class DriveFilesTest : public ::testing::Test {
protected:
    DriveFilesTest() {
        home_ = outside_.write("home/.bashrc", "user's own");
        drive_ = QDir(scratch_.path()).filePath("drive");
        QDir().mkpath(drive_);
    }
    QString onDrive(const QString& relative) const { return drive_ + QLatin1Char('/') + relative; }

    TempFolder scratch_;
    TempFolder outside_;
    QString home_;
    QString drive_;
};

// A link at the final name is replaced by the new file; the file it pointed at keeps its bytes.
// Both replacing writers and the new-file writer.
TEST_F(DriveFilesTest, ALinkAtTheNameIsReplacedNeverWrittenThrough) {
    const QString readMe = onDrive("READ ME.txt");
    ASSERT_TRUE(QFile::link(home_, readMe));
    DriveFiles::replaceFile(drive_, readMe, "index text");
    EXPECT_FALSE(QFileInfo(readMe).isSymLink());
    EXPECT_EQ(readFile(readMe), "index text");

    const QString data = onDrive("data.js");
    ASSERT_TRUE(QFile::link(home_, data));
    AtomicFile::write(data, "var d;");
    EXPECT_FALSE(QFileInfo(data).isSymLink());
    EXPECT_EQ(readFile(data), "var d;");

    // A dangling link counts as taken: the new file takes the next name, and the link's target is
    // never created.
    const QString receipt = onDrive("receipt.mhl");
    const QString target = QFileInfo(home_).absolutePath() + "/made.mhl";
    ASSERT_TRUE(QFile::link(target, receipt));
    const QString written = DriveFiles::writeNewFile(
        drive_, receipt, "<hashlist/>", [&](const QString&) { return onDrive("receipt (2).mhl"); });
    EXPECT_EQ(written, onDrive("receipt (2).mhl"));
    EXPECT_EQ(readFile(written), "<hashlist/>");
    EXPECT_FALSE(QFile::exists(target));

    EXPECT_EQ(readFile(home_), "user's own");
    EXPECT_EQ(namesIn(QFileInfo(home_).absolutePath()), QStringList{".bashrc"});
    EXPECT_EQ(namesIn(drive_), (QStringList{"READ ME.txt", "data.js", "receipt (2).mhl", "receipt.mhl"}));
}

// A link or a file standing at a folder's name on the way, or a path that climbs out of the root,
// fails the write before anything is made past it.
TEST_F(DriveFilesTest, LinksOnTheWayAndPathsOutsideTheRootAreRefused) {
    ASSERT_TRUE(QFile::link(QFileInfo(home_).absolutePath(), onDrive("Brindlow Index")));
    QDir().mkpath(onDrive("2023"));
    ASSERT_TRUE(QFile::link(QFileInfo(home_).absolutePath(), onDrive("2023/05")));
    outside_.write("plain", "x");
    QFile(onDrive("file")).open(QIODevice::WriteOnly);
    struct Case {
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"Brindlow Index/index.html", ELOOP},
        {"Brindlow Index/thumbs/a.jpg", ELOOP},
        {"2023/05/IMG_0001.JPG", ELOOP},
        {"file/inside.txt", ENOTDIR},
        {"../outside.txt", EXDEV},
        {"2023/../../outside.txt", EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = onDrive(QString::fromUtf8(c.path));
        EXPECT_EQ(failure([&] { DriveFiles::replaceFile(drive_, path, "x"); }), c.error);
        EXPECT_EQ(failure([&] { DriveFiles::writeNewFile(drive_, path, "x", {}); }), c.error);
        EXPECT_EQ(failure([&] {
                      DriveFiles::openFolder(drive_, QFileInfo(path).path(), DriveFiles::CreateMissing::Yes);
                  }),
                  c.error);
    }
    EXPECT_EQ(namesIn(QFileInfo(home_).absolutePath()), QStringList{".bashrc"});
    EXPECT_EQ(namesIn(scratch_.path()), QStringList{"drive"});
    EXPECT_EQ(readFile(home_), "user's own");
}

// Missing folders are made on the way; a replaced file keeps its permissions; the root itself and
// a folder reached through its own name resolve as the system resolves them.
TEST_F(DriveFilesTest, FoldersAreMadeAndPermissionsKept) {
    const QString page = onDrive("Brindlow Index/thumbs/../index.html");
    DriveFiles::replaceFile(drive_, page, "one");
    EXPECT_EQ(readFile(onDrive("Brindlow Index/index.html")), "one");
    EXPECT_TRUE(QFileInfo(onDrive("Brindlow Index")).isDir());

    ASSERT_TRUE(QFile::setPermissions(onDrive("Brindlow Index/index.html"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    DriveFiles::replaceFile(drive_, onDrive("Brindlow Index/index.html"), "two");
    EXPECT_EQ(readFile(onDrive("Brindlow Index/index.html")), "two");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(onDrive("Brindlow Index/index.html")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(namesIn(onDrive("Brindlow Index")), QStringList{"index.html"});

    // The root may be reached through a link of the caller's own choosing.
    const QString chosen = QDir(scratch_.path()).filePath("chosen");
    ASSERT_TRUE(QFile::link(drive_, chosen));
    DriveFiles::replaceFile(chosen, chosen + "/a/b.txt", "b");
    EXPECT_EQ(readFile(onDrive("a/b.txt")), "b");
}

} // namespace

namespace {

// Writers of the same file take turns on its one work file: each write lands whole, none truncates
// another's finished file, and no work file is left.
TEST_F(DriveFilesTest, WritersOfOneFileTakeTurnsAndLeaveNoWork) {
    const QString page = onDrive("Index/data.js");
    const QByteArray longer = patternBytes(300'000, 3);
    const QByteArray shorter = patternBytes(1'000, 4);
    std::vector<std::thread> writers;
    for (const QByteArray* bytes : {&longer, &shorter, &longer, &shorter})
        writers.emplace_back([&, bytes] {
            for (int n = 0; n < 50; ++n)
                DriveFiles::replaceFile(drive_, page, *bytes);
        });
    for (std::thread& writer : writers)
        writer.join();
    const QByteArray last = readFile(page);
    EXPECT_TRUE(last == longer || last == shorter) << last.size();
    EXPECT_EQ(namesIn(onDrive("Index")), QStringList{"data.js"});
}

// Work inside a folder held open: a new file is never made through a link at its name, a leftover
// link is removed as a link, a rename without replacing takes the next name when the name is
// taken, and a replacing rename swaps a link at the name for the file.
TEST_F(DriveFilesTest, WorkInAnOpenFolderNeverGoesThroughALink) {
    const DriveFiles::Folder folder =
        DriveFiles::openFolder(drive_, onDrive("DCIM"), DriveFiles::CreateMissing::Yes);
    ASSERT_TRUE(QFile::link(home_, onDrive("DCIM/a.partial")));
    EXPECT_EQ(failure([&] { DriveFiles::createNew(folder, "a.partial", 0644); }), EEXIST);
    EXPECT_TRUE(DriveFiles::hasEntry(folder, "a.partial"));
    EXPECT_FALSE(DriveFiles::isRegularFile(folder, "a.partial"));
    EXPECT_TRUE(DriveFiles::removeEntry(folder, "a.partial"));
    EXPECT_FALSE(DriveFiles::removeEntry(folder, "a.partial"));
    EXPECT_EQ(readFile(home_), "user's own");

    for (const char* name : {"a.partial", "b.partial"}) {
        FileOps::NewFile file = DriveFiles::createNew(folder, name, 0644);
        file.writeAll(name);
        file.close();
    }
    ASSERT_TRUE(QFile::link(home_, onDrive("DCIM/a.jpg")));
    const QString placed = DriveFiles::placeNew(folder, "a.partial", "a.jpg",
                                                [&](const QString&) { return onDrive("DCIM/a (2).jpg"); });
    EXPECT_EQ(placed, onDrive("DCIM/a (2).jpg"));
    EXPECT_EQ(readFile(placed), "a.partial");
    DriveFiles::replaceEntry(folder, "b.partial", "a.jpg");
    EXPECT_FALSE(QFileInfo(onDrive("DCIM/a.jpg")).isSymLink());
    EXPECT_EQ(readFile(onDrive("DCIM/a.jpg")), "b.partial");
    EXPECT_EQ(namesIn(onDrive("DCIM")), (QStringList{"a (2).jpg", "a.jpg"}));
    EXPECT_EQ(readFile(home_), "user's own");
}

} // namespace

namespace {

nlink_t linksOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_nlink : 0;
}

// A work file left with a second name (a dedupe tool linked it to a photo, or it was planted) is
// another file: the write never truncates or fills it, and the photo keeps its bytes.
TEST_F(DriveFilesTest, AWorkFileLinkedToAnotherFileIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        std::function<void(const QString&, const QByteArray&)> write;
    };
    const Case cases[] = {
        {"replaceFile",
         [&](const QString& path, const QByteArray& bytes) { DriveFiles::replaceFile(drive_, path, bytes); }},
        {"AtomicFile::write",
         [](const QString& path, const QByteArray& bytes) { AtomicFile::write(path, bytes); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = onDrive(QString::fromUtf8(c.what).remove(':'));
        QDir().mkpath(folder);
        const QByteArray photoBytes = patternBytes(20'000, 2);
        const QString photo = folder + "/IMG_0002.JPG";
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(photoBytes);
        file.close();
        const QString sidecar = folder + "/IMG_0001.xmp";
        ASSERT_EQ(::link(QFile::encodeName(photo).constData(),
                         QFile::encodeName(folder + "/" + DriveFiles::workName("IMG_0001.xmp")).constData()),
                  0);

        c.write(sidecar, "<x:xmpmeta/>");

        EXPECT_EQ(readFile(photo), photoBytes);
        EXPECT_EQ(linksOf(photo), 1u);
        EXPECT_EQ(readFile(sidecar), "<x:xmpmeta/>");
        EXPECT_EQ(namesIn(folder), (QStringList{"IMG_0001.xmp", "IMG_0002.JPG"}));
    }
}

// A final name may take all 255 bytes a name can have (80 CJK characters are 240): the hidden
// names written beside it stay within the limit, are cut between characters, and two long names
// that share their start still get work files of their own.
TEST_F(DriveFilesTest, LongNamesAreWrittenWithWorkNamesWithinTheLimit) {
    const QString cjk = QString(80, QChar(0x5199)) + ".xmp";                        // 244 bytes
    const QString emoji = "a" + QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(60); // 241 bytes
    const QString sharedStart = QString(200, 'n');
    const QString names[] = {cjk, emoji, sharedStart + "-first.jpg", sharedStart + "-second.jpg",
                             "short.xmp"};
    QStringList workNames;
    for (const char* folder : {"atomic", "atomicNew"})
        QDir().mkpath(onDrive(folder));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_LE(QFile::encodeName(name).size(), 255);
        for (const QString& work : {DriveFiles::workName(name), DriveFiles::newWorkName(name)}) {
            EXPECT_LE(QFile::encodeName(work).size(), 255);
            EXPECT_EQ(QFile::decodeName(QFile::encodeName(work)), work); // no character cut in two
            EXPECT_TRUE(work.startsWith('.'));
        }
        workNames << DriveFiles::workName(name);

        DriveFiles::replaceFile(drive_, onDrive("replaced/" + name), name.toUtf8());
        AtomicFile::write(onDrive("atomic/" + name), name.toUtf8());
        const QString placed = DriveFiles::writeNewFile(drive_, onDrive("new/" + name), name.toUtf8(), {});
        const QString placedAtomic = AtomicFile::writeNew(onDrive("atomicNew/" + name), name.toUtf8(),
                                                          [](const QString& p) { return p; });
        for (const QString& written :
             {onDrive("replaced/" + name), onDrive("atomic/" + name), placed, placedAtomic})
            EXPECT_EQ(readFile(written), name.toUtf8()) << written.toStdString();
    }
    EXPECT_EQ(DriveFiles::workName("short.xmp"), ".short.xmp.brindlow-work");
    workNames.removeDuplicates();
    EXPECT_EQ(workNames.size(), std::size(names));
    for (const char* folder : {"replaced", "atomic", "new", "atomicNew"}) {
        QStringList expected(std::begin(names), std::end(names));
        expected.sort();
        EXPECT_EQ(namesIn(onDrive(folder)), expected) << folder;
    }
}

} // namespace
