// Scanning folders and picked files into items: companions, roots, skipped entries, progress,
// cancellation, file facts, and the real camera samples.
#include "media/MediaScanner.h"

#include "core/Url.h"
#include "platform/codecs/FileTypes.h"
#include "support/GeneratedMedia.h"
#include "support/PhotoLibraryFixture.h"
#include "support/Privileges.h"
#include "support/QtPrint.h"
#include "support/SharedFiles.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

std::vector<MediaItem> scan(const std::vector<QString>& roots) {
    std::vector<QUrl> urls;
    for (const QString& root : roots)
        urls.push_back(url(root));
    return MediaScanner::scan(urls, {}, {});
}

QString nameOf(const QUrl& file) {
    return QFileInfo(file.toLocalFile()).fileName();
}

// Primary name → "kind: companion, companion…", which shows kind, primary and companion order at once.
std::map<QString, QString> summary(const std::vector<MediaItem>& items) {
    std::map<QString, QString> result;
    for (const MediaItem& item : items) {
        QStringList companions;
        for (const QUrl& companion : item.companions)
            companions << nameOf(companion);
        result[nameOf(item.url)] =
            MediaKinds::stored(item.kind) + QStringLiteral(": ") + companions.join(u',');
    }
    return result;
}

void touch(const TempFolder& folder, std::initializer_list<const char*> names) {
    for (const char* name : names)
        folder.write(QString::fromUtf8(name), "x");
}

} // namespace

TEST(MediaScanner, GroupsCompanionsByFolderAndStem) {
    TempFolder folder;
    touch(folder, {"IMG_0042.CR2", "IMG_0042.JPG", "IMG_0042.CR2.xmp", // RAW pair with its sidecar
                   "IMG_0043.HEIC", "IMG_0043.MOV", "IMG_0043.AAE",    // Live Photo with edits
                   "IMG_0044.JPG", "img_0044.cr2",                     // stems match whatever the case
                   "trip.day1.jpg", "trip.day1.xmp",                   // the sidecar's stem is "trip"
                   "clip.mov", "clip.mp4", "clip.xmp",                 // two videos, one sidecar
                   "lone.xmp", "notes.txt", "IMG_0045.jpg.brindlow-partial"}); // nothing to make
    touch(folder, {"a/IMG_0046.JPG", "b/IMG_0046.CR2"});                       // different folders never pair

    const std::map<QString, QString> expected = {
        {"IMG_0042.CR2", "raw: IMG_0042.JPG,IMG_0042.CR2.xmp"},
        {"IMG_0043.HEIC", "photo: IMG_0043.AAE,IMG_0043.MOV"},
        {"img_0044.cr2", "raw: IMG_0044.JPG"},
        {"trip.day1.jpg", "photo: "},
        {"clip.mov", "video: clip.xmp"},
        {"clip.mp4", "video: "},
        {"IMG_0046.JPG", "photo: "},
        {"IMG_0046.CR2", "raw: "},
    };
    const std::vector<MediaItem> items = scan({folder.path()});
    EXPECT_EQ(summary(items), expected);

    // Videos of one group come in path order; every item keeps the folder root as its source.
    const auto clip = std::find_if(items.begin(), items.end(),
                                   [](const MediaItem& i) { return nameOf(i.url) == "clip.mov"; });
    ASSERT_NE(clip, items.end());
    ASSERT_NE(clip + 1, items.end());
    EXPECT_EQ(nameOf((clip + 1)->url), QStringLiteral("clip.mp4"));
    for (const MediaItem& item : items)
        EXPECT_EQ(item.sourceRoot, url(folder.path()));
}

// On a file system that tells case apart, two files that would each be an item's main file are
// two items even when their names differ only by case; companions still pair whatever the case.
TEST(MediaScanner, MainFilesDifferingOnlyByCaseAreItemsOfTheirOwn) {
    TempFolder folder;
    touch(folder, {"IMG_0001.JPG", "img_0001.jpg", "img_0001.xmp", // two pictures, one sidecar
                   "IMG_0002.CR2", "img_0002.JPG",                 // one RAW pair
                   "IMG_0003.CR2", "img_0003.cr2", "IMG_0003.JPG", // two RAWs, one partner
                   "Clip.MOV", "clip.mov", "CLIP.xmp"});           // two videos, as ever
    const std::map<QString, QString> expected = {
        {"IMG_0001.JPG", "photo: "},
        {"img_0001.jpg", "photo: img_0001.xmp"},
        {"IMG_0002.CR2", "raw: img_0002.JPG"},
        {"IMG_0003.CR2", "raw: IMG_0003.JPG"},
        {"img_0003.cr2", "raw: "},
        {"Clip.MOV", "video: CLIP.xmp"},
        {"clip.mov", "video: "},
    };
    const std::vector<MediaItem> items = scan({folder.path()});
    EXPECT_EQ(summary(items), expected);
    EXPECT_EQ(items.size(), expected.size());
}

TEST(MediaScanner, NormalisesRoots) {
    TempFolder temp;
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    const QString a = base + "/a", ab = base + "/ab", b = base + "/a/b";
    for (const QString& dir : {a, ab, b})
        QDir().mkpath(dir);
    ASSERT_EQ(::symlink(a.toUtf8().constData(), (base + "/link").toUtf8().constData()), 0);

    struct Case {
        std::vector<QString> given;
        std::vector<QString> walked;
    };
    const Case cases[] = {
        {{a, b}, {a}},
        {{b, a}, {a}},
        {{a, ab}, {a, ab}},
        {{ab, a}, {a, ab}},         // shortest first
        {{a, base + "/link"}, {a}}, // the link resolves to a root already there
        {{a, a + "/./b/../"}, {a}},
        {{b, QStringLiteral("/")}, {QStringLiteral("/")}},
        {{a + "/x.jpg", a + "/x.cr2"}, {a + "/x.jpg", a + "/x.cr2"}}, // a file root hides nothing
    };
    EXPECT_EQ(MediaScanner::normalizedRoots({QUrl("https://example.com/photos"), url(a)}),
              std::vector<QUrl>{url(a)});
    for (const Case& c : cases) {
        std::vector<QUrl> given, walked;
        for (const QString& p : c.given)
            given.push_back(url(p));
        for (const QString& p : c.walked)
            walked.push_back(url(p));
        EXPECT_EQ(MediaScanner::normalizedRoots(given), walked) << c.given.front().toStdString();
    }
}

TEST(MediaScanner, PickedFilesAndRepeatedRootsMakeEachItemOnce) {
    TempFolder folder;
    touch(folder, {"x.jpg", "x.cr2", "sub/y.jpg"});
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    ASSERT_EQ(::symlink(root.toUtf8().constData(), (root + "-link").toUtf8().constData()), 0);

    const std::vector<MediaItem> picked = scan({root + "/x.jpg", root + "/x.cr2"});
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].kind, MediaKind::raw);
    EXPECT_EQ(picked[0].sourceRoot, url(root));

    // The folder given directly, through a link and with one of its files: two items, once each.
    EXPECT_EQ(scan({root, root + "-link", root + "/x.jpg", root}).size(), 2u);
    QFile::remove(root + "-link");
}

TEST(MediaScanner, SkipsHiddenLinkedOwnAndLibraryEntries) {
    TempFolder outside;
    touch(outside, {"elsewhere.jpg"});
    TempFolder folder;
    touch(folder, {"keep.jpg", ".hidden.jpg", ".cache/in-hidden.jpg", "deep/er/Brindlow Index/no1.jpg",
                   "brindlow index/yes.jpg", "_Brindlow Rejected/no2.jpg", "Brindlow Library Backup/no3.jpg",
                   "Mine.photoslibrary/no4.jpg", "Cat.lrdata/no5.jpg", "folder.jpg/inside.jpg"});
    const QByteArray target = outside.path().toUtf8();
    ASSERT_EQ(
        ::symlink((target + "/elsewhere.jpg").constData(), folder.file("link.jpg").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(target.constData(), folder.file("linked-folder").toUtf8().constData()), 0);

    std::set<QString> names;
    for (const MediaItem& item : scan({folder.path()}))
        names.insert(nameOf(item.url));
    EXPECT_EQ(names, (std::set<QString>{"keep.jpg", "yes.jpg", "inside.jpg"}));

    // Names are tested only below a root: a root that is itself such a folder is walked, and a
    // root that is a link is followed.
    EXPECT_EQ(scan({folder.path() + "/deep/er/Brindlow Index"}).size(), 1u);
    EXPECT_EQ(scan({folder.path() + "/linked-folder"}).size(), 1u);
}

// A photo library keeps its files to itself: a reject among them would go to the Trash behind the
// library's back. Scanning the Pictures folder that holds one makes items of the other photos only,
// never of the library's originals (those waiting in Recently Deleted included), whether it is the
// configured library or a folder laid out as one; a root inside a library gives nothing.
TEST(MediaScanner, LeavesPhotoLibrariesAlone) {
    TestPhotoLibrary test;
    const QString pictures = QFileInfo(QFileInfo(test.path()).path()).canonicalFilePath();
    const QString shot = GeneratedMedia::writeJpeg(test.scratch("trip") + "/IMG_0001.JPG", {64, 64});
    test.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, shot, {}}}));
    const QString trashed = test.import(TestPhotoLibrary::asset({{PhotoResourceType::photo, shot, {}}}));
    test.change([&](PhotoChangeRequest& request) { request.deleteAssets({trashed}); });
    ASSERT_EQ(test.storedFileCount(), 2);
    const auto put = [&](const QString& relative, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(pictures + "/" + relative).path());
        QFile file(pictures + "/" + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    // Looking a little like a library does not make one: this database is not SQLite.
    put("Decoy/Library.sqlite", "not a database");
    put("Decoy/originals/0/IMG_0002.JPG", "x");
    // The configured library counts before it holds anything of its own.
    put("Configured/IMG_0003.JPG", "x");

    const auto scanned = [&](const std::vector<QString>& roots) {
        std::set<QString> paths;
        for (const MediaItem& item : scan(roots))
            paths.insert(item.url.toLocalFile().mid(pictures.size() + 1));
        return paths;
    };
    const std::set<QString> others{"scratch/trip/IMG_0001.JPG", "Decoy/originals/0/IMG_0002.JPG",
                                   "Configured/IMG_0003.JPG"};
    EXPECT_EQ(scanned({pictures}), others); // the configured library
    setenv("BRINDLOW_PHOTOS_LIBRARY", QFile::encodeName(pictures + "/Configured").constData(), 1);
    EXPECT_EQ(scanned({pictures}),
              (std::set<QString>{"scratch/trip/IMG_0001.JPG", "Decoy/originals/0/IMG_0002.JPG"}));
    for (const QString& inside : QStringList{test.path(), test.path() + "/originals",
                                             test.storedFiles().at(0), pictures + "/Configured"})
        EXPECT_TRUE(scanned({inside}).empty()) << inside.toStdString();
}

TEST(MediaScanner, OddNamesAndUnreadableFolders) {
    TempFolder folder;
    touch(folder, {"line\nbreak.jpg", "ok/a.jpg", "locked/hidden-from-us.jpg", "z/b.jpg"});
    // A name that is not UTF-8 cannot be named again later (every path is text above this layer).
    // Such files are said to the caller, by a name with the bad bytes shown; a file of no known
    // type is not, whatever its name.
    const QByteArray root = QFile::encodeName(folder.path());
    ASSERT_EQ(::mkdir((root + "/caf\xe9").constData(), 0755), 0);
    for (const QByteArray& name :
         {root + "/bad\xff\xfe.jpg", root + "/caf\xe9/IMG_1.CR2", root + "/notes\xff.txt"}) {
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0), 0);

    std::set<QString> names;
    std::set<QString> skipped;
    runWithoutFileOverrides([&] {
        const std::vector<MediaItem> items =
            MediaScanner::scan({url(folder.path())}, {}, {}, [&](const MediaScanner::Skipped& file) {
                EXPECT_EQ(file.reason, QStringLiteral("its name isn't valid UTF-8"));
                skipped.insert(file.path);
            });
        for (const MediaItem& item : items) {
            names.insert(nameOf(item.url));
            EXPECT_TRUE(QFileInfo::exists(item.url.toLocalFile())) << item.url.toString().toStdString();
        }
    });
    EXPECT_EQ(names, (std::set<QString>{"line\nbreak.jpg", "a.jpg", "b.jpg"}));
    EXPECT_EQ(skipped, (std::set<QString>{folder.path() + "/bad\\xFF\\xFE.jpg",
                                          folder.path() + "/caf\\xE9/IMG_1.CR2"}));
    ::chmod(QFile::encodeName(folder.path() + "/locked").constData(), 0755);
}

TEST(MediaScanner, VisibleNamesShowEveryByteThatIsNotUtf8) {
    const struct {
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"caf\xc3\xa9.jpg", "caf\u00e9.jpg"},         // valid two-byte sequence kept
        {"caf\xe9.jpg", "caf\\xE9.jpg"},              // Latin-1 byte
        {"\xf0\x9f\x93\xb7", "\U0001F4F7"},           // valid four-byte sequence kept
        {"\xf0\x9f\x93", "\\xF0\\x9F\\x93"},          // cut short: each byte shown
        {"\xc0\xaf", "\\xC0\\xAF"},                   // overlong "/"
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"a\xff"
         "b\xfe",
         "a\\xFFb\\xFE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaScanner::visibleName(c.bytes), c.shown) << c.bytes.toHex().toStdString();
}

TEST(MediaScanner, ReportsProgressEvery250FilesAndCancelsToNothing) {
    TempFolder folder;
    for (int i = 0; i < 600; ++i)
        folder.write(QStringLiteral("Day %1/IMG_%2.JPG").arg(i / 100).arg(i), "x");

    std::vector<std::pair<qint64, QString>> reports;
    const auto record = [&](const MediaScanner::Progress& p) {
        reports.emplace_back(p.filesSeen, p.currentFolder);
    };
    EXPECT_EQ(MediaScanner::scan({url(folder.path())}, record, [] { return false; }).size(), 600u);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, 250);
    EXPECT_TRUE(reports[0].second.startsWith(QStringLiteral("Day ")));
    EXPECT_EQ(reports[1].first, 500);
    EXPECT_EQ(reports[2], std::make_pair(qint64(600), QString()));

    reports.clear();
    MediaScanner::scan({}, record, {});
    EXPECT_EQ(reports, (std::vector<std::pair<qint64, QString>>{{0, QString()}}));

    // Cancelled once 300 files were accepted: nothing comes back and there is no final report.
    reports.clear();
    const auto items = MediaScanner::scan({url(folder.path())}, record,
                                          [&] { return !reports.empty() && reports.back().first >= 250; });
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(reports.size(), 1u);
}

TEST(MediaScanner, ReadsSizesDatesAndCloudState) {
    TempFolder folder;
    const QString raw = folder.write("IMG_1.CR2", patternBytes(5000));
    folder.write("IMG_1.JPG", patternBytes(700));
    // A companion that holds no data on disk yet: a placeholder of a cloud mount.
    const QString sidecar = folder.file("IMG_1.xmp");
    const int fd = ::open(sidecar.toUtf8().constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 300), 0);
    ::close(fd);
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, raw.toUtf8().constData(), times, 0), 0);

    const std::vector<MediaItem> items = scan({folder.path()});
    ASSERT_EQ(items.size(), 1u);
    const MediaItem& item = items[0];
    EXPECT_EQ(item.fileSize, 5000);
    EXPECT_EQ(item.companionSize, 1000);
    EXPECT_EQ(item.fileModDate, QDateTime::fromMSecsSinceEpoch(1600000000250, Qt::UTC));
    // ext4 keeps a birth time of just now, but a modification date set earlier moves the file date
    // back with it, as on systems with a settable creation date.
    EXPECT_EQ(item.fileDate, item.fileModDate);
    EXPECT_TRUE(item.isCloudOnly);
    EXPECT_FALSE(item.captureDate.has_value());
    EXPECT_FALSE(item.analyzed);

    // The same facts for a file picked on its own, and a missing one gets zero and the scan time.
    const MediaItem picked = MediaScanner::item(url(raw), MediaKind::raw, {url(sidecar)}, std::nullopt);
    EXPECT_EQ(picked.fileSize, 5000);
    EXPECT_EQ(picked.companionSize, 300);
    EXPECT_TRUE(picked.isCloudOnly);
    // A modification date after the birth time leaves the birth time as the file date.
    const struct timespec later[2] = {{0, UTIME_NOW}, {QDateTime::currentSecsSinceEpoch() + 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, raw.toUtf8().constData(), later, 0), 0);
    const MediaItem touched = MediaScanner::item(url(raw), MediaKind::raw, {}, std::nullopt);
    EXPECT_LT(touched.fileDate, *touched.fileModDate);
    EXPECT_GT(touched.fileDate, QDateTime::currentDateTimeUtc().addSecs(-600));

    const MediaItem missing =
        MediaScanner::item(url(folder.file("gone.jpg")), MediaKind::photo, {}, std::nullopt);
    EXPECT_EQ(missing.fileSize, 0);
    EXPECT_FALSE(missing.fileModDate.has_value());
    EXPECT_GT(missing.fileDate, QDateTime::currentDateTimeUtc().addSecs(-600));
}

// The real camera files: every file of a known type lands in exactly one item, with the pairs the
// samples were gathered to show.
TEST(MediaScanner, RealSamples) {
    const QString root = QFileInfo(sharedPath(QStringLiteral("samples"))).canonicalFilePath();
    if (root.isEmpty()) GTEST_SKIP() << "the shared camera samples are not beside this checkout";

    const std::vector<MediaItem> items = scan({root});
    std::multiset<QString> covered;
    for (const MediaItem& item : items)
        for (const QUrl& file : item.allFiles())
            covered.insert(file.toLocalFile().mid(root.size() + 1));

    std::multiset<QString> known;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (FileTypes::isRelevant(url(path))) known.insert(path.mid(root.size() + 1));
    }
    // Lone sidecars of other programs' RAW files have no picture to join.
    known.erase("sidecar/mire1.cr2.xmp");
    known.erase("sidecar/digikam-example.xmp");
    EXPECT_EQ(covered, known);

    const std::map<QString, QString> s = summary(items);
    EXPECT_EQ(s.at("IMG_0728.JPG"), "photo: IMG_0728.MOV");
    EXPECT_EQ(s.at("CanonRaw.cr2"), "raw: CanonRaw.cr3,CanonRaw.crw");
    EXPECT_EQ(s.at("IMG_5910.jpg"), "photo: IMG_5910.xmp");
    EXPECT_EQ(s.at("meta.mov"), "video: ");
    EXPECT_EQ(s.at("meta.mp4"), "video: ");
    EXPECT_EQ(s.at("Canon.HIF"), "photo: "); // HEIF under the name Canon's cameras give it
    for (const MediaItem& item : items) {
        EXPECT_EQ(item.fileSize, QFileInfo(item.url.toLocalFile()).size());
        EXPECT_FALSE(item.isCloudOnly);
    }
}
