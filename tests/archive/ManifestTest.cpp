// Run manifests: the line of every outcome, copy lines per drive with that drive's paths, and
// files that take a free name and are written whole.
#include "CopyFixture.h"

#include "archive/ArchiveOptions.h"
#include "archive/Manifest.h"

#include "support/ReadFile.h"
#include "support/TestDrives.h"

#include <QDir>
#include <QLocale>

#include <cstdlib>
#include <ctime>

namespace {

MediaItem item(const QString& path, std::vector<QUrl> companions, std::optional<QDateTime> captured) {
    return MediaItem(Url::fromPath(path), std::move(companions), MediaKind::photo, 1234, 0, captured,
                     QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC), std::nullopt);
}

// The time zone and locale of a test, put back afterwards. TZ exists from the test main on; only
// its value changes here.
class PinnedZoneAndLocale {
public:
    PinnedZoneAndLocale(const char* zone, const QLocale& locale) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        QLocale::setDefault(locale);
    }
    ~PinnedZoneAndLocale() {
        ::setenv("TZ", oldZone_.c_str(), 1);
        ::tzset();
        QLocale::setDefault(QLocale::c());
    }

private:
    const std::string oldZone_ = qgetenv("TZ").toStdString();
};

} // namespace

// Names are quoted with their quotes doubled; sizes, digests and dates go only where the outcome
// has them, and an item without a capture date has an empty date field though its file date is
// known.
TEST_F(CopyTest, ManifestLinesOfEveryOutcome) {
    const QString sha(64, QLatin1Char('a'));
    MediaItem quoted =
        item(QStringLiteral("/cards/DCIM/IMG_1.JPG"), {}, QDateTime::fromSecsSinceEpoch(1714572309, Qt::UTC));
    quoted.name = QStringLiteral("Say \"cheese\", \"ok\"");
    const MediaItem undated = item(QStringLiteral("/cards/DCIM/IMG_2.JPG"), {}, std::nullopt);

    Archiver::Target target(Url::fromPath(QStringLiteral("/Brindlow Archive")),
                            *VolumeInfo::of(Url::fromPath(QStringLiteral("/"))));
    Manifest::addCopyLines(
        target, quoted, {{Url::fromPath(QStringLiteral("/Brindlow Archive/a.jpg")), sha, 10, true, false}});
    Manifest::addCopyLines(
        target, undated,
        {{Url::fromPath(QStringLiteral("/Brindlow Archive/b \"x\".jpg")), sha, 20, true, true}});

    const std::pair<QString, QString> cases[] = {
        {target.manifest, "copied,\"Say \"\"cheese\"\", \"\"ok\"\"\",\"Brindlow Archive/a.jpg\",10," + sha +
                              ",2024-05-01T14:05:09Z\n"
                              "already-present,\"IMG_2.JPG\",\"Brindlow Archive/b \"\"x\"\".jpg\",20," +
                              sha + ",\n"},
        {Manifest::skippedLine(quoted),
         "skipped-already-archived,\"Say \"\"cheese\"\", \"\"ok\"\"\",,1234,,\n"},
        {Manifest::reverifiedLine(undated, sha),
         "already-archived-reverified,\"IMG_2.JPG\",,1234," + sha + ",\n"},
        {Manifest::failedLine(undated), "failed,\"IMG_2.JPG\",,1234,,\n"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(line, expected);
}

// A main file and two companions copied to two drives give three lines in each drive's manifest,
// each with that drive's path below its mount point and the item's one name.
TEST_F(CopyTest, ManifestCopyLinesUseEachDrivesOwnPaths) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    const TestDrive first = TestDrives::tmpfs("first", 8);
    const TestDrive second = TestDrives::tmpfs("second", 8);
    const QStringList names = {"IMG_7.CR2", "IMG_7.JPG", "IMG_7.xmp"};
    std::vector<QUrl> sources;
    for (int i = 0; i < names.size(); ++i)
        sources.push_back(
            url(scratch_.write(QStringLiteral("card/") + names[i], patternBytes(100 + i, i + 1))));
    const MediaItem set = item(Url::path(sources[0]), {sources[1], sources[2]}, std::nullopt);

    std::vector<Archiver::Target> targets;
    for (const TestDrive* drive : {&first, &second}) {
        QDir().mkpath(drive->path("Brindlow Archive/2024"));
        targets.emplace_back(url(drive->path("Brindlow Archive")), *VolumeInfo::from(drive->url()));
        targets.back().manifest = Manifest::header();
    }
    std::vector<std::vector<Archiver::CopyResult>> perTarget(2);
    for (const QUrl& source : sources) {
        const auto results = archiver().copyVerified(
            source,
            std::vector<QUrl>{url(first.path("Brindlow Archive/2024/") + source.fileName()),
                              url(second.path("Brindlow Archive/2024/") + source.fileName())},
            {});
        for (size_t t = 0; t < 2; ++t)
            perTarget[t].push_back(results[t]);
    }
    for (size_t t = 0; t < 2; ++t) {
        Manifest::addCopyLines(targets[t], set, perTarget[t]);
        QString expected = Manifest::header();
        for (int i = 0; i < names.size(); ++i)
            expected += QStringLiteral("copied,\"IMG_7.CR2\",\"Brindlow Archive/2024/%1\",%2,%3,\n")
                            .arg(names[i])
                            .arg(100 + i)
                            .arg(sha(patternBytes(100 + i, i + 1)));
        EXPECT_EQ(targets[t].manifest, expected) << t;
    }
}

// The file name follows the user's locale and zone with "/" and ":" made harmless.
TEST(Manifest, FileNamesUseTheLocalesShortDateAndTime) {
    const QDateTime finished = QDateTime::fromSecsSinceEpoch(1714572309, Qt::UTC); // 14:05:09 UTC
    struct Case {
        const char* zone;
        QLocale locale;
        QString name;
    };
    const Case cases[] = {
        {"UTC", QLocale(QLocale::German, QLocale::Germany),
         QStringLiteral("Brindlow Manifest 01.05.24 14.05.csv")},
        {"Europe/Berlin", QLocale(QLocale::German, QLocale::Germany),
         QStringLiteral("Brindlow Manifest 01.05.24 16.05.csv")},
        {"UTC", QLocale(QLocale::English, QLocale::UnitedKingdom),
         QStringLiteral("Brindlow Manifest 01-05-2024 14.05.csv")},
    };
    for (const Case& c : cases) {
        PinnedZoneAndLocale pinned(c.zone, c.locale);
        EXPECT_EQ(Manifest::fileName(finished), c.name) << c.zone;
    }
}

// A drive finished twice within one minute keeps both manifests, each whole; a run with nothing
// in it still leaves the header; a folder that cannot be written costs the manifest, not the run.
TEST(Manifest, WrittenWholeUnderAFreeNameAndNeverFatal) {
    TempFolder folder;
    PinnedZoneAndLocale pinned("UTC", QLocale(QLocale::German, QLocale::Germany));
    Archiver::Target target(Url::fromPath(folder.path()), *VolumeInfo::of(Url::fromPath(folder.path())));
    target.manifest = Manifest::header();
    const ArchiveOptions options(target.root);

    const QString firstFile = Url::path(Archiver::writeManifest(target, options));
    const QString secondFile = Url::path(Archiver::writeManifest(target, options));
    ASSERT_FALSE(firstFile.isEmpty());
    ASSERT_FALSE(secondFile.isEmpty());
    EXPECT_NE(firstFile, secondFile);
    // Both names are one minute's name, or the minute turned between the two writes.
    const QString firstName = QFileInfo(firstFile).fileName(), secondName = QFileInfo(secondFile).fileName();
    EXPECT_TRUE(secondName == firstName.chopped(4) + QStringLiteral(" (2).csv") ||
                !secondName.contains(QLatin1String(" (")))
        << secondName.toStdString();
    for (const QString& file : {firstFile, secondFile})
        EXPECT_EQ(readFile(file), "status,source,destination,bytes,sha256,capture_date\n");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    Archiver::Target nowhere(Url::fromPath(folder.file("missing/folder")), target.volume);
    EXPECT_EQ(Archiver::writeManifest(nowhere, options), QUrl());
}
