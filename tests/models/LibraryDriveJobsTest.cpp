// The library's drive jobs on real mounted drives: indexing (stopped, replaced, unreadable), checks
// with their notices and repair offers, repairs from another drive, index pages, rebuilding the
// catalog from a drive's backup, forgetting a drive, and a drive unplugged as its check starts.
#include "LibraryFixture.h"

#include "support/GeneratedMedia.h"
#include "support/TestDrives.h"

#include <QLocale>

#include <set>

namespace {

// Writes `count` small generated photos into `folder` under `root`; returns their relative paths.
std::vector<QString> writePhotos(const QString& root, const QString& folder, int count, int firstSeed = 1) {
    std::vector<QString> paths;
    QDir().mkpath(root + QLatin1Char('/') + folder);
    for (int i = 0; i < count; ++i) {
        const QString relative = QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i + firstSeed);
        GeneratedMedia::writeJpeg(root + QLatin1Char('/') + relative, QSize(320, 240), i + firstSeed);
        paths.push_back(relative);
    }
    return paths;
}

void flipByte(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) throw std::runtime_error("cannot open " + path.toStdString());
    QByteArray bytes = file.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    file.seek(0);
    file.write(bytes);
}

} // namespace

class LibraryDriveJobs : public LibraryFixture {
protected:
    void SetUp() override {
        QObject::connect(&model, &LibraryModel::jobChanged, [this] { jobs.push_back(model.job()); });
        QObject::connect(&model, &LibraryModel::noticeChanged, [this] {
            if (model.notice()) notices.push_back(*model.notice());
        });
        QObject::connect(&model, &LibraryModel::resultsChanged, [this] { ++published; });
    }

    QString uuidOf(const TestDrive& drive) {
        const std::optional<VolumeInfo> volume = VolumeInfo::from(drive.url());
        if (!volume) throw std::runtime_error("no volume at " + drive.mountPoint().toStdString());
        return volume->uuid;
    }

    // Indexes the drive's root with checksums and waits for the job's notice.
    void indexWhole(const TestDrive& drive, const QString& expectedNotice) {
        model.index(drive.url(), true);
        ASSERT_TRUE(waitUntil([&] { return model.notice() == expectedNotice; }))
            << model.notice().value_or(QStringLiteral("none")).toStdString();
        settle();
    }

    // The drive as the library lists it after a refresh.
    CatalogVolume drive(const QString& uuid) {
        settle();
        const std::optional<CatalogVolume> found = listed(uuid);
        if (!found) throw std::runtime_error("the library lists no drive " + uuid.toStdString());
        return *found;
    }

    std::vector<std::optional<QString>> jobs;
    std::vector<QString> notices;
    int published = 0;
};

// Index A with checksums, copy its photos to B and index it too; damage three files on A and delete
// four; the check reports them and offers their repair; the repair from B verifies and checks again.
TEST_F(LibraryDriveJobs, IndexCheckAndRepairFromAnotherDrive) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive a = TestDrives::ext4(QStringLiteral("Archive A"), 32);
    TestDrive b = TestDrives::ext4(QStringLiteral("Archive B"), 32);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    const std::vector<QString> photos = writePhotos(a.mountPoint(), QStringLiteral("2024"), 8);
    writePhotos(b.mountPoint(), QStringLiteral("2024"), 8);
    const QString aUUID = uuidOf(a);

    std::vector<IndexingProgress> progress;
    QObject::connect(&model, &LibraryModel::indexingChanged, [&] {
        if (model.indexing()) progress.push_back(*model.indexing());
    });
    indexWhole(a, QStringLiteral("Added 8 items from “Archive A” to the library."));
    EXPECT_EQ(model.indexing(), std::nullopt);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (IndexingProgress{0, 0, QStringLiteral("Scanning")}));
    EXPECT_EQ(progress.back(), (IndexingProgress{8, 8, QStringLiteral("Indexing")}));
    EXPECT_TRUE(QFile::exists(a.path(QStringLiteral("Brindlow Index/index.html"))))
        << "the page is written after indexing";
    indexWhole(b, QStringLiteral("Added 8 items from “Archive B” to the library."));
    EXPECT_EQ(model.total(), 16);
    EXPECT_EQ(model.results().size(), 16u);

    // Three damaged, four missing, one intact.
    const std::set<QString> changed(photos.begin(), photos.begin() + 3);
    const std::set<QString> missing(photos.begin() + 3, photos.begin() + 7);
    for (const QString& path : changed)
        flipByte(a.path(path));
    for (const QString& path : missing)
        ASSERT_TRUE(QFile::remove(a.path(path)));

    std::vector<CheckingProgress> checks;
    QObject::connect(&model, &LibraryModel::checkingChanged, [&] {
        if (model.checking()) checks.push_back(*model.checking());
    });
    model.checkDrive(drive(aUUID), monitor);
    ASSERT_TRUE(waitUntil([&] { return model.repairOffer().has_value(); }));
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks.front(), (CheckingProgress{QStringLiteral("Archive A"), 0, 8}));
    const RepairOffer offer = *model.repairOffer();
    EXPECT_EQ(offer.volume, aUUID);
    ASSERT_EQ(offer.paths.size(), 7u);
    EXPECT_EQ(std::set<QString>(offer.paths.begin(), offer.paths.begin() + 3), changed) << "changed first";
    EXPECT_EQ(std::set<QString>(offer.paths.begin() + 3, offer.paths.end()), missing);
    QStringList firstFive;
    for (size_t i = 0; i < 5; ++i)
        firstFive.append(offer.paths[i]);
    EXPECT_EQ(model.notice(), QStringLiteral("Archive A: 3 files changed or damaged, 4 missing.\n\n") +
                                  firstFive.join('\n') + QStringLiteral("\n…"));
    EXPECT_EQ(model.checking(), std::nullopt);

    checks.clear();
    model.repair(monitor);
    EXPECT_EQ(model.job(), QStringLiteral("Verifying replacements…"));
    const QString healthy =
        QStringLiteral("Archive A is healthy: all 8 files read back exactly as archived.");
    ASSERT_TRUE(waitUntil([&] { return model.notice() == healthy; }))
        << model.notice().value_or(QStringLiteral("none")).toStdString();
    EXPECT_NE(std::find(notices.begin(), notices.end(), QStringLiteral("Replacements verified.")),
              notices.end());
    EXPECT_FALSE(checks.empty()) << "the repaired drive is checked again";
    EXPECT_EQ(model.repairOffer(), std::nullopt);
    EXPECT_EQ(model.job(), std::nullopt);
    EXPECT_EQ(model.message(), std::nullopt);
    settle();
    EXPECT_EQ(listed(aUUID)->lastCheckBad, 0) << "the lists were refreshed after the check";
}

// The index page on demand, a catalog backup on the drive, forgetting both drives (one of them the
// drive filter), then rebuilding the catalog from the backup; the exclusive job refuses a second
// rebuild and a repair meanwhile.
TEST_F(LibraryDriveJobs, PageBackupForgetAndRebuild) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive a = TestDrives::ext4(QStringLiteral("Archive A"), 32);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    writePhotos(a.mountPoint(), QStringLiteral("2023"), 3);
    const QString aUUID = uuidOf(a);
    indexWhole(a, QStringLiteral("Added 3 items from “Archive A” to the library."));
    QFile::remove(a.path(QStringLiteral("Brindlow Index/index.html")));

    model.writeIndexPage(drive(aUUID), monitor);
    ASSERT_TRUE(waitUntil([&] {
        return model.notice() ==
               QStringLiteral("Wrote “Brindlow Index/index.html” on Archive A. It opens in any browser.");
    }));
    EXPECT_TRUE(QFile::exists(a.path(QStringLiteral("Brindlow Index/index.html"))));
    catalog.writeBackup(a.url());

    model.setVolumeUUID(aUUID);
    settle();
    ASSERT_EQ(model.results().size(), 3u);
    const qint64 selected = model.results()[0].id;
    model.setSelection(selected);
    model.forget(aUUID);
    EXPECT_EQ(model.volumeUUID(), std::nullopt) << "the filter named the forgotten drive";
    settle();
    EXPECT_TRUE(model.volumes().empty());
    EXPECT_EQ(model.total(), 0);
    EXPECT_TRUE(model.results().empty());

    jobs.clear();
    model.setSelection(selected);
    model.rebuild(a.url());
    model.rebuild(a.url());
    model.setRepairOffer(RepairOffer{aUUID, {QStringLiteral("2023/IMG_1.jpg")}});
    model.repair(monitor);
    ASSERT_TRUE(
        waitUntil([&] { return model.notice() == QStringLiteral("Library rebuilt from the drive."); }));
    settle();
    EXPECT_EQ(jobs,
              (std::vector<std::optional<QString>>{QStringLiteral("Rebuilding library…"), std::nullopt}))
        << "one rebuild, no repair";
    EXPECT_EQ(model.total(), 3);
    ASSERT_EQ(model.volumes().size(), 1u);
    EXPECT_EQ(model.volumes()[0].uuid, aUUID);
    EXPECT_EQ(model.results().size(), 3u);
    EXPECT_EQ(model.selection(), std::nullopt);

    // A backup that is not there: the reason in the alert, the lists read again.
    const int before = published;
    model.rebuild(Url::fromPath(data.path() + QStringLiteral("/no backup here")));
    ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
    EXPECT_FALSE(model.message()->isEmpty());
    EXPECT_EQ(model.job(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return published > before; }));
    EXPECT_EQ(model.total(), 3);
}

// An archive run elsewhere in the program holds the catalog: the library's rebuild is refused
// with the reason, changes nothing, and goes ahead once the run has ended.
TEST_F(LibraryDriveJobs, ARebuildWaitsUntilNoRunUsesTheCatalog) {
    add(QStringLiteral("V1"), QStringLiteral("2023/IMG_1.jpg"));
    const TempFolder drive;
    catalog.writeBackup(Url::fromPath(drive.path()));
    add(QStringLiteral("V1"), QStringLiteral("2023/IMG_2.jpg"));
    std::optional<Catalog::Work> run(catalog.beginWork());

    model.rebuild(Url::fromPath(drive.path()));
    ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
    EXPECT_TRUE(
        model.message()->startsWith(QStringLiteral("The library can't be rebuilt while an archive run")))
        << model.message()->toStdString();
    settle();
    EXPECT_EQ(model.job(), std::nullopt);
    EXPECT_EQ(model.total(), 2);

    run.reset();
    model.setMessage(std::nullopt);
    model.rebuild(Url::fromPath(drive.path()));
    ASSERT_TRUE(
        waitUntil([&] { return model.notice() == QStringLiteral("Library rebuilt from the drive."); }));
    settle();
    EXPECT_EQ(model.total(), 1);
}

// The drive is unplugged (unmounted and its mount folder removed, as the desktop's automounter
// does) just as its check starts, before the volume list has caught up.
TEST_F(LibraryDriveJobs, ACheckWhoseDriveWentAwayReportsOnlyThatItStopped) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Ext4);
    TestDrive a = TestDrives::ext4(QStringLiteral("Archive A"), 32);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    writePhotos(a.mountPoint(), QStringLiteral("2024"), 3);
    const QString aUUID = uuidOf(a);
    indexWhole(a, QStringLiteral("Added 3 items from “Archive A” to the library."));
    const CatalogVolume listedA = drive(aUUID);

    a.unmount();
    ASSERT_TRUE(QDir().rmdir(a.mountPoint()));
    const int before = published;
    model.checkDrive(listedA, monitor);
    ASSERT_TRUE(waitUntil([&] { return model.notice() == QStringLiteral("Check of Archive A stopped."); }));
    settle();
    EXPECT_EQ(model.repairOffer(), std::nullopt) << "an unplugged drive's files are not offered for repair";
    EXPECT_EQ(model.checking(), std::nullopt);
    EXPECT_EQ(published, before) << "no refresh";
    EXPECT_FALSE(driveRow(aUUID)->lastChecked) << "nothing recorded";
    QDir().mkpath(a.mountPoint());
}

// A check of a drive that is not mounted, and an index page for one, name the drive to plug in.
TEST_F(LibraryDriveJobs, JobsOnADriveThatIsNotMountedAskForIt) {
    VolumeMonitor monitor([](const VolumeInfo&) {});
    catalog.upsertVolume(QStringLiteral("AWAY"), QStringLiteral("Travel"), 0, 0);
    add(QStringLiteral("AWAY"), QStringLiteral("a.jpg"));
    model.refresh();
    model.checkDrive(drive(QStringLiteral("AWAY")), monitor);
    EXPECT_EQ(model.message(), QStringLiteral("Plug in “Travel” to check it."));
    EXPECT_EQ(model.checking(), std::nullopt);
    model.writeIndexPage(drive(QStringLiteral("AWAY")), monitor);
    EXPECT_EQ(model.message(), QStringLiteral("Plug in “Travel” first."));
    model.setMessage(std::nullopt);
    model.repair(monitor);
    EXPECT_EQ(model.job(), std::nullopt) << "no offer, no repair";
}

// Checks with a known outcome, from files written and recorded with their digests on a tmpfs drive.
TEST_F(LibraryDriveJobs, CheckNoticesListFiveBadPathsAndGroupTheHealthyCount) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive bad = TestDrives::tmpfs(QStringLiteral("Five"), 8);
    TestDrive good = TestDrives::tmpfs(QStringLiteral("Many"), 64);
    VolumeMonitor monitor([](const VolumeInfo&) {});
    const QString badUUID = uuidOf(bad), goodUUID = uuidOf(good);
    catalog.upsertVolume(badUUID, QStringLiteral("Five"), 0, 0);
    catalog.upsertVolume(goodUUID, QStringLiteral("Many"), 0, 0);
    std::vector<QString> gone;
    for (int i = 0; i < 5; ++i) {
        const QString path = QStringLiteral("gone/%1.jpg").arg(i);
        add(badUUID, path, MediaKind::photo, QDateTime::fromSecsSinceEpoch(1'700'000'000 - i * 60, Qt::UTC),
            {}, digestOf(QByteArray::number(i)));
        gone.push_back(path);
    }
    for (int i = 0; i < 1236; ++i) {
        const QByteArray bytes = "photo " + QByteArray::number(i);
        const QString path = QStringLiteral("2024/%1.jpg").arg(i);
        put(good.mountPoint(), path, bytes);
        add(goodUUID, path, MediaKind::photo, QDateTime::fromSecsSinceEpoch(1'700'000'000 - i, Qt::UTC), {},
            i < 1234 ? std::optional(digestOf(bytes)) : std::nullopt);
    }
    model.refresh();

    model.checkDrive(drive(badUUID), monitor);
    ASSERT_TRUE(waitUntil([&] { return model.repairOffer().has_value(); }));
    EXPECT_EQ(model.notice(), QStringLiteral("Five: 0 files changed or damaged, 5 missing.\n\n") +
                                  QStringList(gone.begin(), gone.end()).join('\n'))
        << "exactly five: no \"…\"";
    EXPECT_EQ(model.repairOffer(), (RepairOffer{badUUID, gone}));

    // No other drive holds these files: one line per file in the alert, the offer kept for a retry,
    // and the drive checked again all the same.
    int checks = 0;
    QObject::connect(&model, &LibraryModel::checkingChanged, [&] { checks += model.checking() ? 1 : 0; });
    model.repair(monitor);
    ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
    QStringList lines;
    for (const QString& path : gone)
        lines.append(
            QStringLiteral("No verified repair for %1. Connect another archive drive and retry.").arg(path));
    EXPECT_EQ(model.message(), lines.join('\n'));
    EXPECT_EQ(model.repairOffer(), (RepairOffer{badUUID, gone}));
    EXPECT_EQ(model.job(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return checks >= 1 && !model.checking(); })) << "checked again";
    settle();
    EXPECT_EQ(model.repairOffer(), (RepairOffer{badUUID, gone}));
    model.setMessage(std::nullopt);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString healthy = QStringLiteral("Many is healthy: all 1,234 files read back exactly as archived. "
                                           "(2 indexed without checksums were skipped.)");
    // A healthy check leaves an offer for another drive alone and clears one for its own drive.
    model.checkDrive(drive(goodUUID), monitor);
    ASSERT_TRUE(waitUntil([&] { return model.notice() == healthy; }))
        << model.notice().value_or(QStringLiteral("none")).toStdString();
    EXPECT_EQ(model.repairOffer(), (RepairOffer{badUUID, gone}));
    model.setRepairOffer(RepairOffer{goodUUID, {QStringLiteral("2024/1.jpg")}});
    model.setNotice(std::nullopt);
    model.checkDrive(drive(goodUUID), monitor);
    ASSERT_TRUE(waitUntil([&] { return model.notice() == healthy; }));
    EXPECT_EQ(model.repairOffer(), std::nullopt);
    settle();
    EXPECT_TRUE(listed(goodUUID)->lastChecked) << "the check's date reached the list";
    QLocale::setDefault(QLocale::c());
}

// A job stopped while it scans records the drive and nothing else; a second job replaces a running
// one, whose end neither hides the new job's progress nor outlives its own notice.
TEST_F(LibraryDriveJobs, IndexJobsStoppedOrReplaced) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive first = TestDrives::tmpfs(QStringLiteral("First"), 16);
    TestDrive second = TestDrives::tmpfs(QStringLiteral("Second"), 16);
    writePhotos(first.mountPoint(), QStringLiteral("a"), 4);
    writePhotos(second.mountPoint(), QStringLiteral("b"), 3, 10);

    model.index(first.url(), false);
    model.cancelIndexing();
    ASSERT_TRUE(waitUntil([&] { return model.notice() == QStringLiteral("Indexing stopped."); }));
    EXPECT_EQ(model.indexing(), std::nullopt);
    settle();
    const std::optional<CatalogVolume> row = driveRow(uuidOf(first));
    ASSERT_TRUE(row) << "the drive is recorded before the scan";
    EXPECT_EQ(row->assetCount, 0);
    EXPECT_EQ(catalog.totalCount(), 0);
    EXPECT_GE(published, 1) << "the lists were refreshed";

    notices.clear();
    model.setNotice(std::nullopt); // the banner dismissed
    std::optional<bool> progressShownAtStop;
    QObject::connect(&model, &LibraryModel::noticeChanged, [&] {
        if (model.notice() != QStringLiteral("Indexing stopped.")) return;
        const bool secondDone = notices.size() > 1; // this notice is already in the list
        if (!secondDone) progressShownAtStop = model.indexing().has_value();
    });
    model.index(first.url(), false);
    model.index(second.url(), false);
    const QString added = QStringLiteral("Added 3 items from “Second” to the library.");
    ASSERT_TRUE(waitUntil([&] {
        return std::find(notices.begin(), notices.end(), added) != notices.end() &&
               std::find(notices.begin(), notices.end(), QStringLiteral("Indexing stopped.")) !=
                   notices.end();
    }));
    settle();
    if (progressShownAtStop) {
        EXPECT_TRUE(*progressShownAtStop) << "the running job's progress stays on screen";
    }
    EXPECT_EQ(model.indexing(), std::nullopt);
    EXPECT_EQ(driveRow(uuidOf(second))->assetCount, 3);
    EXPECT_EQ(driveRow(uuidOf(first))->assetCount, 0) << "the replaced job stopped before its first item";
}

// A folder whose drive cannot be read indexes nothing and says why in the alert.
TEST_F(LibraryDriveJobs, AFolderWithoutAReadableDriveIsReportedAsAnError) {
    model.index(QUrl(QStringLiteral("https://example.com/photos")), true);
    ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
    EXPECT_EQ(model.message(), QStringLiteral("Can't read that drive."));
    EXPECT_EQ(model.notice(), std::nullopt);
    EXPECT_EQ(model.indexing(), std::nullopt);
}

// A folder added from a disk that is no archive drive (the computer's own, which holds the scratch
// folder) gets its index page and read-me in that folder, listing what lies beneath it; the top of
// that disk gets nothing.
TEST_F(LibraryDriveJobs, AFolderOnTheComputersDiskGetsItsPageInTheFolder) {
    TempFolder shoot;
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(shoot.path()));
    ASSERT_TRUE(volume);
    if (volume->isArchiveTarget()) GTEST_SKIP() << "the scratch folder lies on an archive drive here";
    const auto topOfDisk = [&] {
        return QDir(Url::path(volume->url)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = topOfDisk();
    writePhotos(shoot.path(), QStringLiteral("2024"), 2);

    model.index(Url::fromPath(shoot.path()), false);
    const QString page = shoot.path() + QStringLiteral("/Brindlow Index/data.js");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(page) && model.notice(); }));
    settle();

    EXPECT_TRUE(model.notice()->startsWith(QStringLiteral("Added 2 items from ")))
        << model.notice()->toStdString();
    EXPECT_EQ(model.message(), std::nullopt);
    QFile data(page);
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    const QByteArray script = data.readAll();
    EXPECT_TRUE(script.contains(R"("p":"../2024/IMG_1.jpg")")) << script.toStdString();
    EXPECT_TRUE(QFile::exists(shoot.path() + QStringLiteral("/READ ME - What's on this drive.txt")));
    EXPECT_EQ(topOfDisk(), before);
}

// The "Index Page" of a disk that is no archive drive (the computer's own, which holds the scratch
// folder) is written again into the folder added to the library there, found by the page it holds,
// and never at the top of that disk; with no such folder left, the user hears why and nothing is
// written anywhere.
TEST_F(LibraryDriveJobs, TheIndexPageOfTheComputersDiskStaysInTheFoldersArchivedThere) {
    TempFolder shoot;
    const std::optional<VolumeInfo> volume = VolumeInfo::of(Url::fromPath(shoot.path()));
    ASSERT_TRUE(volume);
    if (volume->isArchiveTarget()) GTEST_SKIP() << "the scratch folder lies on an archive drive here";
    VolumeMonitor monitor([](const VolumeInfo&) {});
    if (!monitor.mounted(volume->uuid)) GTEST_SKIP() << "the scratch folder's disk is not listed here";
    const auto topOfDisk = [&] {
        return QDir(Url::path(volume->url)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = topOfDisk();
    writePhotos(shoot.path(), QStringLiteral("2024"), 2);
    model.index(Url::fromPath(shoot.path()), false);
    const QString page = shoot.path() + QStringLiteral("/Brindlow Index/index.html");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(page) && model.notice(); }));
    settle();
    ASSERT_TRUE(QFile::remove(page));

    model.writeIndexPage(drive(volume->uuid), monitor);
    ASSERT_TRUE(waitUntil([&] {
        return model.notice().value_or(QString()).startsWith(QStringLiteral("Wrote ")) || model.message();
    }));
    EXPECT_EQ(model.message(), std::nullopt) << model.message().value_or(QString()).toStdString();
    EXPECT_EQ(model.notice(),
              QStringLiteral("Wrote “Brindlow Index/index.html” on %1. It opens in any browser.")
                  .arg(volume->name));
    EXPECT_TRUE(QFile::exists(page));
    EXPECT_EQ(topOfDisk(), before);

    ASSERT_TRUE(QDir(shoot.path() + QStringLiteral("/Brindlow Index")).removeRecursively());
    QFile::remove(shoot.path() + QStringLiteral("/READ ME - What's on this drive.txt"));
    model.writeIndexPage(drive(volume->uuid), monitor);
    ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
    EXPECT_EQ(*model.message(),
              QStringLiteral("Couldn't write the page: “%1” is not an archive drive, so its "
                             "page goes into the folder you archived into, and no such "
                             "folder was found on it.")
                  .arg(volume->name));
    EXPECT_EQ(QDir(shoot.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"2024"});
    EXPECT_EQ(topOfDisk(), before);
}

// A drive carrying a link where its index page goes keeps the link's target untouched, and the
// indexing job says why the page is missing instead of only logging it.
TEST_F(LibraryDriveJobs, AnIndexPageTheDriveRefusesIsReportedAfterIndexing) {
    SKIP_WITHOUT_TEST_DRIVES(TestDrives::Kind::Tmpfs);
    TestDrive drive = TestDrives::tmpfs(QStringLiteral("Linked"), 16);
    writePhotos(drive.mountPoint(), QStringLiteral("a"), 2);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), drive.mountPoint() + QStringLiteral("/Brindlow Index")));

    model.index(drive.url(), false);
    ASSERT_TRUE(waitUntil([&] { return model.message().has_value(); }));
    EXPECT_TRUE(model.message()->startsWith(QStringLiteral("Index page on Linked: ")))
        << model.message()->toStdString();
    EXPECT_EQ(model.notice(), QStringLiteral("Added 2 items from “Linked” to the library."));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing was written through the link";
    settle();
}
